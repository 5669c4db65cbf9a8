// The integer getters' conversions of record values and the decimal texts they read, checked
// against the C library's reading; and the formatting helper with any format text.
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <limits>
#include <vector>

#include "FuzzInput.h"
#include "base/Arith.h"
#include "base/Format.h"
#include "base/Text.h"
#include "records/FieldValue.h"

using namespace transpos;

namespace {

bool IsAscii(const std::wstring& text) {
    for (wchar_t c : text)
        if (c < 0 || c > 0x7F) return false;
    return true;
}

void CheckDecimal(const std::wstring& text) {
    const int32_t v32 = ParseDecimal32(text);
    const int64_t v64 = ParseDecimal64(text);
    FUZZ_CHECK(v32 == Clamp32(v64));
    if (IsAscii(text)) {
        // wcstoll reads the same way and clamps the same way in the "C" locale.
        errno = 0;
        const long long ref = std::wcstoll(text.c_str(), nullptr, 10);
        FUZZ_CHECK(v64 == ref);
    }
}

void CheckConversions(const FieldValue& v, int32_t def32, int64_t def64) {
    const int32_t l = ToLong(v, def32);
    const int64_t w = ToInt64(v, def64);
    switch (v.Kind()) {
        case FieldKind::I4:
            FUZZ_CHECK(l == v.Int() && w == v.Int());
            break;
        case FieldKind::I8:
        case FieldKind::Integer:
            // The 32-bit getter takes a wide value only where it fits.
            FUZZ_CHECK(l == (v.Int() == Clamp32(v.Int()) ? v.Int() : def32) && w == v.Int());
            break;
        case FieldKind::Text:
            FUZZ_CHECK(l == ParseDecimal32(v.AsText()) && w == ParseDecimal64(v.AsText()));
            break;
        default:
            FUZZ_CHECK(l == def32 && w == def64);
    }
    // The tools' text of a number reads back as the same number.
    if (v.Kind() == FieldKind::I4) FUZZ_CHECK(ToLong(FieldValue::Text(ToTextForTools(v)), def32) == v.Int());
    if (v.Kind() == FieldKind::I8 || v.Kind() == FieldKind::I4)
        FUZZ_CHECK(ToInt64(FieldValue::Text(ToTextForTools(v)), def64) == v.Int());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Fields in(data, size);
    const std::wstring text = in.Text();
    const int64_t number = in.Int64();
    const int32_t def32 = in.Int32();
    const int64_t def64 = in.Int64();
    const std::wstring format = in.Text();

    CheckDecimal(text);
    CheckConversions(FieldValue::Text(text), def32, def64);
    CheckConversions(FieldValue::I4(static_cast<int32_t>(number)), def32, def64);
    CheckConversions(FieldValue::I8(number), def32, def64);
    CheckConversions(FieldValue::FromUnsigned(static_cast<uint64_t>(number)), def32, def64);
    CheckConversions(FieldValue::Other(), def32, def64);
    CheckConversions(FieldValue(), def32, def64);
    // A real is a number only when it holds a whole 64-bit value, and then exactly that one.
    double real;
    static_assert(sizeof real == sizeof number, "the bits of the number make the real");
    std::memcpy(&real, &number, sizeof real);
    const FieldValue fromReal = FieldValue::FromReal(real);
    CheckConversions(fromReal, def32, def64);
    if (fromReal.Kind() == FieldKind::Integer) FUZZ_CHECK(static_cast<double>(fromReal.Int()) == real);
    CheckConversions(FieldValue::FromReal(static_cast<double>(number)), def32, def64);

    // %d prints 32 bits, %I64d 64 bits, %x the unsigned 32 bits in lower-case hexadecimal.
    FUZZ_CHECK(ParseDecimal32(Format(L"%d", number)) == static_cast<int32_t>(number));
    FUZZ_CHECK(ParseDecimal64(Format(L"%I64d", number)) == number);
    const std::wstring hex = Format(L"%x", number);
    FUZZ_CHECK(hex.find_first_not_of(L"0123456789abcdef") == std::wstring::npos);
    FUZZ_CHECK(std::wcstoull(hex.c_str(), nullptr, 16) == static_cast<uint32_t>(number));
    // Any format text, with arguments of both kinds in any order; a text argument goes in unchanged.
    (void)FormatV(format.c_str(),
                  {FormatArg(number), FormatArg(text), FormatArg(def32), FormatArg(text.c_str())});
    FUZZ_CHECK(Format(L"%s", text) == text);
    return 0;
}
