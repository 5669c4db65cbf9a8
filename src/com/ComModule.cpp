/*
 * Keeps an interlocked count of the reasons to stay loaded, and finds its own module by asking
 * which one contains the address of a function here.
 */
#include "com/ComModule.h"

namespace transpos {

namespace {
LONG g_lockCount = 0;
}

void ModuleLock() { InterlockedIncrement(&g_lockCount); }
void ModuleUnlock() { InterlockedDecrement(&g_lockCount); }
LONG ModuleLockCount() { return InterlockedCompareExchange(&g_lockCount, 0, 0); }

HMODULE ThisModule() {
    HMODULE module = nullptr;
    // The handle carries no reference of its own, so callers must not pass it to FreeLibrary.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&ThisModule), &module);
    return module;
}

}  // namespace transpos
