#include "processor/Processor.h"

#include "audio/TrackAudio.h"
#include "project/TracksGroup.h"
#include "tests/processor/TestClients.h"
#include "tests/processor/TestTracks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using processortest::dataRequest;
using processortest::fftRequest;
using processortest::GatedClient;
using processortest::waveFormRequest;

namespace {

// Two workers, both held inside taskDone of the blocker until the test lets one go.
class HeldPool : public ::testing::Test {
protected:
    void SetUp() override {
        Processor::setLogicalProcessorCountSource([] { return 1u; });
        processor = std::make_unique<Processor::Processor>(nullptr);
        ASSERT_EQ(processor->threadCount(), 2u);
        ASSERT_TRUE(processor->pushTaskWaveForm(waveFormRequest(&blocker, 900)));
        ASSERT_TRUE(processor->pushTaskWaveForm(waveFormRequest(&blocker, 901)));
        ASSERT_TRUE(blocker.waitDone(2));
    }

    void TearDown() override {
        blocker.openGate();
        reader.openGate();
        processor.reset();
        Processor::setLogicalProcessorCountSource(nullptr);
    }

    GatedClient blocker{true};
    GatedClient reader{true};
    std::unique_ptr<Processor::Processor> processor;
};

// Which queue a request goes to, and the object it names.
enum class Kind { Data, FFT, WaveForm };

class QueueSlots : public HeldPool, public ::testing::WithParamInterface<Kind> {
protected:
    testsupport::TempDir dir;
};

// While queued, a request holds its track or project; once a worker has taken it, neither the
// slot nor the task does, so the object goes as soon as its other owners let it go.
TEST_P(QueueSlots, ATakenRequestKeepsNothingAlive) {
    std::shared_ptr<void> object;
    switch (GetParam()) {
    case Kind::Data: {
        auto group = std::make_shared<TracksGroup>();
        Processor::RequestData request = dataRequest(&reader, 1);
        request.group = group;
        ASSERT_TRUE(processor->pushTaskData(request));
        object = group;
        break;
    }
    case Kind::FFT: {
        auto track = processortest::makeTrack(dir, testsupport::rampSamples(8192, 1), 1);
        Processor::RequestFFT request = fftRequest(&reader, 1);
        request.track = track;
        request.windowSize = 256;
        request.step = 256;
        request.columns = 4;
        ASSERT_TRUE(processor->pushTaskFFT(request));
        object = track;
        break;
    }
    case Kind::WaveForm: {
        auto track = processortest::makeTrack(dir, testsupport::rampSamples(8192, 1), 1);
        Processor::RequestWaveForm request = waveFormRequest(&reader, 1);
        request.track = track;
        request.framesPerColumn = 64;
        request.columns = 4;
        ASSERT_TRUE(processor->pushTaskWaveForm(request));
        object = track;
        break;
    }
    }
    const std::weak_ptr<void> watch = object;
    EXPECT_EQ(object.use_count(), 2); // the test and the queued copy

    blocker.release(); // one worker takes the request and stops in the reader's taskDone
    ASSERT_TRUE(reader.waitDone(1));
    EXPECT_EQ(object.use_count(), 1);
    object.reset();
    EXPECT_TRUE(watch.expired());
}

INSTANTIATE_TEST_SUITE_P(Kinds, QueueSlots,
                         ::testing::Values(Kind::Data, Kind::FFT, Kind::WaveForm),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                             switch (info.param) {
                             case Kind::Data:
                                 return "Data";
                             case Kind::FFT:
                                 return "FFT";
                             default:
                                 return "WaveForm";
                             }
                         });

TEST_F(HeldPool, WithdrawDropsOnlyThatClientsRequestsAndFreesTheirSlots) {
    GatedClient other;
    GatedClient gone;
    // Move the data queue's ring on first, so that what follows wraps around its end.
    for (uint64_t id = 100; id < 103; ++id) {
        ASSERT_TRUE(processor->pushTaskData(dataRequest(&other, id)));
    }
    ASSERT_TRUE(processor->pushTaskWaveForm(waveFormRequest(&blocker, 902)));
    blocker.release(); // that worker runs the three, then stops again in the blocker
    ASSERT_TRUE(blocker.waitDone(3));
    ASSERT_TRUE(other.waitDone(3));

    ASSERT_TRUE(processor->pushTaskData(dataRequest(&gone, 1)));
    ASSERT_TRUE(processor->pushTaskData(dataRequest(&other, 2)));
    ASSERT_TRUE(processor->pushTaskData(dataRequest(&gone, 3)));
    ASSERT_TRUE(processor->pushTaskData(dataRequest(&other, 4)));
    EXPECT_FALSE(processor->pushTaskData(dataRequest(&other, 99)));
    ASSERT_TRUE(processor->pushTaskFFT(fftRequest(&other, 5)));
    ASSERT_TRUE(processor->pushTaskFFT(fftRequest(&gone, 6)));
    ASSERT_TRUE(processor->pushTaskWaveForm(waveFormRequest(&gone, 7)));
    ASSERT_TRUE(processor->pushTaskWaveForm(waveFormRequest(&other, 8)));

    EXPECT_EQ(processor->withdraw(&gone), 4u);
    EXPECT_EQ(processor->withdraw(&gone), 0u);
    // The two freed data slots take new requests, and no more.
    EXPECT_TRUE(processor->pushTaskData(dataRequest(&other, 9)));
    EXPECT_TRUE(processor->pushTaskData(dataRequest(&other, 10)));
    EXPECT_FALSE(processor->pushTaskData(dataRequest(&other, 98)));

    blocker.release(); // one worker serves the queues alone, in their order
    ASSERT_TRUE(other.waitDone(9));
    const std::vector<uint64_t> expected = {100, 101, 102, 2, 4, 9, 10, 5, 8};
    EXPECT_EQ(other.done(), expected);
    blocker.openGate();
    processor.reset();
    EXPECT_TRUE(gone.done().empty());
    EXPECT_TRUE(gone.asked().empty());
}

TEST(Withdraw, WaitsUntilTheClientsRunningTaskHasReturned) {
    Processor::setLogicalProcessorCountSource([] { return 1u; });
    GatedClient client(true);
    {
        Processor::Processor processor(nullptr);
        EXPECT_EQ(processor.withdraw(&client), 0u); // nothing queued or running: at once
        ASSERT_TRUE(processor.pushTaskFFT(fftRequest(&client, 1)));
        ASSERT_TRUE(client.waitDone(1));

        std::atomic<bool> withdrawn{false};
        size_t returnedThen = 0;
        std::thread withdrawer([&] {
            processor.withdraw(&client);
            returnedThen = client.returned();
            withdrawn = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(withdrawn.load()); // the worker is still inside taskDone
        client.release();
        withdrawer.join();
        EXPECT_EQ(returnedThen, 1u);
    }
    Processor::setLogicalProcessorCountSource(nullptr);
}

// A client that lets go of the processor from inside its own answer.
class SelfWithdrawingClient : public GatedClient {
public:
    void taskDone(Processor::TaskAbstract* task) override {
        processor->withdraw(this);
        GatedClient::taskDone(task);
    }
    Processor::Processor* processor = nullptr;
};

TEST(Withdraw, FromTheClientsOwnAnswerDoesNotWaitForItself) {
    Processor::Processor processor(nullptr);
    SelfWithdrawingClient client;
    client.processor = &processor;
    ASSERT_TRUE(processor.pushTaskWaveForm(waveFormRequest(&client, 1)));
    ASSERT_TRUE(client.waitDone(1));
    EXPECT_EQ(processor.withdraw(&client), 0u);
    EXPECT_EQ(client.returned(), 1u);
}

TEST_F(HeldPool, PushesAreRefusedOnceShutdownHasBegun) {
    std::atomic<bool> destroyed{false};
    Processor::Processor* raw = processor.get();
    std::thread destroyer([&] {
        processor.reset();
        destroyed = true;
    });
    while (!raw->isStopping()) {
        std::this_thread::yield();
    }
    // Nothing would ever run these: the submitter learns it at once.
    EXPECT_FALSE(raw->pushTaskData(dataRequest(&reader, 1)));
    EXPECT_FALSE(raw->pushTaskFFT(fftRequest(&reader, 2)));
    EXPECT_FALSE(raw->pushTaskWaveForm(waveFormRequest(&reader, 3)));
    EXPECT_FALSE(destroyed.load());
    blocker.openGate();
    destroyer.join();
    EXPECT_TRUE(reader.done().empty());
}

} // namespace
