// Numbered periodic timers, each running its callback on a thread of its own.
#pragma once

#include <windows.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>

namespace transpos {

class CTimer {
public:
    // Called with (ID, parameter) on every firing, on the timer's thread (in the MTA).
    using TimerProc = void (*)(UINT nID, void* pParam);

    CTimer() = default;
    // Stops every timer and waits for its thread; no callback runs once it returns.
    virtual ~CTimer();
    CTimer(const CTimer&) = delete;
    CTimer& operator=(const CTimer&) = delete;

    // FALSE when a timer with that ID is active (nothing changes), or while StopAll or the
    // destructor runs; TRUE otherwise, also when its thread could not be started.
    BOOL SetTimer(UINT nID, UINT nPeriod, TimerProc pfnCallback, void* pParam);
    // Asks that timer to stop and returns at once; an ID that is not active does nothing.
    void KillTimer(UINT nID);
    // Stops every timer and waits until each thread has ended; call it with no lock held
    // that a callback may take. From a callback, its own thread is not waited for: it ends
    // when the callback returns. The service stays usable afterwards.
    void StopAll();

    // Replaceable for tests: how a timer thread is created and how the failure is shown.
    using PfnCreateThread = HANDLE(WINAPI*)(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE, LPVOID,
                                            DWORD, LPDWORD);
    using PfnMessageBox = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);
    static PfnCreateThread s_pfnCreateThread;
    static PfnMessageBox s_pfnMessageBox;

    // Timer records alive in the process, for leak checks.
    static long LiveRecords() { return s_nLiveRecords.load(); }

private:
    struct CTimerRecord;

    std::wstring Key(UINT nID) const;
    void EraseStopping(const std::wstring& key, const CTimerRecord* pRecord);
    void StopAndWait(bool bDetachOwn);
    static DWORD WINAPI TimerThreadProc(LPVOID pArg);

    std::map<std::wstring, CTimerRecord*> m_mapActive;
    // Several threads of one ID can be stopping at once (kill, set, kill again).
    std::multimap<std::wstring, CTimerRecord*> m_mapStopping;
    std::recursive_mutex m_mutex;
    int m_nStopAll = 0;  // StopAll calls in progress; SetTimer refuses meanwhile

    static std::atomic<long> s_nLiveRecords;
};

}  // namespace transpos
