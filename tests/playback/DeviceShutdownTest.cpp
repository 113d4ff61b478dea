#include "playback/AudioDevice.h"

#include "audio/TrackAudio.h"
#include "playback/IAudioDeviceOwner.h"
#include "processor/Processor.h"
#include "project/TracksGroup.h"
#include "tests/processor/TestClients.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace playbacktest {
namespace {

using processortest::GatedClient;

// A data request that mixes nothing, answered at once.
Processor::RequestData emptyMix(Processor::IProcessorClient* client) {
    Processor::RequestData request;
    request.client = client;
    request.kind = 3;
    return request;
}

class ProcessorOwner : public IAudioDeviceOwner {
public:
    const std::shared_ptr<Processor::Processor>& processor() const override { return processor_; }
    std::shared_ptr<Processor::Processor> processor_ =
        std::make_shared<Processor::Processor>(nullptr);
};

// A device whose output opens only when the test says so and takes a whole buffer per write,
// so that the test knows exactly which requests it has made.
class GateDevice : public AudioDevice {
public:
    explicit GateDevice(IAudioDeviceOwner* owner) : AudioDevice(owner) {}
    ~GateDevice() override { shutdown(); }

    void openOutput() {
        std::lock_guard<std::mutex> lock(gateMutex_);
        open_ = true;
        gate_.notify_all();
    }
    bool waitWrites(int count) {
        std::unique_lock<std::mutex> lock(gateMutex_);
        return gate_.wait_for(lock, std::chrono::seconds(10), [&] { return writes_ >= count; });
    }

protected:
    bool checkParams(const AudioParams&) override { return true; }
    bool openDevice() override {
        std::unique_lock<std::mutex> lock(gateMutex_);
        gate_.wait(lock, [this] { return open_ || interrupted_; });
        return open_;
    }
    bool startDevice() override { return true; }
    void resetDevice() override {}
    bool waitDevice() override { return true; }
    void finishDevice() override {}
    bool writeDevice() override {
        std::lock_guard<std::mutex> lock(gateMutex_);
        playOffset = fill[playIndex];
        ++writes_;
        gate_.notify_all();
        return true;
    }
    void interruptDevice() override {
        std::lock_guard<std::mutex> lock(gateMutex_);
        interrupted_ = true;
        gate_.notify_all();
    }

private:
    std::mutex gateMutex_;
    std::condition_variable gate_;
    bool open_ = false;
    bool interrupted_ = false;
    int writes_ = 0;
};

// A playing device over a processor of two workers; its second buffer is requested once the
// test opens the output.
class DeviceShutdown : public ::testing::Test {
protected:
    void SetUp() override {
        Processor::setLogicalProcessorCountSource([] { return 1u; });
        owner = std::make_unique<ProcessorOwner>();
        ASSERT_EQ(owner->processor()->threadCount(), 2u);
        device = std::make_unique<GateDevice>(owner.get());
        const std::string path = dir.file("long.wav");
        ASSERT_TRUE(
            testsupport::writeSoundFile(path, testsupport::rampSamples(100000, 2), 2, 44100));
        track = group->openTrackAudio(path);
        ASSERT_TRUE(device->setParams(group->getAudioParams()));
        ASSERT_TRUE(device->play(group)); // the first buffer is mixed; the output waits
    }

    void TearDown() override {
        busy.openGate();
        device.reset();
        owner.reset();
        Processor::setLogicalProcessorCountSource(nullptr);
    }

    testsupport::TempDir dir;
    std::shared_ptr<TracksGroup> group = std::make_shared<TracksGroup>();
    std::shared_ptr<TrackAudio> track;
    std::unique_ptr<ProcessorOwner> owner;
    std::unique_ptr<GateDevice> device;
    GatedClient busy{true};
};

// A worker mixing into the device's buffer holds up its destruction for as long as the mix
// takes, however long that is: nothing is written into a freed buffer or calls a freed device.
TEST_F(DeviceShutdown, WaitsForAMixInProgressHoweverLongItTakes) {
    std::unique_lock<std::mutex> hold(*track->mutex);
    device->openOutput();
    ASSERT_TRUE(device->waitWrites(2)); // the second buffer has been requested
    // The device's request was queued before this one, so it has been taken: its worker now
    // waits for the track.
    GatedClient probe;
    ASSERT_TRUE(owner->processor()->pushTaskData(emptyMix(&probe)));
    ASSERT_TRUE(probe.waitDone(1));

    std::atomic<bool> destroyed{false};
    std::thread destroyer([&] {
        device.reset();
        destroyed = true;
    });
    // Longer than any grace period a shutdown could allow itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_FALSE(destroyed.load());
    hold.unlock();
    destroyer.join();
    EXPECT_TRUE(destroyed.load());
}

// A request still queued behind busy workers is taken back: the device goes at once, and the
// request never runs.
TEST_F(DeviceShutdown, TakesBackAQueuedMixAndGoesAtOnce) {
    Processor::Processor& processor = *owner->processor();
    for (uint64_t id = 0; id < processor.threadCount(); ++id) {
        Processor::RequestWaveForm request;
        request.client = &busy;
        request.id = id;
        ASSERT_TRUE(processor.pushTaskWaveForm(request));
    }
    ASSERT_TRUE(busy.waitDone(processor.threadCount()));
    device->openOutput();
    ASSERT_TRUE(device->waitWrites(2)); // the second buffer's request waits in the queue

    std::mutex mutex;
    std::condition_variable changed;
    bool destroyed = false;
    std::thread destroyer([&] {
        device.reset();
        std::lock_guard<std::mutex> lock(mutex);
        destroyed = true;
        changed.notify_all();
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return destroyed; }));
    }
    busy.openGate();
    destroyer.join();
    // The workers are free again; had the taken-back request run, it would have written into
    // the destroyed device.
    GatedClient probe;
    ASSERT_TRUE(processor.pushTaskData(emptyMix(&probe)));
    ASSERT_TRUE(probe.waitDone(1));
}

} // namespace
} // namespace playbacktest
