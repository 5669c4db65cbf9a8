/*
 * Reads a field with the getter its kind calls for and wraps the result as I4, I8 or Text, never
 * as Empty.
 */
#include "records/Record.h"

namespace transpos {

FieldValue IRecord::Read(const FieldRead& field) {
    switch (field.kind) {
        case FieldKind::I4:
            return FieldValue::I4(static_cast<int32_t>(GetLong(field.name, static_cast<long>(field.def))));
        case FieldKind::I8:
            return FieldValue::I8(GetInt64(field.name, field.def));
        default:
            return FieldValue::Text(GetString(field.name));
    }
}

}  // namespace transpos
