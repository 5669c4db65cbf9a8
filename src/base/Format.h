// printf-style formatting of the system's log and command texts.
// Understands exactly the conversions those texts use: %d %ld %I64d %x %s %%.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

namespace transpos {

// One formatting argument: an integer or a text.
class FormatArg {
public:
    template <typename T, typename std::enable_if<std::is_integral<T>::value, int>::type = 0>
    FormatArg(T v) : m_isText(false), m_int(static_cast<int64_t>(v)) {}
    FormatArg(const std::wstring& s) : m_isText(true), m_int(0), m_text(&s) {}
    FormatArg(const wchar_t* s) : m_isText(true), m_int(0), m_ptr(s) {}

    bool IsText() const { return m_isText; }
    int64_t Int() const { return m_int; }
    const wchar_t* Text() const;
    size_t TextLength() const;

private:
    bool m_isText;
    int64_t m_int;
    const std::wstring* m_text = nullptr;
    const wchar_t* m_ptr = nullptr;
};

// %d and %ld print the argument as a signed 32-bit value, %I64d as signed 64-bit,
// %x as unsigned 32-bit lower-case hexadecimal, %s inserts a text unchanged.
// A missing argument prints as nothing; a mismatched one (text for %d) as nothing.
std::wstring FormatV(const wchar_t* format, const std::vector<FormatArg>& args);

// The literal texts of a format around its conversions, one more than it has conversions
// ("%%" reads as "%"): how a reader of the log finds the parts a format put together.
std::vector<std::wstring> FormatPieces(const wchar_t* format);

template <typename... Args>
std::wstring Format(const wchar_t* format, const Args&... args) {
    return FormatV(format, std::vector<FormatArg>{FormatArg(args)...});
}

}  // namespace transpos
