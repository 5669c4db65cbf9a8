/*
 * Builds tagged field values and turns them back into the integers or text a caller asks for. The
 * factories set a kind together with the one payload that belongs to it, and the converters switch
 * on that kind. Conversions do not report failure: a kind they cannot read gives the caller's
 * default, or empty text.
 */
#include "records/FieldValue.h"

#include <cmath>
#include <limits>
#include <utility>

#include "base/Format.h"
#include "base/Text.h"

namespace transpos {

// Expects a numeric kind, since the text stays empty. The kind takes part in equality, so I4 5 and
// Integer 5 compare unequal.
FieldValue FieldValue::Number(FieldKind kind, int64_t v) {
    FieldValue r;
    r.m_kind = kind;
    r.m_int = v;
    return r;
}

FieldValue FieldValue::I4(int32_t v) { return Number(FieldKind::I4, v); }

FieldValue FieldValue::I8(int64_t v) { return Number(FieldKind::I8, v); }

FieldValue FieldValue::Text(std::wstring v) {
    FieldValue r;
    r.m_kind = FieldKind::Text;
    r.m_text = std::move(v);
    return r;
}

FieldValue FieldValue::Integer(int64_t v) { return Number(FieldKind::Integer, v); }

FieldValue FieldValue::FromUnsigned(uint64_t v) {
    // 9223372036854775807 still passes; one more would not fit the signed cast and becomes Other.
    if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return Other();
    return Integer(static_cast<int64_t>(v));
}

FieldValue FieldValue::FromReal(double v) {
    // 2^63 is exact as a double; the range check comes before the cast, which would be
    // undefined outside it (NaN fails every comparison).
    const double limit = 9223372036854775808.0;
    // The lower bound is included and the upper one is not: -2^63 fits, 2^63 does not. 2.5 fails
    // the trunc test.
    if (!(v >= -limit && v < limit) || std::trunc(v) != v) return Other();
    return Integer(static_cast<int64_t>(v));
}

FieldValue FieldValue::Other() {
    FieldValue r;
    r.m_kind = FieldKind::Other;
    return r;
}

int32_t ToLong(const FieldValue& value, int32_t def) {
    switch (value.Kind()) {
        case FieldKind::I4:
            return static_cast<int32_t>(value.Int());
        case FieldKind::I8:
        case FieldKind::Integer:
            // An I8 of 3000000000 gives def instead of a truncated number.
            if (value.Int() < std::numeric_limits<int32_t>::min() ||
                value.Int() > std::numeric_limits<int32_t>::max())
                return def;
            return static_cast<int32_t>(value.Int());
        // The default plays no part for text; whatever the parser returns is the result.
        case FieldKind::Text:
            return ParseDecimal32(value.AsText());
        default:
            return def;
    }
}

int64_t ToInt64(const FieldValue& value, int64_t def) {
    switch (value.Kind()) {
        case FieldKind::I4:
        case FieldKind::I8:
        case FieldKind::Integer:
            return value.Int();
        case FieldKind::Text:
            return ParseDecimal64(value.AsText());
        default:
            return def;
    }
}

std::wstring ToTextForTools(const FieldValue& value) {
    switch (value.Kind()) {
        case FieldKind::I4:
            return Format(L"%d", value.Int());
        case FieldKind::I8:
        case FieldKind::Integer:
            return Format(L"%I64d", value.Int());
        case FieldKind::Text:
            return value.AsText();
        default:
            return std::wstring();
    }
}

}  // namespace transpos
