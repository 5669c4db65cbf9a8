// The record store DLL's exported entry points.
#include <windows.h>
#include <objbase.h>

#include "MVData.h"
#include "StoreRecord.h"
#include "StoreRegistration.h"
#include "com/ClassFactory.h"
#include "com/ComModule.h"

using namespace transpos;

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    // DllMain acts on process attach alone, so the thread attach and detach notifications are
    // turned off.
    if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
    return TRUE;
}

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    return GetClassObject(clsid, CLSID_BaseData, &CStoreRecord::CreateInstance, iid, out);
}

// S_OK lets COM unload the DLL, so it is given only at a lock count of zero; a record carries a
// ModuleLockHolder for as long as it lives.
extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() { return ModuleLockCount() == 0 ? S_OK : S_FALSE; }

extern "C" HRESULT STDAPICALLTYPE DllRegisterServer() { return RegisterStore(); }

extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer() { return UnregisterStore(); }
