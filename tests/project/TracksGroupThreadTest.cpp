/*
 * Two reader threads hammer one shared group while the main thread changes it, and the track count
 * is checked once they have stopped. The readers loop until the flag is set, so it has to be
 * raised before the joins.
 */
#include "project/TracksGroup.h"

#include "audio/TrackAudio.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

// Workers copy the audio list and read the parameters while the GUI thread appends and removes
// tracks; under ThreadSanitizer this shows whether the group's lock covers both sides.
TEST(TracksGroupThreads, WorkersCopyTheListWhileTracksComeAndGo) {
    testsupport::TempDir dir;
    const std::string file = dir.file("a.wav");
    // A failed ASSERT returns from the test, which is harmless here because no thread is running
    // yet. Past the thread starts it would destroy joinable threads and terminate the process.
    ASSERT_TRUE(testsupport::writeSoundFile(file, testsupport::rampSamples(64, 1), 1, 44100));

    TracksGroup group;
    std::atomic<bool> done{false};
    std::atomic<size_t> copies{0};
    auto worker = [&] {
        std::vector<std::shared_ptr<TrackAudio>> list;
        while (!done.load()) {
            const size_t count = group.getTracksAudio(list);
            EXPECT_EQ(count, list.size());
            for (const auto& track : list) {
                EXPECT_NE(track, nullptr);
            }
            const AudioParams params = group.getAudioParams();
            EXPECT_TRUE(params.rate == 0 || params.rate == 44100);
            ++copies;
        }
    };
    std::thread first(worker);
    std::thread second(worker);

    for (int round = 0; round < 200; ++round) {
        auto opened = group.openTrackAudio(file);
        auto created = group.newTrackAudio();
        group.setTracksCursor(uint64_t(round));
        group.activeTrackAudio();
        EXPECT_TRUE(group.removeTrack(opened.get()));
        if (round % 3 == 0) {
            EXPECT_TRUE(group.removeTrack(created.get()));
        }
    }
    // Keeps the readers running until they have made ten copies between them, even if the rounds
    // finish first.
    while (copies.load() < 10) {
        std::this_thread::yield();
    }
    done = true;
    first.join();
    second.join();

    // The created track goes only in rounds 0, 3, ... 198, 67 of the 200, so 133 stay.
    std::vector<std::shared_ptr<TrackAudio>> list;
    EXPECT_EQ(group.getTracksAudio(list), 133u);
}
