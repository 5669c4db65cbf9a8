// The registry writes of a self-registering COM server.
#pragma once

#include <windows.h>

#include <string>

namespace transpos {

// "{...}" of a GUID.
std::wstring GuidText(REFGUID guid);

// Full path of the module that holds this code.
std::wstring ModulePath();

// Creates the key with its default value (none when value is NULL) and, when given, one
// named value.
HRESULT SetRegistryKey(HKEY root, const std::wstring& path, const wchar_t* value, const wchar_t* name = nullptr,
                       const wchar_t* named = nullptr);

// Removes the key with everything below it; a key that is not there is not an error.
HRESULT DeleteRegistryTree(HKEY root, const std::wstring& path);

}  // namespace transpos
