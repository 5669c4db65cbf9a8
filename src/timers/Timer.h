// Numbered periodic timers, each running its callback on a thread of its own while it is
// active; a stopped timer's thread waits a while as an idle worker for the next timer.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace transpos {

class CTimer {
public:
    // Called with (ID, parameter) on every firing, on the timer's thread (in the MTA).
    using TimerProc = void (*)(unsigned nID, void* pParam);

    CTimer();
    // Stops every timer, ends the idle workers and waits for every thread of the service;
    // no callback runs and none of its threads is left once it returns.
    virtual ~CTimer();
    CTimer(const CTimer&) = delete;
    CTimer& operator=(const CTimer&) = delete;

    // False when a timer with that ID is active (nothing changes), or while StopAll or the
    // destructor runs; true otherwise, also when no idle worker was there and a thread for
    // it could not be started.
    bool SetTimer(unsigned nID, unsigned nPeriod, TimerProc pfnCallback, void* pParam);
    // Asks that timer to stop and returns at once; an ID that is not active does nothing.
    void KillTimer(unsigned nID);
    // Stops every timer, ends the idle workers and waits until each thread has ended; call it
    // with no lock held that a callback may take. From a callback, its own thread is not
    // waited for: it ends when the callback returns. The service stays usable afterwards.
    void StopAll();

    // At most this many stopped timers' threads of one service wait for a next timer, each
    // for this long before it ends.
    static constexpr size_t kMaxIdleWorkers = 8;
    static constexpr uint32_t kIdleMs = 1000;

    // A thread, event or waitable timer of the system; NULL when there is none.
    using SystemHandle = void*;
    using ThreadProc = uint32_t (*)(void* pArg);
    // What a wait ended with: the first or second object signalled, its time over, or failed.
    enum class WaitResult { kObject0, kObject1, kTimeout, kFailed };
    static constexpr uint32_t kInfinite = 0xFFFFFFFF;
    static constexpr uint32_t kMessageBoxOk = 0;  // a box with only an OK button

    // Every system call the service makes about threads, events, waitable timers and waits,
    // and the message box of a failed thread creation. A test replaces single entries and puts
    // back the ones of kWindowsCalls; the waits are made on every timer thread of the process.
    // The Win32 adapter defines both tables; a native program using the service defines s_sys.
    struct CSystemCalls {
        // A suspended thread that runs pfnStart in the multithreaded apartment; NULL with
        // *pError set when it cannot be created.
        SystemHandle (*pfnCreateThread)(ThreadProc pfnStart, void* pArg, uint32_t* pThreadID,
                                        uint32_t* pError);
        void (*pfnResumeThread)(SystemHandle hThread);
        uint32_t (*pfnGetCurrentThreadId)();
        // The system's description of an error code, empty when it has none.
        std::wstring (*pfnErrorText)(uint32_t dwError);
        int (*pfnMessageBox)(const wchar_t* pszText, const wchar_t* pszCaption, uint32_t nType);
        SystemHandle (*pfnCreateEvent)();  // auto-reset, not signalled
        bool (*pfnSetEvent)(SystemHandle hEvent);
        SystemHandle (*pfnCreateWaitableTimer)();  // auto-reset, not set
        // Signalled nDueMs from now, then every nPeriodMs.
        bool (*pfnSetWaitableTimer)(SystemHandle hTimer, uint32_t nDueMs, uint32_t nPeriodMs);
        bool (*pfnCancelWaitableTimer)(SystemHandle hTimer);
        // An auto-reset object is reset by the wait that it ends.
        WaitResult (*pfnWaitForSingleObject)(SystemHandle hObject, uint32_t nMs);
        // Until the first signalled of one or two objects; the lower index wins a tie.
        WaitResult (*pfnWaitForMultipleObjects)(uint32_t nCount, const SystemHandle* pObjects, uint32_t nMs);
        void (*pfnSleep)(uint32_t nMs);
        void (*pfnCloseHandle)(SystemHandle hObject);
    };
    static const CSystemCalls kWindowsCalls;
    static CSystemCalls s_sys;

    // Timer records alive in the process, for leak checks.
    static long LiveRecords() { return s_nLiveRecords.load(); }

private:
    struct CTimerRecord;
    struct CWorker;

    std::wstring Key(unsigned nID) const;
    // Under m_mutex: the record is no longer active or stopping.
    void Forget(const CTimerRecord& record);
    void EraseStopping(const std::wstring& key, const CTimerRecord* pRecord);
    void ReapEndedWorkers();
    CTimerRecord* NextTimer(CWorker* pWorker, bool bReusable);
    void StopAndWait(bool bDetachOwn);
    static bool RunTimer(const CWorker& worker, const CTimerRecord& record);
    static uint32_t WorkerThreadProc(void* pArg);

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
