// The DLL's exported entry points.
#include <windows.h>
#include <olectl.h>

#include "MVTradeTransPositionManager.h"
#include "com/ClassFactory.h"
#include "com/ComModule.h"
#include "component/TransPositionManager.h"
#include "records/BaseData.h"
#include "server/Registration.h"

using namespace transpos;

namespace {
// Set by DllInstall and read by both registration entry points, which take no arguments.
bool g_perUser = false;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
    return TRUE;
}

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    return GetClassObject(clsid, CLSID_TransPositionManager, &CTransPositionManager::CreateInstance, iid,
                          out);
}

// The failed record-store calls of this DLL's record clients and their one hook, for a test or
// a host-side tool in the same process built with the same StoreFailures header. It lives as
// long as the DLL stays loaded.
extern "C" StoreFailures* STDAPICALLTYPE GetStoreFailures() { return &CBaseData::Failures(); }

// S_FALSE keeps the DLL loaded while the module's lock count is not zero.
extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() { return ModuleLockCount() == 0 ? S_OK : S_FALSE; }

extern "C" HRESULT STDAPICALLTYPE DllRegisterServer() { return RegisterServer(g_perUser); }

extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer() { return UnregisterServer(g_perUser); }

extern "C" HRESULT STDAPICALLTYPE DllInstall(BOOL install, LPCWSTR cmdLine) {
    // Case is ignored, so "USER" also selects the per-user keys; a null command line leaves the
    // flag as it is.
    if (cmdLine && _wcsicmp(cmdLine, L"user") == 0) g_perUser = true;
    if (!install) return DllUnregisterServer();
    HRESULT hr = DllRegisterServer();
    // Tries to undo a partial registration; the caller still gets the registration's error, not
    // the result of the undo.
    if (FAILED(hr)) DllUnregisterServer();
    return hr;
}
