// Owning BSTR.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <string>

namespace transpos {

// Can be moved but not copied, so each string has one owner and is freed once.
class Bstr {
public:
    Bstr() = default;
    // Takes the length from s, so embedded null characters survive.
    explicit Bstr(const std::wstring& s) : m_b(SysAllocStringLen(s.data(), static_cast<UINT>(s.size()))) {}
    explicit Bstr(const wchar_t* s) : m_b(SysAllocString(s)) {}
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    Bstr(Bstr&& o) noexcept : m_b(o.m_b) { o.m_b = nullptr; }
    Bstr& operator=(Bstr&& o) noexcept {
        if (this != &o) {
            Reset();
            m_b = o.m_b;
            o.m_b = nullptr;
        }
        return *this;
    }
    ~Bstr() { Reset(); }

    void Reset() {
        SysFreeString(m_b);
        m_b = nullptr;
    }
    // For out parameters: the old string is freed first, because the callee overwrites the
    // pointer.
    BSTR* Receive() {
        Reset();
        return &m_b;
    }
    // The caller takes over the string and must free it.
    BSTR Release() {
        BSTR b = m_b;
        m_b = nullptr;
        return b;
    }
    BSTR Get() const { return m_b; }
    std::wstring Str() const { return ToString(m_b); }

    // A null BSTR counts as the empty text.
    static std::wstring ToString(BSTR b) { return b ? std::wstring(b, SysStringLen(b)) : std::wstring(); }

private:
    BSTR m_b = nullptr;
};

}  // namespace transpos
