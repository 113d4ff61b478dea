// The built program as a person uses it: started under a virtual X display with a sound file and
// a home directory of its own, looked at through screenshots and worked with xdotool. Sound goes
// to ALSA's file plugin, configured in that home directory, so the bytes played can be checked.
#include "core/JsonDocument.h"
#include "tests/support/PacedAlsaFifo.h"
#include "tests/support/TestSupport.h"

#include <QColor>
#include <QImage>

#include <json/json.h>
#include <sndfile.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::optional<std::string> findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string all = path ? path : "/usr/bin:/bin";
    size_t from = 0;
    while (from <= all.size()) {
        const size_t to = std::min(all.find(':', from), all.size());
        const fs::path candidate = fs::path(all.substr(from, to - from)) / name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate.string();
        }
        from = to + 1;
    }
    return std::nullopt;
}

// A child process; killed when the object goes unless it has been waited for.
class Process {
public:
    Process(const std::vector<std::string>& args, const std::vector<std::string>& env,
            int stdoutFd = -1, int keepFd = -1) {
        std::vector<char*> argv;
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (const std::string& e : env) {
            envp.push_back(const_cast<char*>(e.c_str()));
        }
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const int devnull = open("/dev/null", O_WRONLY);
        posix_spawn_file_actions_adddup2(&actions, stdoutFd >= 0 ? stdoutFd : devnull, 1);
        posix_spawn_file_actions_adddup2(&actions, devnull, 2);
        (void)keepFd;
        if (posix_spawn(&pid_, args[0].c_str(), &actions, nullptr, argv.data(),
                        env.empty() ? environ : envp.data()) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        close(devnull);
    }
    ~Process() {
        if (pid_ > 0 && !finished_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool started() const { return pid_ > 0; }
    // The exit status, or nothing when the process is still running after the timeout.
    std::optional<int> wait(std::chrono::milliseconds timeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (true) {
            int status = 0;
            const pid_t done = waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                finished_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (std::chrono::steady_clock::now() > end) {
                return std::nullopt;
            }
            std::this_thread::sleep_for(20ms);
        }
    }

private:
    pid_t pid_ = -1;
    bool finished_ = false;
};

// Runs a program to its end and returns what it printed (empty on failure).
std::string output(const std::vector<std::string>& args) {
    int fds[2];
    if (pipe(fds) != 0) {
        return {};
    }
    Process process(args, {}, fds[1]);
    close(fds[1]);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    process.wait(10s);
    return text;
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

// Share of the pixels in the rectangle that are clearly not black.
double litShare(const QImage& image, const QRect& rect) {
    int lit = 0;
    int all = 0;
    for (int y = rect.top(); y <= rect.bottom() && y < image.height(); ++y) {
        for (int x = rect.left(); x <= rect.right() && x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            lit += std::max({c.red(), c.green(), c.blue()}) > 60;
            ++all;
        }
    }
    return all ? static_cast<double>(lit) / all : 0.0;
}

class EndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "xdotool", "import"}) {
            if (!findProgram(tool)) {
                GTEST_SKIP() << tool << " is not installed";
            }
        }
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        // Xvfb picks a free display and writes its number to the descriptor.
        xvfb_.emplace(std::vector<std::string>{*findProgram("Xvfb"), "-displayfd",
                                               std::to_string(fds[1]), "-screen", "0",
                                               "1280x900x24", "-nolisten", "tcp"},
                      std::vector<std::string>{}, -1, fds[1]);
        close(fds[1]);
        pollfd p{fds[0], POLLIN, 0};
        std::string number;
        if (poll(&p, 1, 10000) > 0) {
            char buffer[32] = {};
            const ssize_t n = read(fds[0], buffer, sizeof buffer - 1);
            number.assign(buffer, n > 0 ? static_cast<size_t>(n) : 0);
        }
        close(fds[0]);
        while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) {
            number.pop_back();
        }
        ASSERT_FALSE(number.empty()) << "Xvfb did not start";
        display_ = ":" + number;
        fs::create_directories(home_.path() / "run");
    }

    std::vector<std::string> programEnv() const {
        std::vector<std::string> env = {
            "HOME=" + home_.path().string(),
            "DISPLAY=" + display_,
            "QT_QPA_PLATFORM=xcb",
            "XDG_RUNTIME_DIR=" + (home_.path() / "run").string(),
            "LANG=C.UTF-8",
            "PATH=/usr/bin:/bin",
        };
        for (const char* keep : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
            if (const char* value = std::getenv(keep)) {
                env.push_back(std::string(keep) + "=" + value);
            }
        }
        return env;
    }
    std::vector<std::string> xdotool(std::vector<std::string> args) const {
        args.insert(args.begin(), {*findProgram("xdotool")});
        return args;
    }
    std::string run(const std::vector<std::string>& args) const {
        std::vector<std::string> full = {"/usr/bin/env", "DISPLAY=" + display_};
        full.insert(full.end(), args.begin(), args.end());
        return output(full);
    }
    std::string mainWindow() const {
        const std::string ids = run(xdotool({"search", "--onlyvisible", "--name", "^Tembrix"}));
        return ids.substr(0, ids.find('\n'));
    }
    // Every visible window whose name matches the pattern.
    std::vector<std::string> windows(const std::string& pattern) const {
        const std::string ids = run(xdotool({"search", "--onlyvisible", "--name", pattern}));
        std::vector<std::string> found;
        size_t from = 0;
        while (from < ids.size()) {
            const size_t to = std::min(ids.find('\n', from), ids.size());
            if (to > from) {
                found.push_back(ids.substr(from, to - from));
            }
            from = to + 1;
        }
        return found;
    }
    // A click at a point of the window's own coordinates.
    void clickIn(const std::string& window, int x, int y) const {
        run(xdotool({"mousemove", "--window", window, "--sync", std::to_string(x),
                     std::to_string(y), "click", "1"}));
    }
    // Opens the main menu by its button and walks to an item with the keys.
    void menuKeys(const std::string& window, const std::vector<std::string>& keys) const {
        clickIn(window, 13, 12);
        std::this_thread::sleep_for(500ms);
        std::vector<std::string> args = {"key", "--delay", "100"};
        args.insert(args.end(), keys.begin(), keys.end());
        run(xdotool(args));
    }
    // ALSA's default device writes what is played into a file in the home directory.
    std::string playIntoFile(const std::string& name = "played.raw") const {
        const std::string played = home_.file(name);
        testsupport::writeFileOutputConfig(home_.file(".asoundrc"), played);
        return played;
    }
    QImage screenshot(const std::string& name) const {
        const std::string path = (home_.path() / name).string();
        run({*findProgram("import"), "-window", "root", "png:" + path});
        return QImage(QString::fromStdString(path));
    }

    testsupport::TempDir home_;
    std::optional<Process> xvfb_;
    std::string display_;
};

} // namespace

TEST_F(EndToEndTest, ShowsTheSonogramPlaysTheTrackAndWritesTheSettings) {
    // Two seconds of stereo: a tone on the left, a higher one on the right.
    const int rate = 44100;
    const size_t frames = rate * 2;
    std::vector<int16_t> samples = testsupport::sineSamples(frames, 2, rate, 1000.0, 8000.0);
    const std::vector<int16_t> right = testsupport::sineSamples(frames, 1, rate, 5000.0, 6000.0);
    for (size_t i = 0; i < frames; ++i) {
        samples[2 * i + 1] = right[i];
    }
    const std::string sound = home_.file("tones.wav");
    ASSERT_TRUE(testsupport::writeSoundFile(sound, samples, 2, rate));
    const std::string played = playIntoFile();

    Process program({TEMBRIX_PROGRAM, sound}, programEnv());
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(waitUntil([this] { return !mainWindow().empty(); }, 20s)) << "no window";
    const std::string window = mainWindow();

    // The sonogram fills in: the view right of the time line is not all black.
    const QRect sonogram(110, 90, 880, 660);
    QImage shot;
    const bool drawn = waitUntil(
        [&] {
            shot = screenshot("shot.png");
            return !shot.isNull() && litShare(shot, sonogram) > 0.01;
        },
        20s);
    ASSERT_FALSE(shot.isNull()) << "no screenshot";
    EXPECT_TRUE(drawn) << "lit share " << litShare(shot, sonogram);
    // The project area shows the tone as a bright line; the rest of the window is light grey.
    EXPECT_EQ(shot.pixelColor(600, 40).lightness() > 200, true);

    // Space plays from the cursor (frame 0) through ALSA into the file.
    run(xdotool({"mousemove", "600", "400"}));
    run(xdotool({"windowfocus", "--sync", window}));
    run(xdotool({"key", "space"}));
    const uintmax_t expectedBytes = frames * 2 * sizeof(int16_t);
    waitUntil(
        [&] {
            std::error_code error;
            return fs::file_size(played, error) >= expectedBytes && !error;
        },
        20s);
    std::this_thread::sleep_for(500ms);
    const std::vector<char> bytes = testsupport::readBytes(played);
    ASSERT_GE(bytes.size(), expectedBytes);
    const auto* audio = reinterpret_cast<const char*>(samples.data());
    EXPECT_TRUE(std::equal(audio, audio + expectedBytes, bytes.begin()))
        << "the bytes played differ from the track";
    // Whatever follows the track's audio is silence.
    EXPECT_TRUE(std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(expectedBytes), bytes.end(),
                            [](char b) { return b == 0; }));

    // Move and size the window, then close it through the menu: "Exit" is the item above the
    // last one.
    run(xdotool({"windowmove", "--sync", window, "40", "30"}));
    run(xdotool({"windowsize", "--sync", window, "900", "700"}));
    std::this_thread::sleep_for(300ms);
    run(xdotool({"mousemove", "53", "42", "click", "1"}));
    std::this_thread::sleep_for(500ms);
    run(xdotool({"key", "Up", "Up", "Return"}));
    const std::optional<int> status = program.wait(20s);
    ASSERT_TRUE(status.has_value()) << "the program did not end";
    EXPECT_EQ(*status, 0);

    Json::Value settings;
    readJsonDocument(home_.file(".tembrix.json"), settings);
    EXPECT_EQ(settings["gui"]["width"].asInt(), 900);
    EXPECT_EQ(settings["gui"]["height"].asInt(), 700);
    EXPECT_EQ(settings["gui"]["x"].asInt(), 40);
    EXPECT_EQ(settings["gui"]["y"].asInt(), 30);
}

TEST_F(EndToEndTest, CtrlQEndsAtOnceAndLeavesTheSettingsFile) {
    const std::string settingsFile = home_.file(".tembrix.json");
    const std::string text = "{ \"gui\" : { \"width\" : 800, \"height\" : 600 } }\n";
    testsupport::writeText(settingsFile, text);
    Process program({TEMBRIX_PROGRAM}, programEnv());
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(waitUntil([this] { return !mainWindow().empty(); }, 20s)) << "no window";
    run(xdotool({"windowfocus", "--sync", mainWindow()}));
    run(xdotool({"key", "ctrl+q"}));
    const std::optional<int> status = program.wait(10s);
    ASSERT_TRUE(status.has_value()) << "the program did not end";
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(testsupport::readText(settingsFile), text);
}

// The tool bar's buttons, centred in the window: New, Save, then Stop and Play after the
// separators of the default layout.
constexpr int toolY = 40;
constexpr int newToolX = 12;
constexpr int saveToolX = 36;
constexpr int playToolX = 188;

TEST_F(EndToEndTest, EachFileThatCannotBeOpenedGetsItsBoxAndTheOthersOpen) {
    const std::string good = home_.file("good.wav");
    ASSERT_TRUE(testsupport::writeSoundFile(good, testsupport::rampSamples(44100, 1), 1, 44100));
    const std::string text = home_.file("notes.wav");
    testsupport::writeText(text, "only text\n");
    Process program({TEMBRIX_PROGRAM, home_.file("missing.wav"), good, text}, programEnv());
    ASSERT_TRUE(program.started());

    // One box per bad file, one after the other; each is dismissed with Escape.
    for (int box = 0; box < 2; ++box) {
        ASSERT_TRUE(waitUntil([this] { return !windows("^error$").empty(); }, 20s))
            << "no error box " << box;
        const std::string id = windows("^error$").front();
        run(xdotool({"windowfocus", "--sync", id}));
        run(xdotool({"key", "Escape"}));
        ASSERT_TRUE(waitUntil(
            [this, &id] {
                const std::vector<std::string> open = windows("^error$");
                return std::find(open.begin(), open.end(), id) == open.end();
            },
            10s));
    }
    ASSERT_TRUE(waitUntil([this] { return !mainWindow().empty(); }, 20s)) << "no window";
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(windows("^error$").empty()) << "a third error box";
    // The good file shows: the project area beside the time line is not all black.
    const QRect sonogram(110, 90, 880, 660);
    EXPECT_TRUE(waitUntil([&] { return litShare(screenshot("shot.png"), sonogram) > 0.01; }, 20s));
    run(xdotool({"windowfocus", "--sync", mainWindow()}));
    run(xdotool({"key", "ctrl+q"}));
    EXPECT_TRUE(program.wait(10s).has_value());
}

TEST_F(EndToEndTest, SaveOfANewProjectAsksForADirectoryAndANewTrackIsCdFormat) {
    Process program({TEMBRIX_PROGRAM}, programEnv());
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(waitUntil([this] { return !mainWindow().empty(); }, 20s)) << "no window";
    const std::string window = mainWindow();
    run(xdotool({"windowfocus", "--sync", window}));

    // New project by the tool, "New Audio Track" (the second item) from the menu.
    clickIn(window, newToolX, toolY);
    std::this_thread::sleep_for(500ms);
    menuKeys(window, {"Down", "Down", "Return"});
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(windows("^error$").empty()) << "New Audio Track failed";

    // Save: never saved, so it asks for a directory.
    clickIn(window, saveToolX, toolY);
    ASSERT_TRUE(waitUntil([this] { return !windows("^Save As$").empty(); }, 10s))
        << "Save asked for nothing";
    EXPECT_TRUE(windows("^error$").empty());
    const std::string dialog = windows("^Save As$").front();
    run(xdotool({"windowfocus", "--sync", dialog}));
    const std::string directory = home_.file("saved");
    run(xdotool({"type", "--delay", "20", directory}));
    run(xdotool({"key", "Return"}));
    const std::string projectFile = directory + "/tembrix_project.json";
    ASSERT_TRUE(waitUntil([&] { return fs::exists(projectFile); }, 10s)) << "nothing saved";
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(windows("^error$").empty());

    Json::Value project;
    readJsonDocument(projectFile, project);
    EXPECT_EQ(project["audio_params"]["rate"].asUInt(), 44100u);
    EXPECT_EQ(project["audio_params"]["bits"].asUInt(), 16u);
    EXPECT_EQ(project["audio_params"]["channels"].asUInt(), 2u);
    ASSERT_EQ(project["tracks"].size(), 1u);
    EXPECT_EQ(project["tracks"][0]["type"].asString(), "audio");

    run(xdotool({"windowfocus", "--sync", window}));
    run(xdotool({"key", "ctrl+q"}));
    EXPECT_TRUE(program.wait(10s).has_value());
}

// A named pipe that takes what ALSA plays, read slowly on a thread of its own, so that a long
// sound is still playing seconds after it started (a plain file would take it all at once).
class SlowPipe {
public:
    explicit SlowPipe(const std::string& path) {
        mkfifo(path.c_str(), 0600);
        fd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK);
        reader_ = std::thread([this] {
            char buffer[4096];
            while (!done_) {
                const ssize_t n = read(fd_, buffer, sizeof buffer);
                if (n > 0) {
                    bytes_ += static_cast<uint64_t>(n);
                }
                std::this_thread::sleep_for(50ms);
            }
        });
    }
    ~SlowPipe() {
        done_ = true;
        reader_.join();
        close(fd_);
    }
    bool opened() const { return fd_ >= 0; }
    uint64_t bytes() const { return bytes_; }

private:
    int fd_ = -1;
    std::atomic<bool> done_{false};
    std::atomic<uint64_t> bytes_{0};
    std::thread reader_;
};

TEST_F(EndToEndTest, ClosedWhilePlayingTheNextStartPlaysOnTheFirstClick) {
    const int rate = 8000;
    const std::string sound = home_.file("long.wav");
    ASSERT_TRUE(testsupport::writeSoundFile(
        sound, testsupport::sineSamples(rate * 60, 1, rate, 440.0, 8000.0), 1, rate));
    SlowPipe pipe(playIntoFile("played.pipe"));
    ASSERT_TRUE(pipe.opened());

    {
        Process program({TEMBRIX_PROGRAM, sound}, programEnv());
        ASSERT_TRUE(program.started());
        ASSERT_TRUE(waitUntil([this] { return !mainWindow().empty(); }, 20s)) << "no window";
        const std::string window = mainWindow();
        run(xdotool({"windowfocus", "--sync", window}));
        clickIn(window, playToolX, toolY);
        ASSERT_TRUE(waitUntil([&] { return pipe.bytes() > 0; }, 20s)) << "nothing played";
        // "Exit", the item above the last one, while it plays.
        menuKeys(window, {"Up", "Up", "Return"});
        const std::optional<int> status = program.wait(20s);
        ASSERT_TRUE(status.has_value()) << "the program did not end";
        EXPECT_EQ(*status, 0);
        ASSERT_LT(pipe.bytes(), uint64_t(rate) * 60 * 2) << "it had played to the end";
    }
    // What the first run left in the pipe drains away before the second starts.
    ASSERT_TRUE(waitUntil(
        [&pipe] {
            const uint64_t seen = pipe.bytes();
            std::this_thread::sleep_for(300ms);
            return pipe.bytes() == seen;
        },
        10s));
    Json::Value settings;
    readJsonDocument(home_.file(".tembrix.json"), settings);
    EXPECT_EQ(settings["toolbar"]["states"]["play"].asUInt(), 0u);
    EXPECT_EQ(settings["toolbar"]["states"]["stop"].asUInt(), 1u);

    Process program({TEMBRIX_PROGRAM, sound}, programEnv());
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(waitUntil([this] { return !mainWindow().empty(); }, 20s)) << "no window";
    const std::string window = mainWindow();
    run(xdotool({"windowfocus", "--sync", window}));
    std::this_thread::sleep_for(500ms);
    const uint64_t before = pipe.bytes();
    // One click on Play plays.
    clickIn(window, playToolX, toolY);
    EXPECT_TRUE(waitUntil([&] { return pipe.bytes() > before; }, 20s))
        << "the first click played nothing";
    run(xdotool({"windowfocus", "--sync", window}));
    run(xdotool({"key", "ctrl+q"}));
    EXPECT_TRUE(program.wait(10s).has_value());
}
