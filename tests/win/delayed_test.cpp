// The delayed transfer on the component's threads: ended transfers and firings reaching the
// host from the timer threads, the retire thread, the stop steps, the release with timers
// pending and kept records' events from several threads. Its rules are the native delay
// book's tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ComponentProbe.h"
#include "TradingWorld.h"
#include "base/Format.h"
#include "protocol/HostTopics.h"
#include "com/Handle.h"
#include "timers/Timer.h"

using namespace transpos;
using namespace transpos::test;
using std::chrono::milliseconds;

namespace {

const long kLongDelay = 60000;  // a delay timer that never fires within a test

// A started component in a trading world, with helpers for order records and their events.
class DelayWorld {
public:
    DelayWorld() : c(w.Object()) { w.Start(); }

    // An order record; kept, like a routed order, with the component as its event receiver.
    IMVDataRecord* KeptOrder(const std::wstring& levelKey, const std::wstring& delayTransKey = L"") {
        IMVDataRecord* order = Order(levelKey, delayTransKey);
        c.Delayed().KeepOrderRecord(w.CookieOf(order), levelKey);
        return order;
    }
    IMVDataRecord* Order(const std::wstring& levelKey, const std::wstring& delayTransKey = L"") {
        RecordFields fields;
        fields.Text(L"LevelKey", levelKey);
        if (!delayTransKey.empty()) fields.Text(L"DelayTransKey", delayTransKey);
        IMVDataRecord* order = w.NewRecord(fields);
        w.Store()->Flush();  // its creation is no state change of interest
        return order;
    }
    // Holds an open child for the order, as the decision does: it waits for the order and,
    // when one is given, for the order of that DelayTransKey. The order's state is checked
    // at once, like the decision's own check.
    UINT Delay(IMVDataRecord* order, const std::wstring& command, long delayMs = kLongDelay,
               const std::wstring& delayTransKey = L"") {
        std::unique_ptr<CBaseData> record = CBaseData::FromGitCookie(w.CookieOf(order), nullptr);
        EXPECT_TRUE(record);
        if (!record) return 0;
        return c.StartDelay(*record, w.Text(order, L"LevelKey"), command, delayMs, delayTransKey);
    }
    // A state change of the order, handled before this returns.
    void Event(IMVDataRecord* order, long execType, const std::wstring& chasePrice = L"") {
        RecordFields fields;
        fields.I4(L"ExecType", execType);
        if (!chasePrice.empty()) fields.Text(L"ChasePrice", chasePrice);
        w.Set(order, fields);
        w.Store()->Flush();
    }

    std::vector<std::wstring> Logs() { return StripPrefix(w.Host()->Logs()); }
    bool Logged(const std::wstring& line) {
        std::vector<std::wstring> logs = Logs();
        return std::find(logs.begin(), logs.end(), line) != logs.end();
    }
    // The host's call that logged this line (with the component's prefix); false if none.
    bool LogCall(const std::wstring& line, HostCall* out) {
        for (const HostCall& call : w.Host()->Calls())
            if (call.id == hostsink::kWriteLog && call.topic == L"<CTransPositionManager>" + line) {
                *out = call;
                return true;
            }
        return false;
    }
    bool WaitCommands(const std::wstring& topic, size_t n, DWORD timeoutMs = 5000) {
        return w.Host()->WaitFor(
            [&](const std::vector<HostCall>& calls) {
                return std::count_if(calls.begin(), calls.end(), [&](const HostCall& call) {
                           return call.id == hostsink::kSendCommand && call.topic == topic;
                       }) >= static_cast<long>(n);
            },
            timeoutMs);
    }
    std::vector<std::wstring> Texts(const std::wstring& topic) {
        std::vector<std::wstring> texts;
        for (const HostCall& call : w.Host()->Commands(topic)) texts.push_back(call.text);
        return texts;
    }
    // Every timer thread of the process has ended.
    static bool TimersGone(DWORD timeoutMs = 5000) {
        return WaitUntil([] { return CTimer::LiveRecords() == 0; }, timeoutMs);
    }

    TradingWorld w;
    ComponentProbe c;
};

std::wstring RemoveLine(UINT id, const std::wstring& key, long execType) {
    return Format(L"Remove DelayTransPosition TimerID(1):%ld, key:%s, ExecType:%ld", id, key, execType);
}

// How an ended transfer reaches the host.
struct Outcome {
    const wchar_t* topic;
    long b;
    long periodMs;
    std::vector<std::wstring> logs;  // after the Remove line, for the text "CMD"
};

Outcome SentAsNew() {
    return {hosttopic::kNewOrder,
            2,
            10,
            {L"[Delay Trans Position Send new order] CMD", L"[Trans Position Send new order] CMD"}};
}
Outcome SentAsFailed() { return {hosttopic::kFailOrder, 1, 50, {L"[Trans Position Send fail order] CMD"}}; }

// The transfer ended at this event: Remove line, then the text sent from a timer thread one
// period after it at the earliest; the delay timer's thread is gone.
void ExpectEnded(DelayWorld& d, UINT id, const std::wstring& key, long execType, const Outcome& o) {
    EXPECT_EQ(d.c.Delayed().DelayEntries(), 0u);
    ASSERT_TRUE(d.WaitCommands(o.topic, 1));
    HostCall removed;
    ASSERT_TRUE(d.LogCall(RemoveLine(id, key, execType), &removed));
    std::vector<HostCall> sent = d.w.Host()->Commands(o.topic);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].text, L"CMD");
    EXPECT_EQ(sent[0].a, 1);
    EXPECT_EQ(sent[0].b, o.b);
    EXPECT_EQ(sent[0].valueType, VT_EMPTY);
    EXPECT_GE(sent[0].when - removed.when, milliseconds(o.periodMs - 1));
    EXPECT_NE(sent[0].threadId, removed.threadId);  // not the store's event thread
    EXPECT_NE(sent[0].threadId, GetCurrentThreadId());
    std::vector<std::wstring> logs = d.Logs();
    auto at = std::find(logs.begin(), logs.end(), RemoveLine(id, key, execType));
    ASSERT_NE(at, logs.end());
    std::vector<std::wstring> after(at + 1, logs.end());
    EXPECT_EQ(after, o.logs);
    EXPECT_TRUE(DelayWorld::TimersGone());  // the delay timer was killed, not left to run
    const bool asNew = std::wstring(o.topic) == hosttopic::kNewOrder;
    EXPECT_TRUE(d.w.Host()->Commands(asNew ? hosttopic::kFailOrder : hosttopic::kNewOrder).empty());
}

}  // namespace

// An ended transfer reaches the host from the timer threads, through each of the two send
// queues. Which states end it, and how, is the native delay book's table.
TEST(DelayedTransfer, FinalStateOfTheOnlyAwaitedOrderEndsTheDelay) {
    struct Case {
        long execType;
        Outcome outcome;
    } cases[] = {
        {3, SentAsNew()},
        {5, SentAsFailed()},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.execType);
        DelayWorld d;
        IMVDataRecord* order = d.KeptOrder(L"L1");
        UINT id = d.Delay(order, L"CMD");
        EXPECT_EQ(id, 6001u);
        EXPECT_TRUE(d.Logged(L"DelayTransPosition TimerID:6001"));
        d.Event(order, k.execType);
        ExpectEnded(d, id, L"L1", k.execType, k.outcome);
        EXPECT_EQ(d.c.Delayed().KeptCount(), 0u);
        EXPECT_EQ(d.c.Delayed().RetiredCount(), 1u);
    }
}

TEST(DelayedTransfer, TimerFiringSendsTheKeptTextOnce) {
    DelayWorld d;
    IMVDataRecord* order = d.KeptOrder(L"L1", L"D1");
    auto registered = std::chrono::steady_clock::now();
    UINT id = d.Delay(order, L"CMD", 30, L"G1");
    ASSERT_TRUE(d.WaitCommands(hosttopic::kNewOrder, 1));
    HostCall fired;
    ASSERT_TRUE(d.LogCall(Format(L"OnTimer. ID=%d, strLevelKey=L1.", id), &fired));
    std::vector<HostCall> sent = d.w.Host()->Commands(hosttopic::kNewOrder);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].text, L"CMD");
    EXPECT_GE(fired.when - registered, milliseconds(29));
    EXPECT_GE(sent[0].when - fired.when, milliseconds(9));
    EXPECT_NE(fired.threadId, GetCurrentThreadId());
    EXPECT_NE(sent[0].threadId, fired.threadId);  // the delay timer, then timer 888
    std::vector<std::wstring> logs = d.Logs();
    auto at = std::find(logs.begin(), logs.end(), Format(L"OnTimer. ID=%d, strLevelKey=L1.", id));
    EXPECT_EQ(std::vector<std::wstring>(at, logs.end()),
              (std::vector<std::wstring>{Format(L"OnTimer. ID=%d, strLevelKey=L1.", id),
                                         L"[Delay Trans Position Send new order] CMD",
                                         L"[Trans Position Send new order] CMD"}));
    EXPECT_TRUE(DelayWorld::TimersGone());
    EXPECT_EQ(d.c.Delayed().DelayEntries(), 0u);
    EXPECT_TRUE(d.c.Delayed().PendingKeys(L"L1").empty());
    // The firing leaves the DelayTransKey mapping and the kept records alone ...
    EXPECT_EQ(d.c.Delayed().DelayTransKeyTarget(L"G1"), L"L1");
    EXPECT_EQ(d.c.Delayed().KeptCount(), 1u);
    // ... until the order's final state, which then finds no entry and sends nothing more.
    d.Event(order, 3);
    EXPECT_EQ(d.c.Delayed().KeptCount(), 0u);
    Sleep(120);
    EXPECT_EQ(d.w.Host()->Commands(hosttopic::kNewOrder).size(), 1u);
    EXPECT_FALSE(d.Logged(RemoveLine(id, L"L1", 3)));
}

TEST(DelayedTransfer, TimerThatFiresAfterItsEntryEndedSendsNothing) {
    DelayWorld d;
    IMVDataRecord* order = d.KeptOrder(L"L1");
    {
        // The timer fires while the entry is being ended, and waits for the lock.
        std::lock_guard<std::recursive_mutex> lock(d.c.RollOverLock());
        d.Delay(order, L"CMD", 10);
        Sleep(150);
        d.w.Set(order, RecordFields().I4(L"ExecType", 5));
        std::unique_ptr<CBaseData> record = CBaseData::FromGitCookie(d.w.CookieOf(order), nullptr);
        ASSERT_TRUE(record);
        d.c.Delayed().CheckDelayTransfer(*record);
    }
    d.w.Store()->Flush();  // the record's own event: no entry any more
    ASSERT_TRUE(d.WaitCommands(hosttopic::kFailOrder, 1));
    EXPECT_TRUE(DelayWorld::TimersGone());
    Sleep(120);
    EXPECT_EQ(d.Texts(hosttopic::kFailOrder), (std::vector<std::wstring>{L"CMD"}));
    EXPECT_TRUE(d.w.Host()->Commands(hosttopic::kNewOrder).empty());
    for (const std::wstring& line : d.Logs()) EXPECT_EQ(line.find(L"OnTimer."), std::wstring::npos) << line;
}

TEST(KeptRecords, RetiredOnTheOrdersFinalStateAndDeletedByTheRetireThread) {
    DelayWorld d;
    d.c.SetRetirePeriod(100);
    LONG connections = d.w.Store()->Connections();
    IMVDataRecord* order = d.KeptOrder(L"L1");
    d.c.Delayed().KeepOrderRecord(d.w.CookieOf(order), L"L1");  // an order can be kept twice
    IMVDataRecord* other = d.KeptOrder(L"L2");
    EXPECT_EQ(d.w.Store()->Connections(), connections + 3);
    d.Event(order, 10);  // no delay entry: the records are retired all the same
    EXPECT_EQ(d.c.Delayed().KeptCount(), 1u);
    EXPECT_EQ(d.c.Delayed().RetiredCount(), 2u);
    // The retire thread's pass comes within its round (plus its pause).
    ASSERT_TRUE(WaitUntil([&] { return d.w.Store()->Connections() == connections + 1; }, 15000));
    EXPECT_EQ(d.c.Delayed().RetiredCount(), 0u);
    // The record still kept is the other order's and still reports its states.
    d.Event(other, 5);
    EXPECT_EQ(d.c.Delayed().KeptCount(), 0u);
    EXPECT_EQ(d.c.Delayed().RetiredCount(), 1u);
}

TEST(KeptRecords, StopStepsDeleteKeptAndRetiredRecords) {
    DelayWorld d;
    LONG connections = d.w.Store()->Connections();
    IMVDataRecord* order = d.KeptOrder(L"L1");
    IMVDataRecord* other = d.KeptOrder(L"L2");
    d.Event(order, 3);
    EXPECT_EQ(d.c.Delayed().RetiredCount(), 1u);
    EXPECT_EQ(d.c.Delayed().KeptCount(), 1u);
    d.w.Stop();
    EXPECT_EQ(d.c.Delayed().RetiredCount(), 0u);
    EXPECT_EQ(d.c.Delayed().KeptCount(), 0u);
    EXPECT_EQ(d.w.Store()->Connections(), connections - 1);  // the accounts object went too
    // A later change of a formerly kept order reaches nobody.
    size_t calls = d.w.Host()->Calls().size();
    d.Event(other, 3);
    EXPECT_EQ(d.w.Host()->Calls().size(), calls);
}

namespace {

// A delayed transfer of its own beside the component's: no retire thread takes its retired
// records away, so what the events retired stays to be looked at.
class KeptWorld {
public:
    KeptWorld() : own(*d.c.operator->(), rollOver) {}
    ~KeptWorld() {
        own.DisconnectAll();
        own.ReleaseAll();
    }
    // An order of the key in the state, not kept.
    IMVDataRecord* OrderIn(const std::wstring& key, long execType) {
        IMVDataRecord* order = d.w.NewRecord(RecordFields().Text(L"LevelKey", key).I4(L"ExecType", execType));
        d.w.Store()->Flush();
        return order;
    }

    DelayWorld d;
    std::recursive_mutex rollOver;
    CDelayedTransfer own;
};

}  // namespace

// Keeps and events of several keys at once from several threads: every kept record is
// retired once, by its own key's event, and the index ends empty with the list.
TEST(KeptRecords, ConcurrentKeepsAndEventsRetireEveryRecordOnce) {
    KeptWorld w;
    const int kThreads = 4, kRounds = 40;
    std::vector<DWORD> cookies[kThreads];
    for (int t = 0; t < kThreads; ++t)
        for (int r = 0; r < kRounds; ++r)
            cookies[t].push_back(w.d.w.CookieOf(w.OrderIn(Format(L"T%d", t), 5)));
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            MtaScope mta;
            const std::wstring key = Format(L"T%d", t);
            for (DWORD cookie : cookies[t]) {
                // Two records of the thread's key, then its event retires both.
                if (!w.own.KeepOrderRecord(cookie, key) || !w.own.KeepOrderRecord(cookie, key)) ++failed;
                std::unique_ptr<CBaseData> record = CBaseData::FromGitCookie(cookie, nullptr);
                if (!record) {
                    ++failed;
                    continue;
                }
                w.own.OnBaseDataUpdate(record.get(), 0, L"ExecType");
            }
        });
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(w.own.KeptCount(), 0u);
    std::vector<RecordPtr> retired = w.own.TakeRetired();
    EXPECT_EQ(retired.size(), static_cast<size_t>(2 * kThreads * kRounds));
    std::sort(retired.begin(), retired.end());
    EXPECT_EQ(std::adjacent_find(retired.begin(), retired.end()), retired.end());
}

TEST(Teardown, DestroyingWithTimersPendingLeavesNoTimerThreadAndNoLateCallback) {
    for (bool stopFirst : {true, false}) {
        SCOPED_TRACE(stopFirst ? "after the stop calls" : "without the stop calls");
        DelayWorld d;
        IMVDataRecord* slow = d.KeptOrder(L"L1");
        IMVDataRecord* soon = d.KeptOrder(L"L2");
        IMVDataRecord* failed = d.KeptOrder(L"L3");
        d.Delay(slow, L"SLOW");
        d.Delay(soon, L"SOON", 5);
        d.Delay(failed, L"FAIL");
        d.Event(failed, 5);                      // timer 889 pending
        d.c.Delayed().QueueNewOrders({L"NEW"});  // timer 888 pending
        EXPECT_GT(CTimer::LiveRecords(), 0);
        if (stopFirst) d.w.Stop();
        d.w.Session().Release();
        EXPECT_EQ(CTimer::LiveRecords(), 0);
        size_t calls = d.w.Host()->Calls().size();
        Sleep(200);
        EXPECT_EQ(d.w.Host()->Calls().size(), calls);
        EXPECT_EQ(CTimer::LiveRecords(), 0);
        d.w.Finish();
    }
}

TEST(Teardown, ReleaseLetsARunningCallbackFinishBeforeAnythingIsTornDown) {
    DelayWorld d;
    IMVDataRecord* order = d.KeptOrder(L"L1");
    LONG connections = d.w.Store()->Connections();
    LONG atUnlock = -1;
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Another thread holds the roll-over lock, so the delay timer's callback, once fired,
    // is inside OnTimer waiting for it when the release begins. Until the callback is
    // done, the release must not get as far as letting go of the kept records.
    std::thread holder([&] {
        MtaScope mta;
        std::lock_guard<std::recursive_mutex> lock(d.c.RollOverLock());
        d.Delay(order, L"CMD", 10);
        SetEvent(ready);
        Sleep(300);
        atUnlock = d.w.Store()->Connections();
    });
    WaitForSingleObject(ready, INFINITE);
    Sleep(100);
    d.w.Session().Release();
    holder.join();
    CloseHandle(ready);
    EXPECT_EQ(atUnlock, connections);
    EXPECT_EQ(CTimer::LiveRecords(), 0);
}

TEST(KeptRecords, EventWaitsWhileAnOrderPassesThroughTheDecision) {
    DelayWorld d;
    IMVDataRecord* order = d.KeptOrder(L"L1");
    UINT id = d.Delay(order, L"CMD");
    {
        std::lock_guard<std::recursive_mutex> lock(d.c.RollOverLock());
        d.w.Set(order, RecordFields().I4(L"ExecType", 3));
        Sleep(100);
        EXPECT_FALSE(d.Logged(RemoveLine(id, L"L1", 3)));
        EXPECT_EQ(d.c.Delayed().KeptCount(), 1u);
    }
    d.w.Store()->Flush();
    ExpectEnded(d, id, L"L1", 3, SentAsNew());
}

namespace {

struct CreationFailure {
    CreationFailure() {
        s_tries = 0;
        s_boxes.clear();
        s_boxTypes.clear();
        CTimer::s_sys.pfnCreateThread = &Fail;
        CTimer::s_sys.pfnMessageBox = &Box;
    }
    ~CreationFailure() { Restore(); }
    static void Restore() {
        CTimer::s_sys.pfnCreateThread = CTimer::kWindowsCalls.pfnCreateThread;
        CTimer::s_sys.pfnMessageBox = CTimer::kWindowsCalls.pfnMessageBox;
    }
    static CTimer::SystemHandle Fail(CTimer::ThreadProc, void*, uint32_t*, uint32_t* error) {
        ++s_tries;
        *error = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    static int Box(const wchar_t* text, const wchar_t*, uint32_t type) {
        s_boxes.push_back(text);
        s_boxTypes.push_back(type);
        return IDOK;
    }
    static int s_tries;
    static std::vector<std::wstring> s_boxes;
    static std::vector<UINT> s_boxTypes;
};
int CreationFailure::s_tries = 0;
std::vector<std::wstring> CreationFailure::s_boxes;
std::vector<UINT> CreationFailure::s_boxTypes;

}  // namespace

TEST(Timers, ThreadCreationFailureIsShownAndTheWorkWaitsForTheNextTimer) {
    DelayWorld d;
    IMVDataRecord* order = d.KeptOrder(L"L1");
    {
        CreationFailure failing;
        d.c.Delayed().QueueNewOrders({L"FIRST"});
        EXPECT_EQ(CreationFailure::s_tries, 6);  // one try and five more
        d.Delay(order, L"CMD");
        EXPECT_EQ(CreationFailure::s_tries, 12);
        ASSERT_EQ(CreationFailure::s_boxes.size(), 2u);
        const std::wstring head = L"Win32 API function 'CreateThread' fails!\r\n\r\nErrorCode : 8";
        for (const std::wstring& box : CreationFailure::s_boxes)
            EXPECT_EQ(box.compare(0, head.size(), head), 0);
        EXPECT_EQ(CreationFailure::s_boxTypes[0], static_cast<UINT>(MB_OK));
        EXPECT_EQ(CTimer::LiveRecords(), 0);
    }
    // The text stays queued and the entry registered; the next timer started takes both.
    EXPECT_EQ(d.c.Delayed().QueuedNewOrders(), 1u);
    EXPECT_EQ(d.c.Delayed().DelayEntries(), 1u);
    d.Event(order, 3);
    ASSERT_TRUE(d.WaitCommands(hosttopic::kNewOrder, 2));
    EXPECT_EQ(d.Texts(hosttopic::kNewOrder), (std::vector<std::wstring>{L"FIRST", L"CMD"}));
    EXPECT_TRUE(DelayWorld::TimersGone());
}

// A routed order through the host's notification: SHFE, AutoOpenClose, a close-today part,
// a previous-day child and a delayed open child that waits for the order and that child.
TEST(DelayedTransfer, RoutedSplitOrderHoldsItsOpenChildUntilBothAwaitedOrdersEnd) {
    DelayWorld d;
    d.w.SimpleAccount(L"9999", L"1001", L"", L"CTP");
    d.w.AddPosition(
        L"1001", RecordFields().Text(L"Symbol", L"rb2505.F.SHFE").I4(L"SumLongQty", 3).I4(L"YdLongQty", 1));
    RecordFields fields;
    OrderFields(fields, L"L1", L"9999", L"1001", L"rb2505.F.SHFE", L"S", 5, 4)
        .I4(L"Price", 3320)
        .I4(L"TimeInForce", 1)
        .I4(L"DelayTransPosition", kLongDelay)
        .Text(L"DelayTransKey", L"D1");
    IMVDataRecord* order = d.w.NewRecord(fields);
    d.w.Store()->Flush();
    d.w.Route(order);
    EXPECT_EQ(d.w.Long(order, L"PositionEffect"), 2);
    EXPECT_EQ(d.w.Long(order, L"OrderQty"), 2);
    EXPECT_TRUE(d.Logged(L"DelayTransPosition TimerID:6001"));
    std::vector<std::wstring> pending = d.c.Delayed().PendingKeys(L"L1");
    ASSERT_EQ(pending.size(), 2u);
    std::wstring generated = pending[0] == L"L1" ? pending[1] : pending[0];
    EXPECT_EQ(generated.compare(0, 1, L"K"), 0);
    EXPECT_EQ(d.c.Delayed().DelayTransKeyTarget(generated), L"L1");
    // The previous-day child goes out at once, carrying the generated key.
    ASSERT_TRUE(d.WaitCommands(hosttopic::kNewOrder, 1));
    std::vector<std::wstring> sent = d.Texts(hosttopic::kNewOrder);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find(L"DelayTransKey=" + generated), std::wstring::npos) << sent[0];

    // The order's own fill leaves the open child waiting for the previous-day child.
    d.Event(order, 3);
    EXPECT_EQ(d.c.Delayed().PendingKeys(L"L1"), (std::vector<std::wstring>{generated}));
    // The host places that child; it comes back routed with the generated key and is kept.
    IMVDataRecord* child = d.w.NewRecord(RecordFields()
                                             .Text(L"LevelKey", L"L2")
                                             .Text(L"SecurityType", L"F")
                                             .Text(L"BrokerID", L"9999")
                                             .Text(L"Account", L"1001")
                                             .Text(L"Symbol", L"rb2505.F.SHFE")
                                             .Text(L"Side", L"S")
                                             .I4(L"OrderQty", 1)
                                             .I4(L"PositionEffect", 3)
                                             .I4(L"DontTransPosition", 1)  // the decision leaves it alone
                                             .Text(L"DelayTransKey", generated));
    d.w.Store()->Flush();
    d.w.Route(child);
    EXPECT_EQ(d.c.Delayed().KeptCount(), 1u);
    d.Event(child, 3);
    EXPECT_TRUE(d.Logged(RemoveLine(6001, L"L1", 3)));
    ASSERT_TRUE(d.WaitCommands(hosttopic::kNewOrder, 2));
    sent = d.Texts(hosttopic::kNewOrder);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(d.Logged(L"[Delay Trans Position Send new order] " + sent[1]));
    EXPECT_EQ(d.c.Delayed().DelayEntries(), 0u);
    EXPECT_EQ(d.c.Delayed().DelayTransKeyTarget(generated), L"");
    EXPECT_EQ(d.c.Delayed().KeptCount(), 0u);
    EXPECT_TRUE(DelayWorld::TimersGone());
}
