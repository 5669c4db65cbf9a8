// The host's folder as the tests and the tools see it: the running executable's folder,
// and the settings file in it that the component reads its system name from.
#pragma once

#include <string>

namespace transpos {

// The running executable's full path, and its folder with a trailing backslash.
std::wstring ExePath();
std::wstring ExeDirectory();

// The settings folder and file beside the executable.
std::wstring SettingsFolder();
std::wstring SettingsFilePath();

// Writes the system name into the settings file, making its folder when it is missing;
// tells whether it made the folder.
bool WriteSystemName(const std::wstring& name);

}  // namespace transpos
