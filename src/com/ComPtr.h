// Owning interface pointer: one reference, released on destruction; copies add a reference.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <utility>

namespace transpos {

template <typename T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(T* p) : m_p(p) {  // NOLINT: takes a new reference of its own
        if (m_p) m_p->AddRef();
    }
    ComPtr(const ComPtr& o) : ComPtr(o.m_p) {}
    ComPtr(ComPtr&& o) noexcept : m_p(o.m_p) { o.m_p = nullptr; }
    ~ComPtr() { Reset(); }

    ComPtr& operator=(const ComPtr& o) {
        ComPtr(o).Swap(*this);
        return *this;
    }
    ComPtr& operator=(ComPtr&& o) noexcept {
        ComPtr(std::move(o)).Swap(*this);
        return *this;
    }

    // Adopts a pointer whose reference the caller hands over.
    static ComPtr Adopt(T* p) {
        ComPtr r;
        r.m_p = p;
        return r;
    }

    void Reset() {
        if (m_p) {
            T* p = m_p;
            m_p = nullptr;
            p->Release();
        }
    }
    // For out-parameters: releases what is held and gives the slot to fill.
    T** Receive() {
        Reset();
        return &m_p;
    }
    void** ReceiveVoid() { return reinterpret_cast<void**>(Receive()); }
    // Gives the reference away.
    T* Detach() {
        T* p = m_p;
        m_p = nullptr;
        return p;
    }

    template <typename Q>
    HRESULT As(ComPtr<Q>& out) const {
        if (!m_p) return E_POINTER;
        return m_p->QueryInterface(__uuidof(Q), out.ReceiveVoid());
    }
    HRESULT QueryTo(REFIID iid, void** out) const {
        if (!m_p) return E_POINTER;
        return m_p->QueryInterface(iid, out);
    }

    T* Get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    void Swap(ComPtr& o) noexcept { std::swap(m_p, o.m_p); }

private:
    T* m_p = nullptr;
};

}  // namespace transpos
