// What the Windows tests share: the product loaded the way a host loads it, a host
// session around it, and small waits.
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "HostFolder.h"
#include "HostSimulator.h"
#include "MorvexManager.h"
#include "com/ComPtr.h"
#include "component/TransPositionManager.h"
#include "records/StoreFailures.h"

namespace transpos {
namespace test {

// The product's class factory from its exported DllGetClassObject.
ComPtr<IClassFactory> ProductFactory();

// A component created the way the host creates it, with the host simulator advised on
// its IMorvexManagerEvents point.
enum class Load {
    Dll,     // the DLL's exported class factory
    ProgID,  // CoCreateInstance by ProgID (the per-user registration in the prefix)
    Linked,  // the same code linked into the test, so that its operations can be called
};

class HostSession {
public:
    explicit HostSession(Load load = Load::Dll);
    ~HostSession();
    HostSession(const HostSession&) = delete;
    HostSession& operator=(const HostSession&) = delete;

    // Once handed over, the host's reference, borrowed (NULL after the host released it).
    IMorvexManager* Manager() const { return m_handedOver ? m_host->Manager() : m_manager.Get(); }
    CHostSimulator* Host() const { return m_host.Get(); }
    DWORD Cookie() const { return m_cookie; }
    // The object itself; only for Load::Linked.
    CTransPositionManager* Object() const;

    void Start(const std::wstring& prefix = L"");
    void Stop();  // OnState(1, 4) then OnState(1, 5)
    void Notify(const std::wstring& topic, const std::wstring& text, VARIANT* value = nullptr);
    void NotifyCookie(const std::wstring& topic, long cookie);
    // Disconnects and releases the component; returns what the last Release returned.
    ULONG Release();
    // Gives the session's reference to the host, which then holds the only one and may
    // release it from inside any call of the component (the session's calls borrow it).
    void HandOver();

private:
    ComPtr<CHostSimulator> m_host;
    ComPtr<IMorvexManager> m_manager;
    DWORD m_cookie = 0;
    Load m_load;
    bool m_handedOver = false;
};

// The failed store calls of the product DLL's record clients; NULL while the DLL is not loaded.
StoreFailures* ProductStoreFailures();

// The store calls that failed from construction on, in the record clients linked into the
// test and in the product DLL. Verify fails the test on any call that failed, except the
// calls the test declared that it makes fail: the component answers a failed call only with
// a default, so the failure would otherwise pass unseen.
class StoreFailureCheck {
public:
    StoreFailureCheck();
    StoreFailureCheck(const StoreFailureCheck&) = delete;
    StoreFailureCheck& operator=(const StoreFailureCheck&) = delete;

    // The reason goes into the test's report.
    void Expect(StoreCall call, const char* reason);
    void Verify();

private:
    using Counts = std::array<uint64_t, kStoreCallCount>;
    static Counts Snapshot(const StoreFailures* failures);
    Counts m_linked;
    Counts m_product;
    std::array<bool, kStoreCallCount> m_expected{};
};

// The log texts without the component's prefix, each of which must carry it.
std::vector<std::wstring> StripPrefix(const std::vector<std::wstring>& logs);

// Whether the thread has ended (or no longer exists).
// Total, today's and the previous day's working list of each side: [0] buys, which close the
// short position, [1] sells, which close the long one.
extern const wchar_t* const kSideWorkingLists[2][3];

// The value of a command text's first KEY=VALUE pair with this key; empty when none.
std::wstring CommandTextPair(const std::wstring& text, const std::wstring& key);

bool ThreadEnded(DWORD tid);
// The number of threads of this process; 0 when they cannot be counted.
size_t ProcessThreadCount();

// For the test and benchmark executables: an unhandled exception prints one line and ends
// the process with code 3, and no error dialog waits for a click that never comes.
void ExitOnUnhandledException();

// Writes (or with an empty name removes) "ComShared\SystemSettings.ini" beside the executable.
class SystemSettings {
public:
    explicit SystemSettings(const std::wstring& systemName);
    ~SystemSettings();
    SystemSettings(const SystemSettings&) = delete;
    SystemSettings& operator=(const SystemSettings&) = delete;
};

}  // namespace test
}  // namespace transpos

namespace transpos {
namespace test {

// Polls pred every few milliseconds until it holds or timeoutMs passes; tells which.
template <typename Pred>
bool WaitUntil(Pred pred, DWORD timeoutMs = 5000) {
    DWORD start = GetTickCount();
    while (!pred()) {
        if (GetTickCount() - start > timeoutMs) return false;
        Sleep(5);
    }
    return true;
}

}  // namespace test
}  // namespace transpos
