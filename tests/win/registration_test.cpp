// The DLL registers and unregisters itself, per machine and per user.
#include <gtest/gtest.h>

#include <string>

#include "MVTradeTransPositionManager.h"
#include "TestSupport.h"

using namespace transpos;
using namespace transpos::test;

namespace {

using EntryFn = HRESULT(STDAPICALLTYPE*)();
using InstallFn = HRESULT(STDAPICALLTYPE*)(BOOL, LPCWSTR);

// Gets an entry point of the DLL by its exported name, or null when there is no such export, which
// the test asserts against before it calls anything. The library is not freed here, so the
// pointers stay valid and DllPath can find the module.
template <typename Fn>
Fn Export(const char* name) {
    HMODULE dll = LoadLibraryW(L"MVTradeTransPositionManager.dll");
    // The step through a plain function pointer type avoids a compiler warning about casting
    // between unlike function types.
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(dll, name)));
}

// The text form has braces, as the registry keys need; its 38 characters and the terminator fit
// the buffer.
std::wstring Guid(REFGUID g) {
    wchar_t buf[64] = {};
    StringFromGUID2(g, buf, 64);
    return buf;
}

// The value of a key (name NULL: its default value); "<missing>" when the key or value is absent.
std::wstring Value(HKEY root, const std::wstring& path, const wchar_t* name = nullptr) {
    // The size goes in as bytes, not characters. A value of another type than REG_SZ, or one too
    // long for the buffer, also reads as "<missing>".
    wchar_t buf[1024] = {};
    DWORD size = sizeof(buf);
    LONG rc = RegGetValueW(root, path.c_str(), name, RRF_RT_REG_SZ, nullptr, buf, &size);
    return rc == ERROR_SUCCESS ? std::wstring(buf) : std::wstring(L"<missing>");
}

bool KeyExists(HKEY root, const std::wstring& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// Needs the DLL loaded already, so Export must run first: a null module handle would give the test
// program's own path.
std::wstring DllPath() {
    wchar_t path[MAX_PATH + 1] = {};
    GetModuleFileNameW(GetModuleHandleW(L"MVTradeTransPositionManager.dll"), path, MAX_PATH);
    return path;
}

// The paths are relative to a Software\Classes key, so the same table serves the machine's and the
// user's registration.
void ExpectClassKeys(HKEY root) {
    const std::wstring clsid = L"CLSID\\" + Guid(CLSID_TransPositionManager);
    struct Row {
        std::wstring path;
        const wchar_t* name;
        std::wstring value;
    } rows[] = {
        {L"Morvex.TradeTransPositionManager.1", nullptr, L"TransPositionManager Class"},
        {L"Morvex.TradeTransPositionManager.1\\CLSID", nullptr, Guid(CLSID_TransPositionManager)},
        {L"Morvex.TradeTransPositionManager", nullptr, L"TransPositionManager Class"},
        {L"Morvex.TradeTransPositionManager\\CurVer", nullptr, L"Morvex.TradeTransPositionManager.1"},
        {L"Morvex.TradeTransPositionManager\\CLSID", nullptr, Guid(CLSID_TransPositionManager)},
        {clsid, nullptr, L"TransPositionManager Class"},
        {clsid + L"\\ProgID", nullptr, L"Morvex.TradeTransPositionManager.1"},
        {clsid + L"\\VersionIndependentProgID", nullptr, L"Morvex.TradeTransPositionManager"},
        {clsid + L"\\InprocServer32", nullptr, DllPath()},
        {clsid + L"\\InprocServer32", L"ThreadingModel", L"Free"},
        {clsid + L"\\TypeLib", nullptr, Guid(LIBID_MVTradeTransPositionManagerLib)},
        {clsid + L"\\Version", nullptr, L"1.0"},
    };
    for (const Row& r : rows) EXPECT_EQ(Value(root, r.path, r.name), r.value);
    // Checked for presence only, without reading a value.
    EXPECT_TRUE(KeyExists(root, clsid + L"\\Programmable"));
}

// Unregistering must leave the CLSID key that all classes share. Pass false for parentKept where
// that key may not exist yet, as before the first per-user registration.
void ExpectNoClassKeys(HKEY root, bool parentKept = true) {
    EXPECT_FALSE(KeyExists(root, L"Morvex.TradeTransPositionManager.1"));
    EXPECT_FALSE(KeyExists(root, L"Morvex.TradeTransPositionManager"));
    EXPECT_FALSE(KeyExists(root, L"CLSID\\" + Guid(CLSID_TransPositionManager)));
    if (parentKept) {
        EXPECT_TRUE(KeyExists(root, L"CLSID"));
    }
}

// Goes the way a client does, from ProgID to CLSID to object; a failure at either step gives
// false.
bool CreatesByProgID(const wchar_t* progID = L"Morvex.TradeTransPositionManager.1") {
    CLSID clsid;
    if (FAILED(CLSIDFromProgID(progID, &clsid))) return false;
    ComPtr<IUnknown> obj;
    return SUCCEEDED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, obj.ReceiveVoid()));
}

bool TypeLibRegistered() {
    ComPtr<ITypeLib> lib;
    return SUCCEEDED(LoadRegTypeLib(LIBID_MVTradeTransPositionManagerLib, 1, 0, 0, lib.Receive()));
}

// Creates the key if the user has none yet, otherwise opens it. The caller closes it.
HKEY UserClasses() {
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Classes", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                    nullptr);
    return key;
}

}  // namespace

// Runs in a process of its own before the other tests, which register the DLL afresh.
// Machine-wide first: DllInstall with "user" switches the process to per-user for good.
TEST(Registration, PerMachineThenPerUser) {
    auto reg = Export<EntryFn>("DllRegisterServer");
    auto unreg = Export<EntryFn>("DllUnregisterServer");
    auto install = Export<InstallFn>("DllInstall");
    ASSERT_TRUE(reg && unreg && install);
    // Registration must leave the thread's locale as it was; it is compared after both kinds.
    LCID locale = GetThreadLocale();

    ASSERT_EQ(reg(), S_OK);
    EXPECT_EQ(GetThreadLocale(), locale);
    HKEY machine = nullptr;
    // Opened directly because HKEY_CLASSES_ROOT merges the machine's and the user's classes and
    // would hide which one was written.
    RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Classes", 0, KEY_READ, &machine);
    ExpectClassKeys(machine);
    EXPECT_TRUE(TypeLibRegistered());
    EXPECT_TRUE(CreatesByProgID());
    EXPECT_TRUE(CreatesByProgID(L"Morvex.TradeTransPositionManager"));
    ASSERT_EQ(unreg(), S_OK);
    ExpectNoClassKeys(machine);
    RegCloseKey(machine);

    HKEY user = UserClasses();
    // Nothing is registered for the user yet, so this also checks that removing absent keys
    // succeeds.
    ASSERT_EQ(install(FALSE, L"USER"), S_OK);  // compared without case: per user from here on
    ExpectNoClassKeys(user, false);
    EXPECT_FALSE(CreatesByProgID());
    EXPECT_FALSE(CreatesByProgID(L"Morvex.TradeTransPositionManager"));
    ASSERT_EQ(install(TRUE, L"user"), S_OK);
    // Wine's class lookup reads the machine's classes only, so creation is not checked here.
    ExpectClassKeys(user);
    EXPECT_EQ(GetThreadLocale(), locale);
    ASSERT_EQ(install(FALSE, L"user"), S_OK);
    // The CLSID parent must exist now, since the per-user registration above wrote below it.
    ExpectNoClassKeys(user);
    RegCloseKey(user);
}
