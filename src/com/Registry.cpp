/*
 * Turns GUIDs and the module's location into text and writes or removes the registry keys of a COM
 * server. Win32 error codes are converted to HRESULT, so callers can pass the results on.
 */
#include "com/Registry.h"

#include <objbase.h>

#include <cwchar>

#include "com/ComModule.h"

namespace transpos {

std::wstring GuidText(REFGUID guid) {
    wchar_t buf[64] = {};
    StringFromGUID2(guid, buf, 64);
    return buf;
}

std::wstring ModulePath() {
    wchar_t path[MAX_PATH + 1] = {};
    GetModuleFileNameW(ThisModule(), path, MAX_PATH);
    return path;
}

HRESULT SetRegistryKey(HKEY root, const std::wstring& path, const wchar_t* value, const wchar_t* name,
                       const wchar_t* named) {
    // An existing key is opened, not replaced, so its other values stay. When name is given, named
    // must be a string too, because its length is taken.
    HKEY key = nullptr;
    LONG rc = RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
    // The byte count includes the terminating zero: "abc" is stored as 8 bytes.
    if (value)
        rc = RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                            static_cast<DWORD>((wcslen(value) + 1) * sizeof(wchar_t)));
    if (rc == ERROR_SUCCESS && name)
        rc = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(named),
                            static_cast<DWORD>((wcslen(named) + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    return rc == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(rc);
}

HRESULT DeleteRegistryTree(HKEY root, const std::wstring& path) {
    LONG rc = RegDeleteTreeW(root, path.c_str());
    // Either call may find the key already gone; ERROR_FILE_NOT_FOUND therefore counts as success,
    // and removing twice does no harm.
    if (rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND) rc = RegDeleteKeyW(root, path.c_str());
    return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND ? S_OK : HRESULT_FROM_WIN32(rc);
}

}  // namespace transpos
