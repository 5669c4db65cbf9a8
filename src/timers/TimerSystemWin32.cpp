// The timer service's system calls on Win32: threads, events, waitable timers, waits and the
// message box, behind the portable signatures of CTimer's table.
#include <windows.h>
#include <objbase.h>

#include <new>
#include <string>

#include "com/Handle.h"
#include "timers/Timer.h"

namespace transpos {

namespace {

static_assert(CTimer::kInfinite == INFINITE, "the service's infinite wait is the system's");
static_assert(CTimer::kMessageBoxOk == MB_OK, "the service's box type is the system's");

// Some calls fail with INVALID_HANDLE_VALUE; the service knows only NULL.
CTimer::SystemHandle FromWin32(HANDLE h) { return h == INVALID_HANDLE_VALUE ? nullptr : h; }

CTimer::WaitResult FromWaitResult(DWORD dwWait) {
    switch (dwWait) {
        case WAIT_OBJECT_0:
            return CTimer::WaitResult::kObject0;
        case WAIT_OBJECT_0 + 1:
            return CTimer::WaitResult::kObject1;
        case WAIT_TIMEOUT:
            return CTimer::WaitResult::kTimeout;
        default:  // failed, or an abandoned mutex, which the service never waits for
            return CTimer::WaitResult::kFailed;
    }
}

// What the new thread is to run; it frees this once it has started.
struct ThreadStart {
    CTimer::ThreadProc pfnStart;
    void* pArg;
};

DWORD WINAPI ThreadEntry(LPVOID pParam) {
    ThreadStart start = *static_cast<ThreadStart*>(pParam);
    delete static_cast<ThreadStart*>(pParam);
    MtaScope mta;  // every thread of ours, first and last
    return start.pfnStart(start.pArg);
}

CTimer::SystemHandle CallCreateThread(CTimer::ThreadProc pfnStart, void* pArg, uint32_t* pThreadID,
                                      uint32_t* pError) {
    auto* pStart = new (std::nothrow) ThreadStart{pfnStart, pArg};
    if (!pStart) {
        *pError = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    DWORD dwThreadID = 0;
    HANDLE hThread = ::CreateThread(nullptr, 0, &ThreadEntry, pStart, CREATE_SUSPENDED, &dwThreadID);
    if (!hThread) {
        *pError = GetLastError();
        delete pStart;
        return nullptr;
    }
    *pThreadID = dwThreadID;
    return hThread;
}

void CallResumeThread(CTimer::SystemHandle hThread) { ::ResumeThread(hThread); }

uint32_t CallCurrentThreadId() { return ::GetCurrentThreadId(); }

std::wstring CallErrorText(uint32_t dwError) {
    wchar_t* pText = nullptr;
    DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        dwError, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPWSTR>(&pText), 0, nullptr);
    std::wstring strText = n != 0 && pText ? std::wstring(pText) : std::wstring();
    if (pText) LocalFree(pText);
    return strText;
}

int CallMessageBox(const wchar_t* pszText, const wchar_t* pszCaption, uint32_t nType) {
    return ::MessageBoxW(nullptr, pszText, pszCaption, nType);
}

CTimer::SystemHandle CallCreateEvent() { return FromWin32(::CreateEventW(nullptr, FALSE, FALSE, nullptr)); }

bool CallSetEvent(CTimer::SystemHandle hEvent) { return ::SetEvent(hEvent) != FALSE; }

CTimer::SystemHandle CallCreateWaitableTimer() {
    return FromWin32(::CreateWaitableTimerW(nullptr, FALSE, nullptr));
}

bool CallSetWaitableTimer(CTimer::SystemHandle hTimer, uint32_t nDueMs, uint32_t nPeriodMs) {
    LARGE_INTEGER due;
    due.QuadPart = -static_cast<LONGLONG>(nDueMs) * 10000;  // relative, in 100 ns units
    return ::SetWaitableTimer(hTimer, &due, static_cast<LONG>(nPeriodMs), nullptr, nullptr, FALSE) != FALSE;
}

bool CallCancelWaitableTimer(CTimer::SystemHandle hTimer) { return ::CancelWaitableTimer(hTimer) != FALSE; }

CTimer::WaitResult CallWaitForSingleObject(CTimer::SystemHandle hObject, uint32_t nMs) {
    return FromWaitResult(::WaitForSingleObject(hObject, nMs));
}

CTimer::WaitResult CallWaitForMultipleObjects(uint32_t nCount, const CTimer::SystemHandle* pObjects,
                                              uint32_t nMs) {
    // Beyond two objects the result could not name the one signalled.
    if (nCount == 0 || nCount > 2) return CTimer::WaitResult::kFailed;
    return FromWaitResult(::WaitForMultipleObjects(nCount, pObjects, FALSE, nMs));
}

void CallSleep(uint32_t nMs) { ::Sleep(nMs); }

void CallCloseHandle(CTimer::SystemHandle hObject) { ::CloseHandle(hObject); }

}  // namespace

const CTimer::CSystemCalls CTimer::kWindowsCalls = {
    &CallCreateThread,
    &CallResumeThread,
    &CallCurrentThreadId,
    &CallErrorText,
    &CallMessageBox,
    &CallCreateEvent,
    &CallSetEvent,
    &CallCreateWaitableTimer,
    &CallSetWaitableTimer,
    &CallCancelWaitableTimer,
    &CallWaitForSingleObject,
    &CallWaitForMultipleObjects,
    &CallSleep,
    &CallCloseHandle,
};
// In this file, after the table it copies: initialised in order.
CTimer::CSystemCalls CTimer::s_sys = CTimer::kWindowsCalls;

}  // namespace transpos
