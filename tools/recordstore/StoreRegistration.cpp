/*
 * Writes and removes the registry entries through which COM finds the record store class and its
 * type library. Registration stops at the first step that fails and returns that HRESULT, so keys
 * written before it stay in place. Removal deletes the ProgID, version-independent ProgID and
 * class trees, then the type library entry.
 */
#include "StoreRegistration.h"

#include <objbase.h>
#include <oleauto.h>

#include <string>

#include "MVData.h"
#include "com/Bstr.h"
#include "com/ComModule.h"
#include "com/ComPtr.h"
#include "com/Registry.h"

namespace transpos {

namespace {

const wchar_t kProgID[] = L"MV_Data.BaseData.1";
const wchar_t kVersionIndependentProgID[] = L"MV_Data.BaseData";
const wchar_t kClassName[] = L"BaseData Class";

HRESULT SetKey(const std::wstring& path, const wchar_t* value, const wchar_t* name = nullptr,
               const wchar_t* named = nullptr) {
    return SetRegistryKey(HKEY_CLASSES_ROOT, path, value, name, named);
}

HRESULT DeleteTree(const std::wstring& path) { return DeleteRegistryTree(HKEY_CLASSES_ROOT, path); }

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
    // Clears the whole class key before it is written again, so subkeys left by an earlier
    // registration do not survive beside the new ones. The writes under this key therefore have to
    // come after it.
    if (FAILED(hr = DeleteTree(clsid))) return hr;
    if (FAILED(hr = SetKey(clsid, kClassName))) return hr;
    if (FAILED(hr = SetKey(clsid + L"\\ProgID", kProgID))) return hr;
    if (FAILED(hr = SetKey(clsid + L"\\VersionIndependentProgID", kVersionIndependentProgID))) return hr;
    // Records are free-threaded (they aggregate the free-threaded marshaler).
    if (FAILED(hr = SetKey(clsid + L"\\InprocServer32", path.c_str(), L"ThreadingModel", L"Both"))) return hr;
    if (FAILED(hr = SetKey(clsid + L"\\TypeLib", GuidText(LIBID_MVDataLib).c_str()))) return hr;
    if (FAILED(hr = SetKey(clsid + L"\\Version", L"1.0"))) return hr;

    ComPtr<ITypeLib> lib;
    // REGKIND_NONE only loads the library from the module; registering it is left to the explicit
    // call below.
    if (FAILED(hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, lib.Receive()))) return hr;
    // RegisterTypeLib takes a non-const path, hence the writable copy.
    std::wstring libPath = path;
    return RegisterTypeLib(lib.Get(), &libPath[0], nullptr);
}

HRESULT UnregisterStore() {
    HRESULT hr;
    if (FAILED(hr = DeleteTree(kProgID))) return hr;
    if (FAILED(hr = DeleteTree(kVersionIndependentProgID))) return hr;
    if (FAILED(hr = DeleteTree(L"CLSID\\" + GuidText(CLSID_BaseData)))) return hr;
    // A type library that is not registered is nothing to remove.
    Bstr registered;
    // Looks up version 1.0 with the neutral locale, the same identity the removal below names.
    if (FAILED(QueryPathOfRegTypeLib(LIBID_MVDataLib, 1, 0, 0, registered.Receive()))) return S_OK;
    return UnRegisterTypeLib(LIBID_MVDataLib, 1, 0, 0, SYS_WIN64);
}

}  // namespace transpos
