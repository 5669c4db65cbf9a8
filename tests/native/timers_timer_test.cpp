// The timer service on a fake system whose clock only the test moves: its threads are real
// but run one step at a time (each step ends when every one of them waits for something that
// is not there), and its timers fire when the test says so. The cases are those a fake can
// decide: refusals, stops by ID, the failure of thread creation, parked threads, a stale
// firing and stopping from a callback. Timings and races are the Windows tests' part.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "timers/Timer.h"

using namespace transpos;

namespace {

using Handle = CTimer::SystemHandle;
using Wait = CTimer::WaitResult;

// Threads, auto-reset events and waitable timers. Handles are never reused, so a call on a
// closed one is seen, and so is one left open.
class FakeSystem {
public:
    enum class Kind { kThread, kEvent, kTimer };
    enum class State { kSuspended, kRunning, kWaiting, kEnded };
    // One struct serves all three kinds, and its address is the handle. Objects are owned by the
    // list until the fake is destroyed, even after CloseHandle, so pointers held by a test or in
    // waitingFor stay valid and an address never comes back for another object.
    struct Object {
        Kind kind;
        bool signalled = false;
        bool closed = false;
        // Timers.
        bool armed = false;
        // Only recorded for the tests to compare; nothing counts them down, and an armed timer
        // fires through Fire alone.
        uint32_t dueMs = 0, periodMs = 0;
        // Threads.
        uint32_t id = 0;
        State state = State::kSuspended;
        std::vector<Object*> waitingFor;
        bool finite = false;  // its wait ends at the next ExpireWaits
        uint64_t since = 0;   // the expiry generation its wait began in
        std::thread thread;
    };

    ~FakeSystem() {
        {
            std::lock_guard<std::mutex> lock(guard);
            shutdown = true;  // only after a failure: every thread left ends its wait
        }
        // The guard is released before the joins, because a thread that leaves its wait has to
        // take it again to get out.
        changed.notify_all();
        for (auto& object : objects)
            if (object->thread.joinable()) object->thread.join();
    }

    // Until every thread waits for an object that is not signalled, or is suspended or ended.
    // The limit only turns a hang into a failure.
    bool Settle() {
        // The predicate is looked at again only when changed is notified, so every state change
        // that can settle the threads has to notify it.
        std::unique_lock<std::mutex> lock(guard);
        return changed.wait_for(lock, std::chrono::seconds(10), [this] { return SettledLocked(); });
    }
    // Every finite wait in progress ends with a timeout: the idle time passed.
    void ExpireWaits() {
        {
            std::lock_guard<std::mutex> lock(guard);
            // A finite wait compares this number with the one it began in. A wait begun at 0 ends
            // once it is 1, while a wait begun after the step starts at 1 and lasts until the next
            // call.
            ++generation;
        }
        changed.notify_all();
    }
    // One firing of an armed timer.
    bool Fire(Handle h) {
        std::lock_guard<std::mutex> lock(guard);
        Object* timer = Find(h, "Fire");
        if (!timer || !timer->armed) return false;
        // A flag, not a count: two firings before the thread waits again give one callback. The
        // timer stays armed, so a test can fire it repeatedly without setting it anew.
        timer->signalled = true;
        changed.notify_all();
        return true;
    }

    // In creation order and with closed and ended objects included, so an index once known keeps
    // naming the same object for the rest of the test.
    std::vector<Object*> OfKind(Kind kind) {
        std::lock_guard<std::mutex> lock(guard);
        std::vector<Object*> found;
        for (auto& object : objects)
            if (object->kind == kind) found.push_back(object.get());
        return found;
    }
    size_t Count(Kind kind, State state) {
        std::lock_guard<std::mutex> lock(guard);
        size_t n = 0;
        for (auto& object : objects)
            if (object->kind == kind && object->state == state) ++n;
        return n;
    }
    size_t OpenHandles() {
        std::lock_guard<std::mutex> lock(guard);
        size_t n = 0;
        for (auto& object : objects)
            if (!object->closed) ++n;
        return n;
    }
    bool Ended(uint32_t threadID) {
        std::lock_guard<std::mutex> lock(guard);
        for (auto& object : objects)
            if (object->kind == Kind::kThread && object->id == threadID)
                return object->state == State::kEnded;
        return false;
    }
    std::vector<std::string> Faults() {
        std::lock_guard<std::mutex> lock(guard);
        return faults;
    }

    // What the service asked for.
    int createFailures = 0;
    uint32_t createError = 0;
    int createTries = 0;
    // Uses up one failure per wait on multiple handles; waits on a single handle never fail
    // through it.
    int waitFailures = 0;
    int setEvents = 0;
    // Counts waits without a limit on one thread handle, which is how a test sees whether the
    // service waited for a thread to end.
    int infiniteThreadWaits = 0;
    std::vector<uint32_t> sleeps;
    std::map<uint32_t, std::wstring> errorTexts;
    std::vector<std::wstring> boxTexts;
    std::vector<uint32_t> boxTypes;
    // Runs on the thread that shows the box and without the guard held, so it may call the service
    // and through it the fake.
    std::function<void()> onBox;

    // The table's entries.
    Handle CreateThread(CTimer::ThreadProc start, void* arg, uint32_t* pID, uint32_t* pError) {
        std::lock_guard<std::mutex> lock(guard);
        // Refused tries count as well: with createFailures at 5 the sixth call succeeds and this
        // stands at 6.
        ++createTries;
        if (createFailures > 0) {
            --createFailures;
            *pError = createError;
            return nullptr;
        }
        Object* thread = Add(Kind::kThread);
        thread->id = *pID = nextThreadID++;
        // The new thread first needs the guard, which the creator holds until it returns, so the
        // object is complete, its std::thread member included, before the thread looks at it.
        thread->thread = std::thread([this, thread, start, arg] {
            {
                std::unique_lock<std::mutex> lock(guard);
                // Has to be there before start runs, since CurrentThreadID and SelfLocked find the
                // calling thread through this map.
                threadIDs[std::this_thread::get_id()] = thread->id;
                changed.wait(lock, [&] { return thread->state != State::kSuspended || shutdown; });
                // Reached only at shutdown, for a thread that was never resumed: it ends without
                // running start, so arg is not touched.
                if (thread->state == State::kSuspended) return;
            }
            // Called without the guard, because start comes back into the fake's calls and the
            // mutex is not recursive.
            start(arg);
            std::lock_guard<std::mutex> lock(guard);
            thread->state = State::kEnded;
            // Set together with the end state under one lock. Waits do not reset a thread's
            // signal, so everyone who waits for this thread, now or later, gets through.
            thread->signalled = true;
            changed.notify_all();
        });
        return thread;
    }
    void ResumeThread(Handle h) {
        std::lock_guard<std::mutex> lock(guard);
        Object* thread = Find(h, "ResumeThread");
        if (!thread || thread->state != State::kSuspended) return Fault("resumed twice");
        // Set here and not by the thread itself: otherwise a Settle right after the resume could
        // see the thread still suspended and return before it had done anything.
        thread->state = State::kRunning;
        changed.notify_all();
    }
    uint32_t CurrentThreadID() {
        std::lock_guard<std::mutex> lock(guard);
        auto it = threadIDs.find(std::this_thread::get_id());
        // Threads the fake did not create, such as the test's own or one from std::async, share
        // this ID. Created threads count up from 100, so the two never meet.
        return it == threadIDs.end() ? kTestThreadID : it->second;
    }
    Handle CreateEvent() {
        std::lock_guard<std::mutex> lock(guard);
        return Add(Kind::kEvent);
    }
    bool SetEvent(Handle h) {
        std::lock_guard<std::mutex> lock(guard);
        // Counted before the handle is looked up, so a call on a closed handle shows here too,
        // beside the fault it records.
        ++setEvents;
        Object* event = Find(h, "SetEvent");
        if (!event) return false;
        event->signalled = true;
        changed.notify_all();
        return true;
    }
    Handle CreateWaitableTimer() {
        std::lock_guard<std::mutex> lock(guard);
        return Add(Kind::kTimer);
    }
    // Leaves a firing that is pending as it is, the stricter reading.
    bool SetWaitableTimer(Handle h, uint32_t dueMs, uint32_t periodMs) {
        std::lock_guard<std::mutex> lock(guard);
        Object* timer = Find(h, "SetWaitableTimer");
        if (!timer) return false;
        timer->armed = true;
        timer->dueMs = dueMs;
        timer->periodMs = periodMs;
        return true;
    }
    // Leaves the signalled state as it is, as the system does.
    bool CancelWaitableTimer(Handle h) {
        std::lock_guard<std::mutex> lock(guard);
        Object* timer = Find(h, "CancelWaitableTimer");
        if (!timer) return false;
        timer->armed = false;
        return true;
    }
    Wait WaitFor(uint32_t count, const Handle* handles, uint32_t ms, bool multiple) {
        std::unique_lock<std::mutex> lock(guard);
        // Comes before the handles are looked at, so an injected failure takes no signal away:
        // whatever was signalled is still there for a later wait.
        if (multiple && waitFailures > 0) {
            --waitFailures;
            return Wait::kFailed;
        }
        std::vector<Object*> targets;
        for (uint32_t i = 0; i < count; ++i) {
            Object* object = Find(handles[i], "a wait");
            if (!object) return Wait::kFailed;
            targets.push_back(object);
        }
        if (targets.size() == 1 && targets[0]->kind == Kind::kThread && ms == CTimer::kInfinite)
            ++infiniteThreadWaits;
        Object* self = SelfLocked();
        const bool finite = ms != 0 && ms != CTimer::kInfinite;
        const uint64_t since = generation;
        for (;;) {
            // The lowest index wins. When both handles are signalled the result is kObject0 and
            // only that one is reset; the second stays signalled and ends the next wait that
            // includes it.
            for (size_t i = 0; i < targets.size(); ++i) {
                if (!targets[i]->signalled) continue;
                // Events and waitable timers reset themselves when a wait takes their signal, so
                // one signal releases one waiter. A thread that ended stays signalled.
                if (targets[i]->kind != Kind::kThread) targets[i]->signalled = false;
                return Leave(self, i == 0 ? Wait::kObject0 : Wait::kObject1);
            }
            // Checked after the signals, so an object signalled at the same moment as the expiry
            // beats the timeout. With ms at 0 the call is a poll and returns in the first round,
            // never marked as waiting.
            if (ms == 0 || (finite && generation != since)) return Leave(self, Wait::kTimeout);
            if (shutdown) return Leave(self, Wait::kFailed);
            // A thread the fake did not create has no object here; it waits just the same, but
            // Settle takes no account of it.
            if (self) {
                self->state = State::kWaiting;
                self->waitingFor = targets;
                self->finite = finite;
                self->since = since;
                changed.notify_all();
            }
            changed.wait(lock);
        }
    }
    void Sleep(uint32_t ms) {
        std::lock_guard<std::mutex> lock(guard);
        // Returns at once: the pause is only noted, so retries cost the test no time.
        sleeps.push_back(ms);
    }
    void CloseHandle(Handle h) {
        std::lock_guard<std::mutex> lock(guard);
        // The object is only marked. A second close, or any later call on the handle, then goes
        // through Find and leaves a fault for TearDown to report.
        if (Object* object = Find(h, "CloseHandle")) object->closed = true;
    }

    static constexpr uint32_t kTestThreadID = 1;

private:
    Object* Add(Kind kind) {
        objects.push_back(std::make_unique<Object>());
        objects.back()->kind = kind;
        return objects.back().get();
    }
    // Expects the guard to be held, like the other private helpers; none of them locks. Null is
    // returned for a closed or unknown handle with the fault already recorded, so callers only
    // have to give up.
    Object* Find(Handle h, const char* call) {
        for (auto& object : objects) {
            if (object.get() != h) continue;
            if (object->closed) {
                Fault(std::string(call) + " on a closed handle");
                return nullptr;
            }
            return object.get();
        }
        Fault(std::string(call) + " on an unknown handle");
        return nullptr;
    }
    void Fault(const std::string& what) { faults.push_back(what); }
    Object* SelfLocked() {
        auto it = threadIDs.find(std::this_thread::get_id());
        if (it == threadIDs.end()) return nullptr;
        for (auto& object : objects)
            if (object->kind == Kind::kThread && object->id == it->second) return object.get();
        return nullptr;
    }
    Wait Leave(Object* self, Wait result) {
        if (self) {
            // The thread counts as running from here until its next wait or its end, which keeps
            // Settle from returning while it works on what it was woken for.
            self->state = State::kRunning;
            self->waitingFor.clear();
            changed.notify_all();
        }
        return result;
    }
    bool SettledLocked() const {
        for (auto& object : objects) {
            if (object->kind != Kind::kThread) continue;
            if (object->state == State::kRunning) return false;
            if (object->state != State::kWaiting) continue;
            // This thread is still marked as waiting but its timeout is due. Without this check
            // and the one for signalled objects below, Settle could return between ExpireWaits or
            // Fire and the moment the thread really wakes.
            if (object->finite && object->since != generation) return false;
            for (Object* awaited : object->waitingFor)
                if (awaited->signalled) return false;
        }
        return true;
    }

    std::mutex guard;
    std::condition_variable changed;
    std::vector<std::unique_ptr<Object>> objects;
    std::map<std::thread::id, uint32_t> threadIDs;
    std::vector<std::string> faults;
    uint32_t nextThreadID = 100;
    uint64_t generation = 0;
    bool shutdown = false;
};

// Not owning and not locked. SetUp sets it before a test makes its first call, and TearDown clears
// it only after the service is gone and the threads have settled.
FakeSystem* g_fake = nullptr;

}  // namespace

namespace transpos {

// The service's calls in the native tests: all go to the fake of the test that runs.
CTimer::CSystemCalls CTimer::s_sys = {
    [](ThreadProc start, void* arg, uint32_t* pID, uint32_t* pError) {
        return g_fake->CreateThread(start, arg, pID, pError);
    },
    [](SystemHandle h) { g_fake->ResumeThread(h); },
    [] { return g_fake->CurrentThreadID(); },
    [](uint32_t error) {
        auto it = g_fake->errorTexts.find(error);
        // An error without an entry gives an empty text, which is how a test plays a code the
        // system cannot describe.
        return it == g_fake->errorTexts.end() ? std::wstring() : it->second;
    },
    [](const wchar_t* text, const wchar_t*, uint32_t type) {
        g_fake->boxTexts.push_back(text);
        g_fake->boxTypes.push_back(type);
        // The box counts as open until onBox returns, so whatever it does happens while the
        // service is still inside its message box call.
        if (g_fake->onBox) g_fake->onBox();
        return 1;
    },
    [] { return g_fake->CreateEvent(); },
    [](SystemHandle h) { return g_fake->SetEvent(h); },
    [] { return g_fake->CreateWaitableTimer(); },
    [](SystemHandle h, uint32_t due, uint32_t period) { return g_fake->SetWaitableTimer(h, due, period); },
    [](SystemHandle h) { return g_fake->CancelWaitableTimer(h); },
    [](SystemHandle h, uint32_t ms) { return g_fake->WaitFor(1, &h, ms, false); },
    [](uint32_t count, const SystemHandle* handles, uint32_t ms) {
        // The last argument marks a wait on multiple handles, the kind that waitFailures applies
        // to, whatever the count is.
        return g_fake->WaitFor(count, handles, ms, true);
    },
    [](uint32_t ms) { g_fake->Sleep(ms); },
    [](SystemHandle h) { g_fake->CloseHandle(h); },
};

}  // namespace transpos

namespace {

using Kind = FakeSystem::Kind;
using State = FakeSystem::State;

// What one timer's callbacks saw; the parameter handed to the service.
struct Probe {
    struct Call {
        unsigned id;
        uint32_t thread;
    };
    // A copy taken under the lock, since callbacks add to the list on worker threads while the
    // test reads it.
    std::vector<Call> Calls() {
        std::lock_guard<std::mutex> lock(mtx);
        return calls;
    }
    size_t Count() { return Calls().size(); }

    std::mutex mtx;
    std::vector<Call> calls;
    std::function<void(unsigned)> then;  // what the callback does after it is recorded
};

void Record(unsigned id, void* p) {
    auto* probe = static_cast<Probe*>(p);
    {
        std::lock_guard<std::mutex> lock(probe->mtx);
        // The ID comes from the service's own call table, so it can be compared with the IDs of
        // the fake's thread objects.
        probe->calls.push_back({id, CTimer::s_sys.pfnGetCurrentThreadId()});
    }
    // Outside the probe's lock, so the action may read the probe, stop its timer or destroy the
    // service. It is read without a lock, so a test sets it before SetTimer.
    if (probe->then) probe->then(id);
}

class TimerOnFakeSystem : public testing::Test {
protected:
    void SetUp() override { g_fake = fake.get(); }
    void TearDown() override {
        // The order matters: the service goes first so that its threads end, Settle lets the last
        // of them finish, and only then do the leak checks mean anything. The test's probes are
        // already gone, which is fine because no timer fires unless a test fires it.
        svc.reset();
        EXPECT_TRUE(fake->Settle());
        EXPECT_EQ(0, CTimer::LiveRecords());
        EXPECT_EQ(fake->OfKind(Kind::kThread).size(), fake->Count(Kind::kThread, State::kEnded))
            << "a thread outlived the service";
        EXPECT_EQ(0u, fake->OpenHandles());
        EXPECT_EQ(std::vector<std::string>(), fake->Faults());
        fake.reset();
        g_fake = nullptr;
    }

    // The waitable timer of the n-th worker the service made (each makes one).
    Handle TimerOf(size_t worker) { return fake->OfKind(Kind::kTimer).at(worker); }
    // Fires it once and lets the callback run.
    void FireAndSettle(Handle timer) {
        // A failed ASSERT here leaves only this helper; the test that called it goes on and fails
        // at its own checks.
        ASSERT_TRUE(fake->Fire(timer));
        ASSERT_TRUE(fake->Settle());
    }

    std::unique_ptr<FakeSystem> fake = std::make_unique<FakeSystem>();
    // Built before SetUp sets g_fake, so the constructor of CTimer must not make a system call.
    std::unique_ptr<CTimer> svc = std::make_unique<CTimer>();
};

}  // namespace

TEST_F(TimerOnFakeSystem, ASecondSetTimerOfAnActiveIdIsRefusedAndKillFreesTheIdForAParkedThread) {
    Probe first, second;
    ASSERT_TRUE(svc->SetTimer(888, 10, Record, &first));
    ASSERT_TRUE(fake->Settle());
    EXPECT_FALSE(svc->SetTimer(888, 10, Record, &second));
    EXPECT_EQ(1, fake->createTries);
    // This one object is used to the end of the test: the parked thread keeps its waitable timer
    // and sets it again for the next ID, so the due time goes from 10 to 20 on the same handle.
    auto timer = fake->OfKind(Kind::kTimer).at(0);
    EXPECT_EQ(10u, timer->dueMs) << "the first firing one period after SetTimer";
    EXPECT_EQ(10u, timer->periodMs);

    FireAndSettle(timer);
    FireAndSettle(timer);
    std::vector<Probe::Call> calls = first.Calls();
    ASSERT_EQ(2u, calls.size());
    const uint32_t worker = fake->OfKind(Kind::kThread).at(0)->id;
    for (const Probe::Call& c : calls) {
        EXPECT_EQ(888u, c.id);
        EXPECT_EQ(worker, c.thread);
    }
    EXPECT_EQ(0u, second.Count());

    svc->KillTimer(888);
    ASSERT_TRUE(fake->Settle());
    EXPECT_EQ(0, CTimer::LiveRecords());
    EXPECT_EQ(1u, fake->Count(Kind::kThread, State::kWaiting)) << "the stopped timer's thread is parked";

    ASSERT_TRUE(svc->SetTimer(888, 20, Record, &second));
    ASSERT_TRUE(fake->Settle());
    EXPECT_EQ(1, fake->createTries) << "the parked thread was not reused";
    EXPECT_EQ(20u, timer->dueMs);
    FireAndSettle(timer);
    ASSERT_EQ(1u, second.Count());
    EXPECT_EQ(worker, second.Calls()[0].thread);
    EXPECT_EQ(2u, first.Count());
}

TEST_F(TimerOnFakeSystem, KillTimerOfAnIdThatIsNotActiveChangesNothing) {
    CTimer other;
    Probe mine;
    ASSERT_TRUE(svc->SetTimer(888, 10, Record, &mine));
    ASSERT_TRUE(fake->Settle());
    // Compared as a difference, so the test does not depend on how many events SetTimer itself
    // signals.
    const int setEvents = fake->setEvents;

    svc->KillTimer(889);    // never set
    other.KillTimer(888);   // set in another service
    other.KillTimer(6001);  // never set anywhere
    EXPECT_EQ(setEvents, fake->setEvents);
    ASSERT_TRUE(fake->Settle());
    FireAndSettle(TimerOf(0));
    EXPECT_EQ(1u, mine.Count());
    // The refusal shows that the ID is still active after the three calls that should not have
    // touched it.
    EXPECT_FALSE(svc->SetTimer(888, 10, Record, &mine));

    svc->KillTimer(888);
    // There is no Settle between the two calls, so the worker may or may not have finished
    // stopping; either way only one event may be signalled.
    svc->KillTimer(888);  // already stopping
    EXPECT_EQ(setEvents + 1, fake->setEvents);
}

TEST_F(TimerOnFakeSystem, ThreadCreationIsRetriedAndItsFailureShownWithTheIdLeftFree) {
    // The code follows in decimal, so 0x20001234 reads 536875572. When the system has a text for
    // the code, a description line follows; without one the box ends at the number.
    const std::wstring head = L"Win32 API function 'CreateThread' fails!\r\n\r\nErrorCode : ";
    struct Case {
        const char* name;
        int failures;
        uint32_t error;
        int tries;
        std::wstring box;  // empty: no box, the timer runs
    } cases[] = {
        {"one try", 0, 8, 1, L""},
        {"fifth retry succeeds", 5, 8, 6, L""},
        {"every try fails", 100, 8, 6, head + L"8\r\nDecription : Not enough memory.\r\n"},
        {"code without a text", 100, 0x20001234, 6, head + L"536875572"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTimer service;
        fake->createTries = 0;
        fake->createFailures = c.failures;
        fake->createError = c.error;
        fake->errorTexts = {{8, L"Not enough memory.\r\n"}};
        fake->sleeps.clear();
        fake->boxTexts.clear();
        fake->boxTypes.clear();
        // The service must be free for other threads while the box is up.
        bool serviceFree = false;
        fake->onBox = [&] {
            auto other = std::async(std::launch::async, [&] { service.KillTimer(424242); });
            serviceFree = other.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        };

        Probe probe;
        // True even when every try failed: the caller learns of the failure from the box alone,
        // and the ID is left free.
        EXPECT_TRUE(service.SetTimer(888, 10, Record, &probe));
        EXPECT_EQ(c.tries, fake->createTries);
        // A pause lies between two tries, with none before the first or after the last: 6 tries
        // give 5 sleeps, and 1 try gives none.
        EXPECT_EQ(std::vector<uint32_t>(c.tries - 1, 10), fake->sleeps) << "10 ms between the tries";
        ASSERT_TRUE(fake->Settle());
        if (c.box.empty()) {
            EXPECT_TRUE(fake->boxTexts.empty());
            EXPECT_FALSE(service.SetTimer(888, 10, Record, &probe));
        } else {
            ASSERT_EQ(1u, fake->boxTexts.size());
            EXPECT_EQ(c.box, fake->boxTexts[0]);
            EXPECT_EQ(CTimer::kMessageBoxOk, fake->boxTypes[0]);
            EXPECT_TRUE(serviceFree);
            EXPECT_EQ(0, CTimer::LiveRecords());
            EXPECT_EQ(0u, fake->OpenHandles()) << "the failed worker's handles";
            // Not registered: the ID can be set again, and now its thread starts.
            fake->createFailures = 0;
            EXPECT_TRUE(service.SetTimer(888, 10, Record, &probe));
            ASSERT_TRUE(fake->Settle());
        }
        // The newest timer, not a fixed index, because the fake keeps the objects of the earlier
        // cases and of failed tries.
        FireAndSettle(fake->OfKind(Kind::kTimer).back());
        EXPECT_EQ(1u, probe.Count());
        // The function refers to locals of this round, so it is dropped before they go out of
        // scope.
        fake->onBox = nullptr;
    }
}

TEST_F(TimerOnFakeSystem, StopAllWithoutTimersWaitsForNothingAndWithTimersEndsEveryThread) {
    svc->StopAll();
    EXPECT_EQ(0, fake->setEvents);
    EXPECT_EQ(0, fake->infiniteThreadWaits);
    EXPECT_TRUE(fake->sleeps.empty());

    Probe a, b;
    ASSERT_TRUE(svc->SetTimer(888, 10, Record, &a));
    ASSERT_TRUE(svc->SetTimer(889, 50, Record, &b));
    ASSERT_TRUE(fake->Settle());
    svc->KillTimer(889);  // parked, to be woken and ended
    ASSERT_TRUE(fake->Settle());
    svc->StopAll();
    EXPECT_EQ(0, CTimer::LiveRecords());
    // Checked without a Settle in between, so the threads must have ended inside StopAll, the
    // parked one included.
    EXPECT_EQ(2u, fake->Count(Kind::kThread, State::kEnded)) << "StopAll returned before its threads ended";

    ASSERT_TRUE(svc->SetTimer(888, 10, Record, &a));
    ASSERT_TRUE(fake->Settle());
    EXPECT_EQ(3, fake->createTries) << "no thread is left parked after StopAll";
    // Index 2 is the third worker's timer; the two closed ones before it still count.
    FireAndSettle(TimerOf(2));
    EXPECT_EQ(1u, a.Count());
}

// The callback asks for one more firing and kills its timer: both are signalled when its run
// waits again. The stop wins, and the firing must not reach the next timer of the thread.
TEST_F(TimerOnFakeSystem, AFiringDueAtTheStopDoesNotReachTheParkedThreadsNextTimer) {
    Probe first, second;
    first.then = [&](unsigned id) {
        // The firing that led to this callback was already taken by the wait, so this one stays
        // pending beside the stop.
        fake->Fire(TimerOf(0));
        svc->KillTimer(id);
    };
    ASSERT_TRUE(svc->SetTimer(6001, 10, Record, &first));
    ASSERT_TRUE(fake->Settle());
    FireAndSettle(TimerOf(0));
    EXPECT_EQ(1u, first.Count());
    EXPECT_EQ(1u, fake->Count(Kind::kThread, State::kWaiting)) << "not parked";

    ASSERT_TRUE(svc->SetTimer(6002, 100, Record, &second));
    // Enough to bring out a leftover firing: the fake's SetWaitableTimer does not clear a pending
    // signal, so one that was not cleared would run the second callback here.
    ASSERT_TRUE(fake->Settle());
    EXPECT_EQ(1, fake->createTries);
    EXPECT_EQ(0u, second.Count()) << "the first timer's last firing reached the second";
    FireAndSettle(TimerOf(0));
    ASSERT_EQ(1u, second.Count());
    EXPECT_EQ(6002u, second.Calls()[0].id);
    EXPECT_EQ(1u, first.Count());
}

// Its handles are not to be trusted: the thread ends instead of parking.
TEST_F(TimerOnFakeSystem, AWaitThatFailsEndsTheTimerAndItsThreadAndFreesTheId) {
    Probe failed, again;
    fake->waitFailures = 1;
    ASSERT_TRUE(svc->SetTimer(6001, 10, Record, &failed));
    ASSERT_TRUE(fake->Settle());
    EXPECT_EQ(0, CTimer::LiveRecords());
    EXPECT_EQ(1u, fake->Count(Kind::kThread, State::kEnded));
    EXPECT_EQ(0u, failed.Count());

    // The ID is already free after the failed wait, so this call has to be harmless and must not
    // stand in the way of setting it again.
    svc->KillTimer(6001);
    ASSERT_TRUE(svc->SetTimer(6001, 10, Record, &again));
    ASSERT_TRUE(fake->Settle());
    EXPECT_EQ(2, fake->createTries);
    FireAndSettle(TimerOf(1));
    EXPECT_EQ(1u, again.Count());
}

TEST_F(TimerOnFakeSystem, OnlySoManyStoppedTimersThreadsParkAndEachEndsWhenIdleTooLong) {
    const size_t kTimers = CTimer::kMaxIdleWorkers + 3;
    // Sized once and never grown, because the service holds pointers to the elements.
    std::vector<Probe> probes(kTimers);
    for (size_t i = 0; i < kTimers; ++i) ASSERT_TRUE(svc->SetTimer(6001 + i, 10, Record, &probes[i]));
    // All timers are running at once before the first is killed, so each has a thread of its own
    // and none is taken from the parked ones.
    ASSERT_TRUE(fake->Settle());
    for (size_t i = 0; i < kTimers; ++i) svc->KillTimer(6001 + i);
    ASSERT_TRUE(fake->Settle());
    EXPECT_EQ(CTimer::kMaxIdleWorkers, fake->Count(Kind::kThread, State::kWaiting));
    EXPECT_EQ(3u, fake->Count(Kind::kThread, State::kEnded));

    fake->ExpireWaits();
    ASSERT_TRUE(fake->Settle());
    EXPECT_EQ(kTimers, fake->Count(Kind::kThread, State::kEnded));

    // None is handed a timer once it gave up.
    Probe next;
    ASSERT_TRUE(svc->SetTimer(6001, 10, Record, &next));
    ASSERT_TRUE(fake->Settle());
    EXPECT_EQ(static_cast<int>(kTimers) + 1, fake->createTries);
    // The stopped workers hold indices 0 to kTimers - 1, so this is the timer of the newly created
    // one.
    FireAndSettle(TimerOf(kTimers));
    EXPECT_EQ(1u, next.Count());
}

// From a callback, the service waits for its other threads but not for the caller's own,
// which ends once the callback returns; the service destroyed there lets it go.
TEST_F(TimerOnFakeSystem, StopFromOwnCallbackWaitsForTheOthersButNotForItself) {
    for (bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroy" : "stop all");
        svc = std::make_unique<CTimer>();
        // The fake keeps the threads of the first round, so indices are counted from here. The
        // first round makes three threads, so the second starts at 3 and expects 5 ended after the
        // firing.
        const size_t firstWorker = fake->OfKind(Kind::kThread).size();
        Probe sibling, stopper;
        // Both start with the opposite of what is expected, so a callback that never ran fails the
        // checks.
        bool siblingEnded = false, ownEnded = true;
        stopper.then = [&](unsigned) {
            if (destroy)
                svc.reset();
            else
                svc->StopAll();
            // Asked of the fake and not of the service, which no longer exists here in the destroy
            // round.
            auto threads = fake->OfKind(Kind::kThread);
            siblingEnded = fake->Ended(threads.at(firstWorker)->id);
            ownEnded = fake->Ended(threads.at(firstWorker + 1)->id);
        };
        ASSERT_TRUE(svc->SetTimer(888, 10, Record, &sibling));
        ASSERT_TRUE(svc->SetTimer(6001, 10, Record, &stopper));
        ASSERT_TRUE(fake->Settle());
        FireAndSettle(TimerOf(firstWorker + 1));

        EXPECT_EQ(1u, stopper.Count());
        EXPECT_TRUE(siblingEnded);
        EXPECT_FALSE(ownEnded);
        // After the Settle, so the stopper's own thread has ended too, although it was still
        // running inside its callback.
        EXPECT_EQ(firstWorker + 2, fake->Count(Kind::kThread, State::kEnded));
        EXPECT_EQ(0, CTimer::LiveRecords());
        if (!destroy) {
            Probe again;
            ASSERT_TRUE(svc->SetTimer(6001, 10, Record, &again));
            ASSERT_TRUE(fake->Settle());
            FireAndSettle(fake->OfKind(Kind::kTimer).back());
            EXPECT_EQ(1u, again.Count());
            // The probe lives only in this block, so the timer that points to it is ended before
            // the probe goes.
            svc.reset();
        }
    }
}
