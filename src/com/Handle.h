// Owning Win32 handles, closed on destruction.
#pragma once

#include <windows.h>
#include <objbase.h>

namespace transpos {

// Owns one handle of a kind that Traits names: its empty value is NULL, Traits::Valid
// tells a real handle from a failure value, and Traits::Close gives it back once.
template <typename H, typename Traits>
class UniqueOwner {
public:
    UniqueOwner() = default;
    explicit UniqueOwner(H h) : m_h(Traits::Valid(h) ? h : nullptr) {}
    UniqueOwner(const UniqueOwner&) = delete;
    UniqueOwner& operator=(const UniqueOwner&) = delete;
    UniqueOwner(UniqueOwner&& o) noexcept : m_h(o.m_h) { o.m_h = nullptr; }
    UniqueOwner& operator=(UniqueOwner&& o) noexcept {
        if (this != &o) {
            Reset(o.m_h);
            o.m_h = nullptr;
        }
        return *this;
    }
    ~UniqueOwner() { Reset(); }

    void Reset(H h = nullptr) {
        if (m_h) Traits::Close(m_h);
        m_h = Traits::Valid(h) ? h : nullptr;
    }
    H Get() const { return m_h; }
    explicit operator bool() const { return m_h != nullptr; }

private:
    H m_h = nullptr;
};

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
