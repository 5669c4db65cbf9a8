// The ledger mutex shared by every instance on the machine with the same system name.
#pragma once

#include <windows.h>

#include <mutex>
#include <string>

namespace transpos {

// Reads "SystemName" of section "SYSTEM" from "ComShared\SystemSettings.ini" beside the
// host's executable; empty when the file or key is missing.
std::wstring ReadSystemName();

// "Morvex_%s_UptCloseWorking" with the system name.
std::wstring CloseWorkingMutexName(const std::wstring& systemName);

class CCloseWorkingMutex {
public:
    CCloseWorkingMutex() = default;
    ~CCloseWorkingMutex();
    CCloseWorkingMutex(const CCloseWorkingMutex&) = delete;
    CCloseWorkingMutex& operator=(const CCloseWorkingMutex&) = delete;

    // Creates or opens the named mutex. When the name cannot be used the ledger is still
    // guarded, by a lock of this process only; the result tells which one is in force.
    bool Create(const std::wstring& name);

    // Recursive for the owning thread, as the named mutex is; waits without limit.
    void Lock();
    void Unlock();

private:
    HANDLE m_hMutex = nullptr;
    std::recursive_mutex m_local;
};

class CloseWorkingGuard {
public:
    explicit CloseWorkingGuard(CCloseWorkingMutex* m) : m_m(m) {
        if (m_m) m_m->Lock();
    }
    ~CloseWorkingGuard() {
        if (m_m) m_m->Unlock();
    }
    CloseWorkingGuard(const CloseWorkingGuard&) = delete;
    CloseWorkingGuard& operator=(const CloseWorkingGuard&) = delete;

private:
    CCloseWorkingMutex* m_m;
};

}  // namespace transpos
