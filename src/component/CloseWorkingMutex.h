// The ledger mutex shared by every instance on the machine with the same system name.
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "com/Handle.h"
#include "ledger/LedgerMutex.h"

namespace transpos {

// Reads "SystemName" of section "SYSTEM" from "ComShared\SystemSettings.ini" beside the
// host's executable; empty when the file or key is missing.
std::wstring ReadSystemName();

// "Morvex_%s_UptCloseWorking" with the system name.
std::wstring CloseWorkingMutexName(const std::wstring& systemName);

class CCloseWorkingMutex final : public LedgerMutex {
public:
    CCloseWorkingMutex() = default;
    ~CCloseWorkingMutex() override = default;
    CCloseWorkingMutex(const CCloseWorkingMutex&) = delete;
    CCloseWorkingMutex& operator=(const CCloseWorkingMutex&) = delete;

    // Creates or opens the named mutex. When the name cannot be used the ledger is still
    // guarded, by a lock of this process only, one per name and shared by every instance of
    // the process; the result tells which one is in force.
    bool Create(const std::wstring& name);

    // Recursive for the owning thread, as the named mutex is; waits without limit.
    void Lock() override;
    void Unlock() override;

private:
    UniqueHandle m_named;
    std::atomic<DWORD> m_owner{0};  // the thread holding the named mutex through this object
    int m_depth = 0;                // its holds; read and written by that thread only
    std::shared_ptr<std::recursive_mutex> m_local = std::make_shared<std::recursive_mutex>();
};

}  // namespace transpos
