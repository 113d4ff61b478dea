// Project files and marks files as a user's disk may hold them: FIFOs and directories in place
// of files, numbers of the wrong sign or type. Each load ends at once with its own message.
#include "project/TracksGroup.h"

#include "audio/TrackAudio.h"
#include "core/JsonDocument.h"
#include "project/TrackMarks.h"
#include "tests/support/Deadline.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <functional>

#include <sys/stat.h>

namespace fs = std::filesystem;
using testsupport::runtimeErrorWithin;
using testsupport::TempDir;

namespace {

// One good project is saved to disk before each test, and the tests damage copies of it, so a case
// differs from a loadable project in just one respect. The project holds a sound track recorded by
// its external path and a marks track kept in 0.json. A copy is damaged either by swapping a file
// for a directory or FIFO, or by editing the project JSON through variant(). The damaged copy is
// then opened under a deadline and the error text is compared exactly. The last test skips the
// project and loads marks files directly.
class ProjectLoader : public ::testing::Test {
protected:
    void SetUp() override {
        sound_ = dir_.file("a.wav");
        ASSERT_TRUE(
            testsupport::writeSoundFile(sound_, testsupport::rampSamples(1000, 2), 2, 44100));
        good_ = dir_.path() / "good";
        TracksGroup group;
        // The order fixes the indexes the edits rely on: the sound becomes tracks[0] and the marks
        // become tracks[1].
        group.openTrackAudio(sound_);
        group.newTrackMarks()->addMark(10, 5, "m", false);
        group.saveProjectAs(good_.string());
    }
    // A copy of the saved project, with the project file edited.
    fs::path variant(const std::string& name, const std::function<void(Json::Value&)>& edit) {
        const fs::path dir = dir_.path() / name;
        // The sound lies outside good_, so the copies still refer to the same a.wav.
        fs::copy(good_, dir, fs::copy_options::recursive);
        Json::Value root;
        readJsonDocument((dir / "tembrix_project.json").string(), root);
        // The edit gets the whole document by reference, so it can change one field or replace the
        // root itself.
        edit(root);
        writeJsonDocument((dir / "tembrix_project.json").string(), root);
        return dir;
    }
    fs::path copyOf(const std::string& name) {
        const fs::path dir = dir_.path() / name;
        fs::copy(good_, dir, fs::copy_options::recursive);
        return dir;
    }

    TempDir dir_;
    std::string sound_;
    fs::path good_;
};

TEST_F(ProjectLoader, NonRegularFilesAndWrongTypesGiveTheLoadersMessages) {
    const fs::path dirIndex = copyOf("dirindex");
    // The regular file has to go first, since neither create_directory nor mkfifo can take over
    // its name.
    fs::remove(dirIndex / "tembrix_project.json");
    fs::create_directory(dirIndex / "tembrix_project.json");
    const fs::path pipeIndex = copyOf("pipeindex");
    fs::remove(pipeIndex / "tembrix_project.json");
    // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here,
    // so a plain open would hang the load.
    ASSERT_EQ(mkfifo((pipeIndex / "tembrix_project.json").c_str(), 0600), 0);
    const fs::path dirMarks = copyOf("dirmarks");
    fs::remove(dirMarks / "0.json");
    fs::create_directory(dirMarks / "0.json");
    const fs::path pipeMarks = copyOf("pipemarks");
    fs::remove(pipeMarks / "0.json");
    ASSERT_EQ(mkfifo((pipeMarks / "0.json").c_str(), 0600), 0);
    const std::string pipeSound = dir_.file("pipe.wav");
    ASSERT_EQ(mkfifo(pipeSound.c_str(), 0600), 0);
    const fs::path pipeExternal =
        variant("pipeexternal", [&](Json::Value& v) { v["tracks"][0]["external"] = pipeSound; });

    const auto file = [](const fs::path& dir) { return (dir / "tembrix_project.json").string(); };
    const fs::path negativeId =
        variant("negativeid", [](Json::Value& v) { v["tracks"][1]["id"] = -1; });
    // Assigning a bare value type stores an empty value of that type, here {} where a string
    // belongs.
    const fs::path objectName =
        variant("objectname", [](Json::Value& v) { v["tracks"][0]["name"] = Json::objectValue; });
    const fs::path arrayExternal = variant(
        "arrayexternal", [](Json::Value& v) { v["tracks"][0]["external"] = Json::arrayValue; });
    const fs::path rootArray = variant("rootarray", [](Json::Value& v) { v = Json::arrayValue; });
    // The rate is still a number but below zero, while paramslist replaces the whole object with
    // [].
    const fs::path badParams =
        variant("badparams", [](Json::Value& v) { v["audio_params"]["rate"] = -44100; });
    const fs::path paramsList =
        variant("paramslist", [](Json::Value& v) { v["audio_params"] = Json::arrayValue; });

    const std::pair<fs::path, std::string> cases[] = {
        {dirIndex, "Can't open file: " + file(dirIndex)},
        {pipeIndex, "Can't open file: " + file(pipeIndex)},
        {dirMarks, "TrackMarks::load(), cannot read json document"},
        {pipeMarks, "TrackMarks::load(), cannot read json document"},
        {pipeExternal, "Can't open " + pipeSound + ": not a regular file"},
        {negativeId, "Incorrect track record in project file: " + file(negativeId)},
        {objectName, "Incorrect track record in project file: " + file(objectName)},
        {arrayExternal, "Incorrect track record in project file: " + file(arrayExternal)},
        {rootArray, "Incorrect project file: " + file(rootArray)},
        {badParams, "Incorrect audio_params in project file: " + file(badParams)},
        {paramsList, "Incorrect audio_params in project file: " + file(paramsList)},
    };
    for (const auto& [dir, message] : cases) {
        // A new group for each case keeps a failed open from affecting the next one.
        TracksGroup group;
        EXPECT_EQ(runtimeErrorWithin([&] { group.openProject(dir.string()); }), message) << dir;
    }
}

// In the first text the mark at 1 with length 2 is valid and only the second, at "ten", is wrong.
// The track must still end up empty, so a load may not keep the marks it read before the error.
TEST_F(ProjectLoader, MarksWithPositionsOfTheWrongTypeAreRefusedAndLeaveNoMarks) {
    const std::string path = dir_.file("m.json");
    for (const char* text :
         {R"({"marks": [{"pos": 1, "len": 2}, {"pos": "ten", "len": 1}]})",
          R"({"marks": [{"pos": 1, "len": [3]}]})", R"({"marks": [{"pos": {}, "len": 1}]})"}) {
        testsupport::writeText(path, text);
        TrackMarks track;
        EXPECT_EQ(runtimeErrorWithin([&] { track.load(path); }),
                  "TrackMarks::load(), a mark's position or length is not a number")
            << text;
        EXPECT_TRUE(track.marks().empty());
    }
}

} // namespace
