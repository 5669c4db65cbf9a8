// A class factory for one class, given as a creation function that honours aggregation.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include "base/ComModule.h"

namespace transpos {

using CreateInstanceFn = HRESULT (*)(IUnknown* outer, REFIID iid, void** out);

// Counts its own references and deletes itself at zero, so it has to be created with new.
class CClassFactory final : public IClassFactory {
public:
    explicit CClassFactory(CreateInstanceFn create) : m_create(create) {}

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *out = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_ref)); }
    // Works on the value InterlockedDecrement returned, since m_ref must not be read once the
    // object may be deleted.
    STDMETHODIMP_(ULONG) Release() override {
        LONG r = InterlockedDecrement(&m_ref);
        if (r == 0) delete this;
        return static_cast<ULONG>(r);
    }
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // An aggregating outer object may only ask for the inner IUnknown.
        if (outer && iid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
        // The creation function sees a non-null outer only together with IID_IUnknown, and out is
        // already null should it fail.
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
    // Private, so that outside code can neither delete the factory nor put it on the stack;
    // Release is the way it ends.
    virtual ~CClassFactory() = default;
    // The creator owns this first reference and must release it.
    LONG m_ref = 1;
    CreateInstanceFn m_create;
    ModuleLockHolder m_moduleLock;
};

}  // namespace transpos
