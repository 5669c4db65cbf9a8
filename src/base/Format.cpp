/*
 * Expands a format by walking it once, copying plain characters and handing each '%' to a shared
 * conversion reader. The formatter then takes the next argument for that conversion, while the
 * splitter starts a new literal piece at the same place. Because both use the one reader, the
 * pieces line up with the text the formatter writes.
 */
#include "base/Format.h"

#include <cwchar>

namespace transpos {

const wchar_t* FormatArg::Text() const {
    // A wrapped std::wstring comes first; a null character pointer reads as the empty text.
    if (m_text) return m_text->c_str();
    return m_ptr ? m_ptr : L"";
}

size_t FormatArg::TextLength() const {
    if (m_text) return m_text->size();
    return m_ptr ? std::wcslen(m_ptr) : 0;
}

namespace {

void AppendSigned(std::wstring& out, int64_t v) {
    // Enough for any 64-bit value: 19 digits and a sign. The digits are written from the end
    // backwards.
    wchar_t buf[24];
    wchar_t* p = buf + 24;
    // Work on the unsigned magnitude so that the smallest value prints correctly.
    uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    // Runs at least once, so that zero prints as "0".
    do {
        *--p = static_cast<wchar_t>(L'0' + mag % 10);
        mag /= 10;
    } while (mag != 0);
    if (v < 0) *--p = L'-';
    out.append(p, buf + 24);
}

void AppendHex(std::wstring& out, uint32_t v) {
    static const wchar_t digits[] = L"0123456789abcdef";
    wchar_t buf[8];
    wchar_t* p = buf + 8;
    do {
        *--p = digits[v & 0xF];
        v >>= 4;
    } while (v != 0);
    out.append(p, buf + 8);
}

// The conversion that starts at p (a '%'): its kind ('d', 'D' for %I64d, 'x', 's', '%'),
// or 0 for one this helper does not know, which stays text; last is its final character.
struct Conversion {
    wchar_t kind;
    const wchar_t* last;
};

// Looks ahead one character at a time, and each && stops at the first mismatch, so it never reads
// past the terminator.
Conversion ReadConversion(const wchar_t* p) {
    const wchar_t* q = p + 1;
    if (*q == L'%' || *q == L'd' || *q == L'x' || *q == L's') return {*q, q};
    if (*q == L'l' && q[1] == L'd') return {L'd', q + 1};
    if (*q == L'I' && q[1] == L'6' && q[2] == L'4' && q[3] == L'd') return {L'D', q + 3};
    // With last at the '%' itself, the caller goes on with the very next character: "%5d" comes
    // out as "%5d" and uses up no argument.
    return {0, p};
}

}  // namespace

std::wstring FormatV(const wchar_t* format, const std::vector<FormatArg>& args) {
    std::wstring out;
    size_t next = 0;
    // Moves on even when the argument turns out to have the wrong type, so later conversions keep
    // their own arguments.
    auto take = [&]() -> const FormatArg* { return next < args.size() ? &args[next++] : nullptr; };
    for (const wchar_t* p = format; *p; ++p) {
        if (*p != L'%') {
            out.push_back(*p);
            continue;
        }
        const Conversion c = ReadConversion(p);
        const FormatArg* a = c.kind && c.kind != L'%' ? take() : nullptr;
        switch (c.kind) {
            case L'd':
                // Only the low 32 bits count: 4294967297 prints as 1.
                if (a && !a->IsText()) AppendSigned(out, static_cast<int32_t>(a->Int()));
                break;
            case L'D':
                if (a && !a->IsText()) AppendSigned(out, a->Int());
                break;
            case L'x':
                if (a && !a->IsText()) AppendHex(out, static_cast<uint32_t>(a->Int()));
                break;
            case L's':
                if (a && a->IsText()) out.append(a->Text(), a->TextLength());
                break;
            default:
                // "%%", or an unknown conversion kept as it stands.
                out.push_back(L'%');
                break;
        }
        p = c.last;
    }
    return out;
}

// "a%db" gives "a" and "b"; a lone "%d" gives two empty pieces.
std::vector<std::wstring> FormatPieces(const wchar_t* format) {
    std::vector<std::wstring> pieces(1);
    for (const wchar_t* p = format; *p; ++p) {
        if (*p != L'%') {
            pieces.back().push_back(*p);
            continue;
        }
        const Conversion c = ReadConversion(p);
        if (c.kind && c.kind != L'%')
            pieces.emplace_back();
        else
            pieces.back().push_back(L'%');
        p = c.last;
    }
    return pieces;
}

}  // namespace transpos
