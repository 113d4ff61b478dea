/*
 * Exercises the worker pool through its clients' callbacks: how many workers it starts, how much
 * each queue holds, in which order requests are served, and how withdrawal and shutdown treat
 * running and queued work. Tests on the BusyPool fixture park both workers inside taskDone, so
 * that pushes pile up untouched; each release then lets one worker go on to one more request,
 * which makes the order of the recorded ids predictable. The other pool tests let the workers run
 * freely and judge by counts, sorted ids or thread ids. The processor count source is global to
 * the process, so tests that replace it put nullptr back.
 */
#include "processor/Processor.h"

#include "processor/AutoTaskFinisher.h"
#include "processor/TaskFFT.h"
#include "processor/TaskJob.h"
#include "tests/processor/TestClients.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using processortest::dataRequest;
using processortest::fftRequest;
using processortest::GatedClient;
using processortest::jobRequest;
using processortest::waveFormRequest;

namespace {

// A pool of exactly two workers, both held inside taskDone of the gated client.
class BusyPool : public ::testing::Test {
protected:
    // The source must be replaced before the pool is built, because the count is taken at
    // construction: one processor gives two workers. Waiting for two taskDone calls proves that
    // both blockers have left the wave form queue and hold a worker each, so the tests start with
    // empty queues and no free worker.
    void SetUp() override {
        Processor::setLogicalProcessorCountSource([] { return 1u; });
        processor = std::make_unique<Processor::Processor>(nullptr);
        ASSERT_EQ(processor->threadCount(), 2u);
        ASSERT_TRUE(processor->pushTaskWaveForm(waveFormRequest(&client, 100)));
        ASSERT_TRUE(processor->pushTaskWaveForm(waveFormRequest(&client, 101)));
        ASSERT_TRUE(client.waitDone(2));
    }
    // The calls after the two blockers, which themselves may have started in either order.
    std::vector<uint64_t> doneAfterBlockers() {
        std::vector<uint64_t> done = client.done();
        EXPECT_GE(done.size(), 2u);
        if (done.size() < 2) {
            return done;
        }
        // The ids 100 and 101 are compared as a pair, smallest and largest, because two workers
        // took them concurrently and either may have been recorded first. Tests therefore don't
        // use these ids for requests whose order they check.
        EXPECT_EQ(std::min(done[0], done[1]), 100u);
        EXPECT_EQ(std::max(done[0], done[1]), 101u);
        return std::vector<uint64_t>(done.begin() + 2, done.end());
    }

    // The gate has to open before the pool is destroyed: the destructor waits for its workers, and
    // a worker still held in taskDone would keep it waiting forever. This also runs after a failed
    // assertion in a test body, and it does no harm when the test has already opened the gate or
    // destroyed the pool.
    void TearDown() override {
        client.openGate();
        processor.reset();
        Processor::setLogicalProcessorCountSource(nullptr);
    }

    // Declared before the pool, so it is constructed first and destroyed last; the workers call
    // into it for as long as the pool lives.
    GatedClient client{true};
    std::unique_ptr<Processor::Processor> processor;
};

} // namespace

TEST(ThreadCount, FollowsTheProcessorCount) {
    // The count is processors + 1, kept between 2 and 65: 4 gives 5, 64 gives 65, and 65 or 128
    // stay at 65. Zero is listed because hardware_concurrency may return it when the count is
    // unknown, and it must still give two workers.
    const struct {
        unsigned processors;
        uint32_t workers;
    } cases[] = {{0, 2}, {1, 2}, {4, 5}, {64, 65}, {65, 65}, {128, 65}};
    for (const auto& c : cases) {
        EXPECT_EQ(Processor::workerCountFor(c.processors), c.workers) << c.processors;
    }
}

TEST(ThreadCount, PoolUsesTheReplaceableSource) {
    for (unsigned processors : {0u, 4u}) {
        Processor::setLogicalProcessorCountSource([processors] { return processors; });
        EXPECT_EQ(Processor::logicalProcessorCount(), processors);
        Processor::Processor processor(nullptr);
        EXPECT_EQ(processor.threadCount(), Processor::workerCountFor(processors));
    }
    // A null source brings back the real hardware count, which the next line checks and which
    // later tests in the process rely on.
    Processor::setLogicalProcessorCountSource(nullptr);
    EXPECT_EQ(Processor::logicalProcessorCount(), std::thread::hardware_concurrency());
}

TEST_F(BusyPool, FullDataQueueRefusesThenReusesTheFreedSlotInOrder) {
    // With both workers held nothing is popped, so four pushes fill the data queue exactly and the
    // fifth, id 99, must be refused.
    for (uint64_t id = 1; id <= 4; ++id) {
        EXPECT_TRUE(processor->pushTaskData(dataRequest(&client, id)));
    }
    EXPECT_FALSE(processor->pushTaskData(dataRequest(&client, 99)));

    client.release(); // one worker pops request 1 and stops again in its taskDone
    // The third taskDone proves that request 1 has left the queue, so exactly one slot is free.
    // Pushing without this wait would race with the worker's pop.
    ASSERT_TRUE(client.waitDone(3));
    EXPECT_TRUE(processor->pushTaskData(dataRequest(&client, 5)));
    EXPECT_FALSE(processor->pushTaskData(dataRequest(&client, 98)));

    // Four more releases bring out requests 2 to 5, one at a time: two blockers plus five requests
    // make seven calls. Waiting after each release keeps one worker moving at a time; with two
    // moving at once the recorded order could vary. The refused ids 99 and 98 must not turn up.
    for (size_t n = 4; n <= 7; ++n) {
        client.release();
        ASSERT_TRUE(client.waitDone(n));
    }
    const std::vector<uint64_t> expected = {1, 2, 3, 4, 5};
    EXPECT_EQ(doneAfterBlockers(), expected);
}

TEST_F(BusyPool, OtherQueuesHaveTheirOwnCapacities) {
    for (uint64_t id = 0; id < 64; ++id) {
        EXPECT_TRUE(processor->pushTaskFFT(fftRequest(&client, id)));
    }
    EXPECT_FALSE(processor->pushTaskFFT(fftRequest(&client, 64)));
    // All 16 places are free although SetUp pushed two wave form requests, since those were popped
    // before the test began. The full FFT queue beside it takes no room away.
    for (uint64_t id = 0; id < 16; ++id) {
        EXPECT_TRUE(processor->pushTaskWaveForm(waveFormRequest(&client, id)));
    }
    EXPECT_FALSE(processor->pushTaskWaveForm(waveFormRequest(&client, 16)));
    EXPECT_TRUE(processor->pushTaskData(dataRequest(&client, 0)));
}

TEST_F(BusyPool, PopsDataThenFFTThenWaveFormWhateverThePushOrder) {
    ASSERT_TRUE(processor->pushTaskWaveForm(waveFormRequest(&client, 30)));
    ASSERT_TRUE(processor->pushTaskFFT(fftRequest(&client, 20)));
    ASSERT_TRUE(processor->pushTaskFFT(fftRequest(&client, 21)));
    ASSERT_TRUE(processor->pushTaskData(dataRequest(&client, 10)));
    // Two blockers and four requests make six calls, so n runs from 3 to 6. The wave form request
    // went in first and comes out last, while the two FFT requests keep their own order, 20 before
    // 21.
    for (size_t n = 3; n <= 6; ++n) {
        client.release();
        ASSERT_TRUE(client.waitDone(n));
    }
    const std::vector<uint64_t> expected = {10, 20, 21, 30};
    EXPECT_EQ(doneAfterBlockers(), expected);
}

TEST_F(BusyPool, JobsComeLastWhateverThePushOrder) {
    ASSERT_TRUE(processor->pushTaskJob(jobRequest(&client, 40)));
    ASSERT_TRUE(processor->pushTaskJob(jobRequest(&client, 41)));
    ASSERT_TRUE(processor->pushTaskWaveForm(waveFormRequest(&client, 30)));
    ASSERT_TRUE(processor->pushTaskFFT(fftRequest(&client, 20)));
    ASSERT_TRUE(processor->pushTaskData(dataRequest(&client, 10)));
    // Jobs 40 and 41 were pushed before the rest and still wait until the other three queues are
    // empty, then run in push order.
    for (size_t n = 3; n <= 7; ++n) {
        client.release();
        ASSERT_TRUE(client.waitDone(n));
    }
    const std::vector<uint64_t> expected = {10, 20, 30, 40, 41};
    EXPECT_EQ(doneAfterBlockers(), expected);
}

TEST_F(BusyPool, JobQueueHoldsSixtyFourAndWithdrawDropsThemUnrun) {
    GatedClient other;
    std::atomic<int> ran{0};
    for (uint64_t id = 0; id < 64; ++id) {
        EXPECT_TRUE(processor->pushTaskJob(jobRequest(&other, id, [&ran] { ++ran; })));
    }
    EXPECT_FALSE(processor->pushTaskJob(jobRequest(&other, 64)));
    // The other queues keep their own room.
    EXPECT_TRUE(processor->pushTaskData(dataRequest(&other, 1000)));
    // The 65 are the 64 queued jobs plus the one data request, so a withdrawal covers more than
    // one queue. The refused job 64 isn't counted.
    EXPECT_EQ(processor->withdraw(&other), 65u); // nothing of other runs: back at once

    // This push succeeds only because the withdrawal emptied the full job queue. Its id 2 was used
    // by a dropped job too, but a single taskDone and ran at 1 show that just the new one was
    // served.
    EXPECT_TRUE(processor->pushTaskJob(jobRequest(&other, 2, [&ran] { ++ran; })));
    client.openGate();
    ASSERT_TRUE(other.waitDone(1));
    EXPECT_EQ(other.done(), std::vector<uint64_t>{2});
    EXPECT_EQ(ran.load(), 1);
}

TEST_F(BusyPool, ShutdownFinishesRunningTasksAndDropsQueuedOnes) {
    ASSERT_TRUE(processor->pushTaskData(dataRequest(&client, 1)));
    ASSERT_TRUE(processor->pushTaskFFT(fftRequest(&client, 2)));
    ASSERT_TRUE(processor->pushTaskWaveForm(waveFormRequest(&client, 3)));

    std::atomic<bool> destroyed{false};
    // The destroying thread resets the unique_ptr, so this thread must not go through it any more.
    // The plain pointer stays valid for the polling below because the destructor can't finish
    // while both workers are held.
    Processor::Processor* raw = processor.get();
    std::thread destroyer([&] {
        processor.reset();
        destroyed = true;
    });
    // Opening the gate before the pool is stopping would let the workers pop the queued requests,
    // and the final check that none of them was served would fail.
    while (!raw->isStopping()) {
        std::this_thread::yield();
    }
    EXPECT_FALSE(destroyed.load()); // both workers are still inside taskDone
    client.openGate();
    destroyer.join();
    EXPECT_TRUE(destroyed.load());
    // Requests 1, 2 and 3 were still queued at shutdown, so they get no taskDone at all.
    EXPECT_TRUE(doneAfterBlockers().empty());
}

TEST(Pool, OneTaskDonePerRequestEvenWhenUnwantedOrFailing) {
    Processor::setLogicalProcessorCountSource([] { return 3u; });
    GatedClient unwanted;
    unwanted.setWanted(false);
    GatedClient failing;
    failing.setThrowInWanted(true);
    GatedClient plain;
    {
        Processor::Processor processor(nullptr);
        // The loop queues 32 requests in all, half of the FFT queue's 64 places, so no push can be
        // refused however slowly the workers start.
        for (uint64_t id = 0; id < 16; ++id) {
            EXPECT_TRUE(processor.pushTaskFFT(fftRequest(&unwanted, id)));
            EXPECT_TRUE(processor.pushTaskFFT(fftRequest(&failing, id)));
        }
        ASSERT_TRUE(unwanted.waitDone(16));
        ASSERT_TRUE(failing.waitDone(16));
        // The workers survive a failing task and serve what comes next.
        EXPECT_TRUE(processor.pushTaskData(dataRequest(&plain, 7)));
        EXPECT_TRUE(processor.pushTaskWaveForm(waveFormRequest(&plain, 8)));
        ASSERT_TRUE(plain.waitDone(2));
    }
    Processor::setLogicalProcessorCountSource(nullptr);
    EXPECT_EQ(unwanted.done().size(), 16u);
    EXPECT_EQ(unwanted.asked().size(), 16u);
    EXPECT_EQ(failing.done().size(), 16u);
    EXPECT_EQ(plain.done().size(), 2u);
    EXPECT_TRUE(unwanted.armedInDone()); // taskDone comes before the task is disarmed
}

namespace {

// Records what each job's task holds when taskDone comes.
class JobClient : public Processor::IProcessorClient {
public:
    struct Done {
        uint64_t id;
        bool ran;
        std::string error;
    };
    // Even ids are wanted and odd ones are not, so a test picks the outcome through the id it
    // gives a request.
    bool isTaskWanted(uint32_t id) override { return id % 2 == 0; }
    void taskDone(Processor::TaskAbstract* task) override {
        // The downcast holds because this client is only ever given job requests.
        const auto* job = static_cast<Processor::TaskJob*>(task);
        std::string error;
        if (job->error) {
            try {
                // An exception_ptr can't be read directly; throwing it again here is the way to
                // get at its text. No error leaves the string empty.
                std::rethrow_exception(job->error);
            } catch (const std::exception& e) {
                error = e.what();
            }
        }
        std::lock_guard<std::mutex> lock(mutex);
        done.push_back({job->id, job->ran, error});
        changed.notify_all();
    }
    void taskProgress(int32_t, int32_t) override {}
    bool waitDone(size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        // The time limit turns a lost taskDone into a failed assertion instead of a test that
        // hangs.
        return changed.wait_for(lock, std::chrono::seconds(20),
                                [&] { return done.size() >= count; });
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Done> done;
};

} // namespace

// Even ids are wanted: their work runs and what it throws reaches taskDone; odd ones are
// skipped without their work, and still get their one taskDone.
TEST(Pool, JobsRunWhenWantedAndKeepWhatTheyThrew) {
    JobClient client;
    std::atomic<int> ran{0};
    {
        Processor::Processor processor(nullptr);
        for (uint64_t id = 0; id < 8; ++id) {
            EXPECT_TRUE(processor.pushTaskJob(jobRequest(&client, id, [&ran, id] {
                ++ran;
                if (id == 4) {
                    throw std::runtime_error("piece 4 failed");
                }
            })));
        }
        ASSERT_TRUE(client.waitDone(8));
        // The worker that met the failure serves the next request.
        EXPECT_TRUE(processor.pushTaskJob(jobRequest(&client, 10, [&ran] { ++ran; })));
        ASSERT_TRUE(client.waitDone(9));
    }
    // Jobs 0, 2, 4, 6 and 10 ran. Job 4 counts as well, since it raises the counter before it
    // throws, and its ran flag is expected to be true too.
    EXPECT_EQ(ran.load(), 5);
    std::lock_guard<std::mutex> lock(client.mutex);
    ASSERT_EQ(client.done.size(), 9u);
    for (const JobClient::Done& done : client.done) {
        EXPECT_EQ(done.ran, done.id % 2 == 0) << done.id;
        EXPECT_EQ(done.error, done.id == 4 ? "piece 4 failed" : "") << done.id;
    }
}

TEST(Pool, IdleProcessorShutsDownAtOnce) {
    for (int i = 0; i < 20; ++i) {
        Processor::Processor processor(nullptr);
        EXPECT_GE(processor.threadCount(), 2u);
    }
}

TEST(AutoTaskFinisher, DeliversAndDisarmsAlsoWhenTheWorkThrows) {
    GatedClient client;
    client.setThrowInWanted(true);
    Processor::TaskFFT task;
    EXPECT_FALSE(task.isArmed());
    task.run(); // unarmed: nothing happens
    EXPECT_TRUE(client.done().empty());

    task.setRequest(&client, 0x100000007ull);
    EXPECT_TRUE(task.isArmed());
    // The client throws when asked whether the task is wanted. The exception must reach the caller
    // of run, yet the client gets its taskDone and the task is disarmed on the way out.
    EXPECT_THROW(task.run(), std::runtime_error);
    EXPECT_FALSE(task.isArmed());
    const std::vector<uint64_t> done = {0x100000007ull};
    EXPECT_EQ(client.done(), done);
    const std::vector<uint32_t> asked = {7u}; // the low 32 bits of the id
    EXPECT_EQ(client.asked(), asked);

    Processor::AutoTaskFinisher empty(nullptr, &client); // nothing to finish
}

TEST_F(BusyPool, EachWithdrawWakesWhenItsOwnClientsTaskHasReturned) {
    // Both workers hold a request of client; a second client's request waits behind them.
    GatedClient other(true);
    ASSERT_TRUE(processor->pushTaskFFT(fftRequest(&other, 7)));
    std::atomic<bool> otherWithdrawn{false};
    std::atomic<bool> clientWithdrawn{false};
    std::thread otherWithdrawer([&] {
        EXPECT_EQ(processor->withdraw(&other), 1u); // queued only: back at once
        otherWithdrawn = true;
    });
    std::thread clientWithdrawer([&] {
        // Nothing of this client is queued, so the result is 0, but the call has to block until
        // both of its running tasks have returned.
        EXPECT_EQ(processor->withdraw(&client), 0u);
        clientWithdrawn = true;
    });
    otherWithdrawer.join();
    EXPECT_TRUE(otherWithdrawn.load());
    EXPECT_FALSE(clientWithdrawn.load());

    client.release(); // one of the two running tasks returns; the other still runs
    // Waits for taskDone to have returned, not merely to have been called: both calls were made
    // back in SetUp, and a withdrawal ends on the return.
    while (client.returned() < 1) {
        std::this_thread::yield();
    }
    EXPECT_FALSE(clientWithdrawn.load());
    client.release();
    clientWithdrawer.join();
    EXPECT_TRUE(clientWithdrawn.load());
    EXPECT_TRUE(other.done().empty());
}

TEST(Pool, RequestsFromManyThreadsAreEachAnsweredOnce) {
    Processor::setLogicalProcessorCountSource([] { return 4u; });
    const uint64_t perThread = 400;
    GatedClient client;
    {
        Processor::Processor processor(nullptr);
        std::vector<std::thread> pushers;
        for (uint64_t t = 0; t < 4; ++t) {
            pushers.emplace_back([&, t] {
                for (uint64_t i = 0; i < perThread; ++i) {
                    // Thread t owns the ids from t * 400 to t * 400 + 399, so the four ranges
                    // cover 0 to 1599 without overlap.
                    const uint64_t id = t * perThread + i;
                    // Each thread feeds one queue kind, data twice, so all three are busy.
                    bool pushed = false;
                    // A full queue refuses a push rather than blocking, and the data queue has
                    // only four places for two feeding threads, so refusals are expected here and
                    // are tried again.
                    while (!pushed) {
                        if (t == 0 || t == 3) {
                            pushed = processor.pushTaskData(dataRequest(&client, id));
                        } else if (t == 1) {
                            pushed = processor.pushTaskFFT(fftRequest(&client, id));
                        } else {
                            pushed = processor.pushTaskWaveForm(waveFormRequest(&client, id));
                        }
                        if (!pushed) {
                            std::this_thread::yield();
                        }
                    }
                }
            });
        }
        for (std::thread& pusher : pushers) {
            pusher.join();
        }
        ASSERT_TRUE(client.waitDone(4 * perThread));
    }
    Processor::setLogicalProcessorCountSource(nullptr);
    std::vector<uint64_t> done = client.done();
    // Answers arrive in no fixed order. Once sorted, the list must be exactly 0, 1, 2 and so on,
    // which rules out both a lost and a doubled answer.
    std::sort(done.begin(), done.end());
    ASSERT_EQ(done.size(), 4 * perThread);
    for (uint64_t id = 0; id < done.size(); ++id) {
        EXPECT_EQ(done[id], id);
    }
}

namespace {

// Notes which thread answered each request.
class ThreadRecorder : public Processor::IProcessorClient {
public:
    bool isTaskWanted(uint32_t) override { return true; }
    void taskDone(Processor::TaskAbstract*) override {
        std::lock_guard<std::mutex> lock(mutex_);
        threads_.push_back(std::this_thread::get_id());
        changed_.notify_all();
    }
    void taskProgress(int32_t, int32_t) override {}
    bool waitDone(size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20),
                                 [&] { return threads_.size() >= count; });
    }
    std::vector<std::thread::id> threads() {
        std::lock_guard<std::mutex> lock(mutex_);
        return threads_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::thread::id> threads_;
};

} // namespace

// Requests that come one at a time, as while following playback, all go to the worker that fell
// idle last rather than round the pool: its caches are the warm ones.
TEST(PoolWaking, RequestsOneAtATimeGoToTheWorkerThatFellIdleLast) {
    Processor::setLogicalProcessorCountSource([] { return 4u; });
    auto processor = std::make_unique<Processor::Processor>(nullptr);
    Processor::setLogicalProcessorCountSource(nullptr);
    ASSERT_EQ(processor->threadCount(), 5u);
    ThreadRecorder client;
    // An answered request doesn't mean an idle worker: taskDone is recorded before the worker goes
    // back to waiting. A push in that gap would wake another worker and fail the test without
    // cause.
    const auto allIdle = [&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (processor->idleWorkerCount() < processor->threadCount()) {
            if (std::chrono::steady_clock::now() > until) {
                return false;
            }
            std::this_thread::yield();
        }
        return true;
    };
    for (size_t i = 0; i < 40; ++i) {
        // Each request comes once the one before has been answered and its worker waits again.
        ASSERT_TRUE(allIdle());
        ASSERT_TRUE(processor->pushTaskWaveForm(waveFormRequest(&client, i)));
        ASSERT_TRUE(client.waitDone(i + 1));
    }
    const std::vector<std::thread::id> threads = client.threads();
    // Whichever worker took the first request sets the standard, and the other 39 must have been
    // answered by that same thread.
    for (size_t i = 1; i < threads.size(); ++i) {
        EXPECT_EQ(threads[i], threads[0]) << "request " << i;
    }
}
