// Owning Win32 handles, closed on destruction.
#pragma once

#include <windows.h>
#include <objbase.h>

#include "base/UniqueOwner.h"

namespace transpos {

struct KernelHandleTraits {
    // Some calls fail with NULL, others with INVALID_HANDLE_VALUE.
    static bool Valid(HANDLE h) { return h && h != INVALID_HANDLE_VALUE; }
    static void Close(HANDLE h) { CloseHandle(h); }
};

struct LoadedModuleTraits {
    static bool Valid(HMODULE h) { return h != nullptr; }
    static void Close(HMODULE h) { FreeLibrary(h); }
};

// A kernel object handle, closed on destruction.
using UniqueHandle = UniqueOwner<HANDLE, KernelHandleTraits>;
// A module loaded by LoadLibrary, freed on destruction.
using UniqueModule = UniqueOwner<HMODULE, LoadedModuleTraits>;

// Enters the multithreaded apartment for the life of a scope (every thread of ours).
// Whether the calling thread is in the multithreaded apartment, where every thread of ours is.
inline bool InMultithreadedApartment() {
    APTTYPE type;
    APTTYPEQUALIFIER qualifier;
    return SUCCEEDED(CoGetApartmentType(&type, &qualifier)) && type == APTTYPE_MTA;
}

class MtaScope {
public:
    MtaScope() : m_hr(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    ~MtaScope() {
        if (SUCCEEDED(m_hr)) CoUninitialize();
    }
    MtaScope(const MtaScope&) = delete;
    MtaScope& operator=(const MtaScope&) = delete;

private:
    HRESULT m_hr;
};

}  // namespace transpos
