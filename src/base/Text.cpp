/*
 * Splits texts, reads decimals and converts between wide text and UTF-8, without reporting errors.
 * Missing fields come back empty, numbers out of range stop at the type's limit, and malformed
 * UTF-8 turns into U+FFFD. The 32-bit and 64-bit number readers share one parser and differ only
 * in the limits they pass. Both UTF directions check the size of wchar_t, so that surrogate pairs
 * are used only where it has two bytes.
 */
#include "base/Text.h"

#include <limits>

namespace transpos {

std::vector<std::wstring> TolerantSplit(const std::wstring& text, wchar_t sep) {
    std::vector<std::wstring> pieces;
    size_t start = 0;
    // start ends at size + 1, one past the last piece's end, which stops the loop. An empty text
    // makes one pass and adds no piece.
    while (start <= text.size()) {
        size_t end = text.find(sep, start);
        if (end == std::wstring::npos) end = text.size();
        if (end > start) pieces.emplace_back(text, start, end - start);
        start = end + 1;
    }
    return pieces;
}

// Counts only the pieces that are not empty: in "a,,b" field 1 is "b".
std::wstring TolerantField(const std::wstring& text, wchar_t sep, size_t n) {
    std::vector<std::wstring> pieces = TolerantSplit(text, sep);
    return n < pieces.size() ? pieces[n] : std::wstring();
}

namespace {

bool IsBlank(wchar_t c) {
    return c == L' ' || c == L'\t' || c == L'\n' || c == L'\r' || c == L'\v' || c == L'\f';
}

// Needs lo below zero, since the negative limit is worked out as -(lo + 1) + 1 to avoid negating
// the smallest value.
int64_t ParseClamped(const wchar_t* p, const wchar_t* end, int64_t lo, int64_t hi) {
    while (p < end && IsBlank(*p)) ++p;
    bool negative = false;
    if (p < end && (*p == L'+' || *p == L'-')) {
        negative = *p == L'-';
        ++p;
    }
    // Accumulate the magnitude, saturating at the limit.
    const uint64_t limit = negative ? static_cast<uint64_t>(-(lo + 1)) + 1 : static_cast<uint64_t>(hi);
    uint64_t mag = 0;
    for (; p < end && *p >= L'0' && *p <= L'9'; ++p) {
        uint64_t digit = static_cast<uint64_t>(*p - L'0');
        // Tests before multiplying, so mag never passes the limit. With limit 2147483647 and mag
        // 214748364, a 7 gives (limit - 7) / 10 = 214748364 and is accepted; an 8 gives 214748363
        // and clamps.
        if (mag > (limit - digit) / 10) {
            mag = limit;
            break;
        }
        mag = mag * 10 + digit;
    }
    // A magnitude of 2^63 does not fit int64_t, so one is taken off before the negation and again
    // after it.
    if (negative) return mag == 0 ? 0 : -static_cast<int64_t>(mag - 1) - 1;
    return static_cast<int64_t>(mag);
}

}  // namespace

int32_t ParseDecimal32(const wchar_t* begin, const wchar_t* end) {
    return static_cast<int32_t>(
        ParseClamped(begin, end, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

int32_t ParseDecimal32(const std::wstring& text) {
    return ParseDecimal32(text.data(), text.data() + text.size());
}

int64_t ParseDecimal64(const std::wstring& text) {
    return ParseClamped(text.data(), text.data() + text.size(), std::numeric_limits<int64_t>::min(),
                        std::numeric_limits<int64_t>::max());
}

std::string ToUtf8(const std::wstring& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = static_cast<uint32_t>(text[i]);
        // Joins a high surrogate with the low one that follows. An unpaired surrogate is left as
        // it is and written below as three bytes.
        if (sizeof(wchar_t) == 2 && c >= 0xD800 && c < 0xDC00 && i + 1 < text.size()) {
            uint32_t lo = static_cast<uint32_t>(text[i + 1]);
            if (lo >= 0xDC00 && lo < 0xE000) {
                // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
                c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
                ++i;
            }
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            // The lead byte carries the top bits and each following byte six more: 0xE9 becomes C3
            // A9.
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::wstring FromUtf8(const std::string& text) {
    std::wstring out;
    for (size_t i = 0; i < text.size();) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        uint32_t c;
        // How many continuation bytes the lead byte announces.
        size_t extra;
        if (b < 0x80) {
            c = b;
            extra = 0;
        } else if ((b & 0xE0) == 0xC0) {
            c = b & 0x1F;
            extra = 1;
        } else if ((b & 0xF0) == 0xE0) {
            c = b & 0x0F;
            extra = 2;
        } else if ((b & 0xF8) == 0xF0) {
            c = b & 0x07;
            extra = 3;
        } else {
            // A continuation byte without a lead, or a byte from 0xF8 up, is replaced by itself
            // and reading goes on with the next one.
            c = 0xFFFD;
            extra = 0;
        }
        ++i;
        for (size_t k = 0; k < extra; ++k, ++i) {
            // The byte that breaks the sequence is not consumed, so it is read again as the start
            // of the next character.
            if (i >= text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
                c = 0xFFFD;
                break;
            }
            c = (c << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
        }
        // The reverse of the joining in ToUtf8: 0x1F600 less 0x10000 is 0xF600, which splits into
        // D83D and DE00.
        if (sizeof(wchar_t) == 2 && c >= 0x10000) {
            c -= 0x10000;
            out.push_back(static_cast<wchar_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<wchar_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<wchar_t>(c));
        }
    }
    return out;
}

}  // namespace transpos
