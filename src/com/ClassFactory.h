// A class factory for one class, given as a creation function that honours aggregation.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <new>

#include "com/ComModule.h"
#include "com/SmallObject.h"

namespace transpos {

using CreateInstanceFn = HRESULT (*)(IUnknown* outer, REFIID iid, void** out);

class CClassFactory final : public CSmallObject<IClassFactory> {
public:
    explicit CClassFactory(CreateInstanceFn create) : m_create(create) {}

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, {&IID_IClassFactory});
    }
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // An aggregating outer object may only ask for the inner IUnknown.
        if (outer && iid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
        return m_create(outer, iid, out);
    }
    STDMETHODIMP LockServer(BOOL lock) override {
        if (lock)
            ModuleLock();
        else
            ModuleUnlock();
        return S_OK;
    }

private:
    ~CClassFactory() override = default;
    CreateInstanceFn m_create;
    ModuleLockHolder m_moduleLock;
};

// DllGetClassObject of a server with one class: a new factory for clsid, asked for iid.
inline HRESULT GetClassObject(REFCLSID asked, REFCLSID clsid, CreateInstanceFn create, REFIID iid,
                              void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (asked != clsid) return CLASS_E_CLASSNOTAVAILABLE;
    auto* factory = new (std::nothrow) CClassFactory(create);
    if (!factory) return E_OUTOFMEMORY;
    HRESULT hr = factory->QueryInterface(iid, out);
    factory->Release();
    return hr;
}

}  // namespace transpos
