// The fields that the copy of a routed order (the base of a child order) takes over, in the
// order they are read from the source and written to the copy.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "records/FieldValue.h"

namespace transpos {

// The source's values by field name. "OriLevelKey" holds the source's "LevelKey" when its
// own "OriLevelKey" is empty; there is no "LevelKey" entry.
using OrderInfoValues = std::map<std::wstring, FieldValue>;

// Writes one field on the copy: an I4 as VT_I4, an I8 as VT_I8, a Text as VT_BSTR.
using FieldWriter = std::function<void(const wchar_t* name, const FieldValue& value)>;

// Reads the source's fields in order; "LevelKey" only when "OriLevelKey" is empty.
OrderInfoValues ReadOrderInfo(const FieldReader& source);

// Writes the copy's fields in order, all inside one update. The trailing group (order types
// 5, 6) or touch group (7, 8) is read from source just before it is written, ahead of the
// last field "FitOrdFreq".
void WriteOrderInfo(const OrderInfoValues& values, const FieldReader& source, const FieldWriter& write);

}  // namespace transpos
