// What single platform calls cost under this machine's wine: the units the order's floor
// and the component's overhead are made of.
#include <objbase.h>

#include <string>
#include <vector>

#include "Figures.h"
#include "Harness.h"
#include "MVData.h"
#include "OrderWorld.h"
#include "timers/Timer.h"

namespace transpos {
namespace bench {

namespace {

// Returns the mean over n calls in microseconds, so one slow call lifts the figure. It divides by
// n, which must be above zero, and fn runs n + 1 times in all.
template <typename Fn>
double PerCall(int n, Fn fn) {
    // One untimed call first, so that loading and other first-use costs stay out of the mean.
    fn();
    Clock::time_point t0 = Clock::now();
    for (int i = 0; i < n; ++i) fn();
    return MicrosBetween(t0, Clock::now()) / n;
}

}  // namespace

void PlatformCosts(const Options& opt) {
    OrderWorld w(test::Load::Dll, 1, 1);
    const int n = opt.quick ? 300 : 2000;
    IGlobalInterfaceTable* git = nullptr;
    CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER, IID_IGlobalInterfaceTable,
                     reinterpret_cast<void**>(&git));
    // The cookie under which this position's record is found in the interface table; the lookups
    // below turn it back into a pointer.
    DWORD cookie = w.Store()->CookieOf(w.FreePosition(0));
    Report("cost_git_instance_us",
           PerCall(n,
                   [] {
                       IGlobalInterfaceTable* g = nullptr;
                       CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_IGlobalInterfaceTable, reinterpret_cast<void**>(&g));
                       g->Release();
                   }),
           "us");
    // Each lookup hands out a reference of its own, so the release belongs to the timed body and
    // the figure covers both.
    Report("cost_git_get_us",
           PerCall(n,
                   [&] {
                       IDispatch* d = nullptr;
                       git->GetInterfaceFromGlobal(cookie, IID_IMVDataRecord, reinterpret_cast<void**>(&d));
                       d->Release();
                   }),
           "us");
    // This reference is kept to the end of the function: the registrations and the Invoke calls
    // below all go through it.
    IDispatch* rec = nullptr;
    git->GetInterfaceFromGlobal(cookie, IID_IMVDataRecord, reinterpret_cast<void**>(&rec));
    // Register and revoke are timed as a pair, so the table has the same size at the start of each
    // call.
    Report("cost_git_register_revoke_us",
           PerCall(n,
                   [&] {
                       DWORD c = 0;
                       git->RegisterInterfaceInGlobal(rec, IID_IMVDataRecord, &c);
                       git->RevokeInterfaceFromGlobal(c);
                   }),
           "us");
    // Allocated once outside the timed body, so the figure leaves out the string's allocation. The
    // VARIANT in the body only borrows it, which is why args are not cleared there.
    BSTR name = SysAllocString(L"Symbol");
    Report("cost_store_getdata_us",
           PerCall(n,
                   [&] {
                       // DISPPARAMS takes arguments in reverse, so args[1], the number 3, is the
                       // first parameter and args[0], the name, the second.
                       VARIANT args[2];
                       VariantInit(&args[0]);
                       args[0].vt = VT_BSTR;
                       args[0].bstrVal = name;
                       VariantInit(&args[1]);
                       args[1].vt = VT_I4;
                       args[1].lVal = 3;
                       DISPPARAMS p = {args, nullptr, 2, 0};
                       VARIANT r;
                       VariantInit(&r);
                       rec->Invoke(5, IID_NULL, 0x400, DISPATCH_METHOD, &p, &r, nullptr, nullptr);
                       // The result belongs to the caller; a string returned in r would leak on
                       // each pass without this.
                       VariantClear(&r);
                   }),
           "us");
    // A record client's lock: made signalled, taken and given back twice when it goes.
    Report("cost_client_lock_us",
           PerCall(n,
                   [] {
                       // Auto-reset and signalled from the start: the first wait passes at once
                       // and resets it, and only the SetEvent after it lets the second wait pass.
                       HANDLE h = CreateEventW(nullptr, FALSE, TRUE, nullptr);
                       WaitForSingleObject(h, 3000);
                       SetEvent(h);
                       WaitForSingleObject(h, 3000);
                       SetEvent(h);
                       CloseHandle(h);
                   }),
           "us");
    // One event serves all passes, so its creation and closing are not in the figure. The wait
    // uses up the signal and SetEvent restores it, which leaves the event ready for the next pass.
    HANDLE ev = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    Report("cost_event_wait_set_us",
           PerCall(n,
                   [&] {
                       WaitForSingleObject(ev, 3000);
                       SetEvent(ev);
                   }),
           "us");
    // Created unowned, so each wait takes ownership and the ReleaseMutex after it gives it back.
    // Without that balance the thread's recursion count would grow with each pass.
    HANDLE mx = CreateMutexW(nullptr, FALSE, L"Morvex_bench_UptCloseWorking");
    Report("cost_named_mutex_us",
           PerCall(n,
                   [&] {
                       WaitForSingleObject(mx, INFINITE);
                       ReleaseMutex(mx);
                   }),
           "us");
    // Runs a fixed 200 passes whatever opt.quick says. The ProgID is resolved anew in each pass,
    // so the figure is the name lookup plus the creation and release.
    Report("cost_progid_create_us",
           PerCall(200,
                   [] {
                       CLSID clsid;
                       CLSIDFromProgID(L"MV_Data.BaseData.1", &clsid);
                       IDispatch* d = nullptr;
                       CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                        reinterpret_cast<void**>(&d));
                       // d stays null when the creation fails, and the pass then has nothing to
                       // release.
                       if (d) d->Release();
                   }),
           "us");
    // What the starting thread pays for a timer's thread: created suspended, then resumed.
    {
        // Sampled one by one instead of through PerCall, because each pass has a part that must
        // stay untimed: waiting for the thread and closing its handle.
        Samples s;
        for (int i = 0; i < 100; ++i) {
            Clock::time_point t0 = Clock::now();
            HANDLE t = CreateThread(
                nullptr, 0, [](LPVOID) -> DWORD { return 0; }, nullptr, CREATE_SUSPENDED, nullptr);
            ResumeThread(t);
            // Taken before the wait, so the sample ends when ResumeThread has returned, not when
            // the thread has finished.
            s.Add(MicrosBetween(t0, Clock::now()));
            WaitForSingleObject(t, INFINITE);
            CloseHandle(t);
        }
        Report("cost_thread_start_us", s.Median(), "us", &s);
    }
    // A send timer's cycle as a routed order starts it: SetTimer, the first firing one period
    // later, KillTimer from that callback. The next cycle starts once the timer's thread is done.
    {
        // The callback gets a single pointer, so the timer and the event it signals travel
        // together. The struct has no destructor of its own; hFired is closed by hand after the
        // loop.
        struct Fired {
            CTimer timer;
            HANDLE hFired = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        } f;
        // Captures nothing and reaches its state through p. The timer is killed before the event
        // is set, so the loop below cannot wake and set timer 888 again while the old one is still
        // running.
        const CTimer::TimerProc killOwn = [](UINT id, void* p) {
            auto* fired = static_cast<Fired*>(p);
            fired->timer.KillTimer(id);
            SetEvent(fired->hFired);
        };
        const UINT period = 10;
        Samples set, cycle;
        for (int i = 0; i < 100; ++i) {
            Clock::time_point t0 = Clock::now();
            f.timer.SetTimer(888, period, killOwn, &f);
            Clock::time_point t1 = Clock::now();
            // The event only says that the callback has got past KillTimer. The loop on
            // LiveRecords then holds the next cycle back until the count is zero, and that wait is
            // part of the cycle's time.
            WaitForSingleObject(f.hFired, INFINITE);
            while (CTimer::LiveRecords() != 0) Sleep(0);
            set.Add(MicrosBetween(t0, t1));
            // The period is in milliseconds and the sample in microseconds: a cycle of 10250 us
            // with a period of 10 counts as 250.
            cycle.Add(MicrosBetween(t0, Clock::now()) - period * 1000.0);
        }
        CloseHandle(f.hFired);
        Report("cost_timer_set_us", set.Median(), "us", &set);
        Report("cost_timer_cycle_past_period_us", cycle.Median(), "us", &cycle);
    }
    // What a parked timer thread saves by keeping its own: a stop event and a waitable timer.
    Report("cost_timer_handles_us",
           PerCall(100,
                   [] {
                       // Each handle is closed as soon as it is made, so the figure is creation
                       // plus closing for both objects.
                       CloseHandle(CreateEventW(nullptr, FALSE, FALSE, nullptr));
                       CloseHandle(CreateWaitableTimerW(nullptr, FALSE, nullptr));
                   }),
           "us");
    // The interface table's lookup with many registrations before the one looked up.
    {
        // The same record is registered 20000 times, each time under its own cookie, so the
        // lookups differ only in where their registration stands.
        std::vector<DWORD> cookies(20000);
        for (DWORD& c : cookies) git->RegisterInterfaceInGlobal(rec, IID_IMVDataRecord, &c);
        // First, middle and last registration: figures that rise along these three show a lookup
        // whose cost depends on the position.
        for (size_t at : {size_t(0), size_t(9999), size_t(19999)}) {
            Report("cost_git_get_at_" + std::to_string(at) + "_us",
                   PerCall(200,
                           [&] {
                               IDispatch* d = nullptr;
                               git->GetInterfaceFromGlobal(cookies[at], IID_IMVDataRecord,
                                                           reinterpret_cast<void**>(&d));
                               d->Release();
                           }),
                   "us");
        }
        // Taking the registrations out again drops the references the table holds on the record.
        for (DWORD c : cookies) git->RevokeInterfaceFromGlobal(c);
    }
    ComPtr<IDispatch> host(static_cast<IDispatch*>(w.Host()));
    Report("cost_sink_log_us",
           PerCall(n,
                   [&] {
                       // Unlike the getter's name above, this text is allocated and freed within
                       // each pass, so the figure includes both. VariantClear does the freeing
                       // once the call is back.
                       VARIANT a;
                       VariantInit(&a);
                       a.vt = VT_BSTR;
                       a.bstrVal = SysAllocString(L"<CTransPositionManager>RollOver Unlock Done!");
                       DISPPARAMS p = {&a, nullptr, 1, 0};
                       host->Invoke(7, IID_NULL, 0x400, DISPATCH_METHOD, &p, nullptr, nullptr, nullptr);
                       VariantClear(&a);
                   }),
           "us");
    w.Host()->Clear();
    // The timed bodies above use these handles, the name and both interface pointers by reference,
    // so they are let go only here, after the last figure.
    CloseHandle(ev);
    CloseHandle(mx);
    SysFreeString(name);
    rec->Release();
    git->Release();
}

}  // namespace bench
}  // namespace transpos
