// Faults of the record store and of the host, each on its own: the component goes on,
// answers what it can and loses nothing it had.
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ComponentProbe.h"
#include "TradingWorld.h"
#include "com/Bstr.h"
#include "base/Format.h"
#include "com/Handle.h"
#include "timers/Timer.h"
#include "protocol/HostTopics.h"
#include "protocol/ManagerCalls.h"

using namespace transpos;
using namespace transpos::test;

namespace {

// Drives a trading component through a simulated host and record store, breaks one thing per test,
// and checks what the component wrote to the records and sent to the host. A test builds a
// TradingWorld with accounts, positions and orders, sets the fault, starts the component and
// routes orders into it. Results are then read from three places: the order's own fields, the
// ledger text on the position, and the calls the host recorded. Children go out on a timer, so
// tests wait for them instead of reading at once. The order of steps matters: a fault set before
// Start hits the opening of the data objects, one set after it hits running orders.
const wchar_t kSymbol[] = L"m2505.F.DCE";
// Ledger field on a position: entries of the form key:quantity, joined by '|', as in K1:1|K2:1.
const wchar_t kSellW[] = L"LevelKeyCloseWorkingSellOrders";

// Narrows each wide character to one char, which keeps ASCII text only; good enough for the
// failure message it is used in.
std::string Utf8(const std::wstring& s) { return std::string(s.begin(), s.end()); }

// An account of its own with a long of 5 (2 of them from the previous day) in the symbol.
IMVDataRecord* Account(TradingWorld& w, const std::wstring& account) {
    w.SimpleAccount(L"9999", account);
    // The returned record is what tests later read the ledger text from.
    return w.AddPosition(account,
                         RecordFields().Text(L"Symbol", kSymbol).I4(L"SumLongQty", 5).I4(L"YdLongQty", 2));
}

// A sell of 8 with automatic open or close: it closes 5 and a child opens 3 under a host key.
IMVDataRecord* SplitOrder(TradingWorld& w, const std::wstring& key, const std::wstring& account,
                          long delayMs = 0) {
    // Against the long of 5 from Account, 8 - 5 leaves 3 for the child. With a delay above 0 the
    // child is held back instead of going out with the next send.
    return w.SplitSell(key, account, kSymbol, delayMs);
}

// The order was decided: it closes 5 and stands in the ledger with them.
void ExpectClosed(TradingWorld& w, IMVDataRecord* order, IMVDataRecord* position, const std::wstring& key) {
    // Values of this field as the tests see them: 0 opens, 1 closes, and 4 is the automatic
    // setting an order still carries when the component has not decided it.
    EXPECT_EQ(w.Long(order, L"PositionEffect"), 1);
    // The order itself is cut from 8 to the 5 it can close; the other 3 travel in the child.
    EXPECT_EQ(w.Long(order, L"OrderQty"), 5);
    // Compares the whole ledger text, so a leftover or doubled entry of another order fails here
    // too.
    EXPECT_EQ(w.Text(position, kSellW), key + L":5");
}

// Counts the commands that answer one order, recognised by its cookie. Commands whose value is not
// a VT_I4, such as those that carry only text, are passed over.
size_t CountCommands(TradingWorld& w, const std::wstring& topic, long cookie) {
    size_t n = 0;
    for (const HostCall& c : w.Host()->Commands(topic))
        if (c.valueType == VT_I4 && c.valueI4 == cookie) ++n;
    return n;
}

// The key of a child's command text.
std::wstring KeyOf(const std::wstring& text) {
    // The leading comma is part of the search, so a longer field name that merely ends the same
    // way does not match.
    size_t at = text.find(L",TransPositionKey=");
    if (at == std::wstring::npos) return std::wstring();
    // 18 is the length of the searched text: comma, 16 letters, equals sign.
    at += 18;
    // Cuts up to the next comma, so ",TransPositionKey=U1,..." gives U1. Without a further comma
    // find returns npos, the length becomes huge and substr stops at the end of the text.
    return text.substr(at, text.find(L',', at) - at);
}

// Keeps the order in which the host recorded the commands, so callers can check the send order. A
// command without a key yields an empty string and is not skipped.
std::vector<std::wstring> ChildKeys(TradingWorld& w, const std::wstring& topic = hosttopic::kNewOrder) {
    std::vector<std::wstring> keys;
    for (const HostCall& c : w.Host()->Commands(topic)) keys.push_back(KeyOf(c.text));
    return keys;
}

// Succeeds at n or more commands, so it does not notice a surplus child; tests that care compare
// the ChildKeys list afterwards.
bool WaitChildren(TradingWorld& w, size_t n, const std::wstring& topic = hosttopic::kNewOrder) {
    return WaitUntil([&] { return w.Host()->Commands(topic).size() >= n; }, 10000);
}

// Looks for the complete line once the prefix is stripped; a line that only contains the text does
// not count.
bool Logged(TradingWorld& w, const std::wstring& line) {
    std::vector<std::wstring> logs = StripPrefix(w.Host()->Logs());
    return std::find(logs.begin(), logs.end(), line) != logs.end();
}

// The host's sink taken off the component and put back, as a host may do.
class SinkSwitch {
public:
    // Takes over the cookie of the connection the session has already made, so the switch starts
    // out in the connected state. It must be created while the session is connected.
    explicit SinkSwitch(TradingWorld& w) : m_w(w) {
        ComPtr<IConnectionPointContainer> container;
        w.Session().Manager()->QueryInterface(IID_IConnectionPointContainer, container.ReceiveVoid());
        // The results of both lookups go unread because a failure of either leaves m_point empty,
        // which the next check reports.
        if (container) container->FindConnectionPoint(DIID_IMorvexManagerEvents, m_point.Receive());
        EXPECT_TRUE(m_point);
        m_cookie = w.Session().Cookie();
    }
    // Puts the sink back even when a test leaves early, so the session's teardown meets a
    // connected sink.
    ~SinkSwitch() { Connect(); }
    void Disconnect() {
        // A cookie of 0 means already disconnected, which makes a second call do nothing.
        if (m_point && m_cookie) {
            EXPECT_EQ(m_point->Unadvise(m_cookie), S_OK);
        }
        m_cookie = 0;
    }
    // Back in its old slot, so that the session's own unadvise finds it.
    void Connect() {
        if (m_point && !m_cookie) {
            // Advise writes the new cookie to m_cookie only; the session is not told and goes on
            // using the one it had.
            EXPECT_EQ(m_point->Advise(static_cast<IDispatch*>(m_w.Host()), &m_cookie), S_OK);
        }
    }

private:
    // Held by reference and used in the destructor, so the switch must be declared after the
    // world.
    TradingWorld& m_w;
    ComPtr<IConnectionPoint> m_point;
    // Doubles as the state: nonzero while connected, 0 while not.
    DWORD m_cookie = 0;
};

}  // namespace

// ---- the record store lags ----

TEST(StoreLag, EntriesThatComeLateOrNeverAreWaitedForAndCounted) {
    // The two counts of a row add up to the three positions. With failures {-1, -1, 0} one entry
    // loads and two do not, giving RecCount 1 and NoDataCount 2.
    struct Case {
        const char* what;
        long failures[3];  // fetches each position entry fails first; -1: it never comes
        int recCount, noDataCount;
        bool decided;  // the order's own position (the last) was among those loaded
    } cases[] = {
        {"every entry comes at once", {0, 0, 0}, 3, 0, true},
        {"the order's position fails its first fetches", {0, 0, 5}, 3, 0, true},
        {"another entry never comes", {-1, 0, 0}, 2, 1, true},
        {"two entries never come", {-1, -1, 0}, 1, 2, true},
        {"the order's position never comes", {0, 0, -1}, 2, 1, false},
    };
    // Each row gets a world of its own, so no ledger entry or log line of one row can satisfy the
    // next.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        TradingWorld w;
        w.SimpleAccount(L"9999", L"A1");
        w.AddPosition(L"A1", RecordFields().Text(L"Symbol", L"a2505.F.DCE").I4(L"SumLongQty", 9));
        w.AddPosition(L"A1", RecordFields().Text(L"Symbol", L"c2505.F.DCE").I4(L"SumLongQty", 9));
        // Added last, so it sits at index 2 and is governed by the third number of the row.
        IMVDataRecord* position = w.AddPosition(
            L"A1", RecordFields().Text(L"Symbol", kSymbol).I4(L"SumLongQty", 5).I4(L"YdLongQty", 2));
        // Has to come before Start so that the first load of the positions already meets the
        // failures.
        for (long i = 0; i < 3; ++i) w.Store()->SetFetchFailures(w.Collection(L"A1"), i, k.failures[i]);
        w.Start();
        IMVDataRecord* order = SplitOrder(w, L"L1", L"A1");
        w.Route(order);
        EXPECT_TRUE(Logged(
            w, Format(L"Position Account=A1, RecCount=%d, NoDataCount=%d", k.recCount, k.noDataCount)));
        // Expected in the undecided row as well: a missing position changes how the order is
        // filled in, not whether it is answered.
        EXPECT_EQ(CountCommands(w, hosttopic::kChasePrice, static_cast<long>(w.CookieOf(order))), 1u);
        if (k.decided) {
            ExpectClosed(w, order, position, L"L1");
            EXPECT_TRUE(WaitChildren(w, 1));
        } else {
            // Without its position the order opens in full.
            EXPECT_EQ(w.Long(order, L"PositionEffect"), 0);
            // An order that opens reserves nothing, so the ledger of the position stays empty.
            EXPECT_EQ(w.Text(position, kSellW), L"");
        }
        w.Stop();
    }
}

// Here the lagging entry is the account's own, not a position's. Three failed fetches are waited
// out and the order is decided; an entry that does not come leaves the account unknown, and the
// order goes back by kPlaceNewOrder untouched.
TEST(StoreLag, AccountEntriesThatComeLateAreWaitedForThoseThatNeverComeAreNotFound) {
    struct Case {
        long failures;
        const wchar_t* answer;
    } cases[] = {
        {3, hosttopic::kChasePrice},
        {-1, hosttopic::kPlaceNewOrder},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.failures);
        TradingWorld w;
        IMVDataRecord* topic = w.AddTopic(L"T1");
        w.SetPermissions(topic, L"1");
        w.AddAccount(topic, L"9999", L"A1", L"", L"X.T1");
        IMVDataRecord* position = w.AddPosition(
            L"A1", RecordFields().Text(L"Symbol", kSymbol).I4(L"SumLongQty", 5).I4(L"YdLongQty", 2));
        // Index 0 of the topic is the entry of A1, the only account added to it.
        w.Store()->SetFetchFailures(topic, 0, k.failures);
        w.Start();
        IMVDataRecord* order = SplitOrder(w, L"L1", L"A1");
        w.Route(order);
        long cookie = static_cast<long>(w.CookieOf(order));
        EXPECT_EQ(CountCommands(w, k.answer, cookie), 1u);
        // The sum over both topics must be one, which rules out an order answered both ways.
        EXPECT_EQ(w.Host()->Commands(hosttopic::kChasePrice).size() +
                      w.Host()->Commands(hosttopic::kPlaceNewOrder).size(),
                  1u);
        if (k.failures >= 0) {
            ExpectClosed(w, order, position, L"L1");
        } else {
            EXPECT_EQ(w.Long(order, L"PositionEffect"), 4);  // not written at all
        }
        w.Stop();
    }
}

// ---- cookies that no longer resolve ----

TEST(StaleCookie, AnOrderWhoseCookieIsGoneGetsNothingAndTheNextOneIsDecided) {
    TradingWorld w;
    // Announces the failed lookups this test provokes on purpose.
    w.ExpectStoreFailures(StoreCall::GitLookup, "the order's cookie was revoked with its entry");
    IMVDataRecord* position = Account(w, L"A1");
    // The doomed entry lives under a record of its own, so removing it disturbs neither the
    // accounts nor the positions.
    IMVDataRecord* scratch = w.NewRecord(RecordFields(), L"SCRATCH");
    ComPtr<IMVDataRecord> gone;
    w.Store()->AppendEntry(scratch, L"GONE", gone.Receive());
    w.Set(gone.Get(), RecordFields().Text(L"LevelKey", L"L0"));
    // The cookie has to be read while the entry still exists; the next two steps remove the entry
    // and drop the test's own reference to it.
    long stale = static_cast<long>(w.CookieOf(gone.Get()));
    w.Store()->RemoveEntry(scratch, 0);
    gone.Reset();
    w.Start();
    // Drops what Start made the host record, so the log compared below holds the lines of this one
    // notification only.
    w.Host()->Clear();
    w.Session().NotifyCookie(hosttopic::kTransferPosition, stale);
    // The cookie is logged as an unsigned number, hence the step through DWORD: 0x80000001 is
    // -2147483647 as a long but appears as 2147483649.
    EXPECT_EQ(StripPrefix(w.Host()->Logs()),
              (std::vector<std::wstring>{L"ParseOrderInfo",
                                         Format(L"ParseOrderInfo : no order record for cookie %I64d",
                                                static_cast<int64_t>(static_cast<DWORD>(stale)))}));
    // Checked before the next order is routed, since that one does produce commands.
    EXPECT_TRUE(w.Host()->Commands().empty());
    IMVDataRecord* order = SplitOrder(w, L"L1", L"A1");
    w.Route(order);
    ExpectClosed(w, order, position, L"L1");
    EXPECT_EQ(CountCommands(w, hosttopic::kChasePrice, static_cast<long>(w.CookieOf(order))), 1u);
    EXPECT_TRUE(WaitChildren(w, 1));
    w.Stop();
}

// The dead cookie stands for the whole position store here, not for a single order. The component
// must start without the store, and must ask the host again for a later order instead of settling
// for the first failure.
TEST(StaleCookie, APositionStoreTheHostCannotGiveIsOpenedWhenItCan) {
    TradingWorld w;
    w.ExpectStoreFailures(StoreCall::GitLookup, "the host gives the revoked cookie of the position store");
    IMVDataRecord* position = Account(w, L"A1");
    IMVDataRecord* scratch = w.NewRecord(RecordFields(), L"SCRATCH");
    ComPtr<IMVDataRecord> gone;
    w.Store()->AppendEntry(scratch, L"GONE", gone.Receive());
    long stale = static_cast<long>(w.CookieOf(gone.Get()));
    w.Store()->RemoveEntry(scratch, 0);
    gone.Reset();
    w.Host()->SetDataObject(hosttopic::kPositions, stale);
    w.Start();
    ComponentProbe c(w.Object());
    // Confirms that the start went through without a position store, so the first order really
    // runs in that state.
    EXPECT_EQ(c.Ledger().Position(), nullptr);
    // Without positions the order opens, and is still answered.
    IMVDataRecord* first = SplitOrder(w, L"L1", L"A1");
    w.Route(first);
    EXPECT_TRUE(Logged(w, L"No MorvexPosition : PositionEffect = 0"));
    EXPECT_EQ(w.Long(first, L"PositionEffect"), 0);
    EXPECT_EQ(CountCommands(w, hosttopic::kChasePrice, static_cast<long>(w.CookieOf(first))), 1u);
    // Once the host has the store again, the next order finds it.
    w.Host()->SetDataObject(hosttopic::kPositions, static_cast<long>(w.CookieOf(w.Positions())));
    // The first order opened and reserved nothing, so all 5 are still there for this one and the
    // ledger reads L2:5.
    IMVDataRecord* second = SplitOrder(w, L"L2", L"A1");
    w.Route(second);
    ExpectClosed(w, second, position, L"L2");
    EXPECT_EQ(CountCommands(w, hosttopic::kChasePrice, static_cast<long>(w.CookieOf(second))), 1u);
    w.Stop();
}

// Both positions carry an entry for K1. The block for the departed symbol must not strip K1 from
// the one that stayed, while the block for K2 must still take effect there.
TEST(StaleCookie, AnOrderBlockForAPositionThatLeftTheCollectionChangesNothingElse) {
    TradingWorld w;
    w.SimpleAccount(L"9999", L"A1");
    ComPtr<IMVDataRecord> leaving;
    // Appended first, so it has index 0 for the removal below; the reference kept here lets its
    // text be read after it has left the collection.
    w.Store()->AppendEntry(w.Collection(L"A1"), L"", leaving.Receive());
    w.Set(leaving.Get(), RecordFields().Text(L"Symbol", L"GONE").Text(kSellW, L"K1:1"));
    IMVDataRecord* staying =
        w.AddPosition(L"A1", RecordFields().Text(L"Symbol", L"SYM").Text(kSellW, L"K1:1|K2:1"));
    w.Start();
    w.Store()->RemoveEntry(w.Collection(L"A1"), 0);
    w.Session().Notify(hosttopic::kTransferOrderBlock, L"A1|GONE|K1|2");
    // Turns K1:1|K2:1 into K1:1, which also shows that the block before it did not stop the
    // handling of later ones.
    w.Session().Notify(hosttopic::kTransferOrderBlock, L"A1|SYM|K2|2");
    w.Stop();
    EXPECT_EQ(w.Text(leaving.Get(), kSellW), L"K1:1");
    EXPECT_EQ(w.Text(staying, kSellW), L"K1:1");
    leaving.Reset();
}

// ---- the host misbehaves ----

TEST(HostFault, ASinkWhoseInvokeFailsStillGetsEveryCallOnce) {
    TradingWorld w;
    std::vector<IMVDataRecord*> positions, orders;
    for (int i = 1; i <= 3; ++i) positions.push_back(Account(w, Format(L"A%d", i)));
    w.Start();
    // Set only after Start, so the data objects were obtained normally. The host goes on recording
    // calls and handing out keys; only the result it returns is a failure.
    w.Host()->SetInvokeResult(E_FAIL);
    for (int i = 1; i <= 3; ++i) {
        orders.push_back(SplitOrder(w, Format(L"L%d", i), Format(L"A%d", i)));
        w.Route(orders.back());
    }
    ASSERT_TRUE(WaitChildren(w, 3));
    Sleep(100);  // a retry would come within the send period
    for (int i = 0; i < 3; ++i) {
        ExpectClosed(w, orders[i], positions[i], Format(L"L%d", i + 1));
        EXPECT_EQ(CountCommands(w, hosttopic::kChasePrice, static_cast<long>(w.CookieOf(orders[i]))), 1u);
    }
    // Together with one answer per order above, a total of three leaves no room for an answer with
    // a wrong cookie.
    EXPECT_EQ(w.Host()->Commands(hosttopic::kChasePrice).size(), 3u);
    EXPECT_EQ(ChildKeys(w), (std::vector<std::wstring>{L"U1", L"U2", L"U3"}));
    // Restored before Stop so that calls made while stopping succeed again.
    w.Host()->SetInvokeResult(S_OK);
    w.Stop();
}

TEST(HostFault, ASinkFailingFromTheStartLeavesOrdersToTheHost) {
    TradingWorld w;
    Account(w, L"A1");
    w.Host()->SetInvokeResult(E_FAIL);
    w.Start();  // the data objects cannot be had
    IMVDataRecord* first = SplitOrder(w, L"L1", L"A1");
    w.Route(first);
    EXPECT_EQ(CountCommands(w, hosttopic::kPlaceNewOrder, static_cast<long>(w.CookieOf(first))), 1u);
    // Still the automatic setting: the order was handed back without being changed.
    EXPECT_EQ(w.Long(first, L"PositionEffect"), 4);
    w.Host()->SetInvokeResult(S_OK);
    IMVDataRecord* second = SplitOrder(w, L"L2", L"A1");
    w.Route(second);
    long cookie = static_cast<long>(w.CookieOf(second));
    // Either answer is accepted for the second order, because the test does not fix whether the
    // component has recovered by then; it must be exactly one, though.
    EXPECT_EQ(CountCommands(w, hosttopic::kPlaceNewOrder, cookie) +
                  CountCommands(w, hosttopic::kChasePrice, cookie),
              1u);
    w.Stop();
}

// Covers two situations in one world: a start and stop with no sink at all, then a sink lost after
// a normal start. In the second the component still has its data, so it can decide orders but has
// no one to tell.
TEST(HostFault, WithoutASinkNothingIsSentAndNothingBreaks) {
    TradingWorld w;
    IMVDataRecord* position = Account(w, L"A1");
    Account(w, L"A2");
    SinkSwitch sink(w);
    {
        // Never connected: the component has no record store at all.
        sink.Disconnect();
        w.Start();
        IMVDataRecord* order = SplitOrder(w, L"L0", L"A1");
        w.Route(order);
        EXPECT_EQ(w.Long(order, L"PositionEffect"), 4);
        w.Stop();
        sink.Connect();
    }
    // Covers the whole first start and stop: nothing reached the host, not even a log line.
    EXPECT_TRUE(w.Host()->Calls().empty());
    w.Start();
    sink.Disconnect();
    // Taken after the disconnect, as the baseline that must not move until the sink is back.
    const size_t calls = w.Host()->Calls().size();
    Watchdog dog(w, 60000);
    // A close that needs no key is decided and entered without anyone to tell.
    IMVDataRecord* close = w.NewRecord(RecordFields()
                                           .Text(L"LevelKey", L"L1")
                                           .Text(L"BrokerID", L"9999")
                                           .Text(L"Account", L"A1")
                                           .Text(L"Symbol", kSymbol)
                                           .Text(L"Side", L"S")
                                           .I4(L"OrderQty", 2)
                                           .I4(L"OrderType", 1)
                                           .I4(L"PositionEffect", 4));
    w.Route(close);
    EXPECT_EQ(w.Long(close, L"PositionEffect"), 1);
    // The 2 fit within the long of 5, so the order closes whole and needs neither a child nor a
    // key. L0 left no trace in the ledger.
    EXPECT_EQ(w.Text(position, kSellW), L"L1:2");
    // An order that needs a key waits for it; the host may still answer by notification.
    IMVDataRecord* split = SplitOrder(w, L"L2", L"A2");
    // Route does not return until the key is there, so it runs on a second thread while this one
    // delivers the key.
    std::thread router([&] {
        MtaScope mta;
        w.Route(split);
    });
    Bstr topic(std::wstring(hosttopic::kRtnUniKey)), key(std::wstring(L"X1"));
    VARIANT empty;
    VariantInit(&empty);
    w.Session().Manager()->OnMessage(topic.Get(), managercall::kMessageUnused, managercall::kMessageUnused,
                                     key.Get(), &empty);
    router.join();
    EXPECT_EQ(w.Long(split, L"PositionEffect"), 1);
    ComponentProbe c(w.Object());
    // The queue empties although nobody receives the child: its text is given up, not kept for a
    // later sink.
    EXPECT_TRUE(WaitUntil([&] { return c.Delayed().QueuedNewOrders() == 0; }));
    EXPECT_EQ(w.Host()->Calls().size(), calls);
    // With the sink back the next order is answered and its child sent.
    sink.Connect();
    IMVDataRecord* third = SplitOrder(w, L"L3", L"A1");
    w.Route(third);
    EXPECT_EQ(CountCommands(w, hosttopic::kChasePrice, static_cast<long>(w.CookieOf(third))), 1u);
    // The child of L2 was not recorded by the host, so the first one seen here belongs to L3.
    EXPECT_TRUE(WaitChildren(w, 1));
    w.Stop();
}

// Twelve orders ask for keys from three threads at once, and the host answers from yet another
// thread. The keys must be handed out without loss or repetition, and each parent must end up with
// one child.
TEST(HostFault, KeysAnsweredLaterFromAnotherThreadGoEachToItsOwnChild) {
    struct Case {
        DWORD delayMs;
    } cases[] = {{0}, {30}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.delayMs);
        TradingWorld w;
        const int kThreads = 3, kOrders = 4;
        std::vector<std::vector<IMVDataRecord*>> orders(kThreads);
        for (int t = 0; t < kThreads; ++t)
            for (int i = 0; i < kOrders; ++i) {
                // Numbers accounts and orders 1 to 12 across the threads (t = 2, i = 3 gives 2 * 4
                // + 3 + 1 = 12). An account for each order keeps them from competing for one
                // position.
                std::wstring account = Format(L"A%d", t * kOrders + i + 1);
                Account(w, account);
                orders[t].push_back(SplitOrder(w, Format(L"L%d", t * kOrders + i + 1), account));
            }
        w.Host()->SetUniKeyMode(UniKeyMode::Thread, k.delayMs);
        w.Start();
        {
            Watchdog dog(w, 120000);
            std::vector<std::thread> routers;
            for (int t = 0; t < kThreads; ++t)
                routers.emplace_back([&, t] {
                    MtaScope mta;
                    for (IMVDataRecord* o : orders[t]) w.Route(o);
                });
            // Joined before the ASSERT, which returns from the test on failure; destroying a
            // thread that is still joinable would end the process.
            for (std::thread& r : routers) r.join();
            ASSERT_TRUE(WaitChildren(w, kThreads * kOrders));
        }
        std::vector<std::wstring> keys = ChildKeys(w), expected;
        for (int i = 1; i <= kThreads * kOrders; ++i) expected.push_back(Format(L"U%d", i));
        // Both lists are sorted as text, so U10 comes before U2 in each and the comparison still
        // holds. Which order gets which key depends on timing and is not checked.
        std::sort(keys.begin(), keys.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(keys, expected);
        // Each order has one child of its own.
        std::vector<std::wstring> parents, routed;
        for (const HostCall& c : w.Host()->Commands(hosttopic::kNewOrder)) {
            // 13 is the length of this search text. The search for the closing comma starts at at
            // + 1 to get past the field's own leading comma.
            size_t at = c.text.find(L",OriLevelKey=");
            parents.push_back(
                at == std::wstring::npos ? L"" : c.text.substr(at + 13, c.text.find(L',', at + 1) - at - 13));
        }
        for (auto& list : orders)
            for (IMVDataRecord* o : list) {
                EXPECT_EQ(CountCommands(w, hosttopic::kChasePrice, static_cast<long>(w.CookieOf(o))), 1u);
                EXPECT_EQ(w.Long(o, L"PositionEffect"), 1);
                routed.push_back(w.Text(o, L"LevelKey"));
            }
        std::sort(parents.begin(), parents.end());
        std::sort(routed.begin(), routed.end());
        // As sorted lists, these differ if a parent has no child, two children, or a child that
        // names another order.
        EXPECT_EQ(parents, routed);
        w.Stop();
    }
}

// ---- stopping and releasing ----

TEST(Stopping, EventsArrivingWhileTheComponentStopsAreHandledOrDropped) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        TradingWorld w;
        std::vector<IMVDataRecord*> orders;
        for (int i = 1; i <= 6; ++i) {
            std::wstring account = Format(L"A%d", i);
            Account(w, account);
            // Odd numbers get the long delay, so three of the six children are still waiting when
            // the stop comes.
            orders.push_back(SplitOrder(w, Format(L"L%d", i), account, i % 2 ? 60000 : 0));
        }
        w.Start();
        for (IMVDataRecord* o : orders) w.Route(o);  // each kept, half of them with a delayed child
        ComponentProbe c(w.Object());
        EXPECT_EQ(c.Delayed().KeptCount(), orders.size());
        std::atomic<bool> stop{false};
        std::vector<std::thread> firing;
        firing.emplace_back([&] {
            MtaScope mta;
            for (long n = 0; !stop; ++n) {
                // Each write changes the accounts record and so raises an event for the component
                // to handle.
                w.Set(w.Accounts(), RecordFields().I4(L"Tick", n));
                Sleep(1);
            }
        });
        firing.emplace_back([&] {
            MtaScope mta;
            const long states[] = {2, 3, 5, 8, 10};
            for (long n = 0; !stop; ++n) {
                // Six orders and five states share no factor, so 30 steps bring every order into
                // every state.
                w.Set(orders[n % orders.size()], RecordFields().I4(L"ExecType", states[n % 5]));
                Sleep(1);
            }
        });
        // Moves the stop to 0, 20 and 40 ms after the writers start, so it meets them at different
        // points.
        Sleep(20 * round);
        {
            Watchdog dog(w, 60000);
            w.Stop();
        }
        // Set only after Stop has returned, so events keep arriving during the whole of it.
        stop = true;
        for (std::thread& t : firing) t.join();
        // Lets events already on their way finish before the counts are read.
        w.Store()->Flush();
        EXPECT_EQ(c.Delayed().KeptCount(), 0u);
        EXPECT_EQ(c.Delayed().RetiredCount(), 0u);
        w.Finish();
        EXPECT_TRUE(WaitUntil([] { return CTimer::LiveRecords() == 0; }));
    }
}

TEST(Stopping, AnAccountsEventStillBeingHandledWhenTheStopComes) {
    TradingWorld w;
    IMVDataRecord* topic = w.AddTopic(L"T1");
    w.SetPermissions(topic, L"1");
    // Four account entries that never come keep the handler busy for some seconds.
    for (int i = 1; i <= 4; ++i) w.AddAccount(topic, L"9999", Format(L"N%d", i), L"", L"X.T1");
    for (long i = 0; i < 4; ++i) w.Store()->SetFetchFailures(topic, i, -1);
    // Comes after the lagging topic, so the handler still has work ahead of it when the stop
    // arrives.
    IMVDataRecord* second = w.AddTopic(L"T2");
    w.AddAccount(second, L"9999", L"A1", L"", L"X.T2");
    w.Start();
    w.Set(w.Accounts(), RecordFields().I4(L"Tick", 1));
    Sleep(100);  // the handler is inside the lagging topic now
    {
        Watchdog dog(w, 60000);
        w.Stop();
    }
    w.Set(w.Accounts(), RecordFields().I4(L"Tick", 2));  // no one listens any more
    w.Store()->Flush();
    w.Finish();
}

// Compares the thread count of the process and the live timer records before and after. Finish is
// called without Stop, so the release alone has to end the threads and cancel the delays.
TEST(Stopping, AReleaseWithoutTheStopCallsLeavesNothingBehind) {
    size_t threadsBefore;
    {
        TradingWorld warmUp;  // what the process keeps for good is started once
        warmUp.Start();
    }
    // Read once the warm-up world is gone, so its own threads are not part of the baseline.
    threadsBefore = ProcessThreadCount();
    {
        TradingWorld w;
        std::vector<IMVDataRecord*> orders;
        for (int i = 1; i <= 4; ++i) {
            std::wstring account = Format(L"A%d", i);
            Account(w, account);
            orders.push_back(SplitOrder(w, Format(L"L%d", i), account, i % 2 ? 60000 : 0));
        }
        w.Start();
        for (IMVDataRecord* o : orders) w.Route(o);
        // Index 1 is L2, which has no delay, so the two delay entries of L1 and L3 are untouched
        // by it.
        w.Set(orders[1], RecordFields().I4(L"ExecType", 3));  // one kept order retired
        w.Set(w.Accounts(), RecordFields().I4(L"Tick", 1));
        w.Session().Notify(hosttopic::kTransferOrderBlock, L"A1|m2505.F.DCE|L1|2");
        // The retirement comes from a change event, so the counts below are right only after the
        // events have run.
        w.Store()->Flush();
        ComponentProbe c(w.Object());
        EXPECT_EQ(c.Delayed().DelayEntries(), 2u);
        EXPECT_EQ(c.Delayed().RetiredCount(), 1u);
        w.Finish();  // the release, with kept and retired records, delays and both threads
    }
    EXPECT_TRUE(WaitUntil([] { return CTimer::LiveRecords() == 0; }));
    // Fewer threads than before is fine, since others in the process may end meanwhile; only a
    // surplus counts as a leak.
    EXPECT_TRUE(WaitUntil([&] { return ProcessThreadCount() <= threadsBefore; }))
        << "threads before " << threadsBefore << ", after " << ProcessThreadCount();
}

// ---- timers ----

namespace {

std::atomic<bool> g_failThreads{false};
std::vector<std::wstring> g_boxes;
std::mutex g_startedMutex;
// Holds duplicates that belong to the test, so waiting on them works whatever the timer service
// does with its own handles.
std::vector<UniqueHandle> g_started;  // the timer threads started

// Stands in for thread creation in the timer service: it either reports out of memory without
// starting anything, or passes the call on and keeps a second handle for StartedTimerThreadsEnded.
CTimer::SystemHandle FailingCreateThread(CTimer::ThreadProc start, void* arg, uint32_t* id, uint32_t* error) {
    if (g_failThreads) {
        *error = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    HANDLE h = CTimer::kWindowsCalls.pfnCreateThread(start, arg, id, error);
    HANDLE copy = nullptr;
    // SYNCHRONIZE is the one right needed to wait on the thread. If the duplication fails, the
    // timer still runs and is just not tracked.
    if (h && DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, SYNCHRONIZE, FALSE, 0)) {
        std::lock_guard<std::mutex> lock(g_startedMutex);
        g_started.emplace_back(copy);
    }
    return h;
}

// A stopped timer's thread waits a while for the next timer, which then needs no new thread.
bool StartedTimerThreadsEnded() {
    std::lock_guard<std::mutex> lock(g_startedMutex);
    // A timeout of 0 only asks for the state, so the lock is held briefly and WaitUntil does the
    // repeating. With no threads recorded the answer is true.
    for (const UniqueHandle& h : g_started)
        if (WaitForSingleObject(h.Get(), 0) != WAIT_OBJECT_0) return false;
    return true;
}

// Answers at once in place of a real box, which would halt the test until someone clicked it.
int RecordingMessageBox(const wchar_t* text, const wchar_t*, uint32_t) {
    g_boxes.push_back(text ? text : L"");
    return IDOK;
}

// The hooks of the timer service for one test.
struct TimerHooks {
    // The lists are emptied before the hooks go in, so they hold only what this test causes.
    TimerHooks() {
        g_boxes.clear();
        g_started.clear();
        g_failThreads = false;
        CTimer::s_sys.pfnCreateThread = &FailingCreateThread;
        CTimer::s_sys.pfnMessageBox = &RecordingMessageBox;
    }
    // Restores the process-wide call table even when an ASSERT leaves the test early, so later
    // tests get the real calls.
    ~TimerHooks() {
        g_failThreads = false;
        CTimer::s_sys.pfnCreateThread = CTimer::kWindowsCalls.pfnCreateThread;
        CTimer::s_sys.pfnMessageBox = CTimer::kWindowsCalls.pfnMessageBox;
    }
};

}  // namespace

TEST(TimerFault, ATimerThreadThatCannotBeCreatedLeavesItsWorkForTheNextTimer) {
    // Declared before the world and therefore destroyed after it, so the world's teardown still
    // runs under the hooks.
    TimerHooks hooks;
    TradingWorld w;
    Account(w, L"A1");
    Account(w, L"A2");
    Account(w, L"A3");
    w.Start();
    ComponentProbe c(w.Object());
    // The send timer cannot start: its text stays queued, and the box tells why.
    g_failThreads = true;
    w.Route(SplitOrder(w, L"L1", L"A1"));
    g_failThreads = false;
    ASSERT_EQ(g_boxes.size(), 1u);
    // rfind with position 0 tests only the start of the text, making this a prefix check; 8 is the
    // value of ERROR_NOT_ENOUGH_MEMORY.
    EXPECT_EQ(g_boxes[0].rfind(L"Win32 API function 'CreateThread' fails!\r\n\r\nErrorCode : 8", 0), 0u)
        << Utf8(g_boxes[0]);
    EXPECT_EQ(c.Delayed().QueuedNewOrders(), 1u);
    // The timer that failed to start must not leave a record behind.
    EXPECT_EQ(CTimer::LiveRecords(), 0);
    // The next order's timer sends both, the older first.
    w.Route(SplitOrder(w, L"L2", L"A2"));
    ASSERT_TRUE(WaitChildren(w, 2));
    EXPECT_EQ(ChildKeys(w), (std::vector<std::wstring>{L"U1", L"U2"}));
    // A delay timer that cannot start leaves its entry to the order's state; the send
    // timer's thread must have ended, or the delay timer would take it.
    ASSERT_TRUE(WaitUntil(StartedTimerThreadsEnded, 10000));
    g_failThreads = true;
    IMVDataRecord* delayed = SplitOrder(w, L"L3", L"A3", 50);
    w.Route(delayed);
    g_failThreads = false;
    EXPECT_EQ(g_boxes.size(), 2u);
    EXPECT_EQ(c.Delayed().DelayEntries(), 1u);
    // The change of state sends the child that has no timer to release it.
    w.Set(delayed, RecordFields().I4(L"ExecType", 3));
    w.Store()->Flush();
    ASSERT_TRUE(WaitChildren(w, 3));
    EXPECT_EQ(ChildKeys(w).back(), L"U3");
    EXPECT_EQ(c.Delayed().DelayEntries(), 0u);
    w.Stop();
}

// A delay timer ID comes round after 2000 delayed children. The child still waiting under it
// must reach the host all the same, and so must the new one.
TEST(TimerFault, ADelayIdThatComesRoundLosesNoWaitingChild) {
    TradingWorld w;
    Account(w, L"A1");
    Account(w, L"A2");
    w.Start();
    ComponentProbe c(w.Object());
    // DelayTimerID gives access to the counter itself, so the test can place it instead of
    // creating thousands of children.
    c.Delayed().DelayTimerID() = 6000;
    IMVDataRecord* first = SplitOrder(w, L"L1", L"A1", 60000);
    w.Route(first);
    // One step for the first child and 1999 more: 6000 + 1 + 1999 = 8000. The second child then
    // meets the ID under which the first still waits.
    c.Delayed().DelayTimerID() = 8000;  // 1999 delayed children later
    IMVDataRecord* second = SplitOrder(w, L"L2", L"A2", 60000);
    w.Route(second);
    // Two entries despite the shared ID: the newer one has not replaced the older.
    EXPECT_EQ(c.Delayed().DelayEntries(), 2u);
    // The delays are far longer than the test, so the children are released by the state of their
    // orders.
    w.Set(first, RecordFields().I4(L"ExecType", 3));
    w.Set(second, RecordFields().I4(L"ExecType", 3));
    w.Store()->Flush();
    EXPECT_TRUE(WaitChildren(w, 2));
    std::vector<std::wstring> keys = ChildKeys(w);
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::wstring>{L"U1", L"U2"}));
    w.Stop();
}
