// Numbered periodic timers, each running its callback on a thread of its own while it is
// active; a stopped timer's thread waits a while as an idle worker for the next timer.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace transpos {

class CTimer {
public:
    // Called with (ID, parameter) on every firing, on the timer's thread (in the MTA).
    using TimerProc = void (*)(UINT nID, void* pParam);

    CTimer();
    // Stops every timer, ends the idle workers and waits for every thread of the service;
    // no callback runs and none of its threads is left once it returns.
    virtual ~CTimer();
    CTimer(const CTimer&) = delete;
    CTimer& operator=(const CTimer&) = delete;

    // FALSE when a timer with that ID is active (nothing changes), or while StopAll or the
    // destructor runs; TRUE otherwise, also when no idle worker was there and a thread for
    // it could not be started.
    BOOL SetTimer(UINT nID, UINT nPeriod, TimerProc pfnCallback, void* pParam);
    // Asks that timer to stop and returns at once; an ID that is not active does nothing.
    void KillTimer(UINT nID);
    // Stops every timer, ends the idle workers and waits until each thread has ended; call it
    // with no lock held that a callback may take. From a callback, its own thread is not
    // waited for: it ends when the callback returns. The service stays usable afterwards.
    void StopAll();

    // At most this many stopped timers' threads of one service wait for a next timer, each
    // for this long before it ends.
    static constexpr size_t kMaxIdleWorkers = 8;
    static constexpr DWORD kIdleMs = 1000;

    // Every system call the service makes about threads, events, waitable timers and waits,
    // and the message box of a failed thread creation. A test replaces single entries and puts
    // back the ones of kWindowsCalls; the waits are made on every timer thread of the process.
    struct CSystemCalls {
        HANDLE(WINAPI* pfnCreateThread)
        (LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE, LPVOID, DWORD, LPDWORD);
        int(WINAPI* pfnMessageBox)(HWND, LPCWSTR, LPCWSTR, UINT);
        HANDLE(WINAPI* pfnCreateEvent)(LPSECURITY_ATTRIBUTES, BOOL, BOOL, LPCWSTR);
        BOOL(WINAPI* pfnSetEvent)(HANDLE);
        HANDLE(WINAPI* pfnCreateWaitableTimer)(LPSECURITY_ATTRIBUTES, BOOL, LPCWSTR);
        BOOL(WINAPI* pfnSetWaitableTimer)(HANDLE, const LARGE_INTEGER*, LONG, PTIMERAPCROUTINE, LPVOID, BOOL);
        BOOL(WINAPI* pfnCancelWaitableTimer)(HANDLE);
        DWORD(WINAPI* pfnWaitForSingleObject)(HANDLE, DWORD);
        DWORD(WINAPI* pfnWaitForMultipleObjects)(DWORD, const HANDLE*, BOOL, DWORD);
        void(WINAPI* pfnSleep)(DWORD);
    };
    static const CSystemCalls kWindowsCalls;
    static CSystemCalls s_sys;

    // Timer records alive in the process, for leak checks.
    static long LiveRecords() { return s_nLiveRecords.load(); }

private:
    struct CTimerRecord;
    struct CWorker;

    std::wstring Key(UINT nID) const;
    // Under m_mutex: the record is no longer active or stopping.
    void Forget(const CTimerRecord& record);
    void EraseStopping(const std::wstring& key, const CTimerRecord* pRecord);
    void ReapEndedWorkers();
    CTimerRecord* NextTimer(CWorker* pWorker, bool bReusable);
    void StopAndWait(bool bDetachOwn);
    static bool RunTimer(const CWorker& worker, const CTimerRecord& record);
    static DWORD WINAPI WorkerThreadProc(LPVOID pArg);

    // Both maps name records that their workers own.
    std::map<std::wstring, CTimerRecord*> m_mapActive;
    // Several threads of one ID can be stopping at once (kill, set, kill again).
    std::multimap<std::wstring, CTimerRecord*> m_mapStopping;
    // Every worker whose thread the service still has to wait for: busy, idle or ending.
    std::vector<std::unique_ptr<CWorker>> m_workers;
    std::vector<CWorker*> m_idle;  // the one parked last is handed the next timer
    std::recursive_mutex m_mutex;
    int m_nStopAll = 0;  // StopAll calls in progress; SetTimer refuses meanwhile

    static std::atomic<long> s_nLiveRecords;
};

}  // namespace transpos
