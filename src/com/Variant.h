// Owning VARIANT with the few constructors the component needs.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <cstdint>
#include <string>

namespace transpos {

class Variant {
public:
    // Every record-store call makes a few of these: the values that own nothing are set and
    // cleared here instead of through oleaut32.
    Variant() { m_v.vt = VT_EMPTY; }
    static Variant I4(int32_t v) {
        Variant r;
        r.m_v.vt = VT_I4;
        r.m_v.lVal = v;
        return r;
    }
    static Variant I8(int64_t v) {
        Variant r;
        r.m_v.vt = VT_I8;
        r.m_v.llVal = v;
        return r;
    }
    static Variant Text(const std::wstring& s) {
        Variant r;
        r.m_v.vt = VT_BSTR;
        r.m_v.bstrVal = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
        return r;
    }
    static Variant Copy(const VARIANT& src) {
        Variant r;
        VariantCopy(&r.m_v, const_cast<VARIANT*>(&src));
        return r;
    }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
    Variant(Variant&& o) noexcept {
        m_v = o.m_v;
        o.m_v.vt = VT_EMPTY;
    }
    Variant& operator=(Variant&& o) noexcept {
        if (this != &o) {
            Clear();
            m_v = o.m_v;
            o.m_v.vt = VT_EMPTY;
        }
        return *this;
    }
    ~Variant() { Clear(); }

    void Clear() {
        if (m_v.vt == VT_EMPTY || m_v.vt == VT_I4 || m_v.vt == VT_I8 || m_v.vt == VT_BOOL)
            m_v.vt = VT_EMPTY;
        else
            VariantClear(&m_v);
    }
    VARIANT* Receive() {
        Clear();
        return &m_v;
    }
    VARIANT* Ptr() { return &m_v; }
    const VARIANT& Get() const { return m_v; }
    VARTYPE Type() const { return m_v.vt; }
    bool IsI4() const { return m_v.vt == VT_I4; }
    bool IsText() const { return m_v.vt == VT_BSTR; }
    int32_t AsI4() const { return m_v.lVal; }
    std::wstring AsText() const {
        return m_v.bstrVal ? std::wstring(m_v.bstrVal, SysStringLen(m_v.bstrVal)) : std::wstring();
    }

private:
    VARIANT m_v;
};

}  // namespace transpos
