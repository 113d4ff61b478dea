/*
 * Checks copy, cut, remove and paste on tracks opened from real sound files by applying the same
 * edit to a plain vector of interleaved 16-bit samples and comparing the two. The fixture holds
 * one processor, whose clipboard block carries data from a copy or cut to a later paste, and one
 * stereo track with its model. Copy and cut take the track's selection, while paste works at its
 * cursor, so a test sets these fields before calling the processor. Undo, redo and direct reads
 * are made with the track's mutex held.
 */
#include "processor/Processor.h"

#include "audio/AudioBlock.h"
#include "audio/TrackAudio.h"
#include "project/TracksGroup.h"
#include "tests/processor/TestTracks.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

using processortest::trackSamples;
using Samples = std::vector<int16_t>;

namespace {

// The vector helpers below use this as their stride, so they fit stereo data; tests on other
// channel counts write out their expected samples themselves.
const int channels = 2;

// Positions are in frames and both ends are clamped to the vector, so a range past the end gives
// fewer samples or none. With 10000 stereo frames, start 9000 and 5000 frames, the end is
// min(20000, 28000) and the result is samples 18000 to 19999, or 1000 frames.
Samples framesOf(const Samples& samples, uint64_t start, uint64_t frames) {
    const uint64_t end = std::min<uint64_t>(samples.size(), (start + frames) * channels);
    return Samples(samples.begin() + std::min<uint64_t>(start * channels, end),
                   samples.begin() + end);
}

// The model is taken by value, so the caller's vector keeps its old state and can be stored as an
// earlier step. The position must not lie past the end of the model.
Samples pasted(Samples model, uint64_t position, const Samples& clip, bool insertMode) {
    const auto at = model.begin() + position * channels;
    if (insertMode) {
        model.insert(at, clip.begin(), clip.end());
        return model;
    }
    // An overwrite replaces what is there and appends the rest. For 4 stereo frames, position 3
    // and a 2-frame clip, kept is min(8 - 6, 4) = 2, so two samples are replaced, two are appended
    // and the result has 5 frames.
    const uint64_t kept = std::min<uint64_t>(model.size() - position * channels, clip.size());
    std::copy(clip.begin(), clip.begin() + kept, at);
    model.insert(model.end(), clip.begin() + kept, clip.end());
    return model;
}

// The end is clamped but the start is not, so the start must lie within the model. Start 300 with
// 800 frames erases samples 600 to 2199.
Samples removed(Samples model, uint64_t start, uint64_t frames) {
    const uint64_t end = std::min<uint64_t>(model.size(), (start + frames) * channels);
    model.erase(model.begin() + start * channels, model.begin() + end);
    return model;
}

// Rewinds first because reading continues from the block's own position, and leaves that position
// moved. Shrinking to the frames really read makes a short read show up as a size mismatch in the
// comparison.
Samples clipboardSamples(AudioBlock& block) {
    Samples out(block.length() * block.params.channels);
    block.seek(0);
    out.resize(block.read(out.data(), block.length()) * block.params.channels);
    return out;
}

// Lists the names of the .wav files directly in the work directory, so that a test can compare the
// listing before and after a copy whatever was there to begin with.
std::vector<std::string> spillFiles() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(processortest::workDirectory())) {
        if (entry.path().extension() == ".wav") {
            names.push_back(entry.path().filename().string());
        }
    }
    return names;
}

class ClipboardTest : public ::testing::Test {
protected:
    // The running number gives each file its own name, so several tracks can be open in one test
    // without overwriting each other's files. The check is an EXPECT because an ASSERT cannot be
    // used in a function that returns a value.
    std::shared_ptr<TrackAudio> openTrack(const std::shared_ptr<TracksGroup>& into,
                                          const Samples& samples, int trackChannels,
                                          int rate = 44100) {
        const std::string path = dir.file("clip" + std::to_string(count++) + ".wav");
        EXPECT_TRUE(testsupport::writeSoundFile(path, samples, trackChannels, rate));
        return into->openTrackAudio(path);
    }

    // Marks the track as selected, without which the processor refuses the edits; the selection
    // and cursor are left for each test to set.
    void SetUp() override {
        model = testsupport::rampSamples(10000, channels);
        track = openTrack(group, model, channels);
        track->selected = true;
    }

    // Writes the fields directly with no clamping, which lets tests set ranges that reach or start
    // past the end of the track.
    void select(uint64_t start, uint64_t length) {
        track->selectionStart = start;
        track->selectionLength = length;
    }

    // Declared first so that it is destroyed last, after the track and the processor that may
    // still use files in it.
    testsupport::TempDir dir;
    int count = 0;
    Processor::Processor processor{nullptr};
    std::shared_ptr<TracksGroup> group = std::make_shared<TracksGroup>();
    std::shared_ptr<TrackAudio> track;
    // What the track is expected to hold; a test that edits the track has to update this or work
    // on copies.
    Samples model;
};

} // namespace

// The selection is not empty here, so the refusals can come only from the missing active track. A
// null group is refused as well, and neither the clipboard nor the selection changes.
TEST_F(ClipboardTest, NothingHappensWithoutAnActiveTrack) {
    track->selected = false;
    select(100, 50);
    EXPECT_FALSE(processor.copy(group));
    EXPECT_FALSE(processor.cut(group));
    EXPECT_FALSE(processor.remove(group));
    EXPECT_FALSE(processor.paste(group, true));
    EXPECT_FALSE(processor.copy(nullptr));
    EXPECT_FALSE(processor.clipboard);
    EXPECT_EQ(trackSamples(*track), model);
    EXPECT_EQ(track->selectionLength, 50u);
}

// A refused copy must leave the earlier clipboard in place: the pointers are compared, so a new
// block with equal contents would fail too.
TEST_F(ClipboardTest, EmptySelectionAndEmptyClipboardAreRefused) {
    EXPECT_FALSE(processor.paste(group, true)); // before any copy
    select(100, 50);
    ASSERT_TRUE(processor.copy(group));
    const auto before = processor.clipboard;
    select(100, 0);
    EXPECT_FALSE(processor.copy(group));
    EXPECT_FALSE(processor.cut(group));
    EXPECT_FALSE(processor.remove(group));
    EXPECT_EQ(processor.clipboard, before);
    EXPECT_EQ(trackSamples(*track), model);
}

// The formats must match although the block has 500 frames and the track 10000, so the frame count
// is not part of the format. The reference to the block is good only until the next copy replaces
// it.
TEST_F(ClipboardTest, CopyTakesTheSourceFormatAndTheSelectedFrames) {
    select(1234, 500);
    ASSERT_TRUE(processor.copy(group));
    AudioBlock& block = *processor.clipboard;
    EXPECT_TRUE(sameFormat(block.params, track->params));
    EXPECT_TRUE(block.temporary);
    EXPECT_EQ(block.memoryLimit, 4194304u);
    EXPECT_EQ(block.params.frames, 500u);
    EXPECT_EQ(clipboardSamples(block), framesOf(model, 1234, 500));
    EXPECT_EQ(trackSamples(*track), model);
}

// Pasting into a track of another channel count or rate converts the clipboard's frames.
// Channels: a mono target averages, other targets take the source channels in order, the
// last one filling any beyond; the rate is not converted.
TEST_F(ClipboardTest, PasteIntoAnotherFormatMapsTheChannels) {
    // The same eight samples serve as 8 mono, 4 stereo or 2 four-channel frames. Averaging to mono
    // gives (100 + 202) / 2 = 151 and (-300 - 402) / 2 = -351; the full-scale pairs must stay as
    // they are, though their sum, 65534, does not fit in 16 bits.
    const Samples clip = {100, 202, -300, -402, 32767, 32767, -32768, -32768};
    const struct {
        int sourceChannels;
        int targetChannels;
        int rate;
        // The clip as it should appear in the target, interleaved by the target's channel count.
        Samples pasted;
    } cases[] = {
        {2, 1, 44100, {151, -351, 32767, -32768}},
        {2, 2, 48000, clip},
        {2,
         4,
         44100,
         {100, 202, 202, 202, -300, -402, -402, -402, 32767, 32767, 32767, 32767, -32768, -32768,
          -32768, -32768}},
        {1,
         2,
         44100,
         {100, 100, 202, 202, -300, -300, -402, -402, 32767, 32767, 32767, 32767, -32768, -32768,
          -32768, -32768}},
        {4, 2, 22050, {100, 202, 32767, 32767}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.sourceChannels) + " to " + std::to_string(c.targetChannels) +
                     " at " + std::to_string(c.rate));
        auto sourceProject = std::make_shared<TracksGroup>();
        auto source = openTrack(sourceProject, clip, c.sourceChannels);
        source->selected = true;
        source->selectionStart = 0;
        source->selectionLength = clip.size() / c.sourceChannels;
        ASSERT_TRUE(processor.copy(sourceProject));

        auto project = std::make_shared<TracksGroup>();
        // Six frames of a constant with the cursor at 3 leave three known frames on either side,
        // so a clip put in at the wrong place shows.
        const Samples samples(6 * c.targetChannels, 7);
        auto target = openTrack(project, samples, c.targetChannels, c.rate);
        target->selected = true;
        target->cursor = 3;
        ASSERT_TRUE(processor.paste(project, true));
        Samples expected = samples;
        expected.insert(expected.begin() + 3 * c.targetChannels, c.pasted.begin(), c.pasted.end());
        EXPECT_EQ(trackSamples(*target), expected);
        EXPECT_EQ(target->params.rate, uint32_t(c.rate));
        // The clipboard keeps its own format.
        EXPECT_EQ(processor.clipboard->params.channels, uint32_t(c.sourceChannels));
        std::lock_guard<std::mutex> lock(*target->mutex);
        ASSERT_TRUE(target->undo());
    }
}

namespace {

// A mono sound file of the given samples, written by libsndfile from doubles at full scale 1.
std::string writeDoubles(const testsupport::TempDir& dir, const std::string& name,
                         const std::vector<double>& values, int format) {
    const std::string path = dir.file(name);
    SF_INFO info = {};
    info.channels = 1;
    info.samplerate = 44100;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    EXPECT_NE(file, nullptr) << name;
    // A failed open is already recorded above; the guard keeps the null handle away from the
    // library calls.
    if (file) {
        // With normalisation on, 1.0 stands for full scale. A float file can also hold values
        // beyond it, which is how 1.5 and -2.0 reach the paste.
        sf_command(file, SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);
        EXPECT_EQ(sf_writef_double(file, values.data(), sf_count_t(values.size())),
                  sf_count_t(values.size()));
        sf_close(file);
    }
    return path;
}

// Returns the raw bytes in the track's own sample format, for tracks whose samples do not fit the
// 16-bit vectors. The result is cut to the frames really read.
std::vector<uint8_t> bytesOf(TrackAudio& track) {
    std::vector<uint8_t> out(track.params.frames * track.params.frameSize());
    std::lock_guard<std::mutex> lock(*track.mutex);
    out.resize(track.readAt(out.data(), track.params.frames, 0) * track.params.frameSize());
    return out;
}

} // namespace

// Float to 16 bits rounds to nearest and clips at full scale, without dither.
TEST_F(ClipboardTest, PasteOfFloatIntoSixteenBitsRoundsAndClips) {
    // On the 16-bit scale 0.99999 is about 32767.67, which rounds to 32768 and must be clipped to
    // 32767; 1.5 is clipped as well, while -1.0 is exactly -32768 and fits.
    const std::vector<double> values = {100.4 / 32768,  100.6 / 32768, -100.6 / 32768,
                                        -100.4 / 32768, 0.99999,       1.5,
                                        -2.0,           -1.0,          0.0};
    const Samples expected = {100, 101, -101, -100, 32767, 32767, -32768, -32768, 0};
    auto floats = std::make_shared<TracksGroup>();
    auto source = floats->openTrackAudio(
        writeDoubles(dir, "float.wav", values, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
    ASSERT_TRUE(source->params.isFloat);
    source->selected = true;
    source->selectionLength = values.size();
    ASSERT_TRUE(processor.copy(floats));

    auto project = std::make_shared<TracksGroup>();
    // The nine pasted frames overwrite these four and extend the track by five, so no 9 is left
    // and the track equals the expected samples alone.
    auto target = openTrack(project, Samples(4, 9), 1);
    target->selected = true;
    target->cursor = 0;
    ASSERT_TRUE(processor.paste(project, false));
    Samples want = expected;
    EXPECT_EQ(trackSamples(*target), want);
}

// 16-bit samples pasted into a 24-bit track and back come out as they were; a 24-bit
// track holds them in its top bits.
TEST_F(ClipboardTest, SixteenToTwentyFourBitsAndBackIsExact) {
    select(0, 10000);
    ASSERT_TRUE(processor.copy(group));

    auto wide = std::make_shared<TracksGroup>();
    const std::string path = dir.file("wide.wav");
    ASSERT_TRUE(testsupport::writeSoundFile(path, Samples(5 * channels, 0), channels, 44100,
                                            SF_FORMAT_WAV | SF_FORMAT_PCM_24));
    auto target = wide->openTrackAudio(path);
    ASSERT_EQ(target->params.bits, 24u);
    target->selected = true;
    // This is the end of the five silent frames, so the insert appends and the total becomes
    // 10005.
    target->cursor = 5;
    ASSERT_TRUE(processor.paste(wide, true));
    ASSERT_EQ(target->params.frames, 10005u);
    const std::vector<uint8_t> bytes = bytesOf(*target);
    // The step is odd, so the samples checked alternate between the two channels.
    for (size_t i = 0; i < model.size(); i += 997) {
        const uint8_t* p = &bytes[(5 * channels + i) * 3];
        // The three little-endian bytes go into the top of a 32-bit word so that the shift back
        // down extends the sign. For a sample of -1 the bytes are 00 FF FF, the word is FFFF0000,
        // or -65536, and the shift gives -256, which is -1 * 256.
        const int32_t value =
            int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24) >> 8;
        EXPECT_EQ(value, model[i] * 256) << i;
    }

    // Selects just the pasted frames, leaving out the five silent ones before them.
    target->selectionStart = 5;
    target->selectionLength = 10000;
    ASSERT_TRUE(processor.copy(wide));
    auto back = std::make_shared<TracksGroup>();
    // The target has no frames at all, so after the paste it must hold exactly the clip.
    auto narrow = openTrack(back, Samples(), channels);
    narrow->selected = true;
    ASSERT_TRUE(processor.paste(back, true));
    EXPECT_EQ(trackSamples(*narrow), model);
}

TEST_F(ClipboardTest, CopyOfALongSelectionMovesItInChunks) {
    auto project = std::make_shared<TracksGroup>();
    const Samples samples = testsupport::rampSamples(300000, channels);
    auto source = openTrack(project, samples, channels);
    source->selected = true;
    source->selectionStart = 0;
    source->selectionLength = 300000;
    ASSERT_TRUE(processor.copy(project));
    EXPECT_EQ(processor.clipboard->params.frames, 300000u);
    EXPECT_EQ(clipboardSamples(*processor.clipboard), samples);
    // Copying reads through the track's own read position and leaves it at the end of the
    // selection.
    EXPECT_EQ(source->readPosition, 300000u);

    // copyFrames from the read position on, stopping at a short read.
    AudioBlock block(source->params, true, 4194304);
    // copyFrames is called directly here, so the test takes the track's mutex itself and sets the
    // starting position with seek.
    std::lock_guard<std::mutex> lock(*source->mutex);
    source->seek(100000);
    // A million frames are asked for, but only 300000 - 100000 = 200000 remain; the return value
    // is the number copied.
    EXPECT_EQ(processor.copyFrames(block, *source, 1000000), 200000u);
    EXPECT_EQ(clipboardSamples(block), framesOf(samples, 100000, 200000));
    // A block whose channel count differs from the track's gets nothing: copyFrames does no
    // conversion and returns 0.
    AudioParams mono = source->params;
    mono.channels = 1;
    AudioBlock other(mono, true, 4194304);
    EXPECT_EQ(processor.copyFrames(other, *source, 10), 0u);
}

TEST_F(ClipboardTest, ShortCopyKeepsItsPartialBlockAndCutRemovesNothing) {
    // Only 10000 - 9000 = 1000 frames exist, so copy reports failure yet leaves those 1000 in the
    // clipboard. Cut fails in the same way and must not delete frames it could not copy in full;
    // the selection stays as it was.
    select(9000, 5000); // reaches past the end of the 10000 frames
    EXPECT_FALSE(processor.copy(group));
    ASSERT_TRUE(processor.clipboard);
    EXPECT_EQ(processor.clipboard->params.frames, 1000u);
    EXPECT_FALSE(processor.cut(group));
    EXPECT_EQ(trackSamples(*track), model);
    EXPECT_EQ(track->selectionLength, 5000u);
}

TEST_F(ClipboardTest, DeleteClearsTheSelectionAndASecondDeleteFails) {
    select(200, 300);
    ASSERT_TRUE(processor.remove(group));
    EXPECT_EQ(track->selectionStart, 0u);
    EXPECT_EQ(track->selectionLength, 0u);
    EXPECT_EQ(trackSamples(*track), removed(model, 200, 300));
    EXPECT_FALSE(processor.remove(group));

    // 10000 - 300 leaves 9700 frames, numbered 0 to 9699, so this start is the first one past the
    // end. The refused delete keeps the selection, unlike the successful one above.
    select(9700, 100); // at or past the end of the shortened track
    EXPECT_FALSE(processor.remove(group));
    EXPECT_EQ(track->selectionLength, 100u);
}

TEST_F(ClipboardTest, PasteInsertsOrOverwritesAtTheCursorAndCanRepeat) {
    select(1000, 250);
    ASSERT_TRUE(processor.copy(group));
    const Samples clip = framesOf(model, 1000, 250);

    track->cursor = 40;
    ASSERT_TRUE(processor.paste(group, true));
    model = pasted(model, 40, clip, true);
    EXPECT_EQ(track->params.frames, 10250u);
    // The cursor is not set again, and the model puts the second clip at 40 too: pasting does not
    // move the cursor.
    ASSERT_TRUE(processor.paste(group, true));
    model = pasted(model, 40, clip, true);
    EXPECT_EQ(trackSamples(*track), model);

    track->cursor = 5000;
    // Frames 5000 to 5249 lie wholly inside the track, so the overwrite leaves the length at 10000
    // + 2 * 250 = 10500.
    ASSERT_TRUE(processor.paste(group, false));
    model = pasted(model, 5000, clip, false);
    EXPECT_EQ(track->params.frames, 10500u);
    EXPECT_EQ(trackSamples(*track), model);
    EXPECT_EQ(clipboardSamples(*processor.clipboard), clip); // left unchanged by pasting
}

TEST_F(ClipboardTest, EveryEditUndoesAndRedoes) {
    // Holds the samples before the first edit and after each of the five that follow; the undo and
    // redo loops walk this list down and up again.
    std::vector<Samples> states = {model};
    select(100, 500);
    ASSERT_TRUE(processor.copy(group));
    const Samples clip = framesOf(model, 100, 500);

    track->cursor = 50;
    ASSERT_TRUE(processor.paste(group, true));
    states.push_back(pasted(states.back(), 50, clip, true));
    track->cursor = 2000;
    ASSERT_TRUE(processor.paste(group, false));
    states.push_back(pasted(states.back(), 2000, clip, false));
    select(300, 800);
    ASSERT_TRUE(processor.remove(group));
    states.push_back(removed(states.back(), 300, 800));
    select(0, 100);
    ASSERT_TRUE(processor.cut(group));
    states.push_back(removed(states.back(), 0, 100));
    EXPECT_EQ(clipboardSamples(*processor.clipboard), framesOf(states[3], 0, 100));
    track->cursor = 0;
    ASSERT_TRUE(processor.paste(group, true));
    // The cut replaced the clipboard with the first 100 frames of state 3, so this paste puts them
    // back and the track matches state 3 again.
    states.push_back(pasted(states.back(), 0, framesOf(states[3], 0, 100), true));
    ASSERT_EQ(trackSamples(*track), states.back());

    // Five undos must lead back to the start and a sixth must fail, so an edit is one step, cut
    // included, and copy adds none. The index stops above 0 because the comparison uses i - 1.
    for (size_t i = states.size() - 1; i > 0; --i) {
        {
            // The inner scope releases the mutex before trackSamples reads the track.
            std::lock_guard<std::mutex> lock(*track->mutex);
            ASSERT_TRUE(track->undo());
        }
        EXPECT_EQ(trackSamples(*track), states[i - 1]) << "undo to state " << i - 1;
    }
    {
        std::lock_guard<std::mutex> lock(*track->mutex);
        EXPECT_FALSE(track->undo());
    }
    for (size_t i = 1; i < states.size(); ++i) {
        {
            std::lock_guard<std::mutex> lock(*track->mutex);
            ASSERT_TRUE(track->redo());
        }
        EXPECT_EQ(trackSamples(*track), states[i]) << "redo to state " << i;
    }
}

TEST_F(ClipboardTest, LargeClipboardSpillsToAFileRemovedWithTheBlock) {
    const std::vector<std::string> before = spillFiles();
    auto project = std::make_shared<TracksGroup>();
    // At 4 bytes a frame this is 1049576 * 4 = 4198304 bytes, 4000 more than the limit.
    const uint64_t frames = 4194304 / 4 + 1000; // just over the memory limit
    const Samples samples = testsupport::rampSamples(frames, channels);
    auto source = openTrack(project, samples, channels);
    source->selected = true;
    source->selectionLength = frames;
    ASSERT_TRUE(processor.copy(project));
    EXPECT_EQ(processor.clipboard->kind, AudioBlock::File);
    EXPECT_EQ(spillFiles().size(), before.size() + 1);
    EXPECT_EQ(clipboardSamples(*processor.clipboard), samples);

    // Ten frames take 40 bytes, so the new block stays in memory. The test keeps no pointer to the
    // old block, which would hold on to it and its file.
    select(0, 10); // a new copy releases the old block and its file
    ASSERT_TRUE(processor.copy(group));
    EXPECT_EQ(processor.clipboard->kind, AudioBlock::Memory);
    EXPECT_EQ(spillFiles(), before);
}

// A selection that starts at or past the end holds no frames: the copy fails and leaves an empty
// block, not the track's last frame, so a later paste puts nothing in.
TEST_F(ClipboardTest, SelectionPastTheEndCopiesNothing) {
    // The first start is exactly the end of the 10000 frames, where an off-by-one would show; the
    // second is well beyond it.
    for (const uint64_t start : {uint64_t{10000}, uint64_t{20000}}) {
        select(start, 100);
        EXPECT_FALSE(processor.copy(group)) << start;
        // Unlike an empty selection, which leaves the old clipboard alone, this failed copy does
        // leave a block, with zero frames, and paste must refuse that as well.
        ASSERT_TRUE(processor.clipboard);
        EXPECT_EQ(processor.clipboard->params.frames, 0u) << start;
        EXPECT_FALSE(processor.paste(group, true));
        EXPECT_FALSE(processor.cut(group));
        EXPECT_EQ(trackSamples(*track), model);
    }
}
