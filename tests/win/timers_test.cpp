// The timer service: one thread per running timer, parked for the next one once stopped,
// stopping by ID, destruction that waits for every thread, and the failure path of thread
// creation.
#include <gtest/gtest.h>
#include <objbase.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "com/Handle.h"
#include "timers/Timer.h"

using namespace transpos;
using test::ThreadEnded;
using Clock = std::chrono::steady_clock;

namespace {

// Generous: only there to turn a hang into a failure.
bool WaitUntil(const std::function<bool()>& done, DWORD timeoutMs = 10000) {
    for (DWORD waited = 0; waited < timeoutMs; waited += 2) {
        if (done()) return true;
        Sleep(2);
    }
    return done();
}

std::atomic<long> g_sequence{0};

// What one timer's callbacks saw; the parameter handed to the service.
struct Probe {
    struct Call {
        UINT id;
        DWORD thread;
        Clock::time_point at;
        long seq;
    };

    void Enter(UINT id) {
        std::lock_guard<std::mutex> lock(mtx);
        calls.push_back({id, GetCurrentThreadId(), Clock::now(), ++g_sequence});
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(mtx);
        return calls.size();
    }
    std::vector<Call> Calls() {
        std::lock_guard<std::mutex> lock(mtx);
        return calls;
    }
    DWORD FirstThread() {
        std::lock_guard<std::mutex> lock(mtx);
        return calls.empty() ? 0 : calls.front().thread;
    }
    bool AllThreadsEnded() {
        for (const Call& c : Calls())
            if (!ThreadEnded(c.thread)) return false;
        return true;
    }

    std::mutex mtx;
    std::vector<Call> calls;
    std::atomic<int> inside{0};
    DWORD sleepMs = 0;
    HANDLE hRelease = nullptr;  // BlockUntilReleased waits for it
    CTimer* service = nullptr;
};

// A manual-reset event that a blocked callback waits for; opened at the latest when the
// test leaves, so that a failed assertion cannot leave a service waiting for ever.
struct Gate {
    UniqueHandle hEvent{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    ~Gate() { SetEvent(hEvent.Get()); }
};

void Record(UINT id, void* p) { static_cast<Probe*>(p)->Enter(id); }

void SleepInside(UINT id, void* p) {
    auto* probe = static_cast<Probe*>(p);
    ++probe->inside;
    probe->Enter(id);
    Sleep(probe->sleepMs);
    --probe->inside;
}

void BlockUntilReleased(UINT id, void* p) {
    auto* probe = static_cast<Probe*>(p);
    ++probe->inside;
    probe->Enter(id);
    WaitForSingleObject(probe->hRelease, INFINITE);
    --probe->inside;
}

void KillOwnTimer(UINT id, void* p) {
    auto* probe = static_cast<Probe*>(p);
    probe->Enter(id);
    probe->service->KillTimer(id);
}

void Throw(UINT id, void* p) {
    static_cast<Probe*>(p)->Enter(id);
    throw std::runtime_error("callback failure");
}

class TimerTest : public testing::Test {
protected:
    void TearDown() override {
        CTimer::s_sys.pfnCreateThread = CTimer::kWindowsCalls.pfnCreateThread;
        CTimer::s_sys.pfnMessageBox = CTimer::kWindowsCalls.pfnMessageBox;
        CTimer::s_sys.pfnWaitForMultipleObjects = CTimer::kWindowsCalls.pfnWaitForMultipleObjects;
        EXPECT_TRUE(WaitUntil([] { return CTimer::LiveRecords() == 0; })) << "timer records left";
    }
};

}  // namespace

TEST_F(TimerTest, SecondSetTimerOfAnActiveIdIsRefusedAndOneThreadFires) {
    CTimer svc;
    Probe first, second;
    ASSERT_TRUE(svc.SetTimer(888, 10, Record, &first));
    EXPECT_FALSE(svc.SetTimer(888, 10, Record, &second));
    ASSERT_TRUE(WaitUntil([&] { return first.Count() >= 5; }));
    svc.KillTimer(888);

    std::vector<Probe::Call> calls = first.Calls();
    for (const Probe::Call& c : calls) {
        EXPECT_EQ(888u, c.id);
        EXPECT_EQ(calls.front().thread, c.thread);
    }
    EXPECT_NE(GetCurrentThreadId(), calls.front().thread);
    EXPECT_EQ(0u, second.Count());
    EXPECT_TRUE(WaitUntil([&] { return ThreadEnded(calls.front().thread); }));
}

TEST_F(TimerTest, CallbackThatKillsItsOwnTimerIsCalledOnce) {
    CTimer svc;
    Probe probe;
    probe.service = &svc;
    ASSERT_TRUE(svc.SetTimer(6001, 10, KillOwnTimer, &probe));
    ASSERT_TRUE(WaitUntil([&] { return probe.Count() == 1 && probe.AllThreadsEnded(); }));
    Sleep(50);
    EXPECT_EQ(1u, probe.Count());
    // Its ID is free again.
    Probe again;
    EXPECT_TRUE(svc.SetTimer(6001, 10, Record, &again));
    EXPECT_TRUE(WaitUntil([&] { return again.Count() >= 1; }));
}

TEST_F(TimerTest, ThrowingCallbackIsCalledAgain) {
    CTimer svc;
    Probe probe;
    ASSERT_TRUE(svc.SetTimer(889, 10, Throw, &probe));
    EXPECT_TRUE(WaitUntil([&] { return probe.Count() >= 3; }));
    svc.KillTimer(889);
    std::vector<Probe::Call> calls = probe.Calls();
    for (const Probe::Call& c : calls) EXPECT_EQ(calls.front().thread, c.thread);
}

TEST_F(TimerTest, KillTimerTouchesOnlyAnActiveIdOfItsOwnService) {
    CTimer svc, other;
    Probe mine, theirs;
    ASSERT_TRUE(svc.SetTimer(888, 10, Record, &mine));
    ASSERT_TRUE(other.SetTimer(888, 10, Record, &theirs));  // IDs are per service

    svc.KillTimer(889);     // never set
    other.KillTimer(6001);  // never set
    svc.KillTimer(888);
    svc.KillTimer(888);  // already stopping

    ASSERT_TRUE(WaitUntil([&] { return mine.AllThreadsEnded(); }));
    size_t before = theirs.Count();
    EXPECT_TRUE(WaitUntil([&] { return theirs.Count() >= before + 3; })) << "the other service's 888 stopped";
    EXPECT_FALSE(other.SetTimer(888, 10, Record, &theirs));
    EXPECT_TRUE(svc.SetTimer(888, 10, Record, &mine));
}

TEST_F(TimerTest, FirstFiringComesOnePeriodAfterSetTimerAndThenEveryPeriod) {
    const UINT period = 100;
    const auto slack = std::chrono::milliseconds(20);  // clock granularity, not speed
    CTimer svc;
    Probe probe;
    Clock::time_point start = Clock::now();
    ASSERT_TRUE(svc.SetTimer(6002, period, Record, &probe));
    ASSERT_TRUE(WaitUntil([&] { return probe.Count() >= 4; }));
    svc.KillTimer(6002);

    std::vector<Probe::Call> calls = probe.Calls();
    EXPECT_GE(calls[0].at - start, std::chrono::milliseconds(period) - slack);
    EXPECT_GE(calls[3].at - start, std::chrono::milliseconds(4 * period) - slack);
}

// Kill, set again and kill again: two threads of one ID stop at once, and a third runs.
TEST_F(TimerTest, KillThenSetSameIdStartsAnIndependentThread) {
    CTimer svc;
    Gate release;  // after svc: opened before svc is destroyed
    Probe first, second, third;
    first.hRelease = release.hEvent.Get();

    ASSERT_TRUE(svc.SetTimer(6001, 10, BlockUntilReleased, &first));
    ASSERT_TRUE(WaitUntil([&] { return first.inside == 1; }));
    svc.KillTimer(6001);
    ASSERT_TRUE(svc.SetTimer(6001, 10, Record, &second));
    ASSERT_TRUE(WaitUntil([&] { return second.Count() >= 2; }));
    EXPECT_NE(first.FirstThread(), second.FirstThread());
    svc.KillTimer(6001);
    ASSERT_TRUE(WaitUntil([&] { return second.AllThreadsEnded(); }));
    ASSERT_TRUE(svc.SetTimer(6001, 10, Record, &third));

    SetEvent(release.hEvent.Get());
    ASSERT_TRUE(WaitUntil([&] { return first.AllThreadsEnded(); }));
    EXPECT_EQ(1u, first.Count());

    // The first thread's end left the active third timer alone.
    size_t before = third.Count();
    EXPECT_TRUE(WaitUntil([&] { return third.Count() >= before + 3; }));
    EXPECT_FALSE(svc.SetTimer(6001, 10, Record, &third));
    svc.KillTimer(6001);
    ASSERT_TRUE(WaitUntil([] { return CTimer::LiveRecords() == 0; }));

    Probe fourth;
    EXPECT_TRUE(svc.SetTimer(6001, 10, Record, &fourth));
    EXPECT_TRUE(WaitUntil([&] { return fourth.Count() >= 1; }));
}

TEST_F(TimerTest, DestructionWaitsForEveryThreadAndNoCallbackRunsAfterwards) {
    Probe fast, slow, sleeper, blocked, stoppingTwin, active;
    sleeper.sleepMs = 200;
    auto svc = std::make_unique<CTimer>();
    Gate release;  // after svc: opened before svc is destroyed on an early return
    blocked.hRelease = release.hEvent.Get();

    ASSERT_TRUE(svc->SetTimer(888, 10, Record, &fast));
    ASSERT_TRUE(svc->SetTimer(889, 50, Record, &slow));
    ASSERT_TRUE(svc->SetTimer(6001, 10, SleepInside, &sleeper));
    // One key: a stopping thread held in its callback, a later one that stopped and ended
    // (its end must leave the first one tracked), and an active one.
    ASSERT_TRUE(svc->SetTimer(6002, 10, BlockUntilReleased, &blocked));
    ASSERT_TRUE(WaitUntil([&] { return blocked.inside == 1; }));
    svc->KillTimer(6002);
    ASSERT_TRUE(svc->SetTimer(6002, 10, Record, &stoppingTwin));
    ASSERT_TRUE(WaitUntil([&] { return stoppingTwin.Count() >= 1; }));
    svc->KillTimer(6002);
    ASSERT_TRUE(WaitUntil([&] { return stoppingTwin.AllThreadsEnded(); }));
    ASSERT_TRUE(svc->SetTimer(6002, 10, Record, &active));
    ASSERT_TRUE(WaitUntil([&] { return sleeper.inside == 1 && fast.Count() >= 1 && slow.Count() >= 1; }));

    // Later than the sleeper's callback ends, so that only the blocked thread holds the wait.
    std::thread releaser([&] {
        Sleep(400);
        SetEvent(release.hEvent.Get());
    });
    svc.reset();
    long destroyedAt = ++g_sequence;

    EXPECT_EQ(0, CTimer::LiveRecords());
    for (Probe* p : {&fast, &slow, &sleeper, &blocked, &stoppingTwin, &active}) {
        EXPECT_EQ(0, p->inside.load());
        EXPECT_TRUE(p->AllThreadsEnded());
    }
    size_t counts[] = {fast.Count(), slow.Count(), sleeper.Count(), active.Count()};
    Sleep(100);
    size_t after[] = {fast.Count(), slow.Count(), sleeper.Count(), active.Count()};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(counts[i], after[i]);
    for (Probe* p : {&fast, &slow, &sleeper, &blocked, &stoppingTwin, &active})
        for (const Probe::Call& c : p->Calls()) EXPECT_LT(c.seq, destroyedAt);
    releaser.join();
}

// A callback that starts a timer while the service is being destroyed.
struct Restarter {
    Probe probe;
    CTimer* service = nullptr;
    std::atomic<int> refused{0};
};

void RestartLater(UINT id, void* p) {
    auto* r = static_cast<Restarter*>(p);
    ++r->probe.inside;
    r->probe.Enter(id);
    Sleep(50);
    if (!r->service->SetTimer(id + 1, 10, Record, &r->probe)) ++r->refused;
    --r->probe.inside;
}

TEST_F(TimerTest, TimerStartedByACallbackDuringDestructionDoesNotOutliveTheService) {
    Restarter r;
    {
        CTimer svc;
        r.service = &svc;
        ASSERT_TRUE(svc.SetTimer(6001, 10, RestartLater, &r));
        ASSERT_TRUE(WaitUntil([&] { return r.probe.inside == 1; }));
    }
    EXPECT_EQ(0, CTimer::LiveRecords());
    EXPECT_EQ(1, r.refused.load());
    EXPECT_TRUE(r.probe.AllThreadsEnded());
}

TEST_F(TimerTest, StopAllEndsEveryTimerAndTheServiceStaysUsable) {
    CTimer svc;
    Probe fast, sleeper;
    sleeper.sleepMs = 200;
    ASSERT_TRUE(svc.SetTimer(888, 10, Record, &fast));
    ASSERT_TRUE(svc.SetTimer(6001, 10, SleepInside, &sleeper));
    ASSERT_TRUE(WaitUntil([&] { return sleeper.inside == 1 && fast.Count() >= 1; }));

    svc.StopAll();
    EXPECT_EQ(0, CTimer::LiveRecords());
    EXPECT_EQ(0, sleeper.inside.load());
    EXPECT_TRUE(fast.AllThreadsEnded());
    EXPECT_TRUE(sleeper.AllThreadsEnded());

    Probe again;
    EXPECT_TRUE(svc.SetTimer(888, 10, Record, &again));
    EXPECT_TRUE(WaitUntil([&] { return again.Count() >= 2; }));
}

// Stopping all, or destroying the service, from inside one of its own callbacks.
struct SelfStop {
    enum class How { StopAll, Destroy };
    How how;
    std::atomic<CTimer*> service{nullptr};
    Probe probe;
    Probe* sibling = nullptr;
    std::atomic<bool> returned{false};
    std::atomic<int> siblingInsideAtReturn{-1};
    std::atomic<bool> siblingEndedAtReturn{false};
};

void StopFromCallback(UINT id, void* p) {
    auto* s = static_cast<SelfStop*>(p);
    s->probe.Enter(id);
    CTimer* svc = s->service.exchange(nullptr);
    if (!svc) return;
    if (s->how == SelfStop::How::Destroy)
        delete svc;
    else
        svc->StopAll();
    s->siblingInsideAtReturn = s->sibling->inside.load();
    s->siblingEndedAtReturn = s->sibling->AllThreadsEnded();
    s->returned = true;
}

TEST_F(TimerTest, StopFromOwnCallbackWaitsForTheOthersButNotForItself) {
    for (SelfStop::How how : {SelfStop::How::StopAll, SelfStop::How::Destroy}) {
        SCOPED_TRACE(how == SelfStop::How::StopAll ? "stop all" : "destroy");
        auto* svc = new CTimer;
        Probe sibling;
        sibling.sleepMs = 100;
        SelfStop s;
        s.how = how;
        s.sibling = &sibling;
        s.service = svc;

        ASSERT_TRUE(svc->SetTimer(888, 10, SleepInside, &sibling));
        ASSERT_TRUE(WaitUntil([&] { return sibling.inside == 1; }));
        ASSERT_TRUE(svc->SetTimer(6001, 10, StopFromCallback, &s));
        ASSERT_TRUE(WaitUntil([&] { return s.returned.load(); }));
        EXPECT_EQ(0, s.siblingInsideAtReturn.load());
        EXPECT_TRUE(s.siblingEndedAtReturn.load());
        ASSERT_TRUE(WaitUntil([&] { return CTimer::LiveRecords() == 0 && s.probe.AllThreadsEnded(); }));
        Sleep(30);
        EXPECT_EQ(1u, s.probe.Count());

        if (how == SelfStop::How::StopAll) {
            Probe again;
            EXPECT_TRUE(svc->SetTimer(6001, 10, Record, &again));
            EXPECT_TRUE(WaitUntil([&] { return again.Count() >= 1; }));
            delete svc;
        }
    }
}

// ---- thread creation failing ----

namespace {

int g_failuresLeft = 0;
DWORD g_error = 0;
int g_tries = 0;
std::vector<std::wstring> g_boxTexts;
std::vector<UINT> g_boxTypes;
CTimer* g_boxService = nullptr;
bool g_boxServiceLocked = false;

CTimer::SystemHandle FailingCreateThread(CTimer::ThreadProc start, void* arg, uint32_t* tid,
                                         uint32_t* error) {
    ++g_tries;
    if (g_failuresLeft > 0) {
        --g_failuresLeft;
        *error = g_error;
        return nullptr;
    }
    return CTimer::kWindowsCalls.pfnCreateThread(start, arg, tid, error);
}

int RecordingMessageBox(const wchar_t* text, const wchar_t*, uint32_t type) {
    g_boxTexts.push_back(text);
    g_boxTypes.push_back(type);
    // The service must be free for other threads while the box is up.
    auto done = std::make_shared<std::atomic<bool>>(false);
    CTimer* svc = g_boxService;
    std::thread probe([svc, done] {
        svc->KillTimer(424242);
        *done = true;
    });
    if (WaitUntil([&] { return done->load(); }, 5000)) {
        probe.join();
    } else {
        g_boxServiceLocked = true;
        probe.detach();
    }
    return IDOK;
}

// The next `failures` thread creations of the service fail with `error`; boxes are recorded.
void FailCreations(CTimer& svc, int failures, DWORD error) {
    g_failuresLeft = failures;
    g_error = error;
    g_tries = 0;
    g_boxTexts.clear();
    g_boxTypes.clear();
    g_boxService = &svc;
    g_boxServiceLocked = false;
    CTimer::s_sys.pfnCreateThread = FailingCreateThread;
    CTimer::s_sys.pfnMessageBox = RecordingMessageBox;
}

std::wstring SystemText(DWORD error) {
    wchar_t* text = nullptr;
    DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        error, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    std::wstring s = n && text ? std::wstring(text) : std::wstring();
    if (text) LocalFree(text);
    return s;
}

}  // namespace

TEST_F(TimerTest, ThreadCreationIsRetriedAndItsFailureShownInAMessageBox) {
    const std::wstring head = L"Win32 API function 'CreateThread' fails!\r\n\r\nErrorCode : ";
    const DWORD noText = 0x20001234;  // customer code: the system has no text for it
    ASSERT_FALSE(SystemText(ERROR_NOT_ENOUGH_MEMORY).empty());
    ASSERT_TRUE(SystemText(noText).empty());

    struct Case {
        const char* name;
        int failures;
        DWORD error;
        int tries;
        std::wstring box;  // empty: no box, the timer runs
    } cases[] = {
        {"one try", 0, ERROR_NOT_ENOUGH_MEMORY, 1, L""},
        {"fifth retry succeeds", 5, ERROR_NOT_ENOUGH_MEMORY, 6, L""},
        {"every try fails", 100, ERROR_NOT_ENOUGH_MEMORY, 6,
         head + L"8\r\nDecription : " + SystemText(ERROR_NOT_ENOUGH_MEMORY)},
        {"code without a text", 100, noText, 6, head + L"536875572"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTimer svc;
        FailCreations(svc, c.failures, c.error);

        Probe probe;
        EXPECT_TRUE(svc.SetTimer(888, 10, Record, &probe));
        EXPECT_EQ(c.tries, g_tries);
        if (c.box.empty()) {
            EXPECT_TRUE(g_boxTexts.empty());
            EXPECT_TRUE(WaitUntil([&] { return probe.Count() >= 1; }));
            EXPECT_FALSE(svc.SetTimer(888, 10, Record, &probe));
        } else {
            ASSERT_EQ(1u, g_boxTexts.size());
            EXPECT_EQ(c.box, g_boxTexts[0]);
            EXPECT_EQ(static_cast<UINT>(MB_OK), g_boxTypes[0]);
            EXPECT_FALSE(g_boxServiceLocked);
            EXPECT_EQ(0, CTimer::LiveRecords());
            // Not registered: the ID can be set again, and now its thread starts.
            g_failuresLeft = 0;
            EXPECT_TRUE(svc.SetTimer(888, 10, Record, &probe));
            EXPECT_TRUE(WaitUntil([&] { return probe.Count() >= 1; }));
        }
        svc.StopAll();
        EXPECT_EQ(0, CTimer::LiveRecords());
    }
}

// ---- a stopped timer's thread waits for the next timer ----

namespace {

// Keeps every thread the service creates, to tell which have ended.
struct ThreadLog {
    static CTimer::SystemHandle Create(CTimer::ThreadProc start, void* arg, uint32_t* tid, uint32_t* error) {
        HANDLE h = CTimer::kWindowsCalls.pfnCreateThread(start, arg, tid, error);
        HANDLE copy = nullptr;
        if (h && DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, SYNCHRONIZE, FALSE, 0)) {
            std::lock_guard<std::mutex> lock(s_mtx);
            s_threads.emplace_back(copy);
        }
        return h;
    }
    ThreadLog() {
        std::lock_guard<std::mutex> lock(s_mtx);
        s_threads.clear();
        CTimer::s_sys.pfnCreateThread = &Create;
    }
    ~ThreadLog() {
        CTimer::s_sys.pfnCreateThread = CTimer::kWindowsCalls.pfnCreateThread;
        std::lock_guard<std::mutex> lock(s_mtx);
        s_threads.clear();
    }
    static size_t Created() {
        std::lock_guard<std::mutex> lock(s_mtx);
        return s_threads.size();
    }
    static size_t Running() {
        std::lock_guard<std::mutex> lock(s_mtx);
        size_t n = 0;
        for (const UniqueHandle& h : s_threads)
            if (WaitForSingleObject(h.Get(), 0) != WAIT_OBJECT_0) ++n;
        return n;
    }
    static std::mutex s_mtx;
    static std::vector<UniqueHandle> s_threads;
};
std::mutex ThreadLog::s_mtx;
std::vector<UniqueHandle> ThreadLog::s_threads;

void SleepThenRecord(UINT id, void* p) {
    Sleep(30);
    static_cast<Probe*>(p)->Enter(id);
}

}  // namespace

// The second timer on a parked thread is its own: its ID, parameter, callback and period, and
// its first firing a period after its SetTimer, even when the first one's last firing was
// still due as it stopped; the first one's callback is never called again.
TEST_F(TimerTest, AParkedThreadRunsTheNextTimerAsItsOwn) {
    const auto slack = std::chrono::milliseconds(20);  // clock granularity, not speed
    struct Case {
        const char* name;
        UINT firstPeriod;
        CTimer::TimerProc firstProc;  // a slow one leaves a firing due when it is killed
        UINT secondPeriod;
    } cases[] = {
        {"longer period", 10, Record, 100},
        {"shorter period", 100, Record, 10},
        {"firing due at the stop", 10, SleepThenRecord, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ThreadLog threads;
        CTimer svc;
        Probe first, second;
        ASSERT_TRUE(svc.SetTimer(6001, c.firstPeriod, c.firstProc, &first));
        ASSERT_TRUE(WaitUntil([&] { return first.Count() >= 2; }));
        svc.KillTimer(6001);
        ASSERT_TRUE(WaitUntil([] { return CTimer::LiveRecords() == 0; }));
        size_t firstCalls = first.Count();

        Clock::time_point start = Clock::now();
        ASSERT_TRUE(svc.SetTimer(6002, c.secondPeriod, Record, &second));
        ASSERT_TRUE(WaitUntil([&] { return second.Count() >= 3; }));
        svc.KillTimer(6002);
        EXPECT_EQ(1u, ThreadLog::Created()) << "the parked thread was not reused";

        std::vector<Probe::Call> calls = second.Calls();
        EXPECT_EQ(first.FirstThread(), calls[0].thread);
        for (const Probe::Call& call : calls) EXPECT_EQ(6002u, call.id);
        EXPECT_GE(calls[0].at - start, std::chrono::milliseconds(c.secondPeriod) - slack);
        EXPECT_GE(calls[2].at - calls[0].at, std::chrono::milliseconds(2 * c.secondPeriod) - slack);
        EXPECT_EQ(firstCalls, first.Count());
    }
}

// Several threads set and kill timers of reused IDs; each timer's callbacks come one at a
// time with its own ID and parameter, at most the one already due starts after its KillTimer
// returned, and none after StopAll.
TEST_F(TimerTest, ConcurrentSetAndKillOfReusedIdsKeepEachTimerToItself) {
    struct Run {
        UINT id = 0;
        std::atomic<int> inside{0};
        std::atomic<int> calls{0};
        std::atomic<bool> killed{false};
        std::atomic<int> overlaps{0}, late{0}, foreign{0};
    };
    const CTimer::TimerProc proc = [](UINT id, void* p) {
        auto* run = static_cast<Run*>(p);
        if (run->killed) ++run->late;
        if (id != run->id) ++run->foreign;
        if (++run->inside > 1) ++run->overlaps;
        ++run->calls;
        Sleep(id % 2);
        --run->inside;
    };
    const int kThreads = 4, kIdsPerThread = 3, kCycles = 150;
    ThreadLog threads;
    CTimer svc;
    std::vector<std::vector<std::unique_ptr<Run>>> runs(kThreads);
    std::atomic<int> set{0};
    std::vector<std::thread> setters;
    for (int t = 0; t < kThreads; ++t) {
        setters.emplace_back([&, t] {
            for (int i = 0; i < kCycles; ++i) {
                UINT id = 6001 + t * kIdsPerThread + i % kIdsPerThread;
                runs[t].push_back(std::make_unique<Run>());
                Run* run = runs[t].back().get();
                run->id = id;
                if (!svc.SetTimer(id, 1 + i % 3, proc, run)) continue;
                ++set;
                Sleep(i % 4);
                svc.KillTimer(id);
                run->killed = true;
            }
        });
    }
    for (std::thread& s : setters) s.join();
    // The last ones run on while the others are stopped.
    Run tail[kThreads];
    for (int t = 0; t < kThreads; ++t) {
        tail[t].id = 7001 + t;
        ASSERT_TRUE(svc.SetTimer(tail[t].id, 1, proc, &tail[t]));
    }
    ASSERT_TRUE(WaitUntil([&] {
        for (Run& r : tail)
            if (r.calls == 0) return false;
        return true;
    }));
    svc.StopAll();
    EXPECT_EQ(0, CTimer::LiveRecords());
    EXPECT_EQ(0u, ThreadLog::Running());
    EXPECT_LT(ThreadLog::Created(), static_cast<size_t>(set.load())) << "no thread was reused";

    std::vector<Run*> all;
    for (auto& perThread : runs)
        for (auto& r : perThread) all.push_back(r.get());
    for (Run& r : tail) all.push_back(&r);
    std::vector<int> counts;
    for (Run* r : all) counts.push_back(r->calls);
    Sleep(50);
    for (size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(all[i]->id);
        EXPECT_EQ(0, all[i]->overlaps.load());
        // One may start after KillTimer returned: its firing was taken just before the stop.
        EXPECT_LE(all[i]->late.load(), 1);
        EXPECT_EQ(0, all[i]->foreign.load());
        EXPECT_EQ(counts[i], all[i]->calls.load()) << "a callback after StopAll";
    }
}

// Stopped timers' threads wait for the next timer, only a few of them, and they end with
// StopAll or the service: no thread of it is left running once either returns.
TEST_F(TimerTest, ParkedThreadsAreFewAndEndWithStopAllAndTheService) {
    const size_t kTimers = CTimer::kMaxIdleWorkers + 4;
    for (bool stopAll : {true, false}) {
        SCOPED_TRACE(stopAll ? "stop all" : "destroy");
        size_t threadsBefore = test::ProcessThreadCount();
        ThreadLog threads;
        auto svc = std::make_unique<CTimer>();
        std::vector<Probe> probes(kTimers);
        for (size_t i = 0; i < kTimers; ++i) ASSERT_TRUE(svc->SetTimer(6001 + i, 10, Record, &probes[i]));
        ASSERT_TRUE(WaitUntil([&] {
            for (Probe& p : probes)
                if (p.Count() == 0) return false;
            return true;
        }));
        for (size_t i = 0; i < kTimers; ++i) svc->KillTimer(6001 + i);
        ASSERT_TRUE(WaitUntil([] { return CTimer::LiveRecords() == 0; }));
        EXPECT_TRUE(WaitUntil([] { return ThreadLog::Running() <= CTimer::kMaxIdleWorkers; }));
        EXPECT_GT(ThreadLog::Running(), 0u) << "no thread was parked";

        if (stopAll)
            svc->StopAll();
        else
            svc.reset();
        EXPECT_EQ(0u, ThreadLog::Running());
        EXPECT_TRUE(WaitUntil([&] { return test::ProcessThreadCount() <= threadsBefore; }))
            << "threads before " << threadsBefore << ", after " << test::ProcessThreadCount();
        if (stopAll) {
            Probe again;
            EXPECT_TRUE(svc->SetTimer(6001, 10, Record, &again));
            EXPECT_TRUE(WaitUntil([&] { return again.Count() >= 1; }));
        }
    }
}

// A parked thread takes the next timer without a creation; a busy one does not, and a
// thread that cannot be created is still retried and shown.
TEST_F(TimerTest, OnlyATimerWithoutAParkedThreadCreatesOne) {
    for (bool parked : {true, false}) {
        SCOPED_TRACE(parked ? "a parked thread" : "only a busy thread");
        CTimer svc;
        Probe busy, next;
        ASSERT_TRUE(svc.SetTimer(888, 10, Record, &busy));
        ASSERT_TRUE(WaitUntil([&] { return busy.Count() >= 1; }));
        if (parked) {
            svc.KillTimer(888);
            ASSERT_TRUE(WaitUntil([] { return CTimer::LiveRecords() == 0; }));
        }
        FailCreations(svc, 100, ERROR_NOT_ENOUGH_MEMORY);

        EXPECT_TRUE(svc.SetTimer(889, 10, Record, &next));
        if (parked) {
            EXPECT_EQ(0, g_tries);
            EXPECT_TRUE(g_boxTexts.empty());
            EXPECT_TRUE(WaitUntil([&] { return next.Count() >= 1; }));
        } else {
            EXPECT_EQ(6, g_tries);
            EXPECT_EQ(1u, g_boxTexts.size());
            EXPECT_EQ(0u, next.Count());
            EXPECT_EQ(1, CTimer::LiveRecords());
        }
        CTimer::s_sys.pfnCreateThread = CTimer::kWindowsCalls.pfnCreateThread;
        svc.StopAll();
    }
}

// ---- a wait of a timer's run failing ----

namespace {

std::atomic<int> g_waitFailures{0};

CTimer::WaitResult FailingWait(uint32_t count, const CTimer::SystemHandle* handles, uint32_t ms) {
    if (g_waitFailures.fetch_sub(1) > 0) return CTimer::WaitResult::kFailed;
    return CTimer::kWindowsCalls.pfnWaitForMultipleObjects(count, handles, ms);
}

}  // namespace

// The run ends without a callback; the timer is gone with it, so its ID can be killed and set
// again, and the thread is not parked, since its handles are not to be trusted.
TEST_F(TimerTest, AWaitThatFailsEndsTheTimerAndFreesItsId) {
    ThreadLog threads;
    CTimer svc;
    Probe failed, again;
    g_waitFailures = 1;
    CTimer::s_sys.pfnWaitForMultipleObjects = &FailingWait;
    ASSERT_TRUE(svc.SetTimer(6001, 10, Record, &failed));
    ASSERT_TRUE(WaitUntil([] { return CTimer::LiveRecords() == 0 && ThreadLog::Running() == 0; }));
    CTimer::s_sys.pfnWaitForMultipleObjects = CTimer::kWindowsCalls.pfnWaitForMultipleObjects;
    EXPECT_EQ(0u, failed.Count());
    svc.KillTimer(6001);
    EXPECT_TRUE(svc.SetTimer(6001, 10, Record, &again));
    EXPECT_TRUE(WaitUntil([&] { return again.Count() >= 1; }));
    EXPECT_EQ(2u, ThreadLog::Created());
}
