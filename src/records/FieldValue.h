// A record field's value as the record store hands it over, and the conversions of the
// integer getters.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace transpos {

// Empty: the field is absent; Other: a type the getters do not read.
enum class FieldKind { Empty, I4, I8, Text, Other };

class FieldValue {
public:
    FieldValue() = default;
    static FieldValue I4(int32_t v);
    static FieldValue I8(int64_t v);
    static FieldValue Text(std::wstring v);
    static FieldValue Other();

    FieldKind Kind() const { return m_kind; }
    // The value of an I4 or I8; 0 for the other kinds.
    int64_t Int() const { return m_int; }
    // The text of a Text; empty for the other kinds.
    const std::wstring& AsText() const { return m_text; }

    bool operator==(const FieldValue& o) const {
        return m_kind == o.m_kind && m_int == o.m_int && m_text == o.m_text;
    }
    bool operator!=(const FieldValue& o) const { return !(*this == o); }

private:
    FieldKind m_kind = FieldKind::Empty;
    int64_t m_int = 0;
    std::wstring m_text;
};

// GetLong: an I4 as it is, a text read as _wtol reads it, anything else (an I8 too) the default.
int32_t ToLong(const FieldValue& value, int32_t def);
// GetInt64: an I8 as it is, an I4 widened, a text read as _wtoi64 reads it, else the default.
int64_t ToInt64(const FieldValue& value, int64_t def);

// Decimal text of an I4 or I8, a text as it is, else empty. The component's GetString uses
// the platform's variant conversion instead; this one serves tests and tools.
std::wstring ToTextForTools(const FieldValue& value);

// How one field is read: Text with GetString, I4 with GetLong, I8 with GetInt64, each with
// the default given (ignored for Text, whose default is empty).
struct FieldRead {
    const wchar_t* name;
    FieldKind kind;
    int64_t def;
};

// Reads one field from a record the way its getter does; the result has the field's kind.
using FieldReader = std::function<FieldValue(const FieldRead& field)>;

}  // namespace transpos
