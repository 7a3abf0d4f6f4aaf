// The worker thread record: start, stop, finish, names, and a worker that
// ignores being asked to stop.
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <new>
#include <stdexcept>
#include <mutex>
#include <string>
#include <vector>

#include "GateTestSupport.h"
#include "base/CrashGuard.h"
#include "base/LogBase.h"
#include "LogTestSupport.h"
#include "base/WorkerThread.h"

using namespace std::chrono_literals;

namespace {

// A generous bound for waits that should end almost at once.
constexpr auto kPatience = 20s;

class WorkerThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CLogBase::Instance().Start();
        TakeLogTexts();
    }
};

}  // namespace

TEST_F(WorkerThreadTest, BodyRunsNamedAndFinishes)
{
    WorkerThread worker("CorvanePrintThread");
    EXPECT_EQ(worker.Name(), "CorvanePrintThread");
    EXPECT_FALSE(worker.IsStarted());
    EXPECT_FALSE(worker.IsRunning());

    std::promise<std::string> seenName;
    ASSERT_TRUE(worker.Start([&seenName] {
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        seenName.set_value(name);
        return 42u;
    }));
    EXPECT_TRUE(worker.IsStarted());
    EXPECT_FALSE(worker.Start([] { return 0u; }));  // one worker per record

    EXPECT_EQ(seenName.get_future().get(), "CorvanePrintThr");  // the system keeps 15
    ASSERT_TRUE(worker.WaitFinished(kPatience));
    EXPECT_TRUE(worker.IsFinished());
    EXPECT_FALSE(worker.IsRunning());
    EXPECT_FALSE(worker.Crashed());
    EXPECT_EQ(worker.ExitCode(), 42u);
    EXPECT_TRUE(worker.Stop());  // already ended: nothing to stop

    worker.Close();
    EXPECT_FALSE(worker.IsStarted());
    ASSERT_TRUE(worker.Start([] { return 7u; }));  // a closed record starts again
    ASSERT_TRUE(worker.WaitFinished(kPatience));
    EXPECT_EQ(worker.ExitCode(), 7u);
}

TEST_F(WorkerThreadTest, StopEndsAWaitingWorkerPromptly)
{
    WorkerThread worker("CorvaneSpitThread");
    std::promise<void> waiting;
    ASSERT_TRUE(worker.Start([&] {
        EXPECT_FALSE(worker.StopRequested());
        EXPECT_FALSE(worker.WaitForStop(1ms));  // times out: nobody asked
        waiting.set_value();
        while (!worker.WaitForStop(1h)) {
        }
        return worker.StopRequested() ? 5u : 0u;
    }));
    waiting.get_future().wait();
    EXPECT_TRUE(worker.IsRunning());

    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(worker.Stop());
    EXPECT_LT(std::chrono::steady_clock::now() - before, kPatience);
    EXPECT_TRUE(worker.IsFinished());
    EXPECT_EQ(worker.ExitCode(), 5u);
    EXPECT_TRUE(TakeLogTexts().empty());
}

TEST_F(WorkerThreadTest, ClosingStopsARunningWorker)
{
    std::atomic<bool> ended{false};
    {
        WorkerThread worker("CorvanePrintThread");
        ASSERT_TRUE(worker.Start([&] {
            worker.WaitForStop(1h);
            ended = true;
            return 0u;
        }));
    }  // the destructor closes: stop, wait, release
    EXPECT_TRUE(ended);
}

TEST_F(WorkerThreadTest, AWorkerThatIgnoresStopIsReportedAndLeftRunning)
{
    // Shared with the body, which outlives this test's record.
    auto release = std::make_shared<Gate>();
    auto bodyEnded = std::make_shared<Gate>();
    auto worker = std::make_unique<WorkerThread>("Stubborn");
    ASSERT_TRUE(worker->Start([release, bodyEnded] {
        release->Wait();  // deaf to stop
        bodyEnded->Open();
        return 0u;
    }));

    EXPECT_FALSE(worker->Stop(50ms));
    EXPECT_TRUE(worker->IsRunning());
    EXPECT_FALSE(worker->Stop(50ms));  // still running; reported once
    EXPECT_FALSE(worker->Start([] { return 0u; }));
    worker->Close();  // does not block and does not kill
    EXPECT_FALSE(worker->Start([] { return 0u; }));  // the old worker still holds the state
    const std::vector<std::string> texts = TakeLogTexts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], "*** Thread Stubborn did not stop within 50 ms; it is left running");

    // The record goes away while its worker still runs; the worker's own
    // end must not touch freed memory (the sanitizer builds check this).
    worker.reset();
    release->Open();
    bodyEnded->Wait();
}

TEST_F(WorkerThreadTest, NameAndGuardChoice)
{
    WorkerThread longName(std::string(40, 'n'));
    EXPECT_EQ(longName.Name(), std::string(WorkerThread::kMaxNameLength, 'n'));

    EXPECT_TRUE(WorkerThread("a", WorkerThread::Guard::Always).Guarded());
    EXPECT_FALSE(WorkerThread("b", WorkerThread::Guard::Never).Guarded());
    EXPECT_EQ(WorkerThread("c").Guarded(), !CrashGuard::DebuggerAttached());

    // An unguarded worker runs its body directly.
    WorkerThread plain("Plain", WorkerThread::Guard::Never);
    ASSERT_TRUE(plain.Start([] { return 3u; }));
    ASSERT_TRUE(plain.WaitFinished(kPatience));
    EXPECT_EQ(plain.ExitCode(), 3u);
}

// An exception the body does not catch ends the worker as a fault does,
// guarded or not: the process goes on and the owner sees a crashed worker.
TEST_F(WorkerThreadTest, AnExceptionEndsTheWorkerInsteadOfTheProcess)
{
    struct Case {
        WorkerThread::Guard guard;
        std::function<void()> thrower;
        const char* line;
        uint64_t outOfMemory;
    };
    const Case cases[] = {
        {WorkerThread::Guard::Always, [] { throw std::bad_alloc(); }, "*** Thread:Worker ran out of memory", 1},
        {WorkerThread::Guard::Never, [] { throw std::bad_alloc(); }, "*** Thread:Worker ran out of memory", 1},
        {WorkerThread::Guard::Always, [] { throw std::runtime_error("no lane"); },
         "*** Thread:Worker ended by an exception: no lane", 0},
        {WorkerThread::Guard::Never, [] { throw 7; }, "*** Thread:Worker ended by an exception of an unknown kind", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const uint64_t before = WorkersOutOfMemory();
        WorkerThread worker("Worker", c.guard);
        ASSERT_TRUE(worker.Start([&c]() -> unsigned {
            c.thrower();
            return 5u;
        }));
        ASSERT_TRUE(worker.WaitFinished(kPatience));
        EXPECT_TRUE(worker.Crashed());
        EXPECT_EQ(worker.ExitCode(), 0u);
        EXPECT_EQ(WorkersOutOfMemory() - before, c.outOfMemory);
        const std::vector<std::string> lines = TakeLogTexts();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], c.line);
        EXPECT_EQ(lines[1], "*** FATAL ERROR: PLEASE RESTART PRINT ENGINE");
    }
}

TEST(CrashGuardDebugger, TracerPidFromStatus)
{
    const std::pair<const char*, int> rows[] = {
        {"Name:\tprobix\nState:\tR (running)\nTracerPid:\t0\nUid:\t0\n", 0},
        {"Name:\tprobix\nTracerPid:\t4711\nUid:\t0\n", 4711},
        {"Name:\tNotTracerPid:\t9\nTracerPid:\t12\n", 12},
        {"Name:\tprobix\n", 0},
        {"", 0},
    };
    for (const auto& [status, pid] : rows)
        EXPECT_EQ(CrashGuard::TracerPidFromStatus(status), pid) << status;
}
