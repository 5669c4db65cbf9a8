#include "timers/Timer.h"

#include <objbase.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "base/Format.h"
#include "com/Handle.h"

namespace transpos {

// Ownership: a record whose thread was created belongs to that thread, which alone frees
// it, after taking it out of m_mapStopping under m_mutex. While a record is in a map it is
// therefore alive, and its thread handle is open. Stopping all (and the destructor)
// never frees a record: it duplicates the thread handles under m_mutex and waits on the
// copies without the lock. Only a record whose thread could not be created is freed by
// SetTimer. The one exception to waiting is the caller's own timer thread: the destructor
// detaches that record (no owner), so its thread frees it without touching the service.
struct CTimer::CTimerRecord {
    CTimerRecord(UINT id, UINT period, TimerProc pfn, void* param, CTimer* owner, std::wstring key)
        : nID(id),
          hStopEvent(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
          hTimer(CreateWaitableTimerW(nullptr, FALSE, nullptr)),
          pParam(param),
          pfnCallback(pfn),
          pOwner(owner),
          nPeriod(period),
          strKey(std::move(key)) {
        ++s_nLiveRecords;
    }
    ~CTimerRecord() { --s_nLiveRecords; }
    CTimerRecord(const CTimerRecord&) = delete;
    CTimerRecord& operator=(const CTimerRecord&) = delete;

    UINT nID;
    UniqueHandle hStopEvent;
    UniqueHandle hTimer;
    UniqueHandle hThread;  // set under m_mutex before the thread is resumed
    DWORD dwThreadID = 0;
    void* pParam;
    TimerProc pfnCallback;
    CTimer* pOwner;  // NULL once the destructor ran on this record's own thread
    UINT nPeriod;
    std::wstring strKey;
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

BOOL CTimer::SetTimer(UINT nID, UINT nPeriod, TimerProc pfnCallback, void* pParam) {
    std::wstring key = Key(nID);
    CTimerRecord* pRecord;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        // While stopping all, a new timer would outlive the wait.
        if (m_nStopAll > 0 || m_mapActive.count(key) != 0) return FALSE;
        pRecord = new CTimerRecord(nID, nPeriod, pfnCallback, pParam, this, key);
        m_mapActive[key] = pRecord;
    }

    HANDLE hThread = nullptr;
    DWORD dwThreadID = 0;
    DWORD dwError = 0;
    for (int nTry = 0; nTry < 6; ++nTry) {
        if (nTry > 0) Sleep(10);
        hThread = s_pfnCreateThread(nullptr, 0, &TimerThreadProc, pRecord, CREATE_SUSPENDED, &dwThreadID);
        if (hThread) break;
        dwError = GetLastError();
    }

    if (!hThread) {
        {
            std::lock_guard<std::recursive_mutex> lock(m_mutex);
            auto it = m_mapActive.find(key);
            if (it != m_mapActive.end() && it->second == pRecord) m_mapActive.erase(it);
            EraseStopping(key, pRecord);
        }
        delete pRecord;
        ShowCreateThreadFailure(dwError);
        return TRUE;
    }

    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        pRecord->hThread.Reset(hThread);
        pRecord->dwThreadID = dwThreadID;
    }
    // The record may be gone as soon as the thread runs; only the local handle is used.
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
    SetEvent(pRecord->hStopEvent.Get());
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
            for (auto it = m_mapStopping.begin(); it != m_mapStopping.end();) {
                CTimerRecord* pRecord = it->second;
                SetEvent(pRecord->hStopEvent.Get());
                if (pRecord->hThread && pRecord->dwThreadID == dwSelf) {
                    if (bDetachOwn) {
                        pRecord->pOwner = nullptr;
                        it = m_mapStopping.erase(it);
                        continue;
                    }
                } else {
                    HANDLE hCopy = nullptr;
                    if (pRecord->hThread &&
                        DuplicateHandle(GetCurrentProcess(), pRecord->hThread.Get(), GetCurrentProcess(),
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

DWORD WINAPI CTimer::TimerThreadProc(LPVOID pArg) {
    auto* pRecord = static_cast<CTimerRecord*>(pArg);
    {
        MtaScope mta;
        LARGE_INTEGER due;
        due.QuadPart = -static_cast<LONGLONG>(pRecord->nPeriod) * 10000;
        SetWaitableTimer(pRecord->hTimer.Get(), &due, static_cast<LONG>(pRecord->nPeriod), nullptr, nullptr,
                         FALSE);
        HANDLE waits[2] = {pRecord->hStopEvent.Get(), pRecord->hTimer.Get()};
        // The stop event comes first, so it wins when both are signalled; a failed wait ends too.
        while (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
            try {
                pRecord->pfnCallback(pRecord->nID, pRecord->pParam);
            } catch (...) {
            }
        }
        if (CTimer* pOwner = pRecord->pOwner) {
            std::lock_guard<std::recursive_mutex> lock(pOwner->m_mutex);
            pOwner->EraseStopping(pRecord->strKey, pRecord);
        }
        delete pRecord;
    }
    return 1;
}

}  // namespace transpos
