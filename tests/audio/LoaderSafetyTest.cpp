// Opening what a user's files point at: only regular sound files, never blocking, every failure
// a message naming the file; damaged track indexes refused; a full disk fails an edit cleanly.
#include "audio/AudioBlock.h"
#include "audio/TrackAudio.h"

#include "core/JsonDocument.h"
#include "tests/audio/AudioTestUtil.h"
#include "tests/support/Deadline.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <functional>
#include <stdexcept>

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

using namespace audiotest;
using testsupport::TempDir;
namespace fs = std::filesystem;

namespace {

using testsupport::runtimeErrorWithin;

// Both paths under test start from the same sound: 2000 stereo frames, kept as 4000 interleaved
// samples in samples_ and as a file at source_. Tests then either open odd files directly or save
// a track and spoil its directory. The ASSERT in SetUp keeps a test body from running without its
// source file.
class LoaderSafety : public ::testing::Test {
protected:
    void SetUp() override {
        samples_ = testsupport::rampSamples(2000, 2);
        source_ = dir_.file("source.wav");
        ASSERT_TRUE(testsupport::writeSoundFile(source_, samples_, 2, 44100));
    }
    // A named pipe with nobody writing to it. A plain blocking open for reading would wait for a
    // writer that never comes, which is why such paths are tried under a deadline.
    std::string fifo(const std::string& name) {
        const std::string path = dir_.file(name);
        EXPECT_EQ(mkfifo(path.c_str(), 0600), 0) << std::strerror(errno);
        return path;
    }
    // A saved track directory: the sound file with one insert and one removal, the removal
    // undone, so the history has an applied and an unapplied step.
    fs::path savedTrack(const std::string& name) {
        // The order of edits fixes what the tests index into: records[0] is the insert of 100
        // frames at frame 500, still applied, and records[1] is the removal of 50 frames from
        // frame 100, undone. Changing these steps means changing the damage cases and the sample
        // arithmetic further down.
        TrackAudio track(source_);
        // The checked-index test rebuilds this clip with the same arguments (100, 2, 7) to work
        // out the samples it expects, so the two calls must stay alike.
        auto clip = memoryBlock(testsupport::rampSamples(100, 2, 7), 2);
        EXPECT_TRUE(track.insertAudio(500, *clip, true));
        EXPECT_TRUE(track.removeAudio(100, 50));
        EXPECT_TRUE(track.undo());
        const fs::path out = dir_.path() / name;
        track.save(out.string());
        return out;
    }
    // Reads the saved index as a JSON tree that a test can alter and put back with writeIndex, so
    // damage is made to a real saved index and not to one written by hand.
    Json::Value index(const fs::path& dir) {
        Json::Value root;
        readJsonDocument((dir / "track.json").string(), root);
        return root;
    }
    void writeIndex(const fs::path& dir, const Json::Value& root) {
        writeJsonDocument((dir / "track.json").string(), root);
    }

    TempDir dir_;
    std::string source_;
    std::vector<int16_t> samples_;
};

TEST_F(LoaderSafety, NonRegularSoundFilesAreRefusedAtOnce) {
    const std::string pipe = fifo("x.wav");
    const std::string directory = dir_.file("d.wav");
    fs::create_directory(directory);
    // Both ways in are tried for each path, since a sound file can be opened as a single block or
    // as a whole track, and both must give the same message.
    for (const std::string& path : {pipe, directory}) {
        EXPECT_EQ(runtimeErrorWithin([&] { AudioBlock block(path); }),
                  "Can't open " + path + ": not a regular file");
        EXPECT_EQ(runtimeErrorWithin([&] { TrackAudio track(path); }),
                  "Can't open " + path + ": not a regular file");
    }
    // A device under a sound file's name, through a symbolic link.
    const std::string device = dir_.file("zero.wav");
    // Reading /dev/zero never reaches an end, so it has to be refused by its type and not by its
    // contents. The message must name the link, the path the caller gave, and not the device
    // behind it.
    fs::create_symlink("/dev/zero", device);
    EXPECT_EQ(runtimeErrorWithin([&] { TrackAudio track(device); }),
              "Can't open " + device + ": not a regular file");
}

TEST_F(LoaderSafety, NonRegularFilesInATrackDirectoryAreRefusedAtOnce) {
    const fs::path pipeContent = savedTrack("pipecontent");
    // The saved file has to go first: mkfifo fails with EEXIST when the name is taken.
    fs::remove(pipeContent / "0.wav");
    ASSERT_EQ(mkfifo((pipeContent / "0.wav").c_str(), 0600), 0);
    const fs::path dirContent = savedTrack("dircontent");
    fs::remove(dirContent / "1.wav");
    fs::create_directory(dirContent / "1.wav");
    const fs::path pipeIndex = savedTrack("pipeindex");
    fs::remove(pipeIndex / "track.json");
    ASSERT_EQ(mkfifo((pipeIndex / "track.json").c_str(), 0600), 0);
    const fs::path dirIndex = savedTrack("dirindex");
    fs::remove(dirIndex / "track.json");
    fs::create_directory(dirIndex / "track.json");

    // A bad content file is reported with its path, while a bad index gives one fixed text,
    // whether it is a pipe or a directory.
    const std::pair<fs::path, std::string> cases[] = {
        {pipeContent, "Can't open " + (pipeContent / "0.wav").string() + ": not a regular file"},
        {dirContent, "Can't open " + (dirContent / "1.wav").string() + ": not a regular file"},
        {pipeIndex, "Can't open TrackAudio index."},
        {dirIndex, "Can't open TrackAudio index."},
    };
    for (const auto& [dir, message] : cases) {
        // A new track for each case, so the emptiness checked below comes from this open and not
        // from an earlier failure.
        TrackAudio track(pcm16(2));
        EXPECT_EQ(runtimeErrorWithin([&] { track.open(dir.string()); }), message) << dir;
        EXPECT_TRUE(track.blocks.empty());
        EXPECT_EQ(track.first, nullptr);
        EXPECT_EQ(track.params.frames, 0u);
    }
}

// Indexes damaged by hand or by another program. Each is refused with the loader's own message
// and leaves the track cleared.
TEST_F(LoaderSafety, DamagedIndexesAreRefused) {
    const fs::path good = savedTrack("good");
    {
        // Proves that the undamaged directory opens and has the shape the cases rely on: two
        // records with indexNext 1, so records[0] is applied and records[1] waits for redo.
        // Without this, a refusal below could come from the saved track and not from the damage.
        TrackAudio track(pcm16(2));
        ASSERT_NO_THROW(track.open(good.string()));
        ASSERT_EQ(track.history.records.size(), 2u);
        ASSERT_EQ(track.history.indexNext, 1u);
    }
    const Json::Value original = index(good);
    const std::string disagree =
        "Incorrect TrackAudio history: the blocks do not match what the history rebuilds.";
    const std::string twice =
        "Incorrect TrackAudio history: a block is linked into the chain twice.";
    // Each case alters one aspect of a valid index and gives the exact message expected. The name
    // only labels a failed check.
    const struct {
        const char* name;
        std::function<void(Json::Value&)> damage;
        std::string message;
    } cases[] = {
        // The unapplied removal, once redone, links its block back to the first one.
        {"cycle after redo",
         [](Json::Value& v) {
             Json::Value& change = v["history"]["records"][1]["changes"][0];
             // The changed block gets its own id as its next link. The applied state is untouched,
             // so the loop shows only when the loader also follows the steps that could be redone.
             change["new"]["next"] = change["block"];
         },
         twice},
        // The applied insert says the first block ends elsewhere than the list says.
        {"window disagrees",
         [](Json::Value& v) { v["blocks"][0]["trailer"] = v["blocks"][0]["trailer"].asUInt() + 1; },
         disagree},
        {"first disagrees", [](Json::Value& v) { v["first"] = 1; }, disagree},
        // The removal expects block 0 in another state than the insert left it.
        {"steps disagree",
         [](Json::Value& v) {
             // The position of block 0 among the changes is not assumed: every change whose block
             // existed before the removal gets a different old offset. Changes for blocks that the
             // step creates have no earlier state to contradict.
             for (Json::Value& change : v["history"]["records"][1]["changes"]) {
                 if (change["old"]["exists"].asBool()) {
                     change["old"]["offset"] = 77;
                 }
             }
         },
         disagree},
        {"window beyond the content",
         [](Json::Value& v) {
             Json::Value& change = v["history"]["records"][1]["changes"][0];
             // Far past the end of either content, which hold 2000 and 100 frames. The step is not
             // applied, so windows must be checked in the undone part of the history too.
             change["new"]["offset"] = 1000000;
         },
         "Incorrect TrackAudio history: a block shows frames its content does not hold."},
        {"change not an object",
         [](Json::Value& v) { v["history"]["records"][0]["changes"][0] = 5; },
         "Error loading TrackAudioHistory: a change is not an object."},
        {"record not an object", [](Json::Value& v) { v["history"]["records"][0] = "x"; },
         "Error loading TrackAudioHistory: a record is not an object."},
        {"records not a list", [](Json::Value& v) { v["history"]["records"] = 3; },
         "Error loading TrackAudioHistory: \"records\" is not a list."},
        {"history not an object", [](Json::Value& v) { v["history"] = Json::arrayValue; },
         "Error loading TrackAudioHistory: the history is not an object."},
        {"state not an object",
         [](Json::Value& v) { v["history"]["records"][0]["changes"][0]["old"] = 1; },
         "Error loading AudioBlockState: a state is not an object."},
        {"negative link",
         [](Json::Value& v) { v["history"]["records"][0]["changes"][0]["new"]["next"] = -1; },
         "Error loading AudioBlockState: can't find AudioBlock in map."},
        {"link out of range",
         [](Json::Value& v) {
             // The low 32 bits of 2^40 are all zero, so an id cut to 32 bits would turn into 0 and
             // pass as a link to a real block. The 64-bit type is needed for the shift itself.
             v["history"]["records"][0]["changes"][0]["new"]["next"] = Json::UInt64(1) << 40;
         },
         "Error loading AudioBlockState: can't find AudioBlock in map."},
        {"negative block",
         [](Json::Value& v) { v["history"]["records"][0]["changes"][0]["block"] = -3; },
         "Error loading AudioBlockState: a change has no usable block."},
        {"negative offset",
         [](Json::Value& v) { v["history"]["records"][0]["changes"][0]["new"]["offset"] = -3; },
         "Error loading AudioBlockState: an offset or trailer is not a number of frames."},
        {"negative index_next", [](Json::Value& v) { v["history"]["index_next"] = -1; },
         "Incorrect index_next value for TrackAudioHistory loaded."},
        {"negative item id", [](Json::Value& v) { v["blocks"][1]["id"] = -1; },
         "Incorrect block item."},
        {"blocks not a list", [](Json::Value& v) { v["blocks"] = Json::objectValue; },
         "Incorrect TrackAudio index: \"blocks\" is not a list."},
        {"audio_params not an object", [](Json::Value& v) { v["audio_params"] = 5; },
         "Incorrect audio_params in TrackAudio index."},
        {"audio_params negative", [](Json::Value& v) { v["audio_params"]["channels"] = -2; },
         "Incorrect audio_params in TrackAudio index."},
    };
    int n = 0;
    for (const auto& c : cases) {
        const fs::path dir = dir_.path() / ("damaged" + std::to_string(n++));
        // Each case gets its own full copy, sound files included, so that the index is the only
        // thing wrong with it.
        fs::copy(good, dir);
        // Copying a Json::Value copies the whole tree, so damage from one case does not reach the
        // next.
        Json::Value damaged = original;
        c.damage(damaged);
        writeIndex(dir, damaged);
        TrackAudio track(pcm16(2));
        EXPECT_EQ(runtimeErrorWithin([&] { track.open(dir.string()); }), c.message) << c.name;
        EXPECT_TRUE(track.blocks.empty()) << c.name;
        EXPECT_EQ(track.first, nullptr) << c.name;
        // The saved history has one applied step, so a history left over from a half-finished load
        // would show up here as something to undo.
        EXPECT_FALSE(track.history.canUndo()) << c.name;
        EXPECT_EQ(track.params.frames, 0u) << c.name;
    }
}

// The check walks the whole history and gives back the state the index holds.
TEST_F(LoaderSafety, ACheckedIndexOpensInItsAppliedState) {
    const fs::path dir = savedTrack("applied");
    TrackAudio track(pcm16(2));
    track.open(dir.string());
    auto expected = samples_;
    const auto clip = testsupport::rampSamples(100, 2, 7);
    // Positions count samples, not frames: frame 500 of a stereo track starts at sample 1000, and
    // the 100-frame clip adds 200 samples, 4200 in all.
    expected.insert(expected.begin() + 1000, clip.begin(), clip.end());
    EXPECT_EQ(allSamples(track), expected);
    EXPECT_EQ(track.history.indexNext, 1u);
    ASSERT_TRUE(track.redo());
    // The redone removal takes frames 100 to 149, which are samples 200 to 299, leaving 4100.
    expected.erase(expected.begin() + 200, expected.begin() + 300);
    EXPECT_EQ(allSamples(track), expected);
    ASSERT_TRUE(track.undo());
    // The second undo takes back the insert, a step made before saving, which shows that the
    // loaded history can restore the original sound.
    ASSERT_TRUE(track.undo());
    EXPECT_EQ(allSamples(track), samples_);
}

// Fills a small file system: the first spill of a paste larger than the memory limit of a
// track block cannot be written in full.
class FullDisk : public ::testing::Test {
protected:
    void TearDown() override {
        if (mounted_) {
            // Detaching works even if something still uses the mount, and it happens here because
            // dir_, which holds the mount point, is destroyed only after TearDown.
            umount2(mount_.c_str(), MNT_DETACH);
        }
    }
    bool mountSmallDisk() {
        mount_ = (dir_.path() / "small").string();
        fs::create_directory(mount_);
        // The result is kept in mounted_ so that TearDown unmounts only what was really mounted.
        // On failure errno gives the caller the reason for skipping.
        mounted_ = mount("tembrix-test", mount_.c_str(), "tmpfs", 0, "size=64k") == 0;
        return mounted_;
    }
    void pasteFails(const fs::path& where) {
        // Spill files are looked for in this directory at the end, so the paste runs with it as
        // the current directory.
        ScopedCurrentDir cwd(where);
        TrackAudio track(source());
        auto small = memoryBlock(testsupport::rampSamples(10, 2, 3), 2);
        ASSERT_TRUE(track.insertAudio(5, *small, true));
        // Leaves one undone step, with indexNext 0. A failed edit that had already cut off the
        // redo steps would be caught by the checks on the history.
        ASSERT_TRUE(track.undo());
        const auto before = allSamples(track);
        const auto chain = chainOf(track);
        const size_t blocks = track.blocks.size();
        const uint32_t counter = track.changeCounter();

        // 300000 stereo frames: more than the megabyte a track block keeps in memory.
        auto clip = std::make_unique<AudioBlock>(pcm16(2), true, uint64_t(1) << 31);
        // 300000 frames of two 16-bit samples are 1,200,000 bytes, above the 1,048,576 of a
        // megabyte and far above the 65,536 that either test leaves for a file.
        const auto large = testsupport::rampSamples(300000, 2, 11);
        clip->write(large.data(), 300000);
        // The failure has to come back as false, not as an exception, and everything noted above
        // must be unchanged.
        EXPECT_FALSE(track.insertAudio(1000, *clip, true));

        EXPECT_EQ(allSamples(track), before);
        EXPECT_EQ(chainOf(track), chain);
        EXPECT_EQ(track.params.frames, before.size() / 2);
        EXPECT_EQ(track.blocks.size(), blocks);
        EXPECT_EQ(track.changeCounter(), counter);
        // The undone step can still be redone: the failed edit dropped nothing.
        EXPECT_EQ(track.history.records.size(), 1u);
        EXPECT_EQ(track.history.indexNext, 0u);
        ASSERT_TRUE(track.redo());
        // The source has 4000 frames and the redone insert adds 10, so 4010 are expected.
        EXPECT_EQ(track.params.frames, before.size() / 2 + 10);
        // No spill file is left behind.
        EXPECT_EQ(fileNames(where), std::vector<std::string>{});
    }
    std::string source() {
        const std::string path = dir_.file("source.wav");
        // Written once and then reused. The tests call this before they restrict the disk, so the
        // later call in pasteFails only returns the path.
        if (!fs::exists(path)) {
            EXPECT_TRUE(
                testsupport::writeSoundFile(path, testsupport::rampSamples(4000, 2), 2, 44100));
        }
        return path;
    }

    TempDir dir_;
    std::string mount_;
    bool mounted_ = false;
};

TEST_F(FullDisk, ShortSpillWriteOnASmallDiskFailsThePasteWithNothingChanged) {
    source();
    if (!mountSmallDisk()) {
        GTEST_SKIP() << "mounting a 64 KiB tmpfs needs root (CAP_SYS_ADMIN): "
                     << std::strerror(errno);
    }
    pasteFails(mount_);
}

// The same short write without a mount: a limit on the size of files the process may write.
TEST_F(FullDisk, ShortSpillWriteUnderAFileSizeLimitFailsThePasteWithNothingChanged) {
    source();
    const fs::path where = dir_.path() / "limited";
    fs::create_directory(where);
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    struct sigaction ignore = {};
    // Going over the file size limit raises SIGXFSZ, which by default ends the process. Ignored,
    // it lets the write fail with an error the code can handle, so this must be set before the
    // limit is lowered.
    ignore.sa_handler = SIG_IGN;
    struct sigaction oldAction;
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &oldAction), 0);
    struct rlimit limit = old;
    // Only the soft limit is lowered. The hard limit stays, so the old value can be put back
    // without privileges.
    limit.rlim_cur = 65536;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    pasteFails(where);
    // The limit and the signal action belong to the whole process and would affect later tests. A
    // failed ASSERT inside pasteFails returns only from that helper, so these two lines still run.
    setrlimit(RLIMIT_FSIZE, &old);
    sigaction(SIGXFSZ, &oldAction, nullptr);
}

} // namespace
