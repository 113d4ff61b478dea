// Saving under faults: a writer killed at random instants, a full disk, two projects over one
// directory, every format a track can come with, paths and texts that are not UTF-8.
#include "project/TracksGroup.h"

#include "audio/AudioBlock.h"
#include "audio/TrackAudio.h"
#include "core/JsonDocument.h"
#include "project/TrackMarks.h"
#include "tests/project/ProjectTestUtil.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <json/json.h>
#include <sndfile.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <thread>

#include <signal.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using testsupport::TempDir;

namespace {

using Tracks = std::vector<std::shared_ptr<TrackAudio>>;

// Every stored byte of the track's frames, whatever its format.
std::string bytesOf(TrackAudio& track) {
    std::lock_guard<std::mutex> lock(*track.mutex);
    std::string bytes(track.params.frames * track.params.frameSize(), '\0');
    if (bytes.empty()) {
        return bytes;
    }
    track.seek(0);
    const uint64_t read = track.read(&bytes[0], track.params.frames);
    bytes.resize(read * track.params.frameSize());
    return bytes;
}

// A short stand-in for a track's audio, so that a failed comparison prints something readable.
std::string digest(const std::string& bytes) {
    return std::to_string(bytes.size()) + " bytes, hash " +
           std::to_string(std::hash<std::string>()(bytes));
}

std::string audioOf(TrackAudio& track) {
    return digest(bytesOf(track));
}

// Pastes frames in the track's own format, as the clipboard does: one history step.
void pasteBytes(TrackAudio& track, uint64_t position, const std::string& bytes) {
    AudioParams params = track.params;
    params.frames = 0;
    AudioBlock block(params, false, 1 << 20);
    block.write(bytes.data(), bytes.size() / params.frameSize());
    block.seek(0);
    std::lock_guard<std::mutex> lock(*track.mutex);
    ASSERT_TRUE(track.insertAudio(position, block, true));
}

void paste(TrackAudio& track, uint64_t position, const std::vector<int16_t>& samples) {
    pasteBytes(track, position,
               std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * 2));
}

using projecttest::cut;
using projecttest::messageOf;
using projecttest::projectFile;

std::string soundFile(const TempDir& dir, const std::string& name, size_t frames, int channels,
                      int rate, int format = 0, int start = 0) {
    const std::string path = dir.file(name);
    EXPECT_TRUE(testsupport::writeSoundFile(path, testsupport::rampSamples(frames, channels, start),
                                            channels, rate, format));
    return path;
}

// A project of one stored audio track and one marks track, saved into directory.
void makeProject(const std::string& source, const fs::path& directory) {
    TracksGroup group;
    group.openTrackAudio(source)->storedInProject = true;
    group.newTrackMarks()->addMark(5, 10, "kept", false);
    group.saveProjectAs(directory.string());
}

// Opens the project; the audio of its only audio track, after checking the rest is whole.
std::string reopenedAudio(const fs::path& directory) {
    TracksGroup group;
    group.openProject(directory.string());
    Tracks audio;
    EXPECT_EQ(group.getTracksAudio(audio), 1u);
    std::vector<std::shared_ptr<TrackMarks>> marks;
    EXPECT_GE(group.getTracksMarks(marks), 1u);
    if (audio.size() != 1 || marks.empty()) {
        return "";
    }
    const auto mark = marks[0]->findMark(5);
    EXPECT_TRUE(mark && mark->text == "kept");
    return audioOf(*audio[0]);
}

const std::vector<int16_t> clip = testsupport::rampSamples(3000, 2, 777);

// One save of the writer: new audio when the track holds the old audio, the old audio back
// (cut out again) otherwise.
void toggleAndSave(TracksGroup& group, const std::string& oldAudio) {
    Tracks audio;
    group.getTracksAudio(audio);
    if (audioOf(*audio[0]) == oldAudio) {
        paste(*audio[0], 1000, clip);
    } else {
        cut(*audio[0], 1000, 3000);
    }
    group.saveProject();
}

bool anyTemporaryFiles(const fs::path& directory) {
    for (const auto& entry : fs::recursive_directory_iterator(directory)) {
        if (entry.path().filename().string().find(".tmp-") != std::string::npos) {
            return true;
        }
    }
    return false;
}

} // namespace

// A writer killed with SIGKILL at random instants of its saves: every reopen succeeds and shows
// the audio of one save or the other, never a mixture or a broken project.
TEST(SaveSafety, KilledWriterLeavesTheOldOrTheNewProject) {
    TempDir dir;
    const std::string source = soundFile(dir, "source.wav", 20000, 2, 44100);
    const fs::path project = dir.path() / "project";
    std::mt19937 random(12345);
    int kills = 0, oldSeen = 0, newSeen = 0;

    std::string oldAudio, newAudio;
    std::chrono::microseconds cycle{0};
    // A fixed number of attempts, not a time budget, so a slow machine runs the same test.
    for (int round = 0; round < 10; ++round) {
        // A fresh project now and then keeps the history and the content files few.
        fs::remove_all(project);
        makeProject(source, project);
        if (round == 0) {
            oldAudio = reopenedAudio(project);
            TracksGroup group;
            group.openProject(project.string());
            Tracks audio;
            group.getTracksAudio(audio);
            paste(*audio[0], 1000, clip);
            newAudio = audioOf(*audio[0]);
            ASSERT_NE(oldAudio, newAudio);
            // How long a writer takes for a few saves, so the kills land anywhere in them.
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < 4; ++i) {
                toggleAndSave(group, oldAudio);
            }
            cycle = std::chrono::duration_cast<std::chrono::microseconds>(
                std::chrono::steady_clock::now() - start);
            fs::remove_all(project);
            makeProject(source, project);
        }
        for (int i = 0; i < 30; ++i) {
            const pid_t child = fork();
            ASSERT_GE(child, 0) << std::strerror(errno);
            if (child == 0) {
                int status = 0;
                try {
                    TracksGroup group;
                    group.openProject(project.string());
                    for (int n = 0; n < 8; ++n) {
                        toggleAndSave(group, oldAudio);
                    }
                } catch (...) {
                    status = 3;
                }
                _exit(status);
            }
            std::uniform_int_distribution<int64_t> delay(0, cycle.count() * 2 + 200);
            std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
            kill(child, SIGKILL);
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            if (WIFEXITED(status)) {
                ASSERT_EQ(WEXITSTATUS(status), 0) << "the writer failed to save";
            } else {
                ++kills;
            }
            const std::string audio = reopenedAudio(project);
            ASSERT_TRUE(audio == oldAudio || audio == newAudio)
                << "a reopen after kill " << kills << " shows neither save's audio";
            (audio == oldAudio ? oldSeen : newSeen)++;
        }
    }
    std::cout << "kills " << kills << ", old audio seen " << oldSeen << ", new audio seen "
              << newSeen << "\n";
    // Most attempts land inside the saves; a few writers may finish first on a loaded machine.
    EXPECT_GE(kills, 100);
    EXPECT_GT(oldSeen, 0);
    EXPECT_GT(newSeen, 0);
}

namespace {

// A small file system of its own, so that saves can run out of space. Needs the right to mount.
class SmallDisk : public ::testing::Test {
protected:
    void SetUp() override {
        mountPoint_ = dir_.path() / "disk";
        fs::create_directory(mountPoint_);
        if (mount("tembrix-test", mountPoint_.c_str(), "tmpfs", 0, "size=600k") != 0) {
            GTEST_SKIP() << "mounting a small tmpfs needs root (CAP_SYS_ADMIN): "
                         << std::strerror(errno);
        }
        mounted_ = true;
    }
    void TearDown() override {
        if (mounted_) {
            umount2(mountPoint_.c_str(), MNT_DETACH);
        }
    }
    // Fills the file system until only about free bytes are left.
    void leaveFree(uint64_t free) {
        struct statvfs info;
        ASSERT_EQ(statvfs(mountPoint_.c_str(), &info), 0);
        const uint64_t available = uint64_t(info.f_bavail) * info.f_frsize;
        std::ofstream filler(mountPoint_ / "filler", std::ios::binary);
        const std::string chunk(4096, 'x');
        for (uint64_t n = 0; n + free + 4096 <= available; n += 4096) {
            filler.write(chunk.data(), chunk.size());
        }
    }

    TempDir dir_;
    fs::path mountPoint_;
    bool mounted_ = false;
};

} // namespace

// Saves that run out of space at every stage (content file, track index, marks, project file)
// fail with a message and leave a project that opens with the old or the new audio.
TEST_F(SmallDisk, FullDiskLeavesAProjectThatOpens) {
    const std::string source = soundFile(dir_, "source.wav", 20000, 2, 44100);
    const fs::path project = mountPoint_ / "project";
    int failed = 0, saved = 0;
    std::string oldAudio, newAudio;
    for (uint64_t free = 0; free <= 40960; free += 2048) {
        fs::remove_all(project);
        fs::remove(mountPoint_ / "filler");
        makeProject(source, project);
        if (oldAudio.empty()) {
            oldAudio = reopenedAudio(project);
        }
        TracksGroup group;
        group.openProject(project.string());
        Tracks audio;
        group.getTracksAudio(audio);
        paste(*audio[0], 1000, clip);
        group.newTrackMarks()->addMark(1, 1, std::string(3000, 'm').c_str(), false);
        newAudio = audioOf(*audio[0]);
        leaveFree(free);
        const std::string message = messageOf([&] { group.saveProject(); });
        if (message == "no exception") {
            ++saved;
        } else {
            ++failed;
            EXPECT_FALSE(anyTemporaryFiles(project)) << message;
        }
        const std::string audioNow = reopenedAudio(project);
        EXPECT_TRUE(audioNow == oldAudio || audioNow == newAudio) << "free " << free;
        // With room again the same group saves, and the project shows the new audio.
        fs::remove(mountPoint_ / "filler");
        group.saveProject();
        EXPECT_EQ(reopenedAudio(project), newAudio) << "free " << free;
    }
    EXPECT_GT(failed, 3);
    EXPECT_GT(saved, 0);
}

// Two tabs over one project, both edited and saved: the index on disk always points at the audio
// of the tab that saved last, never at the other's content files.
TEST(SaveSafety, TwoProjectsOverOneDirectoryKeepTheirOwnAudio) {
    TempDir dir;
    const fs::path project = dir.path() / "project";
    makeProject(soundFile(dir, "source.wav", 5000, 2, 44100), project);
    TracksGroup first, second;
    first.openProject(project.string());
    second.openProject(project.string());
    Tracks a, b;
    first.getTracksAudio(a);
    second.getTracksAudio(b);
    paste(*a[0], 100, testsupport::rampSamples(400, 2, 1111));
    paste(*b[0], 200, testsupport::rampSamples(300, 2, 2222));
    const std::string firstAudio = audioOf(*a[0]);
    const std::string secondAudio = audioOf(*b[0]);
    ASSERT_NE(firstAudio, secondAudio);

    first.saveProject();
    EXPECT_EQ(reopenedAudio(project), firstAudio);
    second.saveProject();
    EXPECT_EQ(reopenedAudio(project), secondAudio);
    first.saveProject();
    EXPECT_EQ(reopenedAudio(project), firstAudio);
    // Each tab still reads its own audio.
    EXPECT_EQ(audioOf(*a[0]), firstAudio);
    EXPECT_EQ(audioOf(*b[0]), secondAudio);
    paste(*b[0], 0, testsupport::rampSamples(50, 2, 3333));
    second.saveProject();
    EXPECT_EQ(reopenedAudio(project), audioOf(*b[0]));
}

namespace {

struct FormatCase {
    const char* name;
    int format;
    int channels;
    int rate;
    uint32_t bits; // as the track reports it
    bool isFloat;
};

int subformatOf(const std::string& path) {
    SF_INFO info = {};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        return -1;
    }
    sf_close(file);
    return info.format & SF_FORMAT_SUBMASK;
}

} // namespace

// Every format a first track can come with is edited, saved, reopened and saved again with the
// same parameters, and with the same audio where samples are transferred.
TEST(SaveSafety, EveryFormatSavesAndReopens) {
    const FormatCase cases[] = {
        {"22000 Hz", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 22000, 16, false},
        {"32-bit float", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 44100, 32, true},
        {"32-bit integer", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 2, 44100, 32, false},
        {"6 channels", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 6, 48000, 16, false},
        {"8-bit", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1, 8000, 8, false},
        {"24-bit", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 44100, 24, false},
        {"1 Hz", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 1, 16, false},
        {"384 kHz", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 384000, 16, false},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string source = soundFile(dir, "source.wav", 3000, c.channels, c.rate, c.format);
        TracksGroup group;
        auto track = group.openTrackAudio(source);
        ASSERT_EQ(track->params.bits, c.bits);
        const bool transfers = track->params.frameSize() > 0;
        cut(*track, 10, 20);
        if (transfers) {
            // Audio of the track's own format; floats beyond full scale must survive as floats.
            std::string bytes = bytesOf(*track).substr(0, 100 * track->params.frameSize());
            if (c.isFloat) {
                const float loud[2] = {1.5f, -2.25f};
                std::memcpy(&bytes[0], loud, sizeof loud);
            }
            pasteBytes(*track, 500, bytes);
        }
        const std::string audio = audioOf(*track);
        const AudioParams params = track->params;

        const fs::path project = dir.path() / "project";
        group.saveProjectAs(project.string());
        for (int pass = 0; pass < 2; ++pass) {
            TracksGroup reopened;
            ASSERT_EQ(messageOf([&] { reopened.openProject(project.string()); }), "no exception");
            Tracks tracks;
            ASSERT_EQ(reopened.getTracksAudio(tracks), 1u);
            const AudioParams back = tracks[0]->params;
            EXPECT_TRUE(sameFormat(back, params));
            EXPECT_EQ(back.frames, params.frames);
            EXPECT_EQ(audioOf(*tracks[0]), audio);
            if (transfers) {
                // New tracks of the project take its format.
                auto extra = reopened.newTrackAudio();
                EXPECT_TRUE(sameFormat(extra->params, params));
                reopened.removeTrack(extra.get());
            }
            {
                std::lock_guard<std::mutex> lock(*tracks[0]->mutex);
                ASSERT_TRUE(tracks[0]->undo());
            }
            EXPECT_EQ(tracks[0]->params.frames, transfers ? params.frames - 100 : 3000u);
            {
                std::lock_guard<std::mutex> lock(*tracks[0]->mutex);
                ASSERT_TRUE(tracks[0]->redo());
            }
            if (pass == 0) {
                // An index written by a reopened project is accepted back as well.
                reopened.saveProject();
            }
        }
        if (c.isFloat) {
            for (const auto& entry : fs::directory_iterator(project / "0")) {
                if (entry.path().extension() == ".wav") {
                    EXPECT_EQ(subformatOf(entry.path().string()), SF_FORMAT_FLOAT) << entry.path();
                }
            }
        }
    }
}

// A path that JSON cannot hold exactly is never recorded: the track is stored in the project.
TEST(SaveSafety, PathThatIsNotUtf8IsStoredInTheProject) {
    TempDir dir;
    const std::string path = soundFile(dir, "take\xff\xfe.wav", 400, 1, 44100);
    TracksGroup group;
    auto track = group.openTrackAudio(path);
    const std::string audio = audioOf(*track);
    const fs::path project = dir.path() / "project";
    group.saveProjectAs(project.string());
    const Json::Value record = projectFile(project)["tracks"][0];
    EXPECT_FALSE(record.isMember("external"));
    EXPECT_TRUE(record.isMember("id"));

    TracksGroup reopened;
    reopened.openProject(project.string());
    Tracks tracks;
    ASSERT_EQ(reopened.getTracksAudio(tracks), 1u);
    EXPECT_EQ(audioOf(*tracks[0]), audio);
    EXPECT_EQ(fs::path(tracks[0]->name()).filename().string(), "take\xEF\xBF\xBD\xEF\xBF\xBD.wav");
}

// A track save that fails keeps the track's previous path, so a project save never records the
// path that failed; the project save itself reports a failing track.
TEST(SaveSafety, FailedTrackSaveLeavesNoPathBehind) {
    TempDir dir;
    const std::string source = soundFile(dir, "a.wav", 300, 1, 44100);
    const std::string plain = dir.file("plain");
    testsupport::writeText(plain, "not a directory");
    TracksGroup group;
    auto external = group.openTrackAudio(source);
    auto fresh = group.newTrackAudio();
    paste(*fresh, 0, testsupport::rampSamples(50, 1, 9));
    for (const auto& track : {external, fresh}) {
        std::lock_guard<std::mutex> lock(*track->mutex);
        EXPECT_EQ(messageOf([&] { track->save(plain); }),
                  "Cannot create directory: file with the same name exists.");
    }
    EXPECT_EQ(external->path(), source);
    EXPECT_EQ(fresh->path(), "");

    const fs::path project = dir.path() / "project";
    group.saveProjectAs(project.string());
    const Json::Value tracks = projectFile(project)["tracks"];
    EXPECT_EQ(tracks[0]["external"].asString(), source);
    EXPECT_TRUE(tracks[1].isMember("id"));
    TracksGroup reopened;
    reopened.openProject(project.string());
    Tracks audio;
    ASSERT_EQ(reopened.getTracksAudio(audio), 2u);
    EXPECT_EQ(audioOf(*audio[0]), audioOf(*external));
    EXPECT_EQ(audioOf(*audio[1]), audioOf(*fresh));

    // A track directory that cannot be written fails the project save, which names the reason.
    paste(*fresh, 0, testsupport::rampSamples(10, 1, 3));
    const fs::path trackDirectory = project / std::to_string(fresh->trackNumber);
    fs::remove_all(trackDirectory);
    testsupport::writeText(trackDirectory.string(), "in the way");
    const std::string before = testsupport::readText((project / "tembrix_project.json").string());
    EXPECT_EQ(messageOf([&] { group.saveProject(); }),
              "Cannot create directory: file with the same name exists.");
    EXPECT_EQ(testsupport::readText((project / "tembrix_project.json").string()), before);
}

// The progress callback sees every step and can stop between tracks.
TEST(SaveSafety, ProgressCountsStepsAndCancelsBetweenTracks) {
    TempDir dir;
    TracksGroup group;
    group.openTrackAudio(soundFile(dir, "a.wav", 300, 1, 44100))->storedInProject = true;
    group.openTrackAudio(soundFile(dir, "b.wav", 300, 1, 44100))->storedInProject = true;
    group.newTrackMarks();
    std::vector<std::pair<uint64_t, uint64_t>> calls;
    const fs::path project = dir.path() / "project";
    EXPECT_TRUE(group.saveProjectAs(project.string(), [&](uint64_t done, uint64_t total) {
        calls.emplace_back(done, total);
        return true;
    }));
    const std::vector<std::pair<uint64_t, uint64_t>> expected = {
        {0, 4}, {1, 4}, {2, 4}, {3, 4}, {4, 4}};
    EXPECT_EQ(calls, expected);

    // Stopped after the first track: that track is whole, nothing else was written.
    const fs::path other = dir.path() / "other";
    EXPECT_FALSE(
        group.saveProjectAs(other.string(), [](uint64_t done, uint64_t) { return done < 1; }));
    EXPECT_TRUE(fs::exists(other / "0" / "track.json"));
    EXPECT_FALSE(fs::exists(other / "1"));
    EXPECT_FALSE(fs::exists(other / "tembrix_project.json"));
    EXPECT_TRUE(group.saveProject());
    EXPECT_EQ(projectFile(other)["tracks"].size(), 3u);
}
