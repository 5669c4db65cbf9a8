// The fields that the copy of a routed order (the base of a child order) takes over, in the
// order they are read from the source and written to the copy.
#pragma once

#include <map>
#include <string>

#include "records/FieldValue.h"
#include "records/Record.h"

namespace transpos {

// The source's values by field name. "OriLevelKey" holds the source's "LevelKey" when its
// own "OriLevelKey" is empty; there is no "LevelKey" entry.
using OrderInfoValues = std::map<std::wstring, FieldValue>;

// A field of the values; empty when they lack it, as a record that lacks the field reads.
FieldValue FieldOf(const OrderInfoValues& values, const wchar_t* name);

// Reads the source's fields in order; "LevelKey" only when "OriLevelKey" is empty.
// known holds fields already read of the source the same way: they are taken, not read again.
OrderInfoValues ReadOrderInfo(IRecord& source, const OrderInfoValues& known = {});

// Writes the copy's fields in order inside the update handle: an I4 as a 32-bit integer, an
// I8 as a 64-bit one, a Text as text. The trailing group (order types 5, 6) or touch group
// (7, 8) is read from source just before it is written, ahead of the last field "FitOrdFreq".
// written, when given, receives every value as it was written.
void WriteOrderInfo(const OrderInfoValues& values, IRecord& source, IRecord& copy, long handle,
                    OrderInfoValues* written = nullptr);

// The copy of a routed order (the base of a child order): the source's information written
// into copy, a new standalone record, in one update. NULL when there is no copy to write.
RecordPtr CopyOrderInfo(IRecord& source, RecordPtr copy);
// The same from values already read of the source (one reading serves every child); written,
// when given, receives what the copy now holds, so that nothing has to read it back.
RecordPtr CopyOrderInfo(const OrderInfoValues& values, IRecord& source, RecordPtr copy,
                        OrderInfoValues* written = nullptr);

}  // namespace transpos
