// Where the component reads its system name: a settings file in a folder beside the
// host's executable, as the component, the tests and the replay tool all name it.
#pragma once

namespace transpos {
namespace settings {

constexpr wchar_t kFolder[] = L"ComShared";
constexpr wchar_t kFile[] = L"ComShared\\SystemSettings.ini";  // below the executable's folder
constexpr wchar_t kSection[] = L"SYSTEM";
constexpr wchar_t kSystemNameKey[] = L"SystemName";

}  // namespace settings
}  // namespace transpos
