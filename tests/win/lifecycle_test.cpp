// The host's life cycle driven the way a hostile but plausible host drives it: a stop while
// an order is on its way, many threads calling the same step at once, a release without the
// stop calls while timers and record events still run, and bursts of order blocks whose posts
// fail. Nothing crashes, hangs, leaks or loses an order block.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ComponentProbe.h"
#include "TradingWorld.h"
#include "com/Bstr.h"
#include "base/Format.h"
#include "com/Handle.h"
#include "com/SmallObject.h"
#include "timers/Timer.h"
#include "protocol/HostCommands.h"
#include "protocol/ManagerCalls.h"

using namespace transpos;
using namespace transpos::test;

namespace {

using managercall::kStart;
using managercall::kStopFirst;
using managercall::kStopSecond;

const wchar_t kSymbol[] = L"m2505.F.DCE";
const wchar_t kSellW[] = L"LevelKeyCloseWorkingSellOrders";

// Replaces one function that this executable imports (the component is linked into it), so
// that every call the component makes to it can be watched.
class ImportHook {
public:
    ImportHook(const char* dll, const char* name, void* replacement) {
        void* target = reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA(dll), name));
        auto* base = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
        auto* nt =
            reinterpret_cast<IMAGE_NT_HEADERS*>(base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
        const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
        for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
             target && d->Name; ++d)
            for (auto* t = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk); t->u1.Function; ++t)
                if (reinterpret_cast<void*>(t->u1.Function) == target) {
                    Write(reinterpret_cast<void**>(&t->u1.Function), replacement);
                    m_slots.push_back(reinterpret_cast<void**>(&t->u1.Function));
                    m_original = target;
                }
        EXPECT_FALSE(m_slots.empty()) << "no import of " << name;
    }
    ~ImportHook() {
        for (void** slot : m_slots) Write(slot, m_original);
    }
    ImportHook(const ImportHook&) = delete;
    ImportHook& operator=(const ImportHook&) = delete;

private:
    static void Write(void** slot, void* value) {
        DWORD old = 0;
        VirtualProtect(slot, sizeof(void*), PAGE_READWRITE, &old);
        *slot = value;
        VirtualProtect(slot, sizeof(void*), old, &old);
    }
    std::vector<void**> m_slots;
    void* m_original = nullptr;
};

// Closes that named no handle: a handle closed twice, whose value another object may
// already have been given.
std::atomic<long> g_failedCloses{0};
// Taken before the hook goes in: a call by name would go through the hook again.
BOOL(WINAPI* const g_closeHandle)
(HANDLE) = reinterpret_cast<BOOL(WINAPI*)(HANDLE)>(
    reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "CloseHandle")));
BOOL WINAPI CountingCloseHandle(HANDLE h) {
    BOOL ok = g_closeHandle(h);
    if (!ok) ++g_failedCloses;
    return ok;
}

// Every n-th post of an order block fails, as on a host whose thread message queue is full;
// the quit fails too when asked.
std::atomic<long> g_posts{0};
std::atomic<long> g_failEvery{0};
std::atomic<bool> g_failQuit{false};
BOOL WINAPI FailingPost(DWORD thread, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_QUIT ? g_failQuit.load() : g_failEvery > 0 && ++g_posts % g_failEvery == 0) {
        SetLastError(ERROR_NOT_ENOUGH_QUOTA);
        return FALSE;
    }
    return ::PostThreadMessageW(thread, message, w, l);
}

// An order of A1 that a delayed transfer keeps open (its DelayTransKey) and that the
// decision splits.
IMVDataRecord* KeptOrder(TradingWorld& w, const std::wstring& key, long delayMs = 0) {
    return w.SplitSell(key, L"A1", kSymbol, delayMs, L"D" + key);
}

// Watches one working list of a position record: with the store's events delivered inside
// each update, it sees the list after every write and notes the element each write removed.
class ListWatcher final : public CDispatchObject<> {
public:
    ListWatcher(TradingWorld& w, IMVDataRecord* record, const std::wstring& field)
        : m_w(w), m_record(record), m_field(field), m_list(w.Text(record, field)) {
        ComPtr<IConnectionPointContainer> container;
        if (SUCCEEDED(record->QueryInterface(IID_IConnectionPointContainer, container.ReceiveVoid())))
            container->FindConnectionPoint(DIID__IMVDataRecordEvents, m_point.Receive());
        if (m_point) m_point->Advise(static_cast<IDispatch*>(this), &m_cookie);
        EXPECT_NE(m_cookie, 0u);
    }
    void Unadvise() {
        if (m_point && m_cookie) m_point->Unadvise(m_cookie);
        m_cookie = 0;
        m_point.Reset();  // it holds the record
    }
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, {&IID_IDispatch, &DIID__IMVDataRecordEvents});
    }
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        if (id != 1) return S_OK;
        std::wstring now = m_w.Text(m_record, m_field);
        if (now.size() >= m_list.size()) return S_OK;
        // The first difference lies inside the element that went, or, when the last one went,
        // on the separator before it.
        size_t at = std::mismatch(now.begin(), now.end(), m_list.begin()).second - m_list.begin();
        size_t begin = at + 1;
        if (m_list[at] != L'|') {
            size_t bar = m_list.rfind(L'|', at);
            begin = bar == std::wstring::npos ? 0 : bar + 1;
        }
        size_t end = m_list.find(L':', begin);
        m_removed.push_back(m_list.substr(begin, end - begin));
        m_list = std::move(now);
        return S_OK;
    }
    const std::vector<std::wstring>& Removed() const { return m_removed; }

private:
    TradingWorld& m_w;
    IMVDataRecord* m_record;
    std::wstring m_field;
    std::wstring m_list;
    ComPtr<IConnectionPoint> m_point;
    DWORD m_cookie = 0;
    std::vector<std::wstring> m_removed;
};

size_t Answers(TradingWorld& w, IMVDataRecord* order) {
    long cookie = static_cast<long>(w.CookieOf(order));
    size_t n = 0;
    for (const wchar_t* topic : {hosttopic::kPlaceNewOrder, hosttopic::kChasePrice})
        for (const HostCall& c : w.Host()->Commands(topic))
            if (c.valueType == VT_I4 && c.valueI4 == cookie) ++n;
    return n;
}

// After the release nothing of the component listens: no client is left advised, and an
// update of the accounts object reaches nobody.
void ExpectNobodyListens(TradingWorld& w) {
    w.Session().Release();
    w.Store()->Flush();
    EXPECT_EQ(w.Store()->Connections(), 0) << "clients left advised after the release";
    w.Set(w.Accounts(), RecordFields().I4(L"Tick", 99));
    w.Store()->Flush();
}

void OnState(TradingWorld& w, long code) {
    Bstr text(L"K");
    w.Session().Manager()->OnState(managercall::kStateKind, code, text.Get());
}

// Runs body on n threads of the multithreaded apartment that all start at the same moment.
template <typename Body>
void AtOnce(int n, Body body) {
    std::atomic<int> waiting{n};
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i)
        threads.emplace_back([&, i] {
            MtaScope mta;
            --waiting;
            while (waiting > 0) SwitchToThread();
            body(i);
        });
    for (std::thread& t : threads) t.join();
}

}  // namespace

// An account lookup that walks a topic whose entry never comes takes about a second of
// retries before it reaches the topic that holds the account. The host stops the component
// on another thread in the middle of it, as a host does when an order arrives while the
// user closes it.
TEST(LifeCycle, AStopDuringAnOrdersSlowAccountLookup) {
    struct Case {
        const char* what;
        std::vector<long> steps;
    } cases[] = {
        {"both stop steps", {kStopFirst, kStopSecond}},
        {"the second step alone", {kStopSecond}},
    };
    for (const Case& k : cases) {
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(testing::Message() << k.what << ", round " << round);
            TradingWorld w;
            IMVDataRecord* slow = w.AddTopic(L"T0");
            w.AddAccount(slow, L"9999", L"N0");
            w.Store()->SetFetchFailures(slow, 0, -1);
            IMVDataRecord* topic = w.AddTopic(L"T1");
            w.SetPermissions(topic, L"1");
            w.AddAccount(topic, L"9999", L"A1", L"", L"X.T1");
            IMVDataRecord* position = w.AddPosition(
                L"A1", RecordFields().Text(L"Symbol", kSymbol).I4(L"SumLongQty", 5).I4(L"YdLongQty", 2));
            IMVDataRecord* order = KeptOrder(w, L"L1");
            w.Start();
            Watchdog dog(w, 60000);
            std::thread routing([&] {
                MtaScope mta;
                w.Route(order);
            });
            EXPECT_TRUE(w.Host()->WaitFor(
                [](const std::vector<HostCall>& calls) {
                    for (const HostCall& c : calls)
                        if (c.id == hostsink::kWriteLog &&
                            c.topic.find(L"ParseOrderInfo") != std::wstring::npos)
                            return true;
                    return false;
                },
                10000));
            Sleep(300);  // inside the walk of the slow topic
            std::thread stopping([&] {
                MtaScope mta;
                for (long step : k.steps) OnState(w, step);
            });
            routing.join();
            stopping.join();
            EXPECT_EQ(Answers(w, order), 1u);

            // After the stop an order gets what an unknown account gets, and nothing is kept.
            IMVDataRecord* late = KeptOrder(w, L"L2");
            w.Route(late);
            long cookie = static_cast<long>(w.CookieOf(late));
            std::vector<HostCall> placed = w.Host()->Commands(hosttopic::kPlaceNewOrder);
            ASSERT_FALSE(placed.empty());
            EXPECT_EQ(placed.back().valueI4, cookie);
            EXPECT_EQ(placed.back().text, hostcommand::kPlaceNewOrderText);
            EXPECT_EQ(Answers(w, late), 1u);
            EXPECT_EQ(ComponentProbe(w.Object()).Delayed().KeptCount(), 0u);
            EXPECT_EQ(w.Text(position, kSellW).find(L"L2"), std::wstring::npos);
            OnState(w, kStopSecond);  // after the first stop step alone, the second one follows
            ExpectNobodyListens(w);
            w.Finish();
        }
    }
}

// Sixteen host threads call the same life-cycle steps at once. The component makes at most
// one of each object and thread, deletes each once and closes each handle once.
TEST(LifeCycle, SixteenThreadsCallingEachStepAtOnce) {
    ImportHook closes("kernel32.dll", "CloseHandle", reinterpret_cast<void*>(&CountingCloseHandle));
    struct Case {
        const char* what;
        bool startFirst;          // one start before the threads
        std::vector<long> steps;  // what each thread calls, in order
        LONG connectionsAfter;    // event connections while the threads are done
    } cases[] = {
        {"starts", false, {kStart}, 1},
        {"first stop steps", true, {kStopFirst}, 1},
        {"second stop steps", true, {kStopSecond}, 0},
        {"both stop steps", true, {kStopFirst, kStopSecond}, 0},
        // The last call is a second stop step.
        {"start and both stops", false, {kStart, kStopFirst, kStopSecond}, 0},
        // The last call is a start.
        {"repeated restarts", true, {kStopSecond, kStart, kStopFirst, kStart}, 1},
    };
    {
        TradingWorld warmUp;  // what the process keeps for good is started once
        warmUp.Start();
    }
    for (const Case& k : cases) {
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(testing::Message() << k.what << ", round " << round);
            size_t threadsBefore = ProcessThreadCount();
            g_failedCloses = 0;
            {
                TradingWorld w;
                w.SimpleAccount(L"9999", L"A1");
                if (k.startFirst) w.Start();
                {
                    Watchdog dog(w, 60000);
                    AtOnce(16, [&](int) {
                        for (long step : k.steps) OnState(w, step);
                    });
                }
                w.Store()->Flush();
                EXPECT_EQ(w.Store()->Connections(), k.connectionsAfter);
                // The object still works: one start more, one order, one order block.
                w.Start();
                EXPECT_EQ(w.Store()->Connections(), 1);
                IMVDataRecord* order = KeptOrder(w, L"L1");
                w.Route(order);
                EXPECT_EQ(Answers(w, order), 1u);
                w.Session().Notify(hosttopic::kTransferOrderBlock, L"A1|m2505.F.DCE|L1|2");
                ExpectNobodyListens(w);
                w.Finish();
            }
            EXPECT_EQ(g_failedCloses, 0) << "handles closed that named nothing";
            EXPECT_TRUE(WaitUntil([&] { return ProcessThreadCount() <= threadsBefore; }))
                << "threads before " << threadsBefore << ", after " << ProcessThreadCount();
        }
    }
}

// The host releases the object without either stop call while delayed children wait on
// their timers, kept orders report their states and the accounts object keeps changing.
TEST(LifeCycle, AReleaseWithoutAnyStopWhileTimersAndEventsRun) {
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        TradingWorld w;
        IMVDataRecord* topic = w.AddTopic(L"T1");
        w.SetPermissions(topic, L"1");
        w.AddAccount(topic, L"9999", L"A1", L"", L"X.T1");
        w.AddPosition(L"A1", RecordFields().Text(L"Symbol", kSymbol).I4(L"SumLongQty", 500));
        std::vector<IMVDataRecord*> orders;
        for (int i = 1; i <= 6; ++i) orders.push_back(KeptOrder(w, Format(L"L%d", i), i % 2 ? 60000 : 5));
        w.Start();
        for (IMVDataRecord* o : orders) w.Route(o);
        std::atomic<bool> stop{false};
        std::vector<std::thread> firing;
        firing.emplace_back([&] {
            MtaScope mta;
            for (long n = 0; !stop; ++n) w.Set(w.Accounts(), RecordFields().I4(L"Tick", n));
        });
        firing.emplace_back([&] {
            MtaScope mta;
            const long states[] = {2, 3, 5, 8, 10};
            for (long n = 0; !stop; ++n)
                w.Set(orders[n % orders.size()], RecordFields().I4(L"ExecType", states[n % 5]));
        });
        Sleep(10 * round);
        {
            Watchdog dog(w, 60000);
            w.Session().Release();
        }
        stop = true;
        for (std::thread& t : firing) t.join();
        w.Store()->Flush();
        EXPECT_EQ(w.Store()->Connections(), 0);
        w.Finish();
        EXPECT_TRUE(WaitUntil([] { return CTimer::LiveRecords() == 0; }));
    }
}

// A burst of order blocks from four host threads on a host whose posts to the message thread
// fail now and then: each block still removes its order from the ledger, each thread's blocks
// in the order it sent them, and the stop's quit leaves none behind.
TEST(LifeCycle, EveryOrderBlockIsHandledWhenPostsFail) {
    struct Case {
        const char* what;
        long failEvery;  // every n-th post of a block fails; 0: none
        bool failQuit;
    } cases[] = {
        {"every third post fails", 3, false},
        {"every post fails", 1, false},
        {"some posts and the quit fail", 7, true},
    };
    const int kBlocks = 2000;
    std::wstring list;
    // Keys of one width, so that no key stands inside another's element.
    auto key = [](int i) { return L"K" + std::to_wstring(10000 + i); };
    for (int i = 1; i <= kBlocks; ++i) list += (i == 1 ? L"" : L"|") + key(i) + L":1";
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        TradingWorld w;
        w.SimpleAccount(L"9999", L"A1");
        IMVDataRecord* position = w.AddPosition(
            L"A1", RecordFields().Text(L"Symbol", kSymbol).I4(L"SumLongQty", kBlocks).Text(kSellW, list));
        w.Start();
        w.Store()->SetSyncEvents(TRUE);
        ComPtr<ListWatcher> watcher = ComPtr<ListWatcher>::Adopt(new ListWatcher(w, position, kSellW));
        auto saved = CTransPositionManager::s_pfnPostThreadMessage;
        CTransPositionManager::s_pfnPostThreadMessage = &FailingPost;
        g_posts = 0;
        g_failEvery = k.failEvery;
        g_failQuit = k.failQuit;
        {
            Watchdog dog(w, 120000);
            std::vector<std::thread> hosts;
            for (int t = 0; t < 4; ++t)
                hosts.emplace_back([&, t] {
                    MtaScope mta;
                    for (int i = t + 1; i <= kBlocks; i += 4)
                        w.Session().Notify(hosttopic::kTransferOrderBlock,
                                           Format(L"A1|%s|%s|2", kSymbol, key(i)));
                });
            for (std::thread& t : hosts) t.join();
            w.Stop();
        }
        CTransPositionManager::s_pfnPostThreadMessage = saved;
        g_failEvery = 0;
        g_failQuit = false;
        EXPECT_EQ(w.Text(position, kSellW), L"") << "blocks left unhandled";
        watcher->Unadvise();
        ASSERT_EQ(watcher->Removed().size(), static_cast<size_t>(kBlocks));
        int last[4] = {0, 0, 0, 0};
        for (const std::wstring& removed : watcher->Removed()) {
            int i = std::stoi(removed.substr(1)) - 10000;
            EXPECT_LT(last[(i - 1) % 4], i) << "out of its thread's order: " << i;
            last[(i - 1) % 4] = i;
        }
        w.Finish();
    }
}
