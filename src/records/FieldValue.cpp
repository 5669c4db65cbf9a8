#include "records/FieldValue.h"

#include <utility>

#include "base/Format.h"
#include "base/Text.h"

namespace transpos {

FieldValue FieldValue::I4(int32_t v) {
    FieldValue r;
    r.m_kind = FieldKind::I4;
    r.m_int = v;
    return r;
}

FieldValue FieldValue::I8(int64_t v) {
    FieldValue r;
    r.m_kind = FieldKind::I8;
    r.m_int = v;
    return r;
}

FieldValue FieldValue::Text(std::wstring v) {
    FieldValue r;
    r.m_kind = FieldKind::Text;
    r.m_text = std::move(v);
    return r;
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
            return Format(L"%I64d", value.Int());
        case FieldKind::Text:
            return value.AsText();
        default:
            return std::wstring();
    }
}

}  // namespace transpos
