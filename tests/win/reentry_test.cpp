// A host calls back into the component from inside the component's own calls to it: from a
// log line, the unique-key request, the answer for an order, the new and failed orders the
// timers send, the start and the stop. From there it routes another order on the same thread
// or on one of its own, sends an order block, stops the component or releases its last
// reference. Whatever it does: no position is claimed beyond what it holds, every order is
// routed whole or left as it came, every order block is applied, nothing crashes or hangs, and
// nothing is left alive once the host has released the component.
//
// With TRANSPOS_REENTRY_ISOLATE set (ctest sets it) every case runs in a process of its own, so
// that a case that crashes or hangs fails alone and the others still run.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ComponentProbe.h"
#include "base/LogTexts.h"
#include "TradingWorld.h"
#include "base/Format.h"
#include "com/ComModule.h"
#include "com/Handle.h"
#include "ledger/WorkingList.h"
#include "timers/Timer.h"
#include "protocol/HostTopics.h"

using namespace transpos;
using namespace transpos::test;

namespace {

std::string Utf8(const std::wstring& s) { return std::string(s.begin(), s.end()); }

bool EnvSet(const wchar_t* name) { return GetEnvironmentVariableW(name, nullptr, 0) > 0; }

// ---- every case in a process of its own ----

const wchar_t kIsolate[] = L"TRANSPOS_REENTRY_ISOLATE";
const wchar_t kChild[] = L"TRANSPOS_REENTRY_CHILD";
const DWORD kChildTimeoutMs = 180000;

struct ChildRun {
    bool ended = false;  // within the time-out
    DWORD exitCode = 0;
    std::string output;  // stdout and stderr together
};

ChildRun RunChild(const std::string& filter) {
    ChildRun run;
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) return run;
    UniqueHandle reader(readEnd), writer(writeEnd);
    SetHandleInformation(reader.Get(), HANDLE_FLAG_INHERIT, 0);
    std::wstring cmd = L"\"" + ExePath() + L"\" --gtest_filter=" + std::wstring(filter.begin(), filter.end());
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = writer.Get();
    si.hStdError = writer.Get();
    PROCESS_INFORMATION pi = {};
    SetEnvironmentVariableW(kChild, L"1");
    BOOL created = CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    SetEnvironmentVariableW(kChild, nullptr);
    writer.Reset();
    if (!created) {
        run.output = "the case's process could not be started";
        return run;
    }
    UniqueHandle process(pi.hProcess), thread(pi.hThread);
    std::thread drain([&] {
        char buf[4096];
        DWORD n = 0;
        while (ReadFile(reader.Get(), buf, sizeof buf, &n, nullptr) && n > 0) run.output.append(buf, n);
    });
    run.ended = WaitForSingleObject(process.Get(), kChildTimeoutMs) == WAIT_OBJECT_0;
    if (!run.ended) {
        TerminateProcess(process.Get(), 5);
        WaitForSingleObject(process.Get(), INFINITE);
    }
    GetExitCodeProcess(process.Get(), &run.exitCode);
    drain.join();
    return run;
}

// Runs the current test in a process of its own and tells how it ended; false when the test
// is to run here (not isolated, or this is that process).
bool RanInOwnProcess() {
    if (!EnvSet(kIsolate) || EnvSet(kChild)) return false;
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    // Wine's heap warnings of the case reach this process's stderr, not the pipe: the marks
    // tell whose they are.
    std::fprintf(stderr, "reentry: %s begins\n", name.c_str());
    std::fflush(stderr);
    ChildRun run = RunChild(name);
    std::fprintf(stderr, "reentry: %s ends\n", name.c_str());
    std::fflush(stderr);
    const bool heap = run.output.find(":warn:heap:") != std::string::npos ||
                      run.output.find(":err:heap:") != std::string::npos;
    const bool passed = run.ended && run.exitCode == 0 && !heap &&
                        run.output.find("[  PASSED  ] 1 test") != std::string::npos;
    if (passed) return true;
    std::string how;
    if (!run.ended)
        how = "hang: no end within " + std::to_string(kChildTimeoutMs / 1000) + " s";
    else if (run.exitCode == 3)
        how = "crash (unhandled exception)";
    else if (run.exitCode == 4)
        how = "hang (caught by the watchdog)";
    else if (heap)
        how = "heap warnings";
    else
        how = "failed checks (exit code " + std::to_string(run.exitCode) + ")";
    // The case's output, shifted so that its summary lines are not taken for this process's.
    std::string shown;
    size_t start = 0;
    while (start < run.output.size()) {
        size_t end = run.output.find('\n', start);
        if (end == std::string::npos) end = run.output.size();
        shown += "    | " + run.output.substr(start, end - start) + "\n";
        start = end + 1;
    }
    std::printf("%s", shown.c_str());
    ADD_FAILURE() << name << ": " << how;
    return true;
}

// Every heap of the process still whole: a block written after it was freed shows here.
bool HeapsValid() {
    HANDLE heaps[64];
    DWORD n = GetProcessHeaps(64, heaps);
    for (DWORD i = 0; i < n && i < 64; ++i)
        if (!HeapValidate(heaps[i], 0, nullptr)) return false;
    return true;
}

// ---- the trading world of every case ----

const wchar_t kBroker[] = L"9999";
const wchar_t kAccount[] = L"A1";
const wchar_t kSymbol[] = L"cu2501.F.SHFE";
// Another order's close of the short, working when the case begins; the order block ends it.
const wchar_t kOtherKey[] = L"K0";
const wchar_t kBlockText[] = L"A1|cu2501.F.SHFE|K0|1";
const long kOtherQty = 2;

bool Closes(long positionEffect) { return positionEffect >= 1 && positionEffect <= 3; }

struct Child {
    std::wstring key;
    long qty = 0, positionEffect = 0;
};

struct Order {
    std::wstring key;
    long qty = 0;
    IMVDataRecord* record = nullptr;
};

// SHFE, where today's and the previous day's positions are apart: a long of 10, 4 of them
// from the previous day, and a short of 2 of today whose close K0 works. L1 sells 12 with
// automatic open or close (it closes 6 today, a child closes the previous day's 4 and a child
// opens 2); L2, the order the host routes from inside a call, sells 10 the same way. With a
// delayed open child, the long is all of today: L1 closes 10 and its open child of 2 waits.
class ReentryWorld {
public:
    explicit ReentryWorld(bool delayedOpenChild) : m_ydLong(delayedOpenChild ? 0 : 4) {
        w.SimpleAccount(kBroker, kAccount);
        m_position = w.AddPosition(
            kAccount, RecordFields()
                          .Text(L"Symbol", kSymbol)
                          .I4(L"SumLongQty", kLong)
                          .I4(L"YdLongQty", m_ydLong)
                          .I4(L"SumShortQty", kOtherQty)
                          .I4(L"YdShortQty", 0)
                          .Text(kSideWorkingLists[0][0], Format(L"%s:%d", kOtherKey, kOtherQty))
                          .Text(kSideWorkingLists[0][1], Format(L"%s:%d", kOtherKey, kOtherQty)));
        orders[0] = NewOrder(L"L1", 12, delayedOpenChild);
        orders[1] = NewOrder(L"L2", 10, false);
        w.Store()->Flush();
        w.Host()->SetUniKeyMode(UniKeyMode::Inline, 20, L"U");
        // From now on the host holds the only reference: it may release it from inside a call.
        w.Session().HandOver();
    }

    long Cookie(int i) { return static_cast<long>(w.CookieOf(orders[i].record)); }
    void Route(int i) {
        MarkRouted(i);
        w.Route(orders[i].record);
    }
    // Read from the host's threads too.
    void MarkRouted(int i) { m_routed[i] = true; }
    bool Routed(int i) const { return m_routed[i]; }

    // Every list of the position held to what the position holds, as the lists stand now.
    void CheckLists(const char* when) {
        const long held[2] = {kOtherQty, kLong};  // the short, the long
        const long yd[2] = {0, m_ydLong};
        std::set<std::wstring> keys = KnownKeys();
        for (int side = 0; side < 2; ++side) {
            const long bound[3] = {held[side], held[side] - yd[side], yd[side]};
            for (int kind = 0; kind < 3; ++kind) {
                std::wstring list = w.Text(m_position, kSideWorkingLists[side][kind]);
                if (WorkingListSum(list) > bound[kind])
                    Note(when, Utf8(kSideWorkingLists[side][kind]) + " = \"" + Utf8(list) +
                                   "\": " + std::to_string(WorkingListSum(list)) + " claimed of " +
                                   std::to_string(bound[kind]));
                for (const WorkingListElement& e : WorkingListRead(list))
                    if (e.qty <= 0 || !keys.count(e.key))
                        Note(when, Utf8(kSideWorkingLists[side][kind]) + " = \"" + Utf8(list) +
                                       "\": element " + Utf8(e.key) + ":" + std::to_string(e.qty) +
                                       " is no routed order's or child's with a positive quantity");
            }
        }
    }

    // The children the host got for an order: new orders and failed ones.
    std::vector<Child> ChildrenOf(const std::wstring& key) {
        std::vector<Child> out;
        for (const wchar_t* topic : {hosttopic::kNewOrder, hosttopic::kFailOrder})
            for (const HostCall& c : w.Host()->Commands(topic)) {
                if (CommandTextPair(c.text, L"OriLevelKey") != key) continue;
                out.push_back({CommandTextPair(c.text, L"TransPositionKey"),
                               _wtol(CommandTextPair(c.text, L"QTY").c_str()),
                               _wtol(CommandTextPair(c.text, L"POSITIONEFFECT").c_str())});
            }
        return out;
    }

    // What the sell lists claim under a key.
    long Claimed(const std::wstring& key) {
        long sum = 0;
        for (const WorkingListElement& e : WorkingListRead(w.Text(m_position, kSideWorkingLists[1][0])))
            if (e.key == key) sum += e.qty;
        return sum;
    }

    bool Unchanged(const Order& o) {
        return w.Long(o.record, L"OrderQty") == o.qty && w.Long(o.record, L"PositionEffect") == 4 &&
               ChildrenOf(o.key).empty() && Claimed(o.key) == 0;
    }

    // Decided and routed whole: its rewrite and every child carry its quantity, and the lists
    // claim what its closing parts close. Once the host released the component, children not
    // sent yet never will be.
    bool Whole(const Order& o, bool childrenMayBeLost) {
        long qty = w.Long(o.record, L"OrderQty"), code = w.Long(o.record, L"PositionEffect");
        if (code == 4) return false;
        long total = qty;
        std::vector<Child> children = ChildrenOf(o.key);
        for (const Child& c : children) total += c.qty;
        if (childrenMayBeLost) return total <= o.qty;
        if (total != o.qty || Claimed(o.key) != (Closes(code) ? qty : 0)) return false;
        for (const Child& c : children)
            if (Claimed(c.key) != (Closes(c.positionEffect) ? c.qty : 0)) return false;
        return true;
    }

    size_t Answers(int i) {
        size_t n = 0;
        for (const wchar_t* topic : {hosttopic::kPlaceNewOrder, hosttopic::kChasePrice})
            for (const HostCall& c : w.Host()->Commands(topic))
                if (c.valueType == VT_I4 && c.valueI4 == Cookie(i)) ++n;
        return n;
    }

    std::wstring SellList() { return w.Text(m_position, kSideWorkingLists[1][0]); }

    // Claims in the sell lists that no decided order or child the host got stands behind: an
    // order left as it came, or a child never sent, keeps part of the position from others.
    std::vector<std::wstring> ClaimsOfNothing() {
        std::set<std::wstring> behind;
        for (int i = 0; i < 2; ++i) {
            if (!Routed(i) || w.Long(orders[i].record, L"PositionEffect") == 4) continue;
            behind.insert(orders[i].key);
            for (const Child& c : ChildrenOf(orders[i].key)) behind.insert(c.key);
        }
        std::vector<std::wstring> out;
        for (const wchar_t* list : kSideWorkingLists[1])
            for (const WorkingListElement& e : WorkingListRead(w.Text(m_position, list)))
                if (!behind.count(e.key)) out.push_back(Format(L"%s:%d in %s", e.key, e.qty, list));
        return out;
    }

    bool BlockApplied() {
        for (const wchar_t* list : kSideWorkingLists[0])
            for (const WorkingListElement& e : WorkingListRead(w.Text(m_position, list)))
                if (e.key == kOtherKey) return false;
        return true;
    }

    std::vector<std::string> Violations() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_violations;
    }

    TradingWorld w;
    Order orders[2];

private:
    static const long kLong = 10;

    Order NewOrder(const std::wstring& key, long qty, bool delayedOpenChild) {
        RecordFields f;
        OrderFields(f, key, kBroker, kAccount, kSymbol, L"S", qty, 4)
            .I8(L"Price", 735000000)
            .I4(L"TimeInForce", 1);
        if (delayedOpenChild) f.I4(L"DelayTransPosition", 60000).Text(L"DelayTransKey", L"D" + key);
        return {key, qty, w.NewRecord(f)};
    }

    // The routed orders' keys, the other order's, and every key the host handed out.
    std::set<std::wstring> KnownKeys() {
        std::set<std::wstring> keys = {kOtherKey};
        for (int i = 0; i < 2; ++i)
            if (Routed(i)) keys.insert(orders[i].key);
        size_t handed = w.Host()->Commands(hosttopic::kGetUniKey).size();
        for (size_t i = 1; i <= handed; ++i) keys.insert(Format(L"U%d", static_cast<long>(i)));
        return keys;
    }

    void Note(const char* when, const std::string& what) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_violations.push_back(std::string(when) + ": " + what);
    }

    long m_ydLong;
    IMVDataRecord* m_position = nullptr;
    std::atomic<bool> m_routed[2] = {{false}, {false}};
    std::mutex m_mutex;
    std::vector<std::string> m_violations;
};

// ---- the table: the component's calls to the host ----

enum class CallOut {
    StartLog,         // the start's "Mutex CloseWorking" line
    LogBeforeRead,    // L1's "Position Account=..." line, before its position is read
    LogAfterRead,     // L1's line of the position as read
    KeyBeforeAnswer,  // L1's first unique-key request, before the host answers it
    KeyAfterAnswer,   // the same once the answer was sent
    Answer,           // L1's answer (hosttopic::kChasePrice)
    NewOrder,         // the first of L1's children, from the send timer
    SecondNewOrder,   // the second, from the same firing
    FailOrder,        // L1's delayed open child, failed when L1 reaches ExecType 5
    StopLog,          // "1-1" of the retire thread, inside the first stop step
};

struct CallOutCase {
    CallOut id;
    const char* name;
    CallMatch match;
};

CallMatch Match(DISPID id, const std::wstring& topic, const std::wstring& text = L"", int occurrence = 1,
                bool afterAnswer = false) {
    CallMatch m;
    m.id = id;
    m.topic = topic;
    m.text = text;
    m.occurrence = occurrence;
    m.afterAnswer = afterAnswer;
    return m;
}

const std::vector<CallOutCase>& CallOuts() {
    using namespace hostsink;
    static const std::vector<CallOutCase> cases = {
        {CallOut::StartLog, "StartLog", Match(kWriteLog, L"Mutex CloseWorking")},
        {CallOut::LogBeforeRead, "LogBeforeRead", Match(kWriteLog, L"Position Account=")},
        {CallOut::LogAfterRead, "LogAfterRead", Match(kWriteLog, L"LevelKey=L1, OpenQty=")},
        {CallOut::KeyBeforeAnswer, "KeyBeforeAnswer", Match(kSendCommand, hosttopic::kGetUniKey)},
        {CallOut::KeyAfterAnswer, "KeyAfterAnswer", Match(kSendCommand, hosttopic::kGetUniKey, L"", 1, true)},
        {CallOut::Answer, "Answer", Match(kSendCommand, hosttopic::kChasePrice)},
        {CallOut::NewOrder, "NewOrder", Match(kSendCommand, hosttopic::kNewOrder, L"OriLevelKey=L1,")},
        {CallOut::SecondNewOrder, "SecondNewOrder",
         Match(kSendCommand, hosttopic::kNewOrder, L"OriLevelKey=L1,", 2)},
        {CallOut::FailOrder, "FailOrder", Match(kSendCommand, hosttopic::kFailOrder)},
        {CallOut::StopLog, "StopLog", Match(kWriteLog, L"<CTransPositionManager>1-1")},
    };
    return cases;
}

const CallOutCase& CaseOf(CallOut id) {
    for (const CallOutCase& c : CallOuts())
        if (c.id == id) return c;
    return CallOuts().front();
}

// ---- ... and what the host does from inside them ----

enum class Act {
    RouteHere,       // routes L2 on the calling thread
    RouteElsewhere,  // routes L2 on a thread of its own and waits up to 2 s for it
    OrderBlock,      // ends K0
    Stop,            // both stop steps
    Release,         // its last reference
};

struct ActCase {
    Act id;
    const char* name;
};

const ActCase kActs[] = {
    {Act::RouteHere, "RouteHere"},   {Act::RouteElsewhere, "RouteElsewhere"},
    {Act::OrderBlock, "OrderBlock"}, {Act::Stop, "Stop"},
    {Act::Release, "Release"},
};

struct Hook {
    CallOut where;
    std::vector<Act> acts;  // in this order, from inside the one call
};

struct Row {
    std::string name;
    std::vector<Hook> hooks;
};

// The case's name, not its bytes, in gtest's listing.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

bool Does(const Row& row, Act act) {
    for (const Hook& h : row.hooks)
        if (std::find(h.acts.begin(), h.acts.end(), act) != h.acts.end()) return true;
    return false;
}

bool At(const Row& row, CallOut where) {
    for (const Hook& h : row.hooks)
        if (h.where == where) return true;
    return false;
}

// Every call out with every action, but those that mean nothing; then the combinations a
// host has been seen to make.
std::vector<Row> Rows() {
    std::vector<Row> rows;
    for (const CallOutCase& c : CallOuts()) {
        if (c.id == CallOut::SecondNewOrder) continue;  // only as the second step below
        for (const ActCase& a : kActs) {
            // A host that is stopping the component routes nothing more.
            if (c.id == CallOut::StopLog && (a.id == Act::RouteHere || a.id == Act::RouteElsewhere)) continue;
            rows.push_back({std::string(c.name) + "_" + a.name, {{c.id, {a.id}}}});
        }
    }
    // An order block waits for the message thread while the stop steps come.
    rows.push_back(
        {"LogAfterRead_OrderBlockThenStop", {{CallOut::LogAfterRead, {Act::OrderBlock, Act::Stop}}}});
    // The timer goes on sending after the stop, and the host releases inside the next send.
    rows.push_back({"NewOrder_Stop_SecondNewOrder_Release",
                    {{CallOut::NewOrder, {Act::Stop}}, {CallOut::SecondNewOrder, {Act::Release}}}});
    return rows;
}

HostAction ActionOf(Act act, ReentryWorld& r) {
    switch (act) {
        case Act::RouteHere:
            return HostAction::Route(r.Cookie(1));
        case Act::RouteElsewhere:
            return HostAction::RouteElsewhere(r.Cookie(1), 2000);
        case Act::OrderBlock:
            return HostAction::OrderBlock(kBlockText);
        case Act::Stop:
            return HostAction::Stop();
        case Act::Release:
        default:
            return HostAction::Release();
    }
}

bool WaitNewOrders(CHostSimulator* host, size_t n) {
    return host->WaitFor(
        [n](const std::vector<HostCall>& calls) {
            return static_cast<size_t>(std::count_if(calls.begin(), calls.end(), [](const HostCall& c) {
                       return c.id == hostsink::kSendCommand && c.topic == hosttopic::kNewOrder;
                   })) >= n;
        },
        5000);
}

void RunRow(const Row& row) {
    const LONG modulesBefore = ModuleLockCount();
    const bool delayed = At(row, CallOut::FailOrder);
    const bool releases = Does(row, Act::Release);
    {
        ReentryWorld r(delayed);
        CHostSimulator* host = r.w.Host();
        std::vector<int> hooks;
        for (const Hook& h : row.hooks) {
            std::vector<HostAction> actions;
            for (Act a : h.acts) {
                if (a == Act::RouteHere || a == Act::RouteElsewhere)
                    actions.push_back(HostAction::Run([&r] { r.MarkRouted(1); }));
                actions.push_back(ActionOf(a, r));
            }
            actions.push_back(
                HostAction::Run([&r] { r.CheckLists("inside the call, after the host's action"); }));
            hooks.push_back(host->AddHook(CaseOf(h.where).match, std::move(actions)));
        }
        Watchdog dog(r.w, 30000);
        r.w.Start();
        // After a stop inside the start the order still comes; after a release nothing does.
        if (host->Manager()) r.Route(0);
        if (delayed) {
            r.w.Set(r.orders[0].record, RecordFields().I4(L"ExecType", 5));
            r.w.Store()->Flush();
        }
        if (At(row, CallOut::StopLog)) {
            EXPECT_TRUE(WaitNewOrders(host, 2));
            r.w.Stop();
        }
        for (size_t i = 0; i < hooks.size(); ++i)
            EXPECT_TRUE(host->WaitHookDone(hooks[i], 20000))
                << CaseOf(row.hooks[i].where).name
                << ": the call never came, or the host's action never returned";
        host->JoinAnswerThreads();
        for (size_t i = 0; i < hooks.size(); ++i) {
            const std::vector<Act>& acts = row.hooks[i].acts;
            if (std::find(acts.begin(), acts.end(), Act::RouteElsewhere) == acts.end()) continue;
            HookReport report = host->Hook(hooks[i]);
            EXPECT_TRUE(report.nestedInTime)
                << "L2, routed on another thread, returned "
                << (report.nestedReturned ? "after " + std::to_string(report.nestedMs) + " ms"
                                          : std::string("never"))
                << ", not while the host waited 2 s inside the call";
        }

        // The children come from the timers; a released component sends nothing more.
        if (releases) {
            EXPECT_TRUE(WaitUntil([&] { return ModuleLockCount() == modulesBefore; }, 10000))
                << "the component is still alive after the host's last release";
        } else {
            WaitUntil(
                [&] {
                    for (int i = 0; i < 2; ++i)
                        if (r.Routed(i) && !r.Whole(r.orders[i], false) && !r.Unchanged(r.orders[i]))
                            return false;
                    return true;
                },
                5000);
        }
        if (Does(row, Act::OrderBlock)) {
            EXPECT_TRUE(WaitUntil([&] { return r.BlockApplied(); }, 5000))
                << "the order block was never applied";
        }
        r.CheckLists("at the end");
        for (const std::string& v : r.Violations()) ADD_FAILURE() << v;
        // Once the host released the component, children not sent yet keep their claims.
        if (!releases) {
            for (const std::wstring& c : r.ClaimsOfNothing())
                ADD_FAILURE() << "a claim of nothing: " << Utf8(c);
        }
        for (int i = 0; i < 2; ++i) {
            const Order& o = r.orders[i];
            if (!r.Routed(i)) continue;
            SCOPED_TRACE(Utf8(o.key));
            std::wstring children;
            for (const Child& c : r.ChildrenOf(o.key))
                children += Format(L" %s:%d(%d)", c.key, c.qty, c.positionEffect);
            EXPECT_TRUE(r.Whole(o, releases) || r.Unchanged(o))
                << "neither routed whole nor left as it came: OrderQty " << r.w.Long(o.record, L"OrderQty")
                << ", PositionEffect " << r.w.Long(o.record, L"PositionEffect") << ", children"
                << Utf8(children) << ", sell list \"" << Utf8(r.SellList()) << "\"";
            if (releases) {
                EXPECT_LE(r.Answers(i), 1u);
            } else {
                EXPECT_EQ(r.Answers(i), 1u) << "answers for the order";
            }
        }
        if (host->Manager()) r.w.Stop();
        r.w.Finish();
    }
    EXPECT_TRUE(WaitUntil([&] { return ModuleLockCount() == modulesBefore; }, 10000))
        << "the component left alive";
    EXPECT_TRUE(WaitUntil([] { return CTimer::LiveRecords() == 0; }, 10000)) << "timers left alive";
    EXPECT_TRUE(HeapsValid()) << "a heap of the process is damaged";
}

class CallOutTest : public testing::TestWithParam<Row> {};

TEST_P(CallOutTest, KeepsTheLedgerAndEndsCleanly) {
    if (RanInOwnProcess()) return;
    RunRow(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Reentry, CallOutTest, testing::ValuesIn(Rows()),
                         [](const testing::TestParamInfo<Row>& info) { return info.param.name; });

// ---- a unique key that comes too late ----

struct LateKeyCase {
    const char* name;
    UniKeyMode answer;  // how the host answers the request after the late key
};

void PrintTo(const LateKeyCase& c, std::ostream* os) { *os << c.name; }

class LateKeyTest : public testing::TestWithParam<LateKeyCase> {};

// L1's request gives up before the host answers; the answer comes after all. L2's request
// must get the key the host sends for it, not the one that came late.
TEST_P(LateKeyTest, AKeyAfterItsRequestGaveUpGoesToNoLaterRequest) {
    if (RanInOwnProcess()) return;
    const LONG modulesBefore = ModuleLockCount();
    {
        ReentryWorld r(false);
        Watchdog dog(r.w, 60000);
        r.w.Start();
        ComponentProbe c(r.w.Object());
        c.UniKeyWaitMs() = 200;
        r.w.Host()->SetUniKeyMode(UniKeyMode::None);
        r.Route(0);
        EXPECT_TRUE(r.Unchanged(r.orders[0])) << "L1 was decided without the key it asked for";
        r.w.Session().Notify(hosttopic::kRtnUniKey, L"LATE");
        {
            std::vector<std::wstring> logs = r.w.Host()->Logs();
            EXPECT_NE(std::find(logs.begin(), logs.end(),
                                std::wstring(L"<CTransPositionManager>") +
                                    Format(logtext::kUniKeyLate, std::wstring(L"LATE"))),
                      logs.end())
                << "the late key was not dropped with its line";
        }
        c.UniKeyWaitMs() = 5000;
        r.w.Host()->SetUniKeyMode(GetParam().answer, 50, L"U");
        r.Route(1);
        EXPECT_TRUE(WaitNewOrders(r.w.Host(), 1));
        r.w.Host()->JoinAnswerThreads();
        std::vector<Child> children = r.ChildrenOf(L"L2");
        ASSERT_EQ(children.size(), 1u);
        EXPECT_EQ(children[0].key, L"U1") << "L2's child does not carry the key sent for its own request";
        EXPECT_TRUE(r.Whole(r.orders[1], false)) << "sell list \"" << Utf8(r.SellList()) << "\"";
        r.CheckLists("at the end");
        for (const std::string& v : r.Violations()) ADD_FAILURE() << v;
        for (const std::wstring& c : r.ClaimsOfNothing()) ADD_FAILURE() << "a claim of nothing: " << Utf8(c);
        r.w.Stop();
        r.w.Finish();
    }
    EXPECT_TRUE(WaitUntil([&] { return ModuleLockCount() == modulesBefore; }, 10000))
        << "the component left alive";
}

const LateKeyCase kLateKeyCases[] = {
    {"AnsweredInsideTheRequest", UniKeyMode::Inline},
    {"AnsweredFromAnotherThread", UniKeyMode::Thread},
};

INSTANTIATE_TEST_SUITE_P(Reentry, LateKeyTest, testing::ValuesIn(kLateKeyCases),
                         [](const testing::TestParamInfo<LateKeyCase>& info) { return info.param.name; });

}  // namespace
