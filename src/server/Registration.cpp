/*
 * Writes and removes the registry entries by which COM finds this module's class and type library.
 * Registering and unregistering run alike: switch the thread's locale, open the classes root,
 * handle the class keys, then the type library. The first failed HRESULT ends the run, so the type
 * library is touched only after the class keys went through. The perUser flag picks both the root
 * key and the type library function, so both directions should be given the same flag.
 */
#include "server/Registration.h"

#include <oleauto.h>

#include <string>

#include "MVTradeTransPositionManager.h"
#include "com/Bstr.h"
#include "com/ComModule.h"
#include "com/ComPtr.h"
#include "com/Registry.h"

namespace transpos {

namespace {

const wchar_t kProgID[] = L"Morvex.TradeTransPositionManager.1";
const wchar_t kVersionIndependentProgID[] = L"Morvex.TradeTransPositionManager";
const wchar_t kClassName[] = L"TransPositionManager Class";

// Keys go under the machine's classes, or under the current user's when per user.
class ClassesRoot {
public:
    explicit ClassesRoot(bool perUser) {
        if (!perUser) {
            m_root = HKEY_CLASSES_ROOT;
        } else if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Classes", 0, nullptr, 0, KEY_ALL_ACCESS,
                                   nullptr, &m_root, nullptr) == ERROR_SUCCESS) {
            // Only a key opened here is closed by the destructor; HKEY_CLASSES_ROOT is a
            // predefined handle that this class does not own.
            m_owned = true;
        } else {
            // A null root is the sign of failure: the callers test Get() and answer
            // E_ACCESSDENIED, whatever error the registry gave.
            m_root = nullptr;
        }
    }
    ~ClassesRoot() {
        if (m_owned) RegCloseKey(m_root);
    }
    ClassesRoot(const ClassesRoot&) = delete;
    ClassesRoot& operator=(const ClassesRoot&) = delete;
    HKEY Get() const { return m_root; }

private:
    HKEY m_root = nullptr;
    bool m_owned = false;
};

HRESULT RegisterClassKeys(HKEY root) {
    const std::wstring clsid = L"CLSID\\" + GuidText(CLSID_TransPositionManager);
    const std::wstring libid = GuidText(LIBID_MVTradeTransPositionManagerLib);
    const std::wstring path = ModulePath();
    HRESULT hr;
    if (FAILED(hr = SetRegistryKey(root, kProgID, kClassName))) return hr;
    if (FAILED(hr = SetRegistryKey(root, std::wstring(kProgID) + L"\\CLSID",
                                   GuidText(CLSID_TransPositionManager).c_str())))
        return hr;
    if (FAILED(hr = SetRegistryKey(root, kVersionIndependentProgID, kClassName))) return hr;
    // Its CLSID too: a ProgID lookup that does not follow CurVer (wine's) finds the class by it.
    if (FAILED(hr = SetRegistryKey(root, std::wstring(kVersionIndependentProgID) + L"\\CLSID",
                                   GuidText(CLSID_TransPositionManager).c_str())))
        return hr;
    // CurVer leads from the version-independent name to the versioned one, so it must name the
    // same ProgID that was registered above.
    if (FAILED(hr = SetRegistryKey(root, std::wstring(kVersionIndependentProgID) + L"\\CurVer", kProgID)))
        return hr;
    // The class key is written afresh.
    if (FAILED(hr = DeleteRegistryTree(root, clsid))) return hr;
    if (FAILED(hr = SetRegistryKey(root, clsid, kClassName))) return hr;
    if (FAILED(hr = SetRegistryKey(root, clsid + L"\\ProgID", kProgID))) return hr;
    if (FAILED(hr = SetRegistryKey(root, clsid + L"\\VersionIndependentProgID", kVersionIndependentProgID)))
        return hr;
    // Programmable is a marker that counts by being there, so it gets no text.
    if (FAILED(hr = SetRegistryKey(root, clsid + L"\\Programmable", nullptr))) return hr;
    // "Free" has COM create the object in the multithreaded apartment, so its methods can be
    // called on several threads at once.
    if (FAILED(
            hr = SetRegistryKey(root, clsid + L"\\InprocServer32", path.c_str(), L"ThreadingModel", L"Free")))
        return hr;
    if (FAILED(hr = SetRegistryKey(root, clsid + L"\\TypeLib", libid.c_str()))) return hr;
    return SetRegistryKey(root, clsid + L"\\Version", L"1.0");
}

// The ProgIDs go first and the class key last, so a failure on a ProgID leaves the class key in
// place.
HRESULT UnregisterClassKeys(HKEY root) {
    HRESULT hr;
    if (FAILED(hr = DeleteRegistryTree(root, kProgID))) return hr;
    if (FAILED(hr = DeleteRegistryTree(root, kVersionIndependentProgID))) return hr;
    // The CLSID parent key stays.
    return DeleteRegistryTree(root, L"CLSID\\" + GuidText(CLSID_TransPositionManager));
}

using TypeLibRegFn = HRESULT(WINAPI*)(ITypeLib*, OLECHAR*, OLECHAR*);
using TypeLibUnregFn = HRESULT(WINAPI*)(REFGUID, WORD, WORD, LCID, SYSKIND);

HRESULT RegisterOwnTypeLib(bool perUser) {
    std::wstring path = ModulePath();
    ComPtr<ITypeLib> lib;
    // REGKIND_NONE only loads the library; registering is left to the call below, which can choose
    // between user and machine.
    HRESULT hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, lib.Receive());
    if (FAILED(hr)) return hr;
    TypeLibRegFn reg = nullptr;
    if (perUser) {
        // The per-user function is looked up at run time. GetModuleHandleW adds no reference, so
        // there is nothing to free.
        HMODULE oleaut = GetModuleHandleW(L"OLEAUT32.DLL");
        if (oleaut)
            reg = reinterpret_cast<TypeLibRegFn>(
                reinterpret_cast<void (*)()>(GetProcAddress(oleaut, "RegisterTypeLibForUser")));
    }
    // reg is null for a machine registration and also when the per-user export is not found; both
    // go to RegisterTypeLib. The path is passed as &path[0] because these functions take a
    // non-const OLECHAR*.
    return reg ? reg(lib.Get(), &path[0], nullptr) : RegisterTypeLib(lib.Get(), &path[0], nullptr);
}

HRESULT UnregisterOwnTypeLib(bool perUser) {
    // Nothing registered is nothing to remove (the runtime would call it an error).
    Bstr registered;
    // The ID, version 1.0 and locale 0 must be the same here and in the removal below, or the test
    // would look at another entry than the one removed.
    if (FAILED(QueryPathOfRegTypeLib(LIBID_MVTradeTransPositionManagerLib, 1, 0, 0, registered.Receive())))
        return S_OK;
    TypeLibUnregFn unreg = nullptr;
    if (perUser) {
        HMODULE oleaut = GetModuleHandleW(L"OLEAUT32.DLL");
        if (oleaut)
            unreg = reinterpret_cast<TypeLibUnregFn>(
                reinterpret_cast<void (*)()>(GetProcAddress(oleaut, "UnRegisterTypeLibForUser")));
    }
    if (!unreg) unreg = UnRegisterTypeLib;
    // SYS_WIN64 names the 64-bit entry of the library as the one to remove.
    return unreg(LIBID_MVTradeTransPositionManagerLib, 1, 0, 0, SYS_WIN64);
}

// Registration runs under the system default locale, restored whatever happens.
class ThreadLocaleScope {
public:
    // The initializer runs before the body, so m_saved holds the caller's locale and not the
    // system default. SetThreadLocale changes the calling thread only.
    ThreadLocaleScope() : m_saved(GetThreadLocale()) { SetThreadLocale(LOCALE_SYSTEM_DEFAULT); }
    ~ThreadLocaleScope() { SetThreadLocale(m_saved); }

private:
    LCID m_saved;
};

}  // namespace

HRESULT RegisterServer(bool perUser) {
    ThreadLocaleScope locale;
    ClassesRoot root(perUser);
    if (!root.Get()) return E_ACCESSDENIED;
    // The application-ID script is empty: it writes nothing.
    HRESULT hr = RegisterClassKeys(root.Get());
    if (FAILED(hr)) return hr;
    return RegisterOwnTypeLib(perUser);
}

HRESULT UnregisterServer(bool perUser) {
    ThreadLocaleScope locale;
    ClassesRoot root(perUser);
    if (!root.Get()) return E_ACCESSDENIED;
    HRESULT hr = UnregisterClassKeys(root.Get());
    if (FAILED(hr)) return hr;
    return UnregisterOwnTypeLib(perUser);
}

}  // namespace transpos
