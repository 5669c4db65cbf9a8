#include "timers/Timer.h"

#include <objbase.h>

#include <algorithm>
#include <cstdint>
#include <utility>

#include "base/Format.h"
#include "com/Handle.h"

namespace transpos {

// Ownership: the service owns its workers (m_workers) and frees one only once its thread has
// ended, so a worker it waits for is alive. A record belongs to the thread of the worker it
// was handed to, which alone frees it, after taking it out of m_mapStopping under m_mutex and
// before it parks. While a record is in a map it is therefore alive and so is its worker.
// Stopping all (and the destructor) never frees a record: it duplicates the workers' thread
// handles under m_mutex and waits on the copies without the lock. Only a record whose new
// thread could not be created is freed by SetTimer, with that worker. The one exception to
// waiting is the caller's own worker: the destructor detaches it (no owner), so its thread
// frees it and its record without touching the service.
struct CTimer::CTimerRecord {
    CTimerRecord(UINT id, UINT period, TimerProc pfn, void* param, std::wstring key)
        : nID(id), nPeriod(period), pfnCallback(pfn), pParam(param), strKey(std::move(key)) {
        ++s_nLiveRecords;
    }
    ~CTimerRecord() { --s_nLiveRecords; }
    CTimerRecord(const CTimerRecord&) = delete;
    CTimerRecord& operator=(const CTimerRecord&) = delete;

    UINT nID;
    UINT nPeriod;
    TimerProc pfnCallback;
    void* pParam;
    std::wstring strKey;
    CWorker* pWorker = nullptr;  // set under m_mutex when it is registered
};

// A thread with the handles a timer's run needs, kept from one timer to the next.
struct CTimer::CWorker {
    explicit CWorker(CTimer* owner)
        : hStopEvent(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
          hTimer(CreateWaitableTimerW(nullptr, FALSE, nullptr)),
          hWake(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
          pOwner(owner) {}
    CWorker(const CWorker&) = delete;
    CWorker& operator=(const CWorker&) = delete;

    // Set once a timer by KillTimer and taken by the run, so it is clear when the worker parks;
    // a worker whose timer stopping all signalled ends instead of parking.
    UniqueHandle hStopEvent;
    UniqueHandle hTimer;
    UniqueHandle hWake;    // an idle worker was handed a timer or told to end
    UniqueHandle hThread;  // set under m_mutex before the thread is resumed
    DWORD dwThreadID = 0;
    // The timer it runs, NULL while idle; set under m_mutex, read without it once woken.
    std::atomic<CTimerRecord*> pRecord{nullptr};
    CTimer* pOwner;             // NULL once the destructor ran on this worker's own thread
    bool bEndAfterRun = false;  // stopping all ran on its own thread
};

CTimer::PfnCreateThread CTimer::s_pfnCreateThread = &::CreateThread;
CTimer::PfnMessageBox CTimer::s_pfnMessageBox = &::MessageBoxW;
std::atomic<long> CTimer::s_nLiveRecords{0};

namespace {

void ShowCreateThreadFailure(DWORD dwError) {
    wchar_t* pText = nullptr;
    DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        dwError, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPWSTR>(&pText), 0, nullptr);
    std::wstring strMsg =
        n != 0 && pText
            ? Format(L"Win32 API function 'CreateThread' fails!\r\n\r\nErrorCode : %d\r\nDecription : %s",
                     dwError, static_cast<const wchar_t*>(pText))
            : Format(L"Win32 API function 'CreateThread' fails!\r\n\r\nErrorCode : %d", dwError);
    if (pText) LocalFree(pText);
    CTimer::s_pfnMessageBox(nullptr, strMsg.c_str(), nullptr, MB_OK);
}

}  // namespace

CTimer::CTimer() = default;
CTimer::~CTimer() { StopAndWait(true); }

std::wstring CTimer::Key(UINT nID) const {
    return Format(L"%x.%d", static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this)), nID);
}

void CTimer::EraseStopping(const std::wstring& key, const CTimerRecord* pRecord) {
    auto range = m_mapStopping.equal_range(key);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second == pRecord) {
            m_mapStopping.erase(it);
            return;
        }
    }
}

// Under m_mutex: workers whose thread has ended (idle too long, or not parked) are freed.
void CTimer::ReapEndedWorkers() {
    m_workers.erase(std::remove_if(m_workers.begin(), m_workers.end(),
                                   [](const std::unique_ptr<CWorker>& p) {
                                       return p->hThread &&
                                              WaitForSingleObject(p->hThread.Get(), 0) == WAIT_OBJECT_0;
                                   }),
                    m_workers.end());
}

BOOL CTimer::SetTimer(UINT nID, UINT nPeriod, TimerProc pfnCallback, void* pParam) {
    std::wstring key = Key(nID);
    CTimerRecord* pRecord;
    CWorker* pWorker;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        // While stopping all, a new timer would outlive the wait.
        if (m_nStopAll > 0 || m_mapActive.count(key) != 0) return FALSE;
        pRecord = new CTimerRecord(nID, nPeriod, pfnCallback, pParam, key);
        m_mapActive[key] = pRecord;
        if (!m_idle.empty()) {
            pWorker = m_idle.back();
            m_idle.pop_back();
            pWorker->pRecord = pRecord;
            pRecord->pWorker = pWorker;
            SetEvent(pWorker->hWake.Get());
            return TRUE;
        }
        ReapEndedWorkers();
        m_workers.push_back(std::make_unique<CWorker>(this));
        pWorker = m_workers.back().get();
        pWorker->pRecord = pRecord;
        pRecord->pWorker = pWorker;
    }

    HANDLE hThread = nullptr;
    DWORD dwThreadID = 0;
    DWORD dwError = 0;
    for (int nTry = 0; nTry < 6; ++nTry) {
        if (nTry > 0) Sleep(10);
        hThread = s_pfnCreateThread(nullptr, 0, &WorkerThreadProc, pWorker, CREATE_SUSPENDED, &dwThreadID);
        if (hThread) break;
        dwError = GetLastError();
    }

    if (!hThread) {
        {
            std::lock_guard<std::recursive_mutex> lock(m_mutex);
            auto it = m_mapActive.find(key);
            if (it != m_mapActive.end() && it->second == pRecord) m_mapActive.erase(it);
            EraseStopping(key, pRecord);
            m_workers.erase(
                std::find_if(m_workers.begin(), m_workers.end(),
                             [pWorker](const std::unique_ptr<CWorker>& p) { return p.get() == pWorker; }));
        }
        delete pRecord;
        ShowCreateThreadFailure(dwError);
        return TRUE;
    }

    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        pWorker->hThread.Reset(hThread);
        pWorker->dwThreadID = dwThreadID;
    }
    // A suspended thread cannot end, so its worker and this handle stay until it runs.
    ResumeThread(hThread);
    return TRUE;
}

void CTimer::KillTimer(UINT nID) {
    std::wstring key = Key(nID);
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    auto it = m_mapActive.find(key);
    if (it == m_mapActive.end()) return;
    CTimerRecord* pRecord = it->second;
    m_mapActive.erase(it);
    m_mapStopping.emplace(key, pRecord);
    // Signalled under the lock: once it is released the thread may have freed the record.
    SetEvent(pRecord->pWorker->hStopEvent.Get());
}

void CTimer::StopAll() { StopAndWait(false); }

// Rounds until no thread other than the caller's own is left: a callback that was running
// may have started a timer before the refusal took effect, or a SetTimer may still be
// creating its thread. Two callbacks of one service that both stop all would wait for each
// other; the component stops all only from its release step.
void CTimer::StopAndWait(bool bDetachOwn) {
    const DWORD dwSelf = GetCurrentThreadId();
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        ++m_nStopAll;
    }
    for (;;) {
        std::vector<UniqueHandle> threads;
        bool bCreating = false;
        {
            std::lock_guard<std::recursive_mutex> lock(m_mutex);
            for (auto& entry : m_mapActive) m_mapStopping.emplace(entry.first, entry.second);
            m_mapActive.clear();
            for (auto& entry : m_mapStopping) SetEvent(entry.second->pWorker->hStopEvent.Get());
            // Off the idle list, a woken worker without a timer ends.
            for (CWorker* pIdle : m_idle) SetEvent(pIdle->hWake.Get());
            m_idle.clear();
            for (auto it = m_workers.begin(); it != m_workers.end();) {
                CWorker* pWorker = it->get();
                if (pWorker->hThread && pWorker->dwThreadID == dwSelf) {
                    if (bDetachOwn) {
                        pWorker->pOwner = nullptr;
                        if (CTimerRecord* pOwn = pWorker->pRecord) EraseStopping(pOwn->strKey, pOwn);
                        it->release();
                        it = m_workers.erase(it);
                        continue;
                    }
                    pWorker->bEndAfterRun = true;
                } else if (pWorker->hThread &&
                           WaitForSingleObject(pWorker->hThread.Get(), 0) == WAIT_OBJECT_0) {
                    it = m_workers.erase(it);
                    continue;
                } else {
                    HANDLE hCopy = nullptr;
                    if (pWorker->hThread &&
                        DuplicateHandle(GetCurrentProcess(), pWorker->hThread.Get(), GetCurrentProcess(),
                                        &hCopy, SYNCHRONIZE, FALSE, 0)) {
                        threads.emplace_back(hCopy);
                    } else {
                        bCreating = true;
                    }
                }
                ++it;
            }
            if (threads.empty() && !bCreating) {
                --m_nStopAll;
                return;
            }
        }
        for (auto& hThread : threads) WaitForSingleObject(hThread.Get(), INFINITE);
        if (bCreating) Sleep(1);
    }
}

// One timer's run: the first firing one period from now, then every period until its stop.
// False when a wait failed; the worker's handles are not used again then.
bool CTimer::RunTimer(const CWorker& worker, const CTimerRecord& record) {
    LARGE_INTEGER due;
    due.QuadPart = -static_cast<LONGLONG>(record.nPeriod) * 10000;
    SetWaitableTimer(worker.hTimer.Get(), &due, static_cast<LONG>(record.nPeriod), nullptr, nullptr, FALSE);
    HANDLE waits[2] = {worker.hStopEvent.Get(), worker.hTimer.Get()};
    // The stop event comes first, so it wins when both are signalled.
    DWORD dwWait;
    while ((dwWait = WaitForMultipleObjects(2, waits, FALSE, INFINITE)) == WAIT_OBJECT_0 + 1) {
        try {
            record.pfnCallback(record.nID, record.pParam);
        } catch (...) {
        }
    }
    // A firing that came with the stop must not reach the worker's next timer.
    CancelWaitableTimer(worker.hTimer.Get());
    WaitForSingleObject(worker.hTimer.Get(), 0);
    return dwWait == WAIT_OBJECT_0;
}

// On the worker's thread after a run: frees the record, then parks the worker until it is
// handed a timer, told to end or idle too long. NULL when the thread is to end.
CTimer::CTimerRecord* CTimer::NextTimer(CWorker* pWorker, CTimerRecord* pDone, bool bReusable) {
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        EraseStopping(pDone->strKey, pDone);
        delete pDone;
        pWorker->pRecord = nullptr;
        if (!bReusable || pWorker->bEndAfterRun || m_nStopAll > 0 || m_idle.size() >= kMaxIdleWorkers)
            return nullptr;
        m_idle.push_back(pWorker);
    }
    // Woken, it is off the idle list: handed a timer, or told to end. Without the lock, so
    // that the SetTimer still holding it is not slowed down by this thread.
    if (WaitForSingleObject(pWorker->hWake.Get(), kIdleMs) == WAIT_OBJECT_0) return pWorker->pRecord;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    CTimerRecord* pNext = pWorker->pRecord;
    if (pNext) {
        // Handed a timer just as the wait timed out: its wake-up is still pending.
        WaitForSingleObject(pWorker->hWake.Get(), 0);
    } else {
        auto it = std::find(m_idle.begin(), m_idle.end(), pWorker);
        if (it != m_idle.end()) m_idle.erase(it);
    }
    return pNext;
}

DWORD WINAPI CTimer::WorkerThreadProc(LPVOID pArg) {
    auto* pWorker = static_cast<CWorker*>(pArg);
    MtaScope mta;
    CTimerRecord* pRecord = pWorker->pRecord;  // handed over before the thread was resumed
    while (pRecord) {
        bool bReusable = RunTimer(*pWorker, *pRecord);
        // Only the destructor called from a callback on this thread clears it.
        CTimer* pOwner = pWorker->pOwner;
        if (!pOwner) {
            delete pRecord;
            delete pWorker;
            break;
        }
        pRecord = pOwner->NextTimer(pWorker, pRecord, bReusable);
    }
    return 1;
}

}  // namespace transpos
