#include "server/Registration.h"

#include <oleauto.h>

#include <string>

#include "MVTradeTransPositionManager.h"
#include "base/ComModule.h"

namespace transpos {

namespace {

const wchar_t kProgID[] = L"Morvex.TradeTransPositionManager.1";
const wchar_t kVersionIndependentProgID[] = L"Morvex.TradeTransPositionManager";
const wchar_t kClassName[] = L"TransPositionManager Class";

std::wstring GuidText(REFGUID g) {
    wchar_t buf[64] = {};
    StringFromGUID2(g, buf, 64);
    return buf;
}

std::wstring ModulePath() {
    wchar_t path[MAX_PATH + 1] = {};
    GetModuleFileNameW(ThisModule(), path, MAX_PATH);
    return path;
}

// Keys go under the machine's classes, or under the current user's when per user.
class ClassesRoot {
public:
    explicit ClassesRoot(bool perUser) {
        if (!perUser) {
            m_root = HKEY_CLASSES_ROOT;
        } else if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Classes", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                   &m_root, nullptr) == ERROR_SUCCESS) {
            m_owned = true;
        } else {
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

// Writes one key with its default value and, when given, one named value.
HRESULT SetKey(HKEY root, const std::wstring& path, const wchar_t* value, const wchar_t* name = nullptr,
               const wchar_t* named = nullptr) {
    HKEY key = nullptr;
    LONG rc = RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
    if (value)
        rc = RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                            static_cast<DWORD>((wcslen(value) + 1) * sizeof(wchar_t)));
    if (rc == ERROR_SUCCESS && name)
        rc = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(named),
                            static_cast<DWORD>((wcslen(named) + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    return rc == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(rc);
}

HRESULT DeleteTree(HKEY root, const std::wstring& path) {
    LONG rc = RegDeleteTreeW(root, path.c_str());
    if (rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND) {
        rc = RegDeleteKeyW(root, path.c_str());
        if (rc == ERROR_FILE_NOT_FOUND) rc = ERROR_SUCCESS;
    }
    return rc == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(rc);
}

HRESULT RegisterClassKeys(HKEY root) {
    const std::wstring clsid = L"CLSID\\" + GuidText(CLSID_TransPositionManager);
    const std::wstring libid = GuidText(LIBID_MVTradeTransPositionManagerLib);
    const std::wstring path = ModulePath();
    HRESULT hr;
    if (FAILED(hr = SetKey(root, kProgID, kClassName))) return hr;
    if (FAILED(hr = SetKey(root, std::wstring(kProgID) + L"\\CLSID", GuidText(CLSID_TransPositionManager).c_str())))
        return hr;
    if (FAILED(hr = SetKey(root, kVersionIndependentProgID, kClassName))) return hr;
    if (FAILED(hr = SetKey(root, std::wstring(kVersionIndependentProgID) + L"\\CurVer", kProgID))) return hr;
    // The class key is written afresh.
    if (FAILED(hr = DeleteTree(root, clsid))) return hr;
    if (FAILED(hr = SetKey(root, clsid, kClassName))) return hr;
    if (FAILED(hr = SetKey(root, clsid + L"\\ProgID", kProgID))) return hr;
    if (FAILED(hr = SetKey(root, clsid + L"\\VersionIndependentProgID", kVersionIndependentProgID))) return hr;
    if (FAILED(hr = SetKey(root, clsid + L"\\Programmable", nullptr))) return hr;
    if (FAILED(hr = SetKey(root, clsid + L"\\InprocServer32", path.c_str(), L"ThreadingModel", L"Free"))) return hr;
    if (FAILED(hr = SetKey(root, clsid + L"\\TypeLib", libid.c_str()))) return hr;
    return SetKey(root, clsid + L"\\Version", L"1.0");
}

HRESULT UnregisterClassKeys(HKEY root) {
    HRESULT hr;
    if (FAILED(hr = DeleteTree(root, kProgID))) return hr;
    if (FAILED(hr = DeleteTree(root, kVersionIndependentProgID))) return hr;
    // The CLSID parent key stays.
    return DeleteTree(root, L"CLSID\\" + GuidText(CLSID_TransPositionManager));
}

using TypeLibRegFn = HRESULT(WINAPI*)(ITypeLib*, OLECHAR*, OLECHAR*);
using TypeLibUnregFn = HRESULT(WINAPI*)(REFGUID, WORD, WORD, LCID, SYSKIND);

HRESULT RegisterOwnTypeLib(bool perUser) {
    std::wstring path = ModulePath();
    ITypeLib* lib = nullptr;
    HRESULT hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, &lib);
    if (FAILED(hr)) return hr;
    TypeLibRegFn reg = nullptr;
    if (perUser) {
        HMODULE oleaut = GetModuleHandleW(L"OLEAUT32.DLL");
        if (oleaut) reg = reinterpret_cast<TypeLibRegFn>(reinterpret_cast<void (*)()>(GetProcAddress(oleaut, "RegisterTypeLibForUser")));
    }
    if (reg)
        hr = reg(lib, &path[0], nullptr);
    else
        hr = RegisterTypeLib(lib, &path[0], nullptr);
    lib->Release();
    return hr;
}

HRESULT UnregisterOwnTypeLib(bool perUser) {
    // Nothing registered is nothing to remove (the runtime would call it an error).
    BSTR registered = nullptr;
    if (FAILED(QueryPathOfRegTypeLib(LIBID_MVTradeTransPositionManagerLib, 1, 0, 0, &registered))) return S_OK;
    SysFreeString(registered);
    TypeLibUnregFn unreg = nullptr;
    if (perUser) {
        HMODULE oleaut = GetModuleHandleW(L"OLEAUT32.DLL");
        if (oleaut) unreg = reinterpret_cast<TypeLibUnregFn>(reinterpret_cast<void (*)()>(GetProcAddress(oleaut, "UnRegisterTypeLibForUser")));
    }
    if (!unreg) unreg = UnRegisterTypeLib;
    return unreg(LIBID_MVTradeTransPositionManagerLib, 1, 0, 0, SYS_WIN64);
}

// Registration runs under the system default locale, restored whatever happens.
class ThreadLocaleScope {
public:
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
