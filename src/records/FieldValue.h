// A record field's value as the record store hands it over, and the conversions of the
// integer getters.
#pragma once

#include <cstdint>
#include <string>

namespace transpos {

// Empty: the field is absent; Integer: a whole number handed over as another numeric type
// (a small or unsigned integer, or a real without a fraction); Other: a type the getters
// do not read.
enum class FieldKind { Empty, I4, I8, Text, Integer, Other };

class FieldValue {
public:
    FieldValue() = default;
    static FieldValue I4(int32_t v);
    static FieldValue I8(int64_t v);
    static FieldValue Text(std::wstring v);
    static FieldValue Integer(int64_t v);
    // An unsigned integer: Integer where it fits 64 signed bits, else Other.
    static FieldValue FromUnsigned(uint64_t v);
    // A real: Integer where it holds a whole number that fits 64 signed bits, else Other.
    static FieldValue FromReal(double v);
    static FieldValue Other();

    FieldKind Kind() const { return m_kind; }
    // The value of an I4, I8 or Integer; 0 for the other kinds.
    int64_t Int() const { return m_int; }
    // The text of a Text; empty for the other kinds.
    const std::wstring& AsText() const { return m_text; }

    bool operator==(const FieldValue& o) const {
        return m_kind == o.m_kind && m_int == o.m_int && m_text == o.m_text;
    }
    bool operator!=(const FieldValue& o) const { return !(*this == o); }

private:
    static FieldValue Number(FieldKind kind, int64_t v);

    FieldKind m_kind = FieldKind::Empty;
    int64_t m_int = 0;
    std::wstring m_text;
};

// GetLong: an I4 as it is, an I8 or Integer where it fits 32 bits, a text read as _wtol reads
// it, anything else the default.
int32_t ToLong(const FieldValue& value, int32_t def);
// GetInt64: an I8 or Integer as it is, an I4 widened, a text read as _wtoi64 reads it, else
// the default.
int64_t ToInt64(const FieldValue& value, int64_t def);

// Decimal text of an I4, I8 or Integer, a text as it is, else empty. The component's GetString uses
// the platform's variant conversion instead; this one serves tests and tools.
std::wstring ToTextForTools(const FieldValue& value);

// How one field is read: Text with GetString, I4 with GetLong, I8 with GetInt64, each with
// the default given (ignored for Text, whose default is empty).
struct FieldRead {
    const wchar_t* name;
    FieldKind kind;
    int64_t def;
};

}  // namespace transpos
