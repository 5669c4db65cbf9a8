#include "component/CloseWorkingMutex.h"

#include <map>

#include "base/Format.h"
#include "base/SystemSettingsFile.h"

namespace transpos {

std::wstring ReadSystemName() {
    wchar_t exe[MAX_PATH + 1] = {};
    DWORD n = GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring path(exe, n);
    size_t slash = path.rfind(L'\\');
    path = slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
    path += settings::kFile;
    wchar_t name[260] = {};
    GetPrivateProfileStringW(settings::kSection, settings::kSystemNameKey, L"", name, 260, path.c_str());
    return name;
}

std::wstring CloseWorkingMutexName(const std::wstring& systemName) {
    return Format(L"Morvex_%s_UptCloseWorking", systemName);
}

namespace {

// The process's lock for a ledger name that cannot name a mutex: every instance with that
// name takes the same one.
std::shared_ptr<std::recursive_mutex> LocalLedgerLock(const std::wstring& name) {
    static std::mutex guard;
    static std::map<std::wstring, std::weak_ptr<std::recursive_mutex>> locks;
    std::lock_guard<std::mutex> lock(guard);
    std::shared_ptr<std::recursive_mutex> shared = locks[name].lock();
    if (!shared) {
        shared = std::make_shared<std::recursive_mutex>();
        locks[name] = shared;
    }
    return shared;
}

}  // namespace

bool CCloseWorkingMutex::Create(const std::wstring& name) {
    if (m_named) return true;
    m_named.Reset(CreateMutexW(nullptr, FALSE, name.c_str()));
    if (!m_named) m_local = LocalLedgerLock(name);
    return static_cast<bool>(m_named);
}

void CCloseWorkingMutex::Lock() {
    if (!m_named) {
        m_local->lock();
        return;
    }
    // The owner's own re-entries are counted here: under Wine every wait on the named
    // mutex is a round trip to the server, and the writers re-enter inside each decision.
    const DWORD self = GetCurrentThreadId();
    if (m_owner.load() == self) {
        ++m_depth;
        return;
    }
    // An owner that died leaves the mutex abandoned; the lists it held stay as they were
    // last written, so taking it over is safe.
    WaitForSingleObject(m_named.Get(), INFINITE);
    m_owner.store(self);
    m_depth = 1;
}

void CCloseWorkingMutex::Unlock() {
    if (!m_named) {
        m_local->unlock();
        return;
    }
    if (--m_depth > 0) return;
    m_owner.store(0);
    ReleaseMutex(m_named.Get());
}

}  // namespace transpos
