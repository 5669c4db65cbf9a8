#include "timers/Timer.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "base/Format.h"
#include "base/UniqueOwner.h"

namespace transpos {

namespace {

struct SystemHandleTraits {
    static bool Valid(CTimer::SystemHandle h) { return h != nullptr; }
    static void Close(CTimer::SystemHandle h) { CTimer::s_sys.pfnCloseHandle(h); }
};
// A handle of the system, closed through the table.
using UniqueSystemHandle = UniqueOwner<CTimer::SystemHandle, SystemHandleTraits>;

}  // namespace

// Ownership: the service owns its workers (m_workers) and frees one only once its thread has
// ended, so a worker it waits for is alive. A worker owns the record of the timer it runs; its
// thread frees it, after taking it out of the maps under m_mutex, before it parks. While a
// record is in a map it is therefore alive and so is its worker. Stopping all (and the
// destructor) never frees a record of a running thread: it shares the workers' thread handles
// under m_mutex and waits on them without the lock. A worker whose new thread
// could not be created is freed by SetTimer, with its record. The one exception to waiting
// is the caller's own worker: the destructor hands it to itself (no owner), so its thread
// frees it and its record without touching the service.
struct CTimer::CTimerRecord {
    CTimerRecord(unsigned id, unsigned period, TimerProc pfn, void* param, std::wstring key)
        : nID(id), nPeriod(period), pfnCallback(pfn), pParam(param), strKey(std::move(key)) {
        ++s_nLiveRecords;
    }
    ~CTimerRecord() { --s_nLiveRecords; }
    CTimerRecord(const CTimerRecord&) = delete;
    CTimerRecord& operator=(const CTimerRecord&) = delete;

    unsigned nID;
    unsigned nPeriod;
    TimerProc pfnCallback;
    void* pParam;
    std::wstring strKey;
    CWorker* pWorker = nullptr;  // set under m_mutex when it is registered
};

// A thread with the handles a timer's run needs, kept from one timer to the next.
struct CTimer::CWorker {
    explicit CWorker(CTimer* owner)
        : hStopEvent(s_sys.pfnCreateEvent()),
          hTimer(s_sys.pfnCreateWaitableTimer()),
          hWake(s_sys.pfnCreateEvent()),
          pOwner(owner) {}
    CWorker(const CWorker&) = delete;
    CWorker& operator=(const CWorker&) = delete;

    // Set once a timer by KillTimer and taken by the run, so it is clear when the worker parks;
    // a worker whose timer stopping all signalled ends instead of parking.
    UniqueSystemHandle hStopEvent;
    UniqueSystemHandle hTimer;
    UniqueSystemHandle hWake;  // an idle worker was handed a timer or told to end
    // Set under m_mutex before the thread is resumed; shared with a stop waiting for it.
    std::shared_ptr<const UniqueSystemHandle> hThread;
    uint32_t dwThreadID = 0;
    // The timer it runs, NULL while idle; handed over and freed under m_mutex.
    std::unique_ptr<CTimerRecord> pRecord;
    CTimer* pOwner;             // NULL once the destructor ran on this worker's own thread
    bool bEndAfterRun = false;  // stopping all ran on its own thread
    // The worker itself once the destructor let go of it from its own thread.
    std::unique_ptr<CWorker> pSelf;
};

std::atomic<long> CTimer::s_nLiveRecords{0};

namespace {

void ShowCreateThreadFailure(uint32_t dwError) {
    const std::wstring strText = CTimer::s_sys.pfnErrorText(dwError);
    std::wstring strMsg =
        !strText.empty()
            ? Format(L"Win32 API function 'CreateThread' fails!\r\n\r\nErrorCode : %d\r\nDecription : %s",
                     dwError, strText)
            : Format(L"Win32 API function 'CreateThread' fails!\r\n\r\nErrorCode : %d", dwError);
    CTimer::s_sys.pfnMessageBox(strMsg.c_str(), nullptr, CTimer::kMessageBoxOk);
}

}  // namespace

CTimer::CTimer() = default;
CTimer::~CTimer() { StopAndWait(true); }

std::wstring CTimer::Key(unsigned nID) const {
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

// A run whose wait failed ends with its timer still active: that entry goes too.
void CTimer::Forget(const CTimerRecord& record) {
    auto active = m_mapActive.find(record.strKey);
    if (active != m_mapActive.end() && active->second == &record) m_mapActive.erase(active);
    EraseStopping(record.strKey, &record);
}

// Under m_mutex: workers whose thread has ended (idle too long, or not parked) are freed.
void CTimer::ReapEndedWorkers() {
    m_workers.erase(std::remove_if(m_workers.begin(), m_workers.end(),
                                   [](const std::unique_ptr<CWorker>& p) {
                                       return p->hThread && s_sys.pfnWaitForSingleObject(
                                                                p->hThread->Get(), 0) == WaitResult::kObject0;
                                   }),
                    m_workers.end());
}

bool CTimer::SetTimer(unsigned nID, unsigned nPeriod, TimerProc pfnCallback, void* pParam) {
    std::wstring key = Key(nID);
    CWorker* pWorker;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        // While stopping all, a new timer would outlive the wait.
        if (m_nStopAll > 0 || m_mapActive.count(key) != 0) return false;
        auto record = std::make_unique<CTimerRecord>(nID, nPeriod, pfnCallback, pParam, key);
        m_mapActive[key] = record.get();
        if (!m_idle.empty()) {
            pWorker = m_idle.back();
            m_idle.pop_back();
            record->pWorker = pWorker;
            pWorker->pRecord = std::move(record);
            s_sys.pfnSetEvent(pWorker->hWake.Get());
            return true;
        }
        ReapEndedWorkers();
        m_workers.push_back(std::make_unique<CWorker>(this));
        pWorker = m_workers.back().get();
        record->pWorker = pWorker;
        pWorker->pRecord = std::move(record);
    }

    SystemHandle hThread = nullptr;
    uint32_t dwThreadID = 0;
    uint32_t dwError = 0;
    for (int nTry = 0; nTry < 6; ++nTry) {
        if (nTry > 0) s_sys.pfnSleep(10);
        hThread = s_sys.pfnCreateThread(&WorkerThreadProc, pWorker, &dwThreadID, &dwError);
        if (hThread) break;
    }

    if (!hThread) {
        {
            std::lock_guard<std::recursive_mutex> lock(m_mutex);
            Forget(*pWorker->pRecord);
            m_workers.erase(
                std::find_if(m_workers.begin(), m_workers.end(),
                             [pWorker](const std::unique_ptr<CWorker>& p) { return p.get() == pWorker; }));
        }
        ShowCreateThreadFailure(dwError);
        return true;
    }

    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        pWorker->hThread = std::make_shared<const UniqueSystemHandle>(hThread);
        pWorker->dwThreadID = dwThreadID;
    }
    // A suspended thread cannot end, so its worker and this handle stay until it runs.
    s_sys.pfnResumeThread(hThread);
    return true;
}

void CTimer::KillTimer(unsigned nID) {
    std::wstring key = Key(nID);
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    auto it = m_mapActive.find(key);
    if (it == m_mapActive.end()) return;
    CTimerRecord* pRecord = it->second;
    m_mapActive.erase(it);
    m_mapStopping.emplace(key, pRecord);
    // Signalled under the lock: once it is released the thread may have freed the record.
    s_sys.pfnSetEvent(pRecord->pWorker->hStopEvent.Get());
}

void CTimer::StopAll() { StopAndWait(false); }

// Stop, wait for the callbacks, free, in rounds until no thread other than the caller's own
// is left: a callback that was running may have started a timer before the refusal took
// effect, or a SetTimer may still be creating its thread. Two callbacks of one service that
// both stop all would wait for each other; the component stops all only from its release.
void CTimer::StopAndWait(bool bDetachOwn) {
    const uint32_t dwSelf = s_sys.pfnGetCurrentThreadId();
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        ++m_nStopAll;
    }
    for (;;) {
        std::vector<std::shared_ptr<const UniqueSystemHandle>> threads;
        bool bCreating = false;
        {
            std::lock_guard<std::recursive_mutex> lock(m_mutex);
            // Stop: every timer, and every idle worker (woken off the idle list, it ends).
            for (auto& entry : m_mapActive) m_mapStopping.emplace(entry.first, entry.second);
            m_mapActive.clear();
            for (auto& entry : m_mapStopping) s_sys.pfnSetEvent(entry.second->pWorker->hStopEvent.Get());
            for (CWorker* pIdle : m_idle) s_sys.pfnSetEvent(pIdle->hWake.Get());
            m_idle.clear();
            // Free the workers whose thread has ended; the others are waited for.
            ReapEndedWorkers();
            for (auto it = m_workers.begin(); it != m_workers.end();) {
                CWorker* pWorker = it->get();
                if (pWorker->hThread && pWorker->dwThreadID == dwSelf) {
                    if (bDetachOwn) {
                        pWorker->pOwner = nullptr;
                        if (CTimerRecord* pOwn = pWorker->pRecord.get()) EraseStopping(pOwn->strKey, pOwn);
                        pWorker->pSelf = std::move(*it);
                        it = m_workers.erase(it);
                        continue;
                    }
                    pWorker->bEndAfterRun = true;
                } else if (pWorker->hThread) {
                    threads.push_back(pWorker->hThread);
                } else {
                    bCreating = true;
                }
                ++it;
            }
            if (threads.empty() && !bCreating) {
                --m_nStopAll;
                return;
            }
        }
        // Wait, without the lock, for the callbacks still running.
        for (auto& hThread : threads) s_sys.pfnWaitForSingleObject(hThread->Get(), kInfinite);
        if (bCreating) s_sys.pfnSleep(1);
    }
}

// One timer's run: the first firing one period from now, then every period until its stop.
// False when a wait failed; the worker's handles are not used again then.
bool CTimer::RunTimer(const CWorker& worker, const CTimerRecord& record) {
    s_sys.pfnSetWaitableTimer(worker.hTimer.Get(), record.nPeriod, record.nPeriod);
    SystemHandle waits[2] = {worker.hStopEvent.Get(), worker.hTimer.Get()};
    // The stop event comes first, so it wins when both are signalled.
    WaitResult wait;
    while ((wait = s_sys.pfnWaitForMultipleObjects(2, waits, kInfinite)) == WaitResult::kObject1) {
        try {
            record.pfnCallback(record.nID, record.pParam);
        } catch (...) {
        }
    }
    // A firing that came with the stop must not reach the worker's next timer.
    s_sys.pfnCancelWaitableTimer(worker.hTimer.Get());
    s_sys.pfnWaitForSingleObject(worker.hTimer.Get(), 0);
    return wait == WaitResult::kObject0;
}

// On the worker's thread after a run: frees the record, then parks the worker until it is
// handed a timer, told to end or idle too long. NULL when the thread is to end.
CTimer::CTimerRecord* CTimer::NextTimer(CWorker* pWorker, bool bReusable) {
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        Forget(*pWorker->pRecord);
        pWorker->pRecord.reset();
        if (!bReusable || pWorker->bEndAfterRun || m_nStopAll > 0 || m_idle.size() >= kMaxIdleWorkers)
            return nullptr;
        m_idle.push_back(pWorker);
    }
    // Without the lock, so that the SetTimer still holding it is not slowed down by this
    // thread. Woken, it is off the idle list: handed a timer, or told to end.
    const WaitResult wait = s_sys.pfnWaitForSingleObject(pWorker->hWake.Get(), kIdleMs);
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    CTimerRecord* pNext = pWorker->pRecord.get();
    if (wait != WaitResult::kObject0) {
        if (pNext) {
            // Handed a timer just as the wait timed out: its wake-up is still pending.
            s_sys.pfnWaitForSingleObject(pWorker->hWake.Get(), 0);
        } else {
            auto it = std::find(m_idle.begin(), m_idle.end(), pWorker);
            if (it != m_idle.end()) m_idle.erase(it);
        }
    }
    return pNext;
}

// Entered in the multithreaded apartment by the thread creation of the table.
uint32_t CTimer::WorkerThreadProc(void* pArg) {
    auto* pWorker = static_cast<CWorker*>(pArg);
    CTimerRecord* pRecord = pWorker->pRecord.get();  // handed over before the thread was resumed
    while (pRecord) {
        bool bReusable = RunTimer(*pWorker, *pRecord);
        // Only the destructor called from a callback on this thread clears it.
        if (!pWorker->pOwner) {
            std::unique_ptr<CWorker> self = std::move(pWorker->pSelf);
            break;
        }
        pRecord = pWorker->pOwner->NextTimer(pWorker, bReusable);
    }
    return 1;
}

}  // namespace transpos
