// Many clients and the edit commands on the same tracks at once; meant to run under
// ThreadSanitizer, which checks the locking of the queues, tasks and tracks.
#include "processor/Processor.h"

#include "audio/TrackAudio.h"
#include "processor/IProcessorClient.h"
#include "processor/TaskData.h"
#include "processor/TaskFFT.h"
#include "processor/TaskWaveForm.h"
#include "project/TracksGroup.h"
#include "tests/processor/TestTracks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>
#include <vector>

namespace {

// Reads what a real view would read from each finished task, and counts the calls.
class ReadingClient : public Processor::IProcessorClient {
public:
    // Turns down ids 0, 7, 14 and so on, so that tasks are also dropped while others run. Such a
    // task still has to reach taskDone, because the test ends by comparing the calls with the
    // accepted pushes.
    bool isTaskWanted(uint32_t id) override { return id % 7 != 0; }

    void taskDone(Processor::TaskAbstract* task) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (auto* fft = dynamic_cast<Processor::TaskFFT*>(task)) {
            checksum_ += fft->resultColumns;
            if (fft->resultColumns > 0) {
                // The value itself is of no interest: reading the result lets ThreadSanitizer see
                // a clash with anyone still writing it. Without columns there is no first element
                // to read.
                checksum_ += static_cast<uint64_t>(std::abs(fft->spectra[0].real())) & 1;
            }
        } else if (auto* waveForm = dynamic_cast<Processor::TaskWaveForm*>(task)) {
            for (uint64_t i = 0; i < 2 * waveForm->columnsDone; ++i) {
                checksum_ += static_cast<uint16_t>(waveForm->minMax[i]);
            }
        } else if (auto* data = dynamic_cast<Processor::TaskData*>(task)) {
            checksum_ += data->framesOut;
            dataPending_ = false;
        }
        ++done_;
        // Both waits share this condition variable with different predicates, so all waiters have
        // to be woken.
        changed_.notify_all();
    }

    void taskProgress(int32_t, int32_t) override {}

    // Waits for the previous data request, as the playback device does.
    void waitForData() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return !dataPending_; });
        // Claimed under the same lock as the wait and before the push, since the task may finish
        // before the push returns. Setting the flag afterwards could overwrite that completion,
        // and the next wait would never end.
        dataPending_ = true;
    }
    void dataRefused() {
        std::lock_guard<std::mutex> lock(mutex_);
        // A refused request gets no taskDone, so the claim is taken back here. Nobody needs
        // waking: the thread that calls this is the only one that waits for the flag.
        dataPending_ = false;
    }
    bool waitDone(uint64_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        // Gives up after a minute and returns false, so a lost task shows as a failed expectation
        // and not as an endless wait.
        return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return done_ >= count; });
    }
    uint64_t done() {
        std::lock_guard<std::mutex> lock(mutex_);
        return done_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    uint64_t done_ = 0;
    uint64_t checksum_ = 0;
    bool dataPending_ = false;
};

} // namespace

TEST(Stress, TasksRunWhileTheTracksAreEdited) {
    testsupport::TempDir dir;
    auto group = std::make_shared<TracksGroup>();
    std::vector<std::shared_ptr<TrackAudio>> tracks;
    for (int i = 0; i < 2; ++i) {
        const std::string path = dir.file("stress" + std::to_string(i) + ".wav");
        ASSERT_TRUE(testsupport::writeSoundFile(
            path, testsupport::sineSamples(20000, 2, 44100, 440.0 * (i + 1)), 2, 44100));
        tracks.push_back(group->openTrackAudio(path));
    }
    tracks[0]->selected = true;

    Processor::Processor processor(nullptr);
    ReadingClient clients[3];
    std::atomic<uint64_t> accepted[3] = {{0}, {0}, {0}};
    std::atomic<bool> editing{true};

    auto pushUntilAccepted = [](auto push) {
        // A push may be refused; the same request is offered again until it is taken, so each of
        // these two pushers ends with exactly 300 accepted tasks.
        while (!push()) {
            std::this_thread::yield();
        }
    };
    std::vector<std::thread> pushers;
    for (int p = 0; p < 2; ++p) {
        pushers.emplace_back([&, p] {
            for (uint64_t i = 0; i < 150; ++i) {
                Processor::RequestFFT fft;
                fft.client = &clients[p];
                fft.id = i;
                fft.kind = 1;
                fft.track = tracks[i % 2];
                fft.windowSize = 256;
                fft.step = 64 + 64 * (i % 5);
                fft.firstColumn = i % 40;
                fft.columns = 8;
                pushUntilAccepted([&] { return processor.pushTaskFFT(fft); });
                ++accepted[p];
                Processor::RequestWaveForm waveForm;
                waveForm.client = &clients[p];
                waveForm.id = i;
                waveForm.kind = 2;
                // The other track than the FFT request of this round, so each pusher keeps both
                // tracks busy, the edited and the unedited one.
                waveForm.track = tracks[(i + 1) % 2];
                waveForm.channel = static_cast<int32_t>(i % 3) - 1;
                waveForm.framesPerColumn = 37;
                waveForm.firstColumn = i % 50;
                waveForm.columns = 64;
                pushUntilAccepted([&] { return processor.pushTaskWaveForm(waveForm); });
                ++accepted[p];
            }
        });
    }
    // A playback-like client: one data request at a time into its own buffer.
    std::vector<int16_t> output(4096 * 2);
    pushers.emplace_back([&] {
        for (uint64_t i = 0; i < 100; ++i) {
            clients[2].waitForData();
            Processor::RequestData data;
            data.client = &clients[2];
            data.id = i;
            data.kind = 3;
            data.output = output.data();
            data.group = group;
            // Starts from 16000 on ask for frames past the 20000 the files hold, so short
            // deliveries occur as well.
            data.position = (i * 1000) % 20000;
            data.frames = 4096;
            if (processor.pushTaskData(data)) {
                ++accepted[2];
            } else {
                clients[2].dataRefused();
            }
        }
    });

    // The GUI thread meanwhile copies, pastes, deletes and undoes on the first track.
    std::thread gui([&] {
        uint64_t round = 0;
        while (editing && round < 400) {
            // Start plus length stays below 15700, within the 20000 frames the track begins with.
            tracks[0]->selectionStart = (round * 311) % 15000;
            tracks[0]->selectionLength = 700;
            processor.copy(group);
            processor.paste(group, round % 2 == 0);
            tracks[0]->selectionStart = (round * 173) % 15000;
            tracks[0]->selectionLength = 650;
            processor.remove(group);
            if (round % 3 == 0) {
                // undo is called on the track directly and not through the processor, so the lock
                // has to be taken here.
                std::lock_guard<std::mutex> lock(*tracks[0]->mutex);
                tracks[0]->undo();
            }
            ++round;
        }
    });

    // Once the pushers are joined, the accepted counts are final and can be waited for.
    for (std::thread& pusher : pushers) {
        pusher.join();
    }
    for (int p = 0; p < 3; ++p) {
        // The clients and the output buffer are declared after the processor and so are destroyed
        // before it; no accepted task may be left that would still use them.
        EXPECT_TRUE(clients[p].waitDone(accepted[p]));
    }
    // Only now do the edits stop, so tasks still queued when the pushers ended could meet them
    // too, up to the limit of 400 rounds.
    editing = false;
    gui.join();
    for (int p = 0; p < 3; ++p) {
        // The wait accepts any count from the target up; equality here also catches a task
        // reported twice.
        EXPECT_EQ(clients[p].done(), accepted[p].load());
    }
}
