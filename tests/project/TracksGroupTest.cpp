/*
 * Takes a TracksGroup from adding tracks and setting their shared view state to saving a project
 * directory and opening it again in another group. The index in that directory lists audio tracks
 * before mark tracks. A stored audio track lives in a numbered directory, a mark track in a
 * numbered .json file, and an external audio track is referred to by its path. Tests compare
 * samples, history, index and files on disk, so they pin the stored layout as well as the
 * behaviour. Reading, pasting, undoing and saving a single audio track is done here with that
 * track's mutex held.
 */
#include "project/TracksGroup.h"

#include "audio/AudioBlock.h"
#include "audio/TrackAudio.h"
#include "core/JsonDocument.h"
#include "project/TrackMarks.h"
#include "project/TrackTimeLine.h"
#include "tests/project/ProjectTestUtil.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <json/json.h>
#include <sndfile.h>

#include <functional>
#include <stdexcept>

namespace fs = std::filesystem;
using testsupport::TempDir;

namespace {

// Returns all samples of the track from its first frame on, interleaved by channel. It locks the
// mutex itself, and std::mutex is not recursive, so a caller must have released its own lock
// first. The seek moves the track's read position.
std::vector<int16_t> framesOf(TrackAudio& track) {
    std::lock_guard<std::mutex> lock(*track.mutex);
    std::vector<int16_t> samples(track.params.frames * track.params.channels);
    track.seek(0);
    const uint64_t read = track.read(samples.data(), track.params.frames);
    // Cuts the buffer to what was really read, so a short read shows up as a different length and
    // not as trailing zeros.
    samples.resize(read * track.params.channels);
    return samples;
}

// Pastes the samples at the position, as the clipboard does: one history step.
void paste(TrackAudio& track, uint64_t position, const std::vector<int16_t>& samples) {
    // The block takes the track's format so that the samples fit, while its frame count restarts
    // at 0 because it holds nothing until the write below.
    AudioParams params = track.params;
    params.frames = 0;
    AudioBlock block(params, false, 1 << 20);
    // The write counts frames, not samples: 200 samples in two channels are 100 frames.
    block.write(samples.data(), samples.size() / params.channels);
    block.seek(0);
    std::lock_guard<std::mutex> lock(*track.mutex);
    // A failing ASSERT returns from this helper alone, not from the test that called it, so the
    // test would go on without the pasted audio.
    ASSERT_TRUE(track.insertAudio(position, block, true));
}

using projecttest::cut;
using projecttest::messageOf;
using projecttest::projectFile;

class TracksGroupTest : public ::testing::Test {
protected:
    // A 16-bit sound file in the temporary directory.
    std::string soundFile(const std::string& name, size_t frames, int channels, int rate,
                          int start = 0) {
        const std::string path = dir.file(name);
        // EXPECT is used because ASSERT needs a function that returns void, and this one returns
        // the path.
        EXPECT_TRUE(testsupport::writeSoundFile(
            path, testsupport::rampSamples(frames, channels, start), channels, rate));
        return path;
    }

    TempDir dir;
    TracksGroup group;
};

} // namespace

TEST_F(TracksGroupTest, NewTrackAudioNeedsUsableParameters) {
    // A group that has had no audio track knows no format, so it can't create an empty track. The
    // failed attempt must not leave one in the list either.
    const std::string message = messageOf([&] { group.newTrackAudio(); });
    // Searching backwards from position 0 can match at the very start alone, so this tests for the
    // prefix and leaves the rest of the message open.
    EXPECT_EQ(message.rfind("Bad audio param: ", 0), 0u) << message;
    std::vector<std::shared_ptr<TrackAudio>> audio;
    EXPECT_EQ(group.getTracksAudio(audio), 0u);
}

TEST_F(TracksGroupTest, FirstAudioTrackGivesTheProjectItsParameters) {
    auto first = group.openTrackAudio(soundFile("a.wav", 300, 1, 22050));
    EXPECT_EQ(first->name(), dir.file("a.wav"));
    AudioParams params = group.getAudioParams();
    EXPECT_EQ(params.rate, 22050u);
    EXPECT_EQ(params.channels, 1u);
    EXPECT_EQ(params.bits, 16u);
    // The project parameters take over the frame count of the first file too, whereas the new
    // track created below starts with 0 frames.
    EXPECT_EQ(params.frames, 300u);

    group.openTrackAudio(soundFile("b.wav", 10, 2, 44100));
    // The second file is stereo at 44100, yet the project keeps the rate of the first.
    EXPECT_EQ(group.getAudioParams().rate, 22050u);

    auto empty = group.newTrackAudio();
    EXPECT_EQ(empty->params.rate, 22050u);
    EXPECT_EQ(empty->params.channels, 1u);
    EXPECT_EQ(empty->params.frames, 0u);
    std::vector<std::shared_ptr<TrackAudio>> audio;
    EXPECT_EQ(group.getTracksAudio(audio), 3u);
    // Tracks are listed in the order they were added, opened and new ones alike, and the list
    // holds the same objects that were handed out.
    EXPECT_EQ(audio[2], empty);
}

// New tracks of a project take the format of its first track, whatever its width, channels and
// rate, even once that track is gone.
TEST_F(TracksGroupTest, NewTrackAudioTakesEveryFormatOfTheFirstTrack) {
    const struct {
        int format;
        int channels;
        int rate;
        uint32_t bits;
        bool isFloat;
    } cases[] = {{SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 44100, 24, false},
                 {SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 48000, 32, true},
                 {SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 2, 44100, 64, true},
                 {SF_FORMAT_WAV | SF_FORMAT_PCM_32, 2, 44100, 32, false},
                 {SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1, 8000, 8, false},
                 {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 6, 12345, 16, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits, " + std::to_string(c.channels) + " channels");
        // Each format needs its own group, since the first track settles the format for good.
        TracksGroup project;
        const std::string path = dir.file("first.wav");
        ASSERT_TRUE(testsupport::writeSoundFile(path, testsupport::rampSamples(100, c.channels),
                                                c.channels, c.rate, c.format));
        auto first = project.openTrackAudio(path);
        ASSERT_EQ(first->params.bits, c.bits);
        auto extra = project.newTrackAudio();
        // This holds although the first track has 100 frames and the new one none, so the
        // comparison ignores the length.
        EXPECT_TRUE(sameFormat(extra->params, first->params));
        EXPECT_EQ(extra->params.isFloat, c.isFloat);
        // The group lets go of both tracks, but the local pointers keep them alive, so the
        // parameters can still be compared below.
        project.removeTrack(first.get());
        project.removeTrack(extra.get());
        // 16-bit stereo at 44100 differs from all formats in the table, so if it were adopted by
        // mistake, the last comparison would fail.
        AudioParams cd;
        cd.bits = 16;
        cd.isSigned = true;
        cd.channels = 2;
        cd.rate = 44100;
        // False means that nothing was adopted: the group remembers its format even with no tracks
        // left.
        EXPECT_FALSE(project.adoptFormatIfNone(cd));
        EXPECT_TRUE(sameFormat(project.newTrackAudio()->params, first->params));
    }
}

TEST_F(TracksGroupTest, TrackListsAndTheirViewState) {
    auto a = group.openTrackAudio(soundFile("a.wav", 100, 1, 44100));
    auto b = group.newTrackAudio();
    auto c = group.newTrackAudio();
    auto marks = group.newTrackMarks();
    auto marks2 = group.newTrackMarks();
    auto time = group.newTrackTimeLine();
    EXPECT_EQ(marks->name(), "marks");
    EXPECT_EQ(group.tracksTimeLine().size(), 1u);

    EXPECT_EQ(group.activeTrackAudio(), nullptr);
    // The later track is selected first, and still b becomes the active one: the order in the list
    // decides, not the order of selecting.
    c->selected = true;
    b->selected = true;
    EXPECT_EQ(group.activeTrackAudio(), b);

    group.setTracksSelected(true);
    EXPECT_TRUE(a->selected && b->selected && c->selected && marks->selected && marks2->selected);
    group.setTracksSelected(false);
    EXPECT_FALSE(a->selected || b->selected || c->selected || marks->selected);
    EXPECT_EQ(group.activeTrackAudio(), nullptr);

    // Cursor and selection range go to the audio tracks; the mark track checked below keeps its
    // cursor at 0. The selected flag above, in contrast, reaches both kinds.
    group.setTracksCursor(1234);
    group.setTracksSelection(10, 20);
    for (const auto& track : {a, b, c}) {
        EXPECT_EQ(track->cursor, 1234u);
        EXPECT_EQ(track->selectionStart, 10u);
        EXPECT_EQ(track->selectionLength, 20u);
    }
    EXPECT_EQ(marks->cursor, 0u);

    // Time line tracks can't be removed this way. Null, a track of another owner and a track
    // already removed are likewise answered with false and not with an exception.
    EXPECT_FALSE(group.removeTrack(time.get()));
    EXPECT_FALSE(group.removeTrack(nullptr));
    TrackMarks stranger;
    EXPECT_FALSE(group.removeTrack(&stranger));
    EXPECT_TRUE(group.removeTrack(b.get()));
    // The pointer is still valid because the local b keeps the object alive after the group has
    // dropped it.
    EXPECT_FALSE(group.removeTrack(b.get()));
    EXPECT_TRUE(group.removeTrack(marks.get()));

    // The list starts out holding the removed track to show that getTracksAudio() replaces the
    // content of the vector instead of appending to it.
    std::vector<std::shared_ptr<TrackAudio>> audio{b};
    EXPECT_EQ(group.getTracksAudio(audio), 2u);
    EXPECT_EQ(audio, (std::vector<std::shared_ptr<TrackAudio>>{a, c}));
    std::vector<std::shared_ptr<TrackMarks>> marksList;
    EXPECT_EQ(group.getTracksMarks(marksList), 1u);
    EXPECT_EQ(marksList[0], marks2);
    EXPECT_EQ(group.tracksTimeLine().size(), 1u);
}

TEST_F(TracksGroupTest, ProjectFileMessages) {
    testsupport::writeText(dir.file("plain"), "x");
    fs::create_directory(dir.path() / "existing");
    struct Case {
        std::function<void(TracksGroup&)> action;
        std::string message;
    } cases[] = {
        {[](TracksGroup& g) { g.saveProject(); }, "path is too short"},
        {[](TracksGroup& g) {
             g.directory = "x";
             g.saveProject();
         },
         "path is too short"},
        {[&](TracksGroup& g) {
             // Saving creates the last directory of the path at most; with the parent missing it
             // fails.
             g.directory = dir.path() / "no" / "parent";
             g.saveProject();
         },
         "Cannot create directory"},
        {[&](TracksGroup& g) {
             g.directory = dir.file("plain");
             g.saveProject();
         },
         "Cannot create directory: file with the same name exists."},
        {[&](TracksGroup& g) { g.saveProjectAs(dir.file("plain")); }, "already exists"},
        {[&](TracksGroup& g) { g.saveProjectAs(dir.file("existing")); }, "already exists"},
        {[](TracksGroup& g) { g.openProject("x"); }, "path is too short"},
        {[&](TracksGroup& g) { g.openProject(dir.file("missing")); }, "Cannot open directory."},
        {[&](TracksGroup& g) { g.openProject(dir.file("plain")); }, "Cannot open directory."},
        {[&](TracksGroup& g) { g.openProject(dir.file("existing")); },
         "Can't open file: " + (dir.path() / "existing" / "tembrix_project.json").string()},
    };
    for (const Case& c : cases) {
        // The actions set the directory of the group, so a shared one would carry state from one
        // case into the next.
        TracksGroup g;
        EXPECT_EQ(messageOf([&] { c.action(g); }), c.message);
    }

    TracksGroup g;
    g.directory = "kept";
    // An existing directory is refused here, although a plain save accepts it. A refused
    // saveProjectAs() leaves the directory as it was.
    EXPECT_THROW(g.saveProjectAs(dir.file("existing")), std::runtime_error);
    EXPECT_EQ(g.directory, fs::path("kept"));
    EXPECT_THROW(g.openProject(dir.file("missing")), std::runtime_error);
    // openProject() takes over the new directory before it knows whether that can be opened, so
    // after a failure the old one is gone.
    EXPECT_EQ(g.directory, fs::path(dir.file("missing")));

    // An existing directory is fine for a plain save.
    g.directory = dir.path() / "existing";
    EXPECT_NO_THROW(g.saveProject());
}

TEST_F(TracksGroupTest, ProjectWithoutTracksHasNoTrackList) {
    // Time line tracks are not written to the project, so a group holding just this one counts as
    // having no tracks.
    group.newTrackTimeLine();
    const fs::path project = dir.path() / "p";
    group.saveProjectAs(project.string());
    EXPECT_EQ(group.directory, project);
    const Json::Value root = projectFile(project);
    // The key is left out altogether instead of holding an empty list, and opening has to cope
    // with that. The audio parameters are written even though no track has set them.
    EXPECT_FALSE(root.isMember("tracks"));
    EXPECT_TRUE(root["audio_params"].isObject());
    EXPECT_EQ(testsupport::readText((project / "tembrix_project.json").string()), styledJson(root));

    TracksGroup reopened;
    reopened.openProject(project.string());
    std::vector<std::shared_ptr<TrackAudio>> audio;
    std::vector<std::shared_ptr<TrackMarks>> marks;
    EXPECT_EQ(reopened.getTracksAudio(audio), 0u);
    EXPECT_EQ(reopened.getTracksMarks(marks), 0u);
    EXPECT_TRUE(reopened.tracksTimeLine().empty());
}

TEST_F(TracksGroupTest, ProjectRoundTripWithStoredAndExternalTracks) {
    const std::string file = soundFile("ext.wav", 500, 1, 44100);
    auto external = group.openTrackAudio(file);
    external->setName("outside");
    auto stored = group.newTrackAudio();
    stored->setName("inside");
    // The flag has the audio written into the project directory. The opened file does not have it
    // and stays where it is.
    stored->storedInProject = true;
    paste(*stored, 0, testsupport::rampSamples(200, 1, 7));
    auto marks = group.newTrackMarks();
    marks->setName("words");
    marks->addMark(5, 10, "hello", true);
    auto marks2 = group.newTrackMarks();
    marks2->setName("more");
    group.newTrackTimeLine();

    const fs::path project = dir.path() / "p";
    group.saveProjectAs(project.string());

    // Numbers go to the tracks that need a place in the project, audio first and then marks, so
    // the three get 0, 1 and 2. The external track uses up no number and has no id in the index.
    EXPECT_EQ(stored->trackNumber, 0u);
    EXPECT_EQ(marks->trackNumber, 1u);
    EXPECT_EQ(marks2->trackNumber, 2u);
    EXPECT_TRUE(fs::is_regular_file(project / "0" / "track.json"));
    EXPECT_TRUE(fs::is_regular_file(project / "1.json"));
    EXPECT_TRUE(fs::is_regular_file(project / "2.json"));
    EXPECT_EQ(external->path(), file); // left where it is

    const Json::Value root = projectFile(project);
    // Two audio and two mark tracks; the time line is left out.
    ASSERT_EQ(root["tracks"].size(), 4u);
    const Json::Value& tracks = root["tracks"];
    EXPECT_EQ(tracks[0]["type"].asString(), "audio");
    EXPECT_EQ(tracks[0]["name"].asString(), "outside");
    EXPECT_EQ(tracks[0]["external"].asString(), file);
    EXPECT_FALSE(tracks[0].isMember("id"));
    // A record carries either an id or an external path, and opening tells the two kinds of audio
    // track apart by that.
    EXPECT_EQ(tracks[1]["id"].asUInt(), 0u);
    EXPECT_FALSE(tracks[1].isMember("external"));
    EXPECT_EQ(tracks[2]["type"].asString(), "marks");
    EXPECT_EQ(tracks[2]["name"].asString(), "words");
    EXPECT_EQ(tracks[2]["id"].asUInt(), 1u);
    EXPECT_EQ(tracks[3]["id"].asUInt(), 2u);
    EXPECT_EQ(root["audio_params"]["rate"].asUInt(), 44100u);

    // Changes the track in memory after the save. The reopened group must still show "words", the
    // name the index was written with.
    marks->setName("renamed after saving");
    TracksGroup reopened;
    reopened.openProject(project.string());
    std::vector<std::shared_ptr<TrackAudio>> audio;
    std::vector<std::shared_ptr<TrackMarks>> marksList;
    ASSERT_EQ(reopened.getTracksAudio(audio), 2u);
    ASSERT_EQ(reopened.getTracksMarks(marksList), 2u);
    EXPECT_TRUE(reopened.tracksTimeLine().empty());
    EXPECT_EQ(audio[0]->name(), "outside");
    EXPECT_EQ(audio[0]->path(), file);
    EXPECT_EQ(framesOf(*audio[0]), framesOf(*external));
    EXPECT_EQ(audio[1]->name(), "inside");
    EXPECT_EQ(framesOf(*audio[1]), framesOf(*stored));
    EXPECT_EQ(marksList[0]->name(), "words");
    ASSERT_TRUE(marksList[0]->findMark(5).has_value());
    EXPECT_EQ(marksList[0]->findMark(5)->text, "hello");
    // The mark was selected when it was saved, but selection is not kept in the file.
    EXPECT_FALSE(marksList[0]->findMark(5)->selected);
    EXPECT_EQ(marksList[1]->name(), "more");
    EXPECT_TRUE(marksList[1]->marks().empty());

    // Saving again into the same directory rewrites the index.
    reopened.saveProject();
    // The count must stay at 4: a second save replaces the list and does not add to it.
    EXPECT_EQ(projectFile(project)["tracks"].size(), 4u);
}

TEST_F(TracksGroupTest, UnanchoredTracksThatWouldLoseAudioAreStoredInTheProject) {
    auto fresh = group.openTrackAudio(soundFile("untouched.wav", 50, 1, 44100)); // stays external
    // This track has no sound file behind it, so an external path could not bring its audio back.
    auto pasted = group.newTrackAudio();
    paste(*pasted, 0, testsupport::rampSamples(300, 1, 1000));
    // The second paste lands inside the first, which splits the audio and gives the history a
    // second step.
    paste(*pasted, 100, testsupport::rampSamples(50, 1, -500));
    auto edited = group.openTrackAudio(soundFile("edited.wav", 400, 1, 44100));
    // Cut, undo and cut again leave a history that was stepped back and then continued, which must
    // survive the save along with the samples.
    cut(*edited, 10, 90);
    {
        std::lock_guard<std::mutex> lock(*edited->mutex);
        ASSERT_TRUE(edited->undo());
    }
    cut(*edited, 300, 50);

    const fs::path project = dir.path() / "p";
    group.saveProjectAs(project.string());
    EXPECT_FALSE(pasted->storedInProject); // the anchor stays as the user set it
    const Json::Value tracks = projectFile(project)["tracks"];
    ASSERT_EQ(tracks.size(), 3u);
    // The untouched file is still referred to by path. The two others lack the storedInProject
    // flag and get ids all the same, because their audio or edits exist in no file outside.
    EXPECT_TRUE(tracks[0].isMember("external"));
    EXPECT_EQ(tracks[1]["id"].asUInt(), 0u);
    EXPECT_EQ(tracks[2]["id"].asUInt(), 1u);
    EXPECT_FALSE(tracks[1].isMember("external") || tracks[2].isMember("external"));

    TracksGroup reopened;
    reopened.openProject(project.string());
    std::vector<std::shared_ptr<TrackAudio>> audio;
    ASSERT_EQ(reopened.getTracksAudio(audio), 3u);
    const std::shared_ptr<TrackAudio> originals[] = {fresh, pasted, edited};
    for (size_t i = 0; i < 3; ++i) {
        TrackAudio& original = *originals[i];
        TrackAudio& copy = *audio[i];
        EXPECT_EQ(framesOf(copy), framesOf(original)) << i;
        // The history comes back along with the audio: the same number of steps and the same place
        // in them.
        EXPECT_EQ(copy.history.records.size(), original.history.records.size()) << i;
        EXPECT_EQ(copy.history.indexNext, original.history.indexNext) << i;
        // Walks both tracks back one step at a time and compares the samples after each undo,
        // until both refuse at the same step.
        for (;;) {
            bool undoneOriginal, undoneCopy;
            {
                // The lock ends with this block because framesOf() below takes the same mutex.
                std::lock_guard<std::mutex> lock(*original.mutex);
                undoneOriginal = original.undo();
            }
            {
                std::lock_guard<std::mutex> lock(*copy.mutex);
                undoneCopy = copy.undo();
            }
            ASSERT_EQ(undoneCopy, undoneOriginal) << i;
            if (!undoneOriginal) {
                break;
            }
            EXPECT_EQ(framesOf(copy), framesOf(original)) << i;
        }
        std::lock_guard<std::mutex> lock(*copy.mutex);
        // After everything has been undone, redo has to work exactly when there are steps to redo;
        // a track without history has none.
        EXPECT_EQ(copy.redo(), !copy.history.records.empty()) << i;
    }
}

TEST_F(TracksGroupTest, RenumberedTracksNeverOverwriteAnotherTracksDirectory) {
    auto external = group.openTrackAudio(soundFile("ext.wav", 200, 1, 44100));
    auto stored = group.newTrackAudio();
    stored->storedInProject = true;
    paste(*stored, 0, testsupport::rampSamples(120, 1, 3000));
    // A copy taken before any saving serves as the reference for what directory 0 must still hold
    // in the end.
    const std::vector<int16_t> storedFrames = framesOf(*stored);
    group.newTrackMarks()->addMark(1, 1, "m", false);
    const fs::path project = dir.path() / "p";
    group.saveProjectAs(project.string());

    // Editing the external track makes it stored too, ahead of the track in directory 0.
    TracksGroup second;
    second.openProject(project.string());
    std::vector<std::shared_ptr<TrackAudio>> audio;
    ASSERT_EQ(second.getTracksAudio(audio), 2u);
    // The external track comes first in the list. Numbering by list order alone would give it 0,
    // and writing it there would destroy the audio of the second track, which is still read from
    // that directory.
    cut(*audio[0], 0, 20);
    const std::vector<int16_t> editedFrames = framesOf(*audio[0]);
    second.saveProject();
    // The exact number is left open; it must not be 0 and must differ from that of the other
    // track.
    EXPECT_NE(audio[0]->trackNumber, 0u);
    EXPECT_NE(audio[1]->trackNumber, audio[0]->trackNumber);

    // Reads everything back from disk, since the tracks in memory would not reveal a directory
    // that was overwritten.
    TracksGroup third;
    third.openProject(project.string());
    ASSERT_EQ(third.getTracksAudio(audio), 2u);
    EXPECT_EQ(framesOf(*audio[0]), editedFrames);
    EXPECT_EQ(framesOf(*audio[1]), storedFrames);
    std::vector<std::shared_ptr<TrackMarks>> marks;
    ASSERT_EQ(third.getTracksMarks(marks), 1u);
    // The mark track had number 1 and must come through the second save unharmed as well.
    EXPECT_EQ(marks[0]->findMark(1)->text, "m");
}

TEST_F(TracksGroupTest, ExternalTrackDirectoryReopensAsTrackDirectory) {
    TracksGroup maker;
    // Opened just to give the group a format, without which newTrackAudio() throws.
    maker.openTrackAudio(soundFile("a.wav", 10, 1, 44100));
    auto track = maker.newTrackAudio();
    paste(*track, 0, testsupport::rampSamples(64, 1, 9));
    const std::string trackDirectory = (dir.path() / "td").string();
    {
        // The block releases the mutex before framesOf() locks it again further down.
        std::lock_guard<std::mutex> lock(*track->mutex);
        track->save(trackDirectory);
    }

    const fs::path project = dir.path() / "p";
    fs::create_directory(project);
    Json::Value root;
    audioParamsToJson(root["audio_params"], maker.getAudioParams());
    Json::Value record;
    record["type"] = "audio";
    record["name"] = "from a directory";
    // The path names a directory and not a sound file, and opening has to tell the two apart. No
    // save in these tests produces such a record, so the index is built by hand.
    record["external"] = trackDirectory;
    root["tracks"].append(record);
    writeJsonDocument((project / "tembrix_project.json").string(), root);

    TracksGroup reopened;
    reopened.openProject(project.string());
    std::vector<std::shared_ptr<TrackAudio>> audio;
    ASSERT_EQ(reopened.getTracksAudio(audio), 1u);
    EXPECT_EQ(audio[0]->name(), "from a directory");
    EXPECT_EQ(framesOf(*audio[0]), framesOf(*track));
    // The single paste is still there as a step, which reading the directory as plain audio would
    // not give.
    EXPECT_EQ(audio[0]->history.records.size(), 1u);
}

TEST_F(TracksGroupTest, OpenSkipsUnknownRecordsAndAppendsToTheLists) {
    const fs::path project = dir.path() / "p";
    fs::create_directory(project);
    TrackMarks marks;
    marks.addMark(7, 3, "no id", false);
    // The record "first" below has no id, and its file name is then the bare extension. This is
    // the file it leads to.
    marks.save((project / ".json").string());
    // Reuses the track for the second file; without clearing it, 4.json would also hold the mark
    // at 7.
    marks.clearMarks();
    marks.addMark(9, 1, "numbered", false);
    marks.save((project / "4.json").string());
    // The record of type "video" has an id but no file behind it, so this also shows that skipping
    // it happens before any file is looked for.
    testsupport::writeText((project / "tembrix_project.json").string(), R"({
        "audio_params": {"rate": 48000, "bits": 16, "channels": 2, "frames": 0,
                         "bigendian": false, "signed": true, "float": false},
        "tracks": [
            {"type": "video", "name": "ignored", "id": 3},
            {"type": "marks", "name": "first"},
            {"type": "marks", "name": "second", "id": 4}
        ]})");

    // Opening a project adds to what the group holds. The existing track stays in front and makes
    // the expected count 3.
    group.newTrackMarks()->setName("already here");
    group.openProject(project.string());
    AudioParams params = group.getAudioParams();
    EXPECT_EQ(params.rate, 48000u);
    EXPECT_EQ(params.channels, 2u);
    std::vector<std::shared_ptr<TrackMarks>> list;
    ASSERT_EQ(group.getTracksMarks(list), 3u);
    EXPECT_EQ(list[0]->name(), "already here");
    EXPECT_EQ(list[1]->name(), "first");
    EXPECT_EQ(list[1]->findMark(7)->text, "no id");
    EXPECT_EQ(list[2]->name(), "second");
    EXPECT_EQ(list[2]->findMark(9)->text, "numbered");

    // The project's parameters allow new tracks now; the first audio track still sets them.
    EXPECT_EQ(group.newTrackAudio()->params.rate, 48000u);
    TracksGroup other;
    other.openProject(project.string());
    other.openTrackAudio(soundFile("a.wav", 10, 1, 8000));
    EXPECT_EQ(other.getAudioParams().rate, 8000u);
}

TEST_F(TracksGroupTest, FailuresPartWayKeepWhatWasAppended) {
    const fs::path project = dir.path() / "p";
    fs::create_directory(project);
    // Neither 0.json nor 1.json exists, so the load of the first record fails.
    testsupport::writeText((project / "tembrix_project.json").string(), R"({
        "audio_params": {"rate": 44100, "bits": 16, "channels": 1},
        "tracks": [
            {"type": "marks", "name": "missing file", "id": 0},
            {"type": "marks", "name": "never read", "id": 1}
        ]})");
    EXPECT_EQ(messageOf([&] { group.openProject(project.string()); }),
              "TrackMarks::load(), cannot read json document");
    std::vector<std::shared_ptr<TrackMarks>> list;
    // The track joins the list before its file is read, so the failed one stays, and the second
    // record is not reached. Nothing is rolled back, and the directory is set too.
    EXPECT_EQ(group.getTracksMarks(list), 1u);
    EXPECT_EQ(group.directory, project);

    testsupport::writeText((project / "tembrix_project.json").string(),
                           R"({"audio_params": {"rate": "fast"}})");
    TracksGroup other;
    // The wording is left open here; a rate given as text just has to stop the opening.
    EXPECT_THROW(other.openProject(project.string()), std::exception);
}

TEST_F(TracksGroupTest, AudioRecordWithoutIdOrPathOpensTheProjectDirectoryItself) {
    group.openTrackAudio(soundFile("a.wav", 10, 1, 44100));
    auto track = group.newTrackAudio();
    paste(*track, 0, testsupport::rampSamples(30, 1, 5));
    const fs::path project = dir.path() / "p";
    {
        std::lock_guard<std::mutex> lock(*track->mutex);
        // Puts the files of the track directly into the project directory. That directory does not
        // exist yet and is created by this save, so the index has to be written afterwards.
        track->save(project.string());
    }
    Json::Value root;
    audioParamsToJson(root["audio_params"], group.getAudioParams());
    Json::Value record;
    // With neither id nor external path the record adds nothing to the path, so the track is
    // looked for in the project directory itself.
    record["type"] = "audio";
    record["name"] = "here";
    root["tracks"].append(record);
    writeJsonDocument((project / "tembrix_project.json").string(), root);

    TracksGroup reopened;
    reopened.openProject(project.string());
    std::vector<std::shared_ptr<TrackAudio>> audio;
    ASSERT_EQ(reopened.getTracksAudio(audio), 1u);
    EXPECT_EQ(framesOf(*audio[0]), framesOf(*track));
}

TEST_F(TracksGroupTest, SavingAfterAFailedOpenKeepsTheTrackThatFailed) {
    const fs::path project = dir.path() / "project";
    {
        TracksGroup saved;
        auto track = saved.openTrackAudio(soundFile("a.wav", 5000, 1, 44100));
        // Being stored, the track gets directory 0 inside the project, which the steps below
        // damage.
        track->storedInProject = true;
        saved.saveProjectAs(project.string());
    }
    // Keeps the exact text of the track's own index to compare with at the end.
    const std::string index = testsupport::readText((project / "0" / "track.json").string());
    // The index of the track stays intact while the sound file it needs is gone, so opening fails
    // after the track has joined the group.
    fs::remove(project / "0" / "0.wav");

    EXPECT_EQ(messageOf([&] { group.openProject(project.string()); }),
              "Can't open " + (project / "0" / "0.wav").string() + ": No such file or directory");
    // The failed track stays in the project, empty; saving must not overwrite what it failed
    // to read.
    group.saveProject();
    // If the empty track were written out, this file would describe no audio, and putting the
    // missing sound file back would no longer restore the track.
    EXPECT_EQ(testsupport::readText((project / "0" / "track.json").string()), index);
}
