#include "StoreRegistration.h"

#include <objbase.h>
#include <oleauto.h>

#include <string>

#include "MVData.h"
#include "base/ComModule.h"

namespace transpos {

namespace {

const wchar_t kProgID[] = L"MV_Data.BaseData.1";
const wchar_t kVersionIndependentProgID[] = L"MV_Data.BaseData";
const wchar_t kClassName[] = L"BaseData Class";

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

HRESULT SetKey(const std::wstring& path, const wchar_t* value, const wchar_t* name = nullptr,
               const wchar_t* named = nullptr) {
    HKEY key = nullptr;
    LONG rc =
        RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
    if (value)
        rc = RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                            static_cast<DWORD>((wcslen(value) + 1) * sizeof(wchar_t)));
    if (rc == ERROR_SUCCESS && name)
        rc = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(named),
                            static_cast<DWORD>((wcslen(named) + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    return HRESULT_FROM_WIN32(rc);
}

HRESULT DeleteTree(const std::wstring& path) {
    LONG rc = RegDeleteTreeW(HKEY_CLASSES_ROOT, path.c_str());
    if (rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND)
        rc = RegDeleteKeyW(HKEY_CLASSES_ROOT, path.c_str());
    return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND ? S_OK : HRESULT_FROM_WIN32(rc);
}

}  // namespace

HRESULT RegisterStore() {
    const std::wstring clsidText = GuidText(CLSID_BaseData);
    const std::wstring clsid = L"CLSID\\" + clsidText;
    const std::wstring path = ModulePath();
    HRESULT hr;
    if (FAILED(hr = SetKey(kProgID, kClassName))) return hr;
    if (FAILED(hr = SetKey(std::wstring(kProgID) + L"\\CLSID", clsidText.c_str()))) return hr;
    if (FAILED(hr = SetKey(kVersionIndependentProgID, kClassName))) return hr;
    if (FAILED(hr = SetKey(std::wstring(kVersionIndependentProgID) + L"\\CLSID", clsidText.c_str())))
        return hr;
    if (FAILED(hr = SetKey(std::wstring(kVersionIndependentProgID) + L"\\CurVer", kProgID))) return hr;
    if (FAILED(hr = DeleteTree(clsid))) return hr;
    if (FAILED(hr = SetKey(clsid, kClassName))) return hr;
    if (FAILED(hr = SetKey(clsid + L"\\ProgID", kProgID))) return hr;
    if (FAILED(hr = SetKey(clsid + L"\\VersionIndependentProgID", kVersionIndependentProgID))) return hr;
    // Records are free-threaded (they aggregate the free-threaded marshaler).
    if (FAILED(hr = SetKey(clsid + L"\\InprocServer32", path.c_str(), L"ThreadingModel", L"Both"))) return hr;
    if (FAILED(hr = SetKey(clsid + L"\\TypeLib", GuidText(LIBID_MVDataLib).c_str()))) return hr;
    if (FAILED(hr = SetKey(clsid + L"\\Version", L"1.0"))) return hr;

    ITypeLib* lib = nullptr;
    if (FAILED(hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, &lib))) return hr;
    std::wstring libPath = path;
    hr = RegisterTypeLib(lib, &libPath[0], nullptr);
    lib->Release();
    return hr;
}

HRESULT UnregisterStore() {
    HRESULT hr;
    if (FAILED(hr = DeleteTree(kProgID))) return hr;
    if (FAILED(hr = DeleteTree(kVersionIndependentProgID))) return hr;
    if (FAILED(hr = DeleteTree(L"CLSID\\" + GuidText(CLSID_BaseData)))) return hr;
    // A type library that is not registered is nothing to remove.
    BSTR registered = nullptr;
    if (FAILED(QueryPathOfRegTypeLib(LIBID_MVDataLib, 1, 0, 0, &registered))) return S_OK;
    SysFreeString(registered);
    return UnRegisterTypeLib(LIBID_MVDataLib, 1, 0, 0, SYS_WIN64);
}

}  // namespace transpos
