// The printer connection: completed-id collection, connect and disconnect,
// the exit sequence and the single instance.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <thread>
#include <vector>

#include "FakeJixBackend.h"
#include "engine/Printer.h"

namespace {

using Clock = std::chrono::steady_clock;

// Answers JixDisconnect from a script and notes when each call came.
class PrinterEngine : public FakeJixBackend {
public:
    // Consumed from the front, one answer per call, so a case lists its answers in call order. An
    // empty script leaves every disconnect to the inherited result.
    std::deque<JixResult> disconnectAnswers;  // then `result`
    // Holds one entry per disconnect or abort, in call order. Connects are not stamped, so in the
    // busy case index 1 is the abort and index 2 the second disconnect.
    std::vector<Clock::time_point> times;

    JixResult Disconnect() override
    {
        times.push_back(Clock::now());
        Note("JixDisconnect");
        if (disconnectAnswers.empty())
            return result;
        const JixResult answer = disconnectAnswers.front();
        disconnectAnswers.pop_front();
        return answer;
    }
    void Abort() override
    {
        times.push_back(Clock::now());
        Note("JixAbort");
    }
};

// Builds a record whose count may disagree with the ids filled in, as Report({1, 2, 3}, 0) does
// with three ids and a count of 0. Unfilled slots stay 0 from the value initialization, and ids
// past the 64th are left out.
PrinterStatus Report(std::vector<uint32_t> ids, uint32_t count)
{
    PrinterStatus status{};
    for (size_t i = 0; i < ids.size() && i < 64; ++i)
        status.completedDocIds[i] = ids[i];
    status.completedDocCount = count;
    return status;
}
PrinterStatus Report(std::vector<uint32_t> ids)
{
    // The size is read in its own statement because the order in which call arguments are
    // evaluated is not fixed. Inside the call, the vector could already be moved from and report
    // 0.
    const auto count = static_cast<uint32_t>(ids.size());
    return Report(std::move(ids), count);
}

// Both ends are included: Ids(41, 65) gives 25 ids.
std::vector<uint32_t> Ids(uint32_t first, uint32_t last)
{
    std::vector<uint32_t> ids;
    for (uint32_t id = first; id <= last; ++id)
        ids.push_back(id);
    return ids;
}

// The drained slots up to the first free one.
std::vector<uint32_t> Held(const Printer::Drained& drained)
{
    std::vector<uint32_t> held;
    // Id 0 marks a free slot, so the walk ends there and an id behind a gap would go unseen. The
    // collection test therefore also counts the zeros in the whole array.
    for (uint32_t id : drained.ids) {
        if (id == 0)
            break;
        held.push_back(id);
    }
    return held;
}

// The printer and the installed backend are both global to the process, so each test starts
// without a printer and with its own engine, and puts the earlier backend back at the end.
class PrinterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Goes before the install: a printer left over from before may call the engine while it
        // ends, and those calls must not land in the new engine's list.
        Printer::Destroy();
        previous_ = JixInstallBackend(engine_);
    }
    void TearDown() override
    {
        Printer::Destroy();  // its destructor may still call the engine
        JixInstallBackend(previous_);
    }

    // GetStatus with `status` as the engine's record.
    const PrinterStatus* Merge(const PrinterStatus& status)
    {
        // The engine holds only the address, and callers often pass a temporary. The pointer is
        // therefore cleared again before returning, and the returned pointer is good for comparing
        // only as long as the caller's record lives.
        engine_->printerStatus = &status;
        const PrinterStatus* got = Printer::Instance().GetStatus();
        engine_->printerStatus = nullptr;
        return got;
    }

    std::shared_ptr<PrinterEngine> engine_ = std::make_shared<PrinterEngine>();
    std::shared_ptr<JixBackend> previous_;
};

// The reports are merged in order and followed by a single drain. The expected count adds up what
// the records claim, duplicates and zeros included, so it can exceed the number of held ids: {5}
// and then {6, 5} hold two ids but count 3.
struct MergeCase {
    const char* what;
    std::vector<PrinterStatus> reports;
    std::vector<uint32_t> held;
    uint32_t count;
};

TEST_F(PrinterTest, CollectsCompletedIdsUntilDrained)
{
    std::vector<uint32_t> ids65 = Ids(1, 65);
    const std::vector<MergeCase> cases{
        {"same id twice in one record", {Report({5, 5})}, {5}, 2},
        {"same id in two records", {Report({5}), Report({6, 5})}, {5, 6}, 3},
        {"order of arrival kept", {Report({9, 3}), Report({7})}, {9, 3, 7}, 3},
        {"id 0 counted, never stored", {Report({0, 7, 0})}, {7}, 3},
        {"count 0 adds nothing", {Report({1, 2, 3}, 0)}, {}, 0},
        {"only the first `count` ids are valid", {Report({1, 2, 3}, 2)}, {1, 2}, 2},
        {"65th distinct id dropped but counted", {Report(Ids(1, 40)), Report(Ids(41, 65))}, Ids(1, 64), 65},
        {"a known id still found when all slots are full", {Report(Ids(1, 64)), Report({64, 65})}, Ids(1, 64), 66},
        {"an impossible count is held to the record's 64 ids", {Report(Ids(101, 164), 1000)}, Ids(101, 164), 64},
    };
    for (const MergeCase& c : cases) {
        SCOPED_TRACE(c.what);
        // GetStatus must hand out the engine's own record, not a copy, hence the comparison of
        // addresses.
        for (const PrinterStatus& report : c.reports)
            EXPECT_EQ(Merge(report), &report);
        const Printer::Drained drained = Printer::Instance().Drain();
        EXPECT_EQ(Held(drained), c.held);
        EXPECT_EQ(drained.count, c.count);
        // Nothing beyond the held ids, and the drain left nothing behind.
        EXPECT_EQ(std::count(drained.ids.begin(), drained.ids.end(), 0u), 64 - static_cast<long>(c.held.size()));
        // The cases share one printer, so this second drain also shows that the next case starts
        // from nothing.
        const Printer::Drained after = Printer::Instance().Drain();
        EXPECT_TRUE(Held(after).empty());
        EXPECT_EQ(after.count, 0u);
    }
}

TEST_F(PrinterTest, DroppedIdIsKeptAfterTheNextDrain)
{
    Merge(Report(Ids(1, 64)));
    // All 64 slots are taken, so 65 finds no room. Once the drain has freed them, the same id
    // reported again is stored, and the count restarts at 1.
    Merge(Report({65}));
    EXPECT_EQ(Held(Printer::Instance().Drain()), Ids(1, 64));
    Merge(Report({65}));
    const Printer::Drained drained = Printer::Instance().Drain();
    EXPECT_EQ(Held(drained), std::vector<uint32_t>{65});
    EXPECT_EQ(drained.count, 1u);
}

TEST_F(PrinterTest, NoRecordChangesNothing)
{
    Merge(Report({4}));
    engine_->printerStatus = nullptr;
    EXPECT_EQ(Printer::Instance().GetStatus(), nullptr);
    const Printer::Drained drained = Printer::Instance().Drain();
    EXPECT_EQ(Held(drained), std::vector<uint32_t>{4});
    EXPECT_EQ(drained.count, 1u);
}

TEST_F(PrinterTest, MergesAndDrainsFromManyThreadsWithoutLoss)
{
    constexpr int kThreads = 4, kCalls = 2000;
    const PrinterStatus report = Report({11, 12, 13});
    // Set before the workers start and left alone while they run, so they read the pointer without
    // a lock.
    engine_->printerStatus = &report;
    uint64_t drainedCount = 0;
    {
        // The threads join when this scope closes. The drain after it therefore sees whatever the
        // racing drains left, and no merge can follow it.
        std::vector<std::jthread> workers;
        for (int t = 0; t < kThreads; ++t)
            workers.emplace_back([] {
                for (int i = 0; i < kCalls; ++i)
                    Printer::Instance().GetStatus();
            });
        for (int i = 0; i < 200; ++i)
            drainedCount += Printer::Instance().Drain().count;
    }
    drainedCount += Printer::Instance().Drain().count;
    // Counts are summed because repeated ids share a slot and would hide a lost merge. Each call
    // adds 3, so 4 threads with 2000 calls make 24000.
    EXPECT_EQ(drainedCount, uint64_t{kThreads} * kCalls * 3);
}

TEST_F(PrinterTest, ConnectSetsConnectedOnlyOnSuccess)
{
    Printer& printer = Printer::Instance();
    engine_->result = RVAL_NO_PRINTER;
    EXPECT_EQ(printer.Connect(), RVAL_NO_PRINTER);
    EXPECT_FALSE(printer.connected);

    engine_->result = RVAL_OK;
    EXPECT_EQ(printer.Connect(), RVAL_OK);
    EXPECT_TRUE(printer.connected);
    EXPECT_EQ(printer.Connect(), RVAL_OK);  // already connected: no second engine call
    // The two entries are the refused attempt and the successful one. A failure leaves the printer
    // unconnected, so the second call asks the engine again.
    EXPECT_EQ(engine_->Calls(), (std::vector<std::string>{"JixConnect", "JixConnect"}));
}

TEST_F(PrinterTest, DisconnectKeepsTheConnectionOnlyWhileBusy)
{
    struct Case {
        JixResult answer;
        bool stillConnected;
    };
    for (const Case c : {Case{RVAL_BUSY, true}, Case{RVAL_FAULT, false}, Case{RVAL_OK, false}}) {
        SCOPED_TRACE(c.answer);
        Printer& printer = Printer::Instance();
        engine_->result = RVAL_OK;
        ASSERT_EQ(printer.Connect(), RVAL_OK);
        // Changed only after connecting, since the fake answers Connect with the same field. With
        // no script set, Disconnect returns it too.
        engine_->result = c.answer;
        EXPECT_EQ(printer.Disconnect(), c.answer);
        EXPECT_EQ(printer.connected, c.stillConnected);
        // Gives the next case an unconnected printer. After the busy case the connection still
        // stands, so this calls the engine again, which is why the count below is taken after the
        // loop.
        Printer::Destroy();
    }

    const auto before = engine_->Calls().size();
    EXPECT_EQ(Printer::Instance().Disconnect(), RVAL_OK);  // not connected: nothing to do
    EXPECT_EQ(engine_->Calls().size(), before);
}

TEST_F(PrinterTest, EndingWhileConnectedDisconnects)
{
    struct Case {
        const char* what;
        bool connected;
        std::deque<JixResult> answers;
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases{
        {"not connected: no engine call", false, {}, {}},
        {"disconnect accepted", true, {RVAL_OK}, {"JixDisconnect"}},
        {"busy: abort, wait, disconnect once more", true, {RVAL_BUSY, RVAL_BUSY},
         {"JixDisconnect", "JixAbort", "JixDisconnect"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new engine per case starts with empty call and time lists. The swap is harmless to the
        // old one because the previous round already destroyed its printer.
        engine_ = std::make_shared<PrinterEngine>();
        JixInstallBackend(engine_);
        if (c.connected)
            ASSERT_EQ(Printer::Instance().Connect(), RVAL_OK);
        else
            Printer::Instance();
        engine_->disconnectAnswers = c.answers;
        // Skips the JixConnect entry, so only calls made by Destroy are compared: the offset is 1
        // for connected cases and 0 otherwise.
        const auto connectCalls = engine_->Calls().size();

        Printer::Destroy();

        const auto calls = engine_->Calls();
        EXPECT_EQ(std::vector<std::string>(calls.begin() + connectCalls, calls.end()), c.calls);
        // Only the busy case expects three calls. The gap measured runs from the abort to the
        // second disconnect and must be at least 50 ms.
        if (c.calls.size() == 3) {
            ASSERT_EQ(engine_->times.size(), 3u);
            EXPECT_GE(engine_->times[2] - engine_->times[1], std::chrono::milliseconds(50));
        }
    }
}

TEST_F(PrinterTest, DestroyGivesAFreshInstanceNextTime)
{
    Printer& first = Printer::Instance();
    ASSERT_EQ(first.Connect(), RVAL_OK);
    Merge(Report({3, 4}));
    EXPECT_EQ(&Printer::Instance(), &first);  // one instance while alive

    Printer::Destroy();
    // Checked before the next Instance call, which would create a printer again.
    EXPECT_EQ(Printer::Existing(), nullptr);

    // The new object may get the old one's address, so freshness is judged by its state and not by
    // comparing pointers. The earlier reference is dangling from here on.
    Printer& fresh = Printer::Instance();
    EXPECT_FALSE(fresh.connected);
    const Printer::Drained drained = fresh.Drain();
    EXPECT_TRUE(Held(drained).empty());
    EXPECT_EQ(drained.count, 0u);
}

}  // namespace
