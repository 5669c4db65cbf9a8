// IUnknown, and the empty IDispatch type members, of the small COM objects this project
// makes: factories, enumerators, event sinks and stand-ins. Each answers IUnknown and a
// fixed list of interfaces with its one interface Itf.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <initializer_list>

namespace transpos {

enum class Lifetime {
    Counted,  // created with one reference, deleted by the last Release
    Owned,    // its owner deletes it (on the stack, in a unique_ptr); Release never does
};

template <typename Itf, Lifetime L = Lifetime::Counted>
class CSmallObject : public Itf {
public:
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_ref)); }
    STDMETHODIMP_(ULONG) Release() override {
        LONG r = InterlockedDecrement(&m_ref);
        if (L == Lifetime::Counted && r == 0) delete this;
        return static_cast<ULONG>(r);
    }

protected:
    CSmallObject() = default;
    virtual ~CSmallObject() = default;
    CSmallObject(const CSmallObject&) = delete;
    CSmallObject& operator=(const CSmallObject&) = delete;

    // QueryInterface for IUnknown and iids.
    HRESULT Answer(REFIID iid, void** out, std::initializer_list<const IID*> iids) {
        if (!out) return E_POINTER;
        bool known = iid == IID_IUnknown;
        for (const IID* i : iids) known = known || iid == *i;
        if (!known) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        *out = static_cast<Itf*>(this);
        AddRef();
        return S_OK;
    }

private:
    LONG m_ref = 1;
};

// An IDispatch (or dual interface) called by DISPID only: no type information, no names.
template <typename Itf = IDispatch, Lifetime L = Lifetime::Counted>
class CDispatchObject : public CSmallObject<Itf, L> {
public:
    STDMETHODIMP GetTypeInfoCount(UINT* count) override {
        if (!count) return E_POINTER;
        *count = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
        if (info) *info = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
};

}  // namespace transpos
