// The soak: several host threads route orders on several accounts while others send order
// blocks, end kept orders, fire the accounts object's events and move positions. At the end every order
// was answered once, every child text reached the host once, the ledger holds exactly what
// was entered and not blocked, and nothing of the component is left alive.
//
// Positions of one account never move; their working lists are held to what they hold at
// every moment (the "overclaims" count). The routers pause after each order for the first half
// of the run and route unpaced for the second.
//
// TRANSPOS_SOAK_SECONDS sets the duration (default 3); with TRANSPOS_SOAK_HOLD set, a hang
// keeps the process for a debugger instead of ending it.
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "ComponentProbe.h"
#include "TradingWorld.h"
#include "com/Bstr.h"
#include "com/Dispatch.h"
#include "base/Format.h"
#include "base/Text.h"
#include "com/Handle.h"
#include "com/SmallObject.h"
#include "timers/Timer.h"
#include "protocol/HostSinkContract.h"
#include "protocol/HostTopics.h"
#include "protocol/ManagerCalls.h"

using namespace transpos;
using namespace transpos::test;

namespace {

const wchar_t kPrefix[] = L"<CTransPositionManager>";
const wchar_t kBroker[] = L"9999";
const wchar_t* const kSymbols[] = {L"m2505.F.DCE", L"rb2510.F.SHFE"};

// Text between after (first occurrence) and the next until; empty when either is missing.
std::wstring Between(const std::wstring& s, const std::wstring& after, const std::wstring& until) {
    size_t a = s.find(after);
    if (a == std::wstring::npos) return std::wstring();
    a += after.size();
    size_t b = s.find(until, a);
    return s.substr(a, b == std::wstring::npos ? std::wstring::npos : b - a);
}

std::vector<std::wstring> SplitBar(const std::wstring& list) {
    std::vector<std::wstring> out;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(L'|', start);
        if (end == std::wstring::npos) end = list.size();
        if (end > start) out.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::wstring ListField(long side, int kind) {
    static const wchar_t* const names[2][3] = {
        {L"LevelKeyCloseWorkingBuyOrders", L"LevelKeyCloseTWorkingBuyOrders",
         L"LevelKeyCloseYWorkingBuyOrders"},
        {L"LevelKeyCloseWorkingSellOrders", L"LevelKeyCloseTWorkingSellOrders",
         L"LevelKeyCloseYWorkingSellOrders"}};
    return names[side == 1 ? 0 : 1][kind];
}

// One element entered into one working list.
struct Entered {
    std::wstring account, symbol, key;
    long side;
    std::wstring field, element;  // "key:qty"
};

// What the routing thread is doing, for the host's log lines that arrive on it.
struct RouteContext {
    bool routing = false;
    std::wstring account;
    long side = 0;
    std::wstring key, symbol;  // of the first ledger line, until its list line
    std::vector<Entered> entered;
};
// A plain pointer: thread_local objects with destructors are not safe at thread exit here.
thread_local RouteContext* t_route = nullptr;

// A host that counts instead of recording: a soak of minutes makes millions of calls.
// Owned by the test; the reference count only tells COM's view.
class SoakHost final : public CDispatchObject<IDispatch, Lifetime::Owned> {
public:
    SoakHost(long accountsCookie, long positionsCookie, std::wstring keyPrefix)
        : m_accounts(accountsCookie),
          m_positions(positionsCookie),
          m_keyPrefix(std::move(keyPrefix)),
          m_answerer([this] { AnswerLoop(); }) {}
    ~SoakHost() override { StopAnswering(); }

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, {&IID_IDispatch, &DIID_IMorvexManagerEvents});
    }

    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT* result, EXCEPINFO*,
                        UINT*) override {
        ++m_calls;
        if (result) VariantInit(result);
        switch (id) {
            case hostsink::kSubscribeData:
            case hostsink::kSubscribeTopic:
                if (result) {
                    result->vt = VT_I4;
                    result->lVal = 0;
                }
                return S_OK;
            case hostsink::kGetDataObject: {
                std::wstring topic = Text(p, 0);
                long cookie = topic == hosttopic::kAccounts    ? m_accounts
                              : topic == hosttopic::kPositions ? m_positions
                                                               : 0;
                if (result && cookie) {
                    result->vt = VT_I4;
                    result->lVal = cookie;
                }
                return S_OK;
            }
            case hostsink::kSendCommand:
                Command(Text(p, 0), Text(p, 3), InvokeArg(p, 4));
                return S_OK;
            case hostsink::kWriteLog:
                Log(Text(p, 0));
                return S_OK;
            default:
                return DISP_E_MEMBERNOTFOUND;
        }
    }

    void SetManager(IMorvexManager* manager) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_manager = ComPtr<IMorvexManager>(manager);
    }
    void StopAnswering() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
            m_manager.Reset();
        }
        m_wake.notify_all();
        if (m_answerer.joinable()) m_answerer.join();
    }

    // Answers given for the order's cookie (its entry is dropped: cookies are reused).
    int TakeAnswers(long cookie) {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_answers.find(cookie);
        if (it == m_answers.end()) return 0;
        int n = it->second;
        m_answers.erase(it);
        return n;
    }

    struct Totals {
        size_t keysIssued = 0, keysMissing = 0, keysRepeated = 0, textsWithoutKey = 0;
        long haveNewOrder = 0, delayed = 0, sent = 0, failed = 0, sendLogs = 0;
        size_t answersLeft = 0;
        std::vector<std::wstring> errors;
    };
    Totals Check() {
        std::lock_guard<std::mutex> lock(m_mutex);
        Totals t;
        t.keysIssued = m_keysIssued.size();
        for (const std::wstring& k : m_keysIssued) {
            auto it = m_keysSent.find(k);
            int n = it == m_keysSent.end() ? 0 : it->second;
            if (n == 0) ++t.keysMissing;
            if (n > 1) ++t.keysRepeated;
            if (n != 1 && t.errors.size() < 10) t.errors.push_back(Format(L"key %s sent %d times", k, n));
        }
        for (auto& kv : m_keysSent)
            if (!m_keysIssued.count(kv.first) && t.errors.size() < 10)
                t.errors.push_back(L"a child text with a key the host never gave: " + kv.first);
        t.textsWithoutKey = m_textsWithoutKey;
        t.haveNewOrder = m_haveNewOrder;
        t.delayed = m_delayed;
        t.sent = m_sent;
        t.failed = m_failed;
        t.sendLogs = m_sendLogs;
        t.answersLeft = m_answers.size();
        for (const std::wstring& e : m_errors) t.errors.push_back(e);
        return t;
    }
    bool AllKeysSent() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_keysSent.size() >= m_keysIssued.size() && m_answerQueue.empty();
    }
    long long CallCount() const { return m_calls.load(); }
    std::vector<std::wstring> Tail() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::vector<std::wstring>(m_tail.begin(), m_tail.end());
    }

private:
    static std::wstring Text(const DISPPARAMS* p, UINT i) {
        const VARIANT* v = InvokeArg(p, i);
        return v && v->vt == VT_BSTR ? Bstr::ToString(v->bstrVal) : std::wstring();
    }

    void Error(const std::wstring& e) {
        if (m_errors.size() < 10) m_errors.push_back(e);
    }

    void Command(const std::wstring& topic, const std::wstring& text, const VARIANT* value) {
        if (topic == hosttopic::kGetUniKey) {
            std::wstring key;
            bool inline_;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                key = Format(L"%s%d", m_keyPrefix, ++m_keySeq);
                m_keysIssued.insert(key);
                inline_ = m_keySeq % 3 != 0;  // two in three inside the call, the rest from a thread
                if (!inline_) m_answerQueue.push_back(key);
            }
            if (inline_) {
                ComPtr<IMorvexManager> manager;
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    manager = m_manager;
                }
                if (manager) SendKey(manager.Get(), key);
            } else {
                m_wake.notify_all();
            }
            return;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        if (topic == hosttopic::kPlaceNewOrder || topic == hosttopic::kChasePrice) {
            if (value && value->vt == VT_I4)
                ++m_answers[value->lVal];
            else
                Error(L"an answer without its cookie");
        } else if (topic == hosttopic::kNewOrder || topic == hosttopic::kFailOrder) {
            ++m_sent;
            if (topic == hosttopic::kFailOrder) ++m_failed;
            std::wstring key = Between(text, L",TransPositionKey=", L",");
            if (key.empty())
                ++m_textsWithoutKey;
            else
                ++m_keysSent[key];
        }
    }

    void Log(const std::wstring& line) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_tail.push_back(line);
            if (m_tail.size() > 60) m_tail.pop_front();
            if (!StartsWith(line, kPrefix)) Error(L"a log line without the prefix: " + line);
        }
        std::wstring text = line.substr(std::min(line.size(), std::wcslen(kPrefix)));
        if (StartsWith(text, L"Unique key ") && text.find(L" not used") != std::wstring::npos) {
            // Asked for a pass whose order was decided again with fewer children: no child
            // carries it, and the line says so.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_keysIssued.erase(Between(text, L"Unique key ", L" not used"));
            ++m_keysNotUsed;
        } else if (StartsWith(text, L"Have new Order! arNewOrders = ")) {
            long n = std::wcstol(text.c_str() + 30, nullptr, 10);
            std::lock_guard<std::mutex> lock(m_mutex);
            m_haveNewOrder += n;
        } else if (StartsWith(text, L"DelayTransPosition TimerID:")) {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_delayed;
        } else if (StartsWith(text, L"[Trans Position Send new order] ") ||
                   StartsWith(text, L"[Trans Position Send fail order] ")) {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_sendLogs;
        } else if (StartsWith(text, L"UpdatePositionWorking")) {
            Ledger(text);
        } else if (StartsWith(text, L"UpdateCoveredWorking") || text == L"Position Data is NULL !") {
            std::lock_guard<std::mutex> lock(m_mutex);
            Error(L"unexpected ledger line: " + text);
        }
    }

    // The two lines of one ledger write: the key and symbol, then the lists as written,
    // each ending with the element just entered.
    void Ledger(const std::wstring& text) {
        if (!t_route || !t_route->routing) {
            std::lock_guard<std::mutex> lock(m_mutex);
            Error(L"a ledger write outside a routed order: " + text);
            return;
        }
        RouteContext& r = *t_route;
        if (text.find(L" LevelKey=") != std::wstring::npos) {
            r.key = Between(text, L" LevelKey=", L", SymbolID=");
            r.symbol = Between(text, L", SymbolID=", L", OpenQty=");
            return;
        }
        std::wstring lists[3] = {Between(text, L" : W => ", L" !! WT => "),
                                 Between(text, L" !! WT => ", L" !! WY => "),
                                 Between(text, L" !! WY => ", L"\x01")};
        for (int kind = 0; kind < 3; ++kind) {
            std::wstring& l = lists[kind];
            if (kind == 2 && !l.empty() && l.back() == L' ') l.pop_back();
            if (l.empty()) continue;
            std::vector<std::wstring> elements = SplitBar(l);
            if (elements.empty() || !StartsWith(elements.back(), r.key + L":")) {
                std::lock_guard<std::mutex> lock(m_mutex);
                Error(L"a list written without its new element: " + text);
                continue;
            }
            r.entered.push_back(
                {r.account, r.symbol, r.key, r.side, ListField(r.side, kind), elements.back()});
        }
    }

    static void SendKey(IMorvexManager* manager, const std::wstring& key) {
        Bstr topic(std::wstring(hosttopic::kRtnUniKey)), text(key);
        VARIANT empty;
        VariantInit(&empty);
        manager->OnMessage(topic.Get(), managercall::kMessageUnused, managercall::kMessageUnused, text.Get(),
                           &empty);
    }

    void AnswerLoop() {
        MtaScope mta;
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [&] { return m_stop || !m_answerQueue.empty(); });
            if (m_stop) return;
            std::wstring key = m_answerQueue.front();
            ComPtr<IMorvexManager> manager = m_manager;
            lock.unlock();
            Sleep(1);
            if (manager) SendKey(manager.Get(), key);
            manager.Reset();
            lock.lock();
            m_answerQueue.pop_front();
        }
    }

    const long m_accounts, m_positions;
    const std::wstring m_keyPrefix;
    std::atomic<long long> m_calls{0};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    ComPtr<IMorvexManager> m_manager;
    long m_keySeq = 0;
    std::deque<std::wstring> m_answerQueue;
    std::set<std::wstring> m_keysIssued;
    long m_keysNotUsed = 0;
    std::map<std::wstring, int> m_keysSent;
    std::map<long, int> m_answers;
    size_t m_textsWithoutKey = 0;
    long m_haveNewOrder = 0, m_delayed = 0, m_sent = 0, m_failed = 0, m_sendLogs = 0;
    std::deque<std::wstring> m_tail;
    std::vector<std::wstring> m_errors;
    std::thread m_answerer;
};

// Where each thread of the process is: return addresses into our own modules found on its
// stack (a scan, so a few may be stale), as module+offset for nm or addr2line.
void PrintThreadStacks() {
    struct Module {
        uintptr_t base, size;
        std::wstring name;
    };
    std::vector<Module> modules;
    UniqueHandle snap(CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, 0));
    MODULEENTRY32W me;
    me.dwSize = sizeof me;
    for (BOOL ok = Module32FirstW(snap.Get(), &me); ok; ok = Module32NextW(snap.Get(), &me)) {
        std::wstring name = me.szModule;
        if (name.find(L"win_") == 0 || name.find(L"MV") == 0 || name.find(L"mv") == 0)
            modules.push_back({reinterpret_cast<uintptr_t>(me.modBaseAddr), me.modBaseSize, name});
    }
    UniqueHandle threads(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    THREADENTRY32 te;
    te.dwSize = sizeof te;
    static uint64_t stack[8192];
    for (BOOL ok = Thread32First(threads.Get(), &te); ok; ok = Thread32Next(threads.Get(), &te)) {
        if (te.th32OwnerProcessID != GetCurrentProcessId() || te.th32ThreadID == GetCurrentThreadId())
            continue;
        UniqueHandle t(OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT, FALSE, te.th32ThreadID));
        if (!t) continue;
        CONTEXT ctx = {};
        ctx.ContextFlags = CONTEXT_CONTROL;
        SIZE_T words = 0;
        // Nothing that may take a lock while the thread is held: a context and a copy of its stack.
        if (SuspendThread(t.Get()) != static_cast<DWORD>(-1)) {
            if (GetThreadContext(t.Get(), &ctx)) {
                for (uintptr_t at = ctx.Rsp; words + 512 <= 8192; at += 4096) {
                    SIZE_T got = 0;
                    uintptr_t pageEnd = (at | 4095) + 1;
                    if (!ReadProcessMemory(GetCurrentProcess(), reinterpret_cast<void*>(at), &stack[words],
                                           pageEnd - at, &got) ||
                        got == 0)
                        break;
                    words += got / 8;
                    at = pageEnd - 4096;
                }
            }
            ResumeThread(t.Get());
        }
        std::fprintf(stderr, "thread %lu:", te.th32ThreadID);
        int shown = 0;
        for (SIZE_T i = 0; i < words && shown < 24; ++i)
            for (const Module& m : modules)
                if (stack[i] >= m.base && stack[i] < m.base + m.size) {
                    std::fprintf(stderr, " %ls+0x%llx", m.name.c_str(),
                                 static_cast<unsigned long long>(stack[i] - m.base));
                    ++shown;
                }
        std::fprintf(stderr, "\n");
    }
}

// Turns a hang into a failure with the log tail: no call from the component for too long.
class Watchdog {
public:
    Watchdog(std::vector<SoakHost*> hosts, DWORD quietMs)
        : m_hosts(std::move(hosts)), m_quietMs(quietMs), m_thread([this] { Run(); }) {}
    ~Watchdog() {
        SetEvent(m_done.Get());
        m_thread.join();
    }

private:
    void Run() {
        long long last = -1;
        DWORD quiet = 0;
        while (WaitForSingleObject(m_done.Get(), 500) == WAIT_TIMEOUT) {
            long long now = 0;
            for (SoakHost* h : m_hosts) now += h->CallCount();
            quiet = now == last ? quiet + 500 : 0;
            last = now;
            if (quiet < m_quietMs) continue;
            std::fprintf(stderr, "soak watchdog: no call from the component for %lu ms; last log lines:\n",
                         static_cast<unsigned long>(quiet));
            for (SoakHost* h : m_hosts)
                for (const std::wstring& l : h->Tail()) std::fprintf(stderr, "  %ls\n", l.c_str());
            PrintThreadStacks();
            std::fprintf(stderr, "[  FAILED  ] Soak (hang)\n");
            std::fflush(stderr);
            // Kept for a debugger to attach when asked.
            if (GetEnvironmentVariableA("TRANSPOS_SOAK_HOLD", nullptr, 0) > 0) {
                std::fprintf(stderr, "soak: holding process %lu\n", GetCurrentProcessId());
                std::fflush(stderr);
                Sleep(INFINITE);
            }
            ExitProcess(4);
        }
    }
    std::vector<SoakHost*> m_hosts;
    DWORD m_quietMs;
    UniqueHandle m_done{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    std::thread m_thread;
};

// A crash tells where it happened: the frames as module+offset, for addr2line or nm.
LPTOP_LEVEL_EXCEPTION_FILTER g_previousFilter = nullptr;
LONG WINAPI ReportCrash(EXCEPTION_POINTERS* info) {
    void* frames[48];
    USHORT n = CaptureStackBackTrace(0, 48, frames, nullptr);
    std::fprintf(stderr, "soak: exception 0x%08lx at %p on thread %lu\n",
                 info && info->ExceptionRecord ? info->ExceptionRecord->ExceptionCode : 0ul,
                 info && info->ExceptionRecord ? info->ExceptionRecord->ExceptionAddress : nullptr,
                 GetCurrentThreadId());
    for (USHORT i = 0; i < n; ++i) {
        HMODULE module = nullptr;
        wchar_t name[MAX_PATH] = L"?";
        if (GetModuleHandleExW(
                GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                static_cast<LPCWSTR>(frames[i]), &module))
            GetModuleFileNameW(module, name, MAX_PATH);
        std::fprintf(stderr, "  %ls+0x%llx\n", name,
                     static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(frames[i]) -
                                                     reinterpret_cast<uintptr_t>(module)));
    }
    std::fflush(stderr);
    return g_previousFilter ? g_previousFilter(info) : EXCEPTION_CONTINUE_SEARCH;
}

int SoakSeconds() {
    char buf[32] = {};
    DWORD n = GetEnvironmentVariableA("TRANSPOS_SOAK_SECONDS", buf, sizeof buf);
    int s = n > 0 && n < sizeof buf ? std::atoi(buf) : 0;
    return s > 0 ? s : 3;
}

// An order block for one key, as the host sends it when the order ends.
struct Block {
    std::wstring account, symbol, key;
    long side;
    bool operator<(const Block& o) const {
        return std::tie(account, symbol, key, side) < std::tie(o.account, o.symbol, o.key, o.side);
    }
};

class Soak {
public:
    // threadsBefore: the process's threads while no component lives.
    explicit Soak(size_t threadsBefore)
        : m_accountsCookie(static_cast<long>(w.CookieOf(w.Accounts()))), m_threadsBefore(threadsBefore) {}

    void Run(int seconds) {
        Build();
        const long positions = static_cast<long>(w.CookieOf(w.Positions()));
        // Two instances in the process, as two managers of a host: the same positions, the
        // same ledger mutex, keys of their own.
        Instance one(&w.Session(), std::make_unique<SoakHost>(m_accountsCookie, positions, L"U"));
        HostSession second(Load::Linked);
        Instance two(&second, std::make_unique<SoakHost>(m_accountsCookie, positions, L"V"));
        m_instances = {&one, &two};
        for (Instance* i : m_instances) SwapHost(*i);
        {
            Watchdog dog({one.host.get(), two.host.get()}, 30000);
            for (Instance* i : m_instances) i->session->Start(L"K");
            const DWORD end = GetTickCount() + static_cast<DWORD>(seconds) * 1000;
            std::vector<std::thread> threads;
            const DWORD unpaced = end - static_cast<DWORD>(seconds) * 500;
            for (int i = 0; i < kRouters; ++i)
                threads.emplace_back(
                    [this, i, end, unpaced] { Router(i, end, unpaced, *m_instances[i % 2]); });
            threads.emplace_back([this, end] { CheckSteady(end); });
            threads.emplace_back([this, end] { Blocks(end); });
            threads.emplace_back([this, end] { ExecTypes(end); });
            threads.emplace_back([this, end] { AccountEvents(end); });
            threads.emplace_back([this, end] { PositionMoves(end); });
            m_hostThreads = static_cast<int>(threads.size());
            for (std::thread& t : threads) t.join();
            // The children still queued or delayed reach the host before the stop; the wait is
            // shorter than the watchdog's, so that a lost child fails here with its key.
            for (Instance* i : m_instances) {
                ComponentProbe probe(i->session->Object());
                bool delivered = WaitUntil(
                    [&] { return i->host->AllKeysSent() && probe.Delayed().DelayEntries() == 0; }, 20000);
                EXPECT_TRUE(delivered) << "child texts still undelivered after the last order";
                WaitUntil([&] { return probe.Delayed().QueuedNewOrders() == 0; }, 10000);
            }
            w.Store()->Flush();
            // The message threads handle every block posted before they end.
            for (Instance* i : m_instances) i->session->Stop();
        }
        CheckLedger();
        CheckSteadyNow();
        EXPECT_EQ(m_overclaims.load(), 0) << "working lists claimed more than a position holds";
        for (Instance* i : m_instances) CheckHost(*i->host);

        for (Instance* i : m_instances) {
            i->host->StopAnswering();
            UnadviseHost(*i);
        }
        m_recent.clear();
        m_ending.clear();
        m_delayedOrders.clear();
        second.Release();
        w.Finish();
        long leaked = w.Store()->LiveRecords() + w.Store()->GitRegistrations() + w.Store()->Connections() +
                      CTimer::LiveRecords();
        EXPECT_EQ(CTimer::LiveRecords(), 0) << "timer threads left";
        // Threads end a moment after they are waited for; none of the component's may stay.
        bool threadsGone = WaitUntil([&] { return ProcessThreadCount() <= m_threadsBefore; }, 5000);
        size_t threadsAfter = ProcessThreadCount();
        EXPECT_TRUE(threadsGone) << "threads before " << m_threadsBefore << ", after " << threadsAfter;
        if (threadsAfter > m_threadsBefore) leaked += static_cast<long>(threadsAfter - m_threadsBefore);

        EXPECT_GT(m_orders.load(), kRouters);
        std::printf("soak: orders=%ld threads=%d lost=%ld leaked=%ld overclaims=%ld\n", m_orders.load(),
                    m_hostThreads, static_cast<long>(m_lost), leaked, m_overclaims.load());
        std::fflush(stdout);
    }

private:
    static constexpr int kRouters = 4;
    static constexpr int kAccounts = 3;
    static constexpr long kHeld = 30, kHeldYd = 10;        // every moving position's quantities at the start
    static constexpr long kSteadyHeld = 8, kSteadyYd = 3;  // small, so that closes crowd them
    const wchar_t* const kSteady = L"F1";                  // the account whose positions never move

    struct Position {
        std::wstring account;
        IMVDataRecord* record;
    };
    // One component with its host.
    struct Instance {
        Instance(HostSession* s, std::unique_ptr<SoakHost> h) : session(s), host(std::move(h)) {}
        HostSession* session;
        std::unique_ptr<SoakHost> host;
        ComPtr<IConnectionPoint> point;
        DWORD cookie = 0;
    };

    void CheckHost(SoakHost& host) {
        SoakHost::Totals t = host.Check();
        for (const std::wstring& e : t.errors) ADD_FAILURE() << std::string(e.begin(), e.end());
        EXPECT_EQ(t.keysMissing, 0u);
        EXPECT_EQ(t.keysRepeated, 0u);
        EXPECT_EQ(t.textsWithoutKey, 0u);
        EXPECT_EQ(t.answersLeft, 0u) << "answers for no order routed";
        // Every text the decision made or delayed went out once, logged as it went.
        EXPECT_EQ(t.haveNewOrder + t.delayed, t.sent);
        EXPECT_EQ(t.sendLogs, t.sent);
        EXPECT_GT(t.keysIssued, 0u);
        m_lost += t.keysMissing + t.keysRepeated;
        std::printf("soak: children sent=%ld (delayed %ld, failed %ld)\n", t.sent, t.delayed, t.failed);
    }

    void Build() {
        auto add = [&](const std::wstring& account, long held, long yd) {
            w.SimpleAccount(kBroker, account);
            for (const wchar_t* symbol : kSymbols)
                m_positions.push_back({account, w.AddPosition(account, RecordFields()
                                                                           .Text(L"Symbol", symbol)
                                                                           .I4(L"SumLongQty", held)
                                                                           .I4(L"YdLongQty", yd)
                                                                           .I4(L"SumShortQty", held)
                                                                           .I4(L"YdShortQty", yd))});
        };
        for (int a = 0; a < kAccounts; ++a) add(Format(L"S%d", a + 1), kHeld, kHeldYd);
        m_moving = m_positions.size();
        add(kSteady, kSteadyHeld, kSteadyYd);
        w.Store()->Flush();
    }

    // The simulator keeps every call; the soak's host only counts.
    void SwapHost(Instance& i) {
        ComPtr<IConnectionPointContainer> container;
        ASSERT_TRUE(SUCCEEDED(
            i.session->Manager()->QueryInterface(IID_IConnectionPointContainer, container.ReceiveVoid())));
        ASSERT_TRUE(SUCCEEDED(container->FindConnectionPoint(DIID_IMorvexManagerEvents, i.point.Receive())));
        ASSERT_TRUE(SUCCEEDED(i.point->Unadvise(i.session->Cookie())));
        ASSERT_TRUE(SUCCEEDED(i.point->Advise(static_cast<IDispatch*>(i.host.get()), &i.cookie)));
        i.host->SetManager(i.session->Manager());
    }
    void UnadviseHost(Instance& i) {
        if (i.point && i.cookie) i.point->Unadvise(i.cookie);
        i.cookie = 0;
        i.point.Reset();
    }

    // One order of a random kind; returns its record, which the caller releases.
    ComPtr<IMVDataRecord> NewOrder(std::mt19937& rng, long seq, std::wstring* account, long* side,
                                   bool* delayed) {
        std::uniform_int_distribution<int> pick(0, 99);
        int kind = pick(rng);
        *side = pick(rng) < 50 ? 1 : 2;
        *account = Format(L"S%d", pick(rng) % kAccounts + 1);
        if (kind < 4) *account = L"NOBODY";  // no such account: hosttopic::kPlaceNewOrder
        // The steady account gets only orders the decision routes: a close left alone is
        // entered as the host sent it, however much it is.
        if (kind >= 4 && pick(rng) < 25) {
            *account = kSteady;
            kind = kind % 85;
        }
        RecordFields f;
        std::wstring key = Format(L"L%d", seq);
        f.Text(L"LevelKey", key)
            .Text(L"SecurityType", L"F")
            .Text(L"BrokerID", kBroker)
            .Text(L"Account", *account)
            .Text(L"Side", *side == 1 ? L"B" : L"S")
            .I4(L"OrderQty", pick(rng) % 12 + 1)
            .I4(L"Price", 100)
            .I4(L"OrderType", 1)
            .I4(L"TimeInForce", 1);
        long code;
        *delayed = false;
        if (kind < 40) {  // closes what it can, opens the rest in a child, maybe delayed
            f.Text(L"Symbol", kSymbols[0]);
            code = 4;
            if ((*delayed = pick(rng) < 30)) f.I4(L"DelayTransPosition", 300 + 20 * pick(rng));
        } else if (kind < 65) {  // today's part, the previous day's part in a child
            f.Text(L"Symbol", kSymbols[1]);
            code = 1;
        } else if (kind < 85) {  // today, previous day and open, each its own order
            f.Text(L"Symbol", kSymbols[1]);
            code = 4;
            if ((*delayed = pick(rng) < 30)) f.I4(L"DelayTransPosition", 300 + 20 * pick(rng));
        } else {  // left alone, but entered as it stands
            f.Text(L"Symbol", kSymbols[0]);
            f.I4(L"DontTransPosition", 1);
            code = 1;
        }
        f.I4(L"PositionEffect", code).I4(L"OriPositionEffect", code);
        if (pick(rng) < 20) f.Text(L"DelayTransKey", L"D" + key);
        ComPtr<IMVDataRecord> order;
        w.Store()->CreateRecord(nullptr, order.Receive());
        if (order) f.ApplyTo(w.Store(), order.Get());
        return order;
    }

    void Router(int index, DWORD end, DWORD unpaced, Instance& instance) {
        MtaScope mta;
        std::mt19937 rng(1000 + index);
        while (static_cast<LONG>(GetTickCount() - end) < 0) {
            long seq = ++m_seq;
            std::wstring account;
            long side;
            bool delayed;
            ComPtr<IMVDataRecord> order = NewOrder(rng, seq, &account, &side, &delayed);
            if (!order) {
                ADD_FAILURE() << "no order record";
                return;
            }
            long cookie = static_cast<long>(w.CookieOf(order.Get()));
            RouteContext route;
            route.routing = true;
            route.account = account;
            route.side = side;
            t_route = &route;
            instance.session->NotifyCookie(hosttopic::kTransferPosition, cookie);
            t_route = nullptr;
            ++m_orders;
            int answers = instance.host->TakeAnswers(cookie);
            if (answers != 1) {
                ++m_lost;
                ADD_FAILURE() << "order L" << seq << " got " << answers << " answers";
            }
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                for (Entered& e : route.entered) m_entered.push_back(e);
                for (Entered& e : route.entered) m_unblocked.push_back(e);
                m_recent.push_back(order);
                if (delayed) {
                    m_delayedOrders.push_back(order);
                    if (m_delayedOrders.size() > 16) m_delayedOrders.pop_front();
                }
                if (m_recent.size() > 256) {
                    m_ending.push_back(m_recent.front());
                    m_recent.pop_front();
                }
            }
            // The store's events wait for the decision's lock; a host never routes without a pause,
            // nor faster than its store delivers, so the store's one event thread keeps up.
            if (static_cast<LONG>(GetTickCount() - unpaced) < 0) Sleep(1);
            if (seq % 25 == 0) w.Store()->Flush();
        }
    }

    // Most entered keys are blocked, as their orders end; some stay in the lists.
    void Blocks(DWORD end) {
        MtaScope mta;
        std::mt19937 rng(7);
        std::uniform_int_distribution<int> pick(0, 99);
        std::set<Block> sent;
        for (;;) {
            bool over = static_cast<LONG>(GetTickCount() - end) >= 0;
            std::vector<Entered> batch;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                batch.swap(m_unblocked);
            }
            for (const Entered& e : batch) {
                Block b{e.account, e.symbol, e.key, e.side};
                if (sent.count(b)) continue;
                int p = pick(rng);
                if (p < 10) continue;  // this one stays
                sent.insert(b);
                std::wstring text;
                if (p < 15) {
                    // A spread block naming the position as one of its legs.
                    const wchar_t* other = e.symbol == kSymbols[0] ? kSymbols[1] : kSymbols[0];
                    bool first = p % 2 == 0;
                    long otherSide = 0;  // removes nothing from the other leg
                    text = first ? Format(L"%s|%s^%s|%s|%d", e.account, e.symbol, other, e.key,
                                          e.side * 10 + otherSide)
                                 : Format(L"%s|%s^%s|%s|%d", e.account, other, e.symbol, e.key,
                                          otherSide * 10 + e.side);
                } else if (p < 18) {
                    text = Format(L"%s|%s|%s|%d", e.account, e.symbol, e.key, 3 - e.side);  // the other side
                    sent.erase(b);
                } else {
                    text = Format(L"%s|%s|%s|%d", e.account, e.symbol, e.key, e.side);
                }
                m_instances[rng() % 2]->session->Notify(hosttopic::kTransferOrderBlock, text);
            }
            if (over && batch.empty()) break;
            Sleep(2);
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_blocked = sent;
    }

    ComPtr<IMVDataRecord> RecentOrder(std::mt19937& rng) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_recent.empty()) return ComPtr<IMVDataRecord>();
        if (!m_delayedOrders.empty() && rng() % 2)
            return m_delayedOrders[std::uniform_int_distribution<size_t>(0, m_delayedOrders.size() - 1)(rng)];
        // Mostly the newest orders, whose delays still wait.
        size_t n = std::min<size_t>(m_recent.size(), rng() % 4 ? 32 : 256);
        return m_recent[m_recent.size() - 1 - std::uniform_int_distribution<size_t>(0, n - 1)(rng)];
    }

    // Order states reported on routed orders, kept ones among them.
    void ExecTypes(DWORD end) {
        MtaScope mta;
        std::mt19937 rng(11);
        const long states[] = {2, 3, 5, 8, 8, 10};
        const wchar_t* const chase[] = {L"", L"B|1|0", L"A|1|0"};
        for (long n = 1; static_cast<LONG>(GetTickCount() - end) < 0; ++n) {
            ComPtr<IMVDataRecord> order = RecentOrder(rng);
            if (order) {
                RecordFields f;
                f.I4(L"ExecType", states[rng() % 6]).Text(L"ChasePrice", chase[rng() % 3]);
                w.Set(order.Get(), f);
            }
            // Every order ends at last, as the host's orders do, which retires its kept records.
            std::deque<ComPtr<IMVDataRecord>> ending;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                ending.swap(m_ending);
            }
            for (auto& o : ending) w.Set(o.Get(), RecordFields().I4(L"ExecType", rng() % 2 ? 3 : 5));
            // The store has one event thread; waiting for it now and then bounds its backlog.
            if (n % 20 == 0) w.Store()->Flush();
            Sleep(1);
        }
    }

    void AccountEvents(DWORD end) {
        MtaScope mta;
        for (long n = 0; static_cast<LONG>(GetTickCount() - end) < 0; ++n) {
            w.Set(w.Accounts(), RecordFields().I4(L"Tick", n));
            if (n % 20 == 0) w.Store()->Flush();
            Sleep(20);
        }
    }

    void PositionMoves(DWORD end) {
        MtaScope mta;
        std::mt19937 rng(13);
        for (long n = 1; static_cast<LONG>(GetTickCount() - end) < 0; ++n) {
            if (n % 20 == 0) w.Store()->Flush();
            const Position& p = m_positions[rng() % m_moving];
            int sumLong = static_cast<int>(rng() % 40), sumShort = static_cast<int>(rng() % 40);
            w.Set(p.record, RecordFields()
                                .I4(L"SumLongQty", sumLong)
                                .I4(L"YdLongQty", sumLong ? static_cast<int>(rng() % sumLong) : 0)
                                .I4(L"SumShortQty", sumShort)
                                .I4(L"YdShortQty", sumShort ? static_cast<int>(rng() % sumShort) : 0));
            Sleep(5);
        }
    }

    // The steady positions' lists against what they hold: the total for each side, and on
    // SHFE today's and the previous day's parts apart.
    void CheckSteadyNow() {
        for (size_t i = m_moving; i < m_positions.size(); ++i) {
            const Position& p = m_positions[i];
            const bool apart = w.Text(p.record, L"Symbol") == kSymbols[1];
            const long bound[3] = {kSteadyHeld, apart ? kSteadyHeld - kSteadyYd : kSteadyHeld,
                                   apart ? kSteadyYd : kSteadyHeld};
            for (long side = 1; side <= 2; ++side)
                for (int kind = 0; kind < 3; ++kind) {
                    std::wstring list = w.Text(p.record, ListField(side, kind));
                    long sum = 0;
                    for (const std::wstring& e : SplitBar(list))
                        sum += _wtol(e.substr(e.find(L':') + 1).c_str());
                    if (sum <= bound[kind]) continue;
                    const std::wstring field = ListField(side, kind);
                    if (++m_overclaims <= 3)
                        ADD_FAILURE() << "overclaim in " << std::string(field.begin(), field.end()) << ": "
                                      << std::string(list.begin(), list.end());
                }
        }
    }
    void CheckSteady(DWORD end) {
        MtaScope mta;
        while (static_cast<LONG>(GetTickCount() - end) < 0) {
            CheckSteadyNow();
            Sleep(2);
        }
    }

    // Every element entered is in its list unless a block for its key came; nothing else is.
    void CheckLedger() {
        std::map<std::pair<IMVDataRecord*, std::wstring>, std::vector<std::wstring>> expected, actual;
        auto positionOf = [&](const std::wstring& account, const std::wstring& symbol) -> IMVDataRecord* {
            for (const Position& p : m_positions)
                if (p.account == account && w.Text(p.record, L"Symbol") == symbol) return p.record;
            return nullptr;
        };
        for (const Entered& e : m_entered) {
            IMVDataRecord* p = positionOf(e.account, e.symbol);
            if (!p) {
                ADD_FAILURE() << "an element entered for no position";
                continue;
            }
            if (m_blocked.count(Block{e.account, e.symbol, e.key, e.side})) continue;
            expected[{p, e.field}].push_back(e.element);
        }
        size_t elements = 0;
        for (const Position& p : m_positions)
            for (long side = 1; side <= 2; ++side)
                for (int kind = 0; kind < 3; ++kind) {
                    std::wstring field = ListField(side, kind);
                    std::vector<std::wstring> list = SplitBar(w.Text(p.record, field));
                    elements += list.size();
                    if (!list.empty()) actual[{p.record, field}] = list;
                }
        for (auto& kv : expected) std::sort(kv.second.begin(), kv.second.end());
        for (auto& kv : actual) std::sort(kv.second.begin(), kv.second.end());
        for (auto& kv : expected) {
            std::vector<std::wstring>& have = actual[kv.first];
            std::vector<std::wstring> missing, extra;
            std::set_difference(kv.second.begin(), kv.second.end(), have.begin(), have.end(),
                                std::back_inserter(missing));
            m_lost += missing.size();
            for (const std::wstring& m : missing)
                ADD_FAILURE() << "lost from " << std::string(kv.first.second.begin(), kv.first.second.end())
                              << ": " << std::string(m.begin(), m.end());
        }
        for (auto& kv : actual) {
            std::vector<std::wstring>& want = expected[kv.first];
            std::vector<std::wstring> extra;
            std::set_difference(kv.second.begin(), kv.second.end(), want.begin(), want.end(),
                                std::back_inserter(extra));
            for (const std::wstring& x : extra)
                ADD_FAILURE() << "never entered or blocked, still in "
                              << std::string(kv.first.second.begin(), kv.first.second.end()) << ": "
                              << std::string(x.begin(), x.end());
        }
        EXPECT_GT(m_entered.size(), 0u);
        std::printf("soak: ledger elements entered=%zu blocked keys=%zu left=%zu\n", m_entered.size(),
                    m_blocked.size(), elements);
    }

    TradingWorld w;
    const long m_accountsCookie;
    std::vector<Instance*> m_instances;
    std::vector<Position> m_positions;
    size_t m_moving = 0;  // the first m_moving positions move; the rest are the steady account's
    std::atomic<long> m_overclaims{0};
    const size_t m_threadsBefore;
    int m_hostThreads = 0;
    std::atomic<long> m_seq{0}, m_orders{0};
    std::atomic<size_t> m_lost{0};
    std::mutex m_mutex;
    std::vector<Entered> m_entered, m_unblocked;
    std::deque<ComPtr<IMVDataRecord>> m_recent, m_ending, m_delayedOrders;
    std::set<Block> m_blocked;
};

}  // namespace

TEST(Soak, OrdersBlocksStatesAndEventsAtOnceLoseAndLeakNothing) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);  // what was said before a crash or a hang is kept
    g_previousFilter = SetUnhandledExceptionFilter(ReportCrash);
    {
        // The first world starts what the process keeps for good (the store's module, COM).
        TradingWorld warmUp;
        warmUp.Start();
        warmUp.Stop();
    }
    Soak soak(ProcessThreadCount());
    soak.Run(SoakSeconds());
}
