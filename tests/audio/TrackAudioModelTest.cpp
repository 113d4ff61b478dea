// A long random sequence of edits, undos and redos, checked frame by frame against a plain
// vector model of the same edits, with saves and reopens on the way; and reads at any place of a
// long chain, checked against a walk of the chain from its first block.
#include "audio/TrackAudio.h"

#include "tests/audio/AudioTestUtil.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <random>

using namespace audiotest;
using testsupport::TempDir;

namespace {

// Every state the track went through; index is the one shown.
class Model {
public:
    explicit Model(std::vector<int16_t> start) : states_{std::move(start)} {}

    const std::vector<int16_t>& current() const { return states_[index_]; }
    size_t frames(uint32_t channels) const { return current().size() / channels; }

    void insert(uint64_t position, const std::vector<int16_t>& source, bool insertMode,
                uint32_t channels) {
        std::vector<int16_t> next = current();
        const uint64_t at = std::min<uint64_t>(position, frames(channels)) * channels;
        if (!insertMode) {
            const uint64_t end = std::min<uint64_t>(at + source.size(), next.size());
            next.erase(next.begin() + at, next.begin() + end);
        }
        next.insert(next.begin() + at, source.begin(), source.end());
        push(std::move(next));
    }
    bool remove(uint64_t position, uint64_t count, uint32_t channels) {
        if (position >= frames(channels)) {
            return false;
        }
        std::vector<int16_t> next = current();
        const uint64_t end = std::min<uint64_t>(position + count, frames(channels));
        next.erase(next.begin() + position * channels, next.begin() + end * channels);
        push(std::move(next));
        return true;
    }
    bool undo() {
        if (index_ == 0) {
            return false;
        }
        --index_;
        return true;
    }
    bool redo() {
        if (index_ + 1 >= states_.size()) {
            return false;
        }
        ++index_;
        return true;
    }
    size_t index() const { return index_; }
    size_t steps() const { return states_.size() - 1; }

private:
    void push(std::vector<int16_t> state) {
        states_.resize(index_ + 1);
        states_.push_back(std::move(state));
        ++index_;
    }

    std::vector<std::vector<int16_t>> states_;
    size_t index_ = 0;
};

struct ModelCase {
    unsigned seed;
    uint32_t channels;
    bool fromFile;
};

class RandomEdits : public ::testing::TestWithParam<ModelCase> {};

TEST_P(RandomEdits, TrackMatchesThePlainModel) {
    const ModelCase c = GetParam();
    TempDir dir;
    ScopedCurrentDir cwd(dir.path());
    std::mt19937 random(c.seed);
    const auto pick = [&](uint64_t low, uint64_t high) {
        return std::uniform_int_distribution<uint64_t>(low, high)(random);
    };

    std::vector<int16_t> start;
    std::unique_ptr<TrackAudio> track;
    if (c.fromFile) {
        start = testsupport::rampSamples(3000, int(c.channels));
        ASSERT_TRUE(
            testsupport::writeSoundFile(dir.file("start.wav"), start, int(c.channels), 44100));
        track = std::make_unique<TrackAudio>(dir.file("start.wav"));
    } else {
        track = std::make_unique<TrackAudio>(pcm16(c.channels));
    }
    Model model(start);
    const std::string saved = dir.file("saved");
    const uint32_t ch = c.channels;

    const auto check = [&](const char* what, int step) {
        ASSERT_EQ(track->params.frames, model.frames(ch)) << what << " at step " << step;
        ASSERT_EQ(allSamples(*track), model.current()) << what << " at step " << step;
    };

    for (int step = 0; step < 300; ++step) {
        const uint64_t length = model.frames(ch);
        const uint64_t kind = pick(0, 9);
        if (kind <= 4) {
            const bool insertMode = kind <= 2;
            std::vector<int16_t> source(pick(1, 400) * ch);
            for (int16_t& sample : source) {
                sample = static_cast<int16_t>(pick(0, 65535) - 32768);
            }
            auto block = memoryBlock(source, ch);
            const uint64_t position = pick(0, length + 20);
            ASSERT_TRUE(track->insertAudio(position, *block, insertMode)) << step;
            model.insert(position, source, insertMode, ch);
        } else if (kind <= 6) {
            const uint64_t position = pick(0, length + 5);
            const uint64_t count = pick(0, length / 3 + 50);
            ASSERT_EQ(track->removeAudio(position, count), model.remove(position, count, ch))
                << step;
        } else if (kind <= 8) {
            ASSERT_EQ(track->undo(), model.undo()) << step;
        } else {
            ASSERT_EQ(track->redo(), model.redo()) << step;
        }
        check("edit", step);

        // Now and then the track goes through a save into one directory and a reopen, and the
        // editing goes on with the reopened track.
        if (step % 75 == 74) {
            track->save(saved);
            auto reopened = std::make_unique<TrackAudio>(pcm16(ch));
            reopened->open(saved);
            track = std::move(reopened);
            check("reopen", step);
        }
    }

    track->save(saved);
    TrackAudio back(pcm16(ch));
    back.open(saved);
    track.reset();
    ASSERT_EQ(allSamples(back), model.current());
    // Back to the start and forward to the end, every state equal to the model's.
    const size_t index = model.index();
    for (size_t i = index; i > 0; --i) {
        ASSERT_TRUE(back.undo());
        model.undo();
        ASSERT_EQ(allSamples(back), model.current()) << "undo to " << i - 1;
    }
    EXPECT_FALSE(back.undo());
    for (size_t i = 0; i < model.steps(); ++i) {
        ASSERT_TRUE(back.redo());
        model.redo();
        ASSERT_EQ(allSamples(back), model.current()) << "redo to " << i + 1;
    }
    EXPECT_FALSE(back.redo());
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomEdits,
                         ::testing::Values(ModelCase{1, 1, true}, ModelCase{2, 1, false},
                                           ModelCase{3, 2, true}, ModelCase{4, 2, false},
                                           ModelCase{5, 1, true}, ModelCase{6, 1, false},
                                           ModelCase{7, 2, true}, ModelCase{8, 1, true}),
                         [](const ::testing::TestParamInfo<ModelCase>& info) {
                             return "Seed" + std::to_string(info.param.seed);
                         });

// What a read of count frames from position gives, found by walking the chain from its first
// block: the plain way the track's own index of block positions must agree with.
std::vector<int16_t> walkedRead(TrackAudio& track, uint64_t position, uint64_t count) {
    const uint32_t channels = track.params.channels;
    std::vector<int16_t> out;
    uint64_t start = 0;
    size_t steps = 0;
    for (AudioBlock* block = track.first; block && count > 0 && steps < track.blocks.size();
         block = block->next, ++steps) {
        const uint64_t length = block->length();
        if (position < start + length) {
            const uint64_t from = position - start;
            const uint64_t n = std::min(count, length - from);
            std::vector<int16_t> piece(n * channels);
            block->seek(from);
            EXPECT_EQ(block->read(piece.data(), n), n);
            out.insert(out.end(), piece.begin(), piece.end());
            position += n;
            count -= n;
        }
        start += length;
    }
    return out;
}

// Places worth reading at: the first and last frames of blocks all along the chain and the ones
// beside them, the end of the track and past it, and a few at random.
std::vector<uint64_t> placesToRead(const TrackAudio& track, std::mt19937& random) {
    std::vector<uint64_t> places;
    uint64_t start = 0;
    size_t index = 0;
    for (const AudioBlock* block = track.first; block; block = block->next, ++index) {
        if (index % 9 == 0) {
            for (const uint64_t at : {start, start + block->length()}) {
                places.push_back(at);
                places.push_back(at == 0 ? 0 : at - 1);
            }
        }
        start += block->length();
    }
    places.push_back(start + 10);
    for (int i = 0; i < 20 && start > 0; ++i) {
        places.push_back(random() % start);
    }
    return places;
}

TEST(ChainReads, ReadsAnywhereAfterManyPastesUndosAndRedosMatchAWalkOfTheChain) {
    std::mt19937 random(11);
    TempDir dir;
    const std::vector<int16_t> start = testsupport::rampSamples(20000, 2);
    ASSERT_TRUE(testsupport::writeSoundFile(dir.file("start.wav"), start, 2, 44100));
    TrackAudio track(dir.file("start.wav"));

    const auto checkReads = [&](const std::string& when) {
        for (const uint64_t position : placesToRead(track, random)) {
            for (const uint64_t count : {1u, 900u}) {
                std::vector<int16_t> read(count * 2, -1);
                const uint64_t got = track.readAt(read.data(), count, int32_t(position));
                read.resize(got * 2);
                const std::vector<int16_t> walked = position < track.params.frames
                                                        ? walkedRead(track, position, count)
                                                        : std::vector<int16_t>();
                ASSERT_EQ(read, walked) << when << ", " << count << " frames at " << position;
            }
        }
    };

    // Reads between the edits: an index left over from before an edit would read the old chain.
    // Each paste its own frames, so that a read from the wrong paste cannot pass.
    for (int i = 0; i < 1000; ++i) {
        const uint64_t position = random() % (track.params.frames + 1);
        const auto clip = memoryBlock(counting(2 * 37, 7 * i), 2);
        ASSERT_TRUE(track.insertAudio(position, *clip, i % 3 != 0));
        uint8_t frame[4];
        track.readAt(frame, 1, int32_t(position));
        if (i % 250 == 249) {
            checkReads("after paste " + std::to_string(i + 1));
        }
    }
    for (int i = 0; i < 300; ++i) {
        ASSERT_TRUE(track.undo());
        if (i % 150 == 149) {
            checkReads("after undo " + std::to_string(i + 1));
        }
    }
    ASSERT_TRUE(track.removeAudio(1000, 5000));
    checkReads("after a removal that drops the redo steps");
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(track.undo());
    }
    for (int i = 0; i < 60; ++i) {
        ASSERT_TRUE(track.redo());
    }
    checkReads("after undos and redos");
    track.save(dir.file("saved"));
    TrackAudio reopened(pcm16(2));
    reopened.open(dir.file("saved"));
    std::vector<int16_t> before(2 * 3000);
    std::vector<int16_t> after(2 * 3000);
    ASSERT_EQ(track.readAt(before.data(), 3000, 12345), 3000u);
    ASSERT_EQ(reopened.readAt(after.data(), 3000, 12345), 3000u);
    EXPECT_EQ(before, after);
    reopened.clear();
    uint8_t frame[4];
    EXPECT_EQ(reopened.readAt(frame, 1, 0), 0u);
}

} // namespace
