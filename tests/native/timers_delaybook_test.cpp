// The delayed transfer's rules on a hand-driven clock: how a held open child ends (its timer,
// or the final state of the orders it waits for), the DelayTransKey that leads to it, the
// chase price that keeps it, the two send queues and the delay timer IDs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DelayBookTestSupport.h"
#include "base/Format.h"
#include "base/Text.h"

using namespace transpos;
using namespace transpos::test;

namespace {

std::wstring RemoveLine(unsigned id, const std::wstring& key, long execType) {
    return Format(L"Remove DelayTransPosition TimerID(1):%ld, key:%s, ExecType:%ld", id, key, execType);
}
std::wstring KeepLine(unsigned id, const std::wstring& key, long execType) {
    return Format(L"Keep DelayTransPosition TimerID(1):%ld, key:%s, ExecType:%ld", id, key, execType);
}

// How an ended transfer reaches the host: through which send queue, after how long, and the
// lines that follow the Remove line for the text "CMD".
struct Outcome {
    const wchar_t* send;
    unsigned periodMs;
    Calls logs;
};

Outcome SentAsNew() {
    return {L"host.SendNewOrder(CMD)",
            10,
            {L"[Delay Trans Position Send new order] CMD", L"[Trans Position Send new order] CMD"}};
}
Outcome SentAsFailed() { return {L"host.SendFailOrder(CMD)", 50, {L"[Trans Position Send fail order] CMD"}}; }

// The transfer ended at the last event: its delay timer killed, the Remove line logged, and
// the text sent by its queue's timer one period later, not by the event itself.
void ExpectEnded(BookWorld& w, unsigned id, const std::wstring& key, long execType, const Outcome& o) {
    EXPECT_EQ(w.book.DelayEntries(), 0u);
    EXPECT_FALSE(w.timers.Running(id));
    ASSERT_TRUE(w.Logged(RemoveLine(id, key, execType)));
    EXPECT_TRUE(w.Sent().empty());
    w.timers.Advance(o.periodMs - 1);
    EXPECT_TRUE(w.Sent().empty());
    w.timers.Advance(1);
    EXPECT_EQ(w.Sent(), Calls{o.send});
    EXPECT_EQ(w.LogsAfter(RemoveLine(id, key, execType)), o.logs);
    w.timers.Advance(1000);
    EXPECT_EQ(w.Sent().size(), 1u);
}

// Nothing was sent or ended by the events so far, and nothing goes out later either.
void ExpectWaiting(BookWorld& w) {
    EXPECT_EQ(w.book.DelayEntries(), 1u);
    w.timers.Advance(120);  // longer than both send periods
    EXPECT_TRUE(w.Sent().empty());
}

TEST(DelayBookEnd, FinalStateOfTheOnlyAwaitedOrderEndsTheDelay) {
    struct Case {
        long execType;
        const wchar_t* chasePrice;
        Outcome outcome;
    } cases[] = {
        {3, L"", SentAsNew()},
        {5, L"", SentAsFailed()},
        {10, L"", SentAsFailed()},
        {8, L"", SentAsFailed()},  // a fill without a chase price does not wait
    };
    for (const Case& k : cases) {
        // The state may also be final already when the entry is registered.
        for (bool finalBefore : {false, true}) {
            SCOPED_TRACE(testing::Message() << k.execType << (finalBefore ? " before" : " after"));
            BookWorld w;
            Data order = w.KeptOrder(L"L1");
            if (finalBefore) w.Event(order, k.execType, k.chasePrice);
            unsigned id = w.Delay(order, L"CMD");
            EXPECT_EQ(id, 6001u);
            EXPECT_TRUE(w.Logged(L"DelayTransPosition TimerID:6001"));
            if (!finalBefore) w.Event(order, k.execType, k.chasePrice);
            ExpectEnded(w, id, L"L1", k.execType, k.outcome);
            EXPECT_EQ(w.book.KeptCount(), 0u);
            EXPECT_EQ(w.book.RetiredCount(), 1u);
        }
    }
}

TEST(DelayBookEnd, ChasePriceOfAFilledOrderDecidesWhetherTheDelayGoesOn) {
    struct Case {
        const wchar_t* chasePrice;
        bool keep;
    } cases[] = {
        {L"B|1|0", true},  {L"B|1", true},    {L"a|1|0", true},  // compared exactly, missing fields empty
        {L"A|1|0", false}, {L"B|0|0", false}, {L"B|1|-11", false}, {L"B|1|-12", false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(ToUtf8(k.chasePrice));
        BookWorld w;
        Data order = w.KeptOrder(L"L1");
        unsigned id = w.Delay(order, L"CMD");
        w.Event(order, 8, k.chasePrice);
        if (!k.keep) {
            EXPECT_FALSE(w.Logged(KeepLine(id, L"L1", 8)));
            ExpectEnded(w, id, L"L1", 8, SentAsFailed());
            EXPECT_EQ(w.book.KeptCount(), 0u);
            continue;
        }
        EXPECT_TRUE(w.Logged(KeepLine(id, L"L1", 8)));
        EXPECT_FALSE(w.Logged(RemoveLine(id, L"L1", 8)));
        EXPECT_TRUE(w.timers.Running(id));
        ExpectWaiting(w);
        EXPECT_EQ(w.book.KeptCount(), 1u);
        EXPECT_EQ(w.book.RetiredCount(), 0u);
        // A later final state still ends it.
        w.Event(order, 3);
        ExpectEnded(w, id, L"L1", 3, SentAsNew());
        EXPECT_EQ(w.book.KeptCount(), 0u);
    }
}

TEST(DelayBookEnd, StatesThatAreNotFinalChangeNothing) {
    BookWorld w;
    Data order = w.KeptOrder(L"L1", L"D1");
    w.Delay(order, L"CMD", kLongDelay, L"D1");
    Data child = w.KeptOrder(L"L9", L"D1");
    size_t logs = w.host.logs.size();
    for (long execType : {2L, 0L, 1L, 4L, 9L, -1L}) {
        SCOPED_TRACE(execType);
        w.Event(order, execType, L"A|0|-11");
        w.Event(child, execType);
    }
    // A record without "ExecType" reads the missing value and is no final state either.
    w.book.OnKeptRecordUpdate(*w.store.Open(w.Order(L"L1", L"D1")));
    ExpectWaiting(w);
    EXPECT_EQ(w.book.PendingKeys(L"L1"), (Calls{L"D1", L"L1"}));
    EXPECT_EQ(w.book.DelayTransKeyTarget(L"D1"), L"L1");
    EXPECT_EQ(w.book.KeptCount(), 2u);
    EXPECT_EQ(w.book.RetiredCount(), 0u);
    EXPECT_EQ(w.host.logs.size(), logs);
}

TEST(DelayBookEnd, OrderKnownOnlyByItsDelayTransKeyFindsTheEntryAndUsesTheMappingUp) {
    struct Case {
        long execType;
        const wchar_t* chasePrice;
        bool ends;
        Outcome outcome;
    } cases[] = {
        {3, L"", true, SentAsNew()},
        {5, L"", true, SentAsFailed()},
        {8, L"B|1|0", false, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.execType);
        BookWorld w;
        Data order = w.KeptOrder(L"L1");
        unsigned id = w.Delay(order, L"CMD", kLongDelay, L"D1");
        Data child = w.KeptOrder(L"L9", L"D1");
        w.Event(child, k.execType, k.chasePrice);
        EXPECT_EQ(w.book.DelayTransKeyTarget(L"D1"), L"");
        if (k.ends) {
            // Both keys were taken off at once; the kept records of the order's own key stay.
            ExpectEnded(w, id, L"L1", k.execType, k.outcome);
            EXPECT_EQ(w.book.KeptCount(), 1u);
        } else {
            EXPECT_TRUE(w.Logged(KeepLine(id, L"L1", 8)));
            EXPECT_TRUE(w.book.PendingKeys(L"L1").empty());
            ExpectWaiting(w);
            // Without the mapping the child no longer reaches the entry.
            w.Event(child, 3);
            ExpectWaiting(w);
            EXPECT_FALSE(w.Logged(RemoveLine(id, L"L1", 3)));
        }
    }
}

TEST(DelayBookEnd, TwoAwaitedOrdersTheOwnOrderAloneDoesNotEndIt) {
    // The order first: only its key goes, and the entry waits for the child.
    {
        BookWorld w;
        Data order = w.KeptOrder(L"L1");
        unsigned id = w.Delay(order, L"CMD", kLongDelay, L"D1");
        Data child = w.KeptOrder(L"L9", L"D1");
        w.Event(order, 3);
        EXPECT_EQ(w.book.PendingKeys(L"L1"), Calls{L"D1"});
        EXPECT_FALSE(w.Logged(RemoveLine(id, L"L1", 3)));
        ExpectWaiting(w);
        EXPECT_EQ(w.book.KeptCount(), 1u);  // the order's own kept record is retired all the same
        EXPECT_EQ(w.book.DelayTransKeyTarget(L"D1"), L"L1");
        w.Event(child, 5);
        ExpectEnded(w, id, L"L1", 5, SentAsFailed());
        EXPECT_EQ(w.book.KeptCount(), 0u);
        EXPECT_EQ(w.book.RetiredCount(), 2u);
    }
    // The child first: its DelayTransKey leads to the order's key, so both go and it ends.
    {
        BookWorld w;
        Data order = w.KeptOrder(L"L1");
        unsigned id = w.Delay(order, L"CMD", kLongDelay, L"D1");
        Data child = w.KeptOrder(L"L9", L"D1");
        w.Event(child, 3);
        ExpectEnded(w, id, L"L1", 3, SentAsNew());
        // The order's record stays kept until its own final state.
        EXPECT_EQ(w.book.KeptCount(), 1u);
        w.Event(order, 5);
        EXPECT_EQ(w.book.KeptCount(), 0u);
        w.timers.Advance(120);
        EXPECT_EQ(w.Sent(), Calls{L"host.SendNewOrder(CMD)"});
    }
}

// An order that waits for itself and names another order by its DelayTransKey: its final
// state takes its own key off, the mapping goes, and the records retired are those of the
// order the mapping named.
TEST(DelayBookEnd, AnOrderThatWaitsForItselfRetiresTheRecordsItsMappingNames) {
    BookWorld w;
    Data order = w.KeptOrder(L"L1", L"D2");
    Data other = w.KeptOrder(L"L2");
    w.Delay(order, L"CMD", kLongDelay, L"D1");
    {
        std::unique_ptr<fake::FakeRecord> client = w.store.Open(other);
        std::lock_guard<std::recursive_mutex> lock(w.rollOver);
        w.book.HoldOpenChild(*client, {L"L2", L"CMD2", L"D2", kLongDelay});
    }
    w.Event(order, 3);
    EXPECT_EQ(w.book.PendingKeys(L"L1"), Calls{L"D1"});
    EXPECT_EQ(w.book.DelayTransKeyTarget(L"D2"), L"");
    EXPECT_EQ(w.book.PendingKeys(L"L2"), (Calls{L"D2", L"L2"}));
    EXPECT_EQ(w.book.KeptCount(), 1u);
    std::vector<RecordPtr> retired = w.book.TakeRetired();
    ASSERT_EQ(retired.size(), 1u);
    EXPECT_EQ(static_cast<fake::FakeRecord&>(*retired[0]).Data().name, L"L2");
}

TEST(DelayBookTimer, FiringSendsTheKeptTextOnceAndLeavesTheMappingAndTheRecords) {
    BookWorld w;
    Data order = w.KeptOrder(L"L1", L"D1");
    unsigned id = w.Delay(order, L"CMD", 30, L"G1");
    EXPECT_EQ(w.timers.Period(id), 30u);
    w.timers.Advance(29);
    EXPECT_FALSE(w.Logged(Format(L"OnTimer. ID=%d, strLevelKey=L1.", id)));
    w.timers.Advance(1);
    EXPECT_FALSE(w.timers.Running(id));
    EXPECT_TRUE(w.Sent().empty());  // the delay timer queues it; timer 888 sends it
    w.timers.Advance(10);
    EXPECT_EQ(w.Of({L"timer.Fire", L"host.Send"}), (Calls{L"timer.Fire(" + std::to_wstring(id) + L")",
                                                          L"timer.Fire(888)", L"host.SendNewOrder(CMD)"}));
    EXPECT_EQ(w.LogsAfter(L"DelayTransPosition TimerID:6001"),
              (Calls{Format(L"OnTimer. ID=%d, strLevelKey=L1.", id),
                     L"[Delay Trans Position Send new order] CMD", L"[Trans Position Send new order] CMD"}));
    EXPECT_EQ(w.book.DelayEntries(), 0u);
    EXPECT_TRUE(w.book.PendingKeys(L"L1").empty());
    // The firing leaves the DelayTransKey mapping and the kept records alone ...
    EXPECT_EQ(w.book.DelayTransKeyTarget(L"G1"), L"L1");
    EXPECT_EQ(w.book.KeptCount(), 1u);
    // ... until the order's final state, which then finds no entry and sends nothing more.
    w.Event(order, 3);
    EXPECT_EQ(w.book.KeptCount(), 0u);
    w.timers.Advance(120);
    EXPECT_EQ(w.Sent().size(), 1u);
    EXPECT_FALSE(w.Logged(RemoveLine(id, L"L1", 3)));
}

// A firing that was already under way when its entry ended (its thread waited for the lock).
TEST(DelayBookTimer, AFiringAfterItsEntryEndedSendsNothing) {
    BookWorld w;
    Data order = w.KeptOrder(L"L1");
    unsigned id = w.Delay(order, L"CMD", 10);
    w.Event(order, 5);
    w.book.OnDelayTimer(id);
    w.timers.Advance(120);
    EXPECT_EQ(w.Sent(), Calls{L"host.SendFailOrder(CMD)"});
    for (const std::wstring& line : w.host.logs) EXPECT_EQ(line.find(L"OnTimer."), std::wstring::npos);
    EXPECT_EQ(w.host.holds, 0);  // the firing held the owner and let it go
}

// A second child held for the same order takes over its LevelKey; the first stays under its
// timer ID and is still sent when that fires.
TEST(DelayBookTimer, AnEarlierEntryOfTheOrderKeepsItsTimer) {
    BookWorld w;
    Data order = w.KeptOrder(L"L1");
    unsigned first = w.Delay(order, L"FIRST", 30);
    unsigned second = w.Delay(order, L"SECOND", kLongDelay);
    EXPECT_EQ(w.book.DelayEntries(), 2u);
    w.timers.Advance(40);
    EXPECT_EQ(w.Sent(), Calls{L"host.SendNewOrder(FIRST)"});
    EXPECT_TRUE(w.Logged(Format(L"OnTimer. ID=%d, strLevelKey=L1.", first)));
    // The firing of the older entry leaves the newer one's registration alone.
    EXPECT_EQ(w.book.PendingKeys(L"L1"), Calls{L"L1"});
    w.Event(order, 3);
    EXPECT_TRUE(w.Logged(RemoveLine(second, L"L1", 3)));
    w.timers.Advance(10);
    EXPECT_EQ(w.Sent(), (Calls{L"host.SendNewOrder(FIRST)", L"host.SendNewOrder(SECOND)"}));
    EXPECT_EQ(w.book.DelayEntries(), 0u);
}

TEST(DelayBookSendQueues, TextsQueuedWhileTheSendTimerRunsGoOutInQueueOrderInOneFiring) {
    BookWorld w;
    Calls texts, sends;
    for (int i = 0; i < 10; ++i) {
        texts.push_back(Format(L"T%d", i));
        sends.push_back(L"host.SendNewOrder(" + texts.back() + L")");
        w.book.QueueNewOrders({texts.back()});
    }
    EXPECT_EQ(w.book.QueuedNewOrders(), 10u);
    w.timers.Advance(10);
    Calls fired = {L"timer.Fire(888)"};
    fired.insert(fired.end(), sends.begin(), sends.end());
    EXPECT_EQ(w.Of({L"timer.Fire", L"host.Send"}), fired);
    for (int i = 1; i <= 10; ++i) EXPECT_TRUE(w.Logged(Format(L"SetTimer Send = %d", i))) << i;
    for (const std::wstring& text : texts) EXPECT_TRUE(w.Logged(L"[Trans Position Send new order] " + text));
    EXPECT_EQ(w.book.QueuedNewOrders(), 0u);
    EXPECT_FALSE(w.timers.Running(888));
}

// Each queue has its own timer and text: new orders every 10 ms as "new", failed ones
// every 50 ms as "fail"; a text queued after a firing waits for the next timer.
TEST(DelayBookSendQueues, EachQueueGoesOutThroughItsOwnTimer) {
    BookWorld w;
    Data failed = w.KeptOrder(L"L1");
    w.Delay(failed, L"FAIL");
    w.Event(failed, 10);
    w.book.QueueNewOrders({L"NEW"});
    EXPECT_EQ(w.timers.Period(888), 10u);
    EXPECT_EQ(w.timers.Period(889), 50u);
    w.timers.Advance(10);
    EXPECT_EQ(w.Sent(), Calls{L"host.SendNewOrder(NEW)"});
    w.book.QueueNewOrders({L"NEXT"});
    w.timers.Advance(40);
    EXPECT_EQ(w.Sent(),
              (Calls{L"host.SendNewOrder(NEW)", L"host.SendNewOrder(NEXT)", L"host.SendFailOrder(FAIL)"}));
    EXPECT_TRUE(w.Logged(L"[Trans Position Send fail order] FAIL"));
    EXPECT_FALSE(w.timers.Running(888));
    EXPECT_FALSE(w.timers.Running(889));
}

TEST(DelayBookTimerIDs, WrapFrom8000To6001AndPassOverIdsThatStillWait) {
    BookWorld w;
    w.book.DelayTimerID() = 7999;
    Data first = w.KeptOrder(L"L1");
    Data second = w.KeptOrder(L"L2");
    Data third = w.KeptOrder(L"L3");
    EXPECT_EQ(w.Delay(first, L"CMD1"), 8000u);
    EXPECT_EQ(w.Delay(second, L"CMD"), 6001u);
    EXPECT_TRUE(w.Logged(L"DelayTransPosition TimerID:8000"));
    EXPECT_TRUE(w.Logged(L"DelayTransPosition TimerID:6001"));
    EXPECT_EQ(w.book.DelayEntries(), 2u);
    w.Event(second, 5);
    EXPECT_TRUE(w.Logged(RemoveLine(6001, L"L2", 5)));
    EXPECT_EQ(w.book.PendingKeys(L"L1"), Calls{L"L1"});
    w.timers.Advance(50);
    EXPECT_EQ(w.Sent(), Calls{L"host.SendFailOrder(CMD)"});
    // Round again: 8000 still waits, 6001 is free again.
    w.book.DelayTimerID() = 7999;
    EXPECT_EQ(w.Delay(third, L"CMD3"), 6001u);
}

// Every ID held by a waiting child: a full round brings the counter back to the ID it stood
// at; the child waiting under it is sent now, as its timer would have sent it, and the new
// child waits under that ID.
TEST(DelayBookTimerIDs, AnIdThatComesRoundWithEveryIdTakenSendsTheChildWaitingUnderIt) {
    BookWorld w;
    std::vector<Data> orders;
    for (int i = 0; i < 2000; ++i) {
        orders.push_back(w.Order(Format(L"L%d", i)));
        w.Delay(orders.back(), Format(L"CMD%d", i));
    }
    EXPECT_EQ(w.book.DelayTimerID(), 8000);
    Data late = w.Order(L"LATE");
    EXPECT_EQ(w.Delay(late, L"LATE"), 8000u);
    EXPECT_EQ(w.book.DelayEntries(), 2000u);
    EXPECT_TRUE(w.book.PendingKeys(L"L1999").empty());
    EXPECT_EQ(w.book.PendingKeys(L"L0"), Calls{L"L0"});
    EXPECT_EQ(w.LogsAfter(L"DelayTransPosition TimerID:8000"),
              (Calls{L"[Delay Trans Position Send new order] CMD1999", L"DelayTransPosition TimerID:8000"}));
    w.timers.Advance(10);
    EXPECT_EQ(w.Sent(), Calls{L"host.SendNewOrder(CMD1999)"});
    w.Event(late, 3);
    EXPECT_TRUE(w.Logged(RemoveLine(8000, L"LATE", 3)));
    w.timers.Advance(10);
    EXPECT_EQ(w.Sent(), (Calls{L"host.SendNewOrder(CMD1999)", L"host.SendNewOrder(LATE)"}));
}

TEST(DelayBookHold, TheChildWaitsForItsOrderAndTheGeneratedKeyWhenThereIsOne) {
    struct Case {
        const char* what;
        const wchar_t* transKey;
        Calls pending;
        const wchar_t* mapped;  // where the generated key leads
    } cases[] = {
        {"after a child with a generated key", L"K1", {L"K1", L"L1"}, L"L1"},
        {"alone", L"", {L"L1"}, L""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        BookWorld w;
        Data order = w.Order(L"L1");
        unsigned id = w.Delay(order, L"CMD", 250, k.transKey);
        EXPECT_EQ(w.book.PendingKeys(L"L1"), k.pending);
        EXPECT_EQ(w.book.DelayTransKeyTarget(L"K1"), k.mapped);
        EXPECT_EQ(w.Of({L"timer."}), Calls{L"timer.Set(6001, 250)"});
        // The line comes before the order's immediate check.
        EXPECT_EQ(
            w.Of({L"host.WriteLog", L"L1.GetLong(ExecType"}),
            (Calls{L"host.WriteLog(DelayTransPosition TimerID:6001)", L"L1.GetLong(ExecType, -2147483648)"}));
        EXPECT_EQ(id, 6001u);
    }
}

}  // namespace
