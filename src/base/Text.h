// Tolerant text splitting and the decimal conversions the record-store getters use.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace transpos {

// Splits at sep; empty pieces (runs of sep, leading or trailing sep) are skipped.
std::vector<std::wstring> TolerantSplit(const std::wstring& text, wchar_t sep);

// The n-th piece (from 0) of TolerantSplit, or the empty text when there is none.
std::wstring TolerantField(const std::wstring& text, wchar_t sep, size_t n);

// Decimal reading as the C runtime's _wtol / _wtoi64 do it: leading blanks, one sign,
// digits up to the first other character; no digits gives 0. Values beyond the type's
// range are clamped to its limits.
int32_t ParseDecimal32(const std::wstring& text);
int32_t ParseDecimal32(const wchar_t* begin, const wchar_t* end);
int64_t ParseDecimal64(const std::wstring& text);

// Exact, case-sensitive substring test; the empty needle occurs in every text.
inline bool Contains(const std::wstring& text, const std::wstring& needle) {
    return text.find(needle) != std::wstring::npos;
}

// Whether text begins with head; every text begins with the empty head.
inline bool StartsWith(const std::wstring& text, const std::wstring& head) {
    return text.compare(0, head.size(), head) == 0;
}

// UTF-16/32 wide text from and to UTF-8, for tools and tests.
std::string ToUtf8(const std::wstring& text);
std::wstring FromUtf8(const std::string& text);

}  // namespace transpos
