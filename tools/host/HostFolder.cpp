/*
 * Locates the settings folder and file beside the running executable and writes the system name
 * there through the Windows private-profile API.
 */
#include "HostFolder.h"

#include <windows.h>

#include "base/SystemSettingsFile.h"

namespace transpos {

std::wstring ExePath() {
    wchar_t path[MAX_PATH + 1] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return path;
}

std::wstring ExeDirectory() {
    std::wstring p = ExePath();
    return p.substr(0, p.rfind(L'\\') + 1);
}

std::wstring SettingsFolder() { return ExeDirectory() + settings::kFolder; }

std::wstring SettingsFilePath() { return ExeDirectory() + settings::kFile; }

bool WriteSystemName(const std::wstring& name) {
    // False also when the folder already exists; the write below runs either way.
    bool created = CreateDirectoryW(SettingsFolder().c_str(), nullptr) != FALSE;
    WritePrivateProfileStringW(settings::kSection, settings::kSystemNameKey, name.c_str(),
                               SettingsFilePath().c_str());
    return created;
}

}  // namespace transpos
