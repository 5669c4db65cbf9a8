// The order command text: the comma-separated KEY=VALUE line of every order the component
// sends to the host, and the order record's fields it is made from.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "base/Arith.h"
#include "base/Log.h"
#include "records/FieldValue.h"
#include "records/Record.h"

namespace transpos {

// The order record's values as read for the text; the initial values are those of a
// record that lacks every field.
struct OrderCommandFields {
    std::wstring oriLevelKey;
    std::wstring securityType;
    std::wstring brokerID;
    std::wstring account;
    std::wstring symbol;
    std::wstring symbolA;
    std::wstring symbolB;
    std::wstring side;
    std::wstring side1;
    std::wstring side2;
    int32_t orderQty = kMissing32;
    int64_t price = kMissing64;
    int64_t stopPrice = kMissing64;
    int64_t touchPrice = kMissing64;  // "TouchPrice" read as a 64-bit integer
    int32_t orderType = kMissing32;
    int32_t positionEffect = kMissing32;
    int32_t oriPositionEffect = kMissing32;
    int32_t timeInForce = kMissing32;
    int32_t fitOrdFreq = 0;
    int32_t flowControl = 0;
    std::wstring chasePrice;
    std::wstring strategy;
    std::wstring userKey1;
    std::wstring userKey2;
    std::wstring userKey3;
    std::wstring spreadID;  // first read: decides the optional SPTREPORDID pair
    int32_t groupMaster = 0;
    int32_t groupType = 0;
    std::wstring groupID;
    std::wstring delayTransKey;
    int32_t spreadType = 0;
    std::wstring sliceID;
    // Second read of "SpreadID", for the head; the record may have changed in between.
    std::wstring spreadIDSecondRead;
    // Order types 5 and 6 only.
    int32_t trailingField = kMissing32;
    int32_t trailingType = kMissing32;
    int64_t trailingAmount = kMissing64;
    // Order types 7 and 8 only.
    int32_t touchField = kMissing32;
    int32_t touchCondition = kMissing32;
    std::wstring touchPriceText;  // "TouchPrice" read as text
};

// Reads the fields through read in the order the text takes them: the 33 fixed ones, then
// the trailing group (order types 5, 6) or the touch group (7, 8).
OrderCommandFields ReadOrderCommandFields(IRecord& record);
// The same fields taken from values already read (ReadOrderInfo's); a field they lack is absent.
OrderCommandFields OrderCommandFieldsOf(const std::map<std::wstring, FieldValue>& values);

// The command text for the fields under the transfer key ("NULL", case-sensitive, for none)
// and the delayed flag (non-zero: held for a delayed transfer). A text value that would go
// into the command holding ",", "=", CR or LF could add or override the host's keys: the
// text is then refused with a log line and the result is empty.
std::wstring BuildOrderCommandText(const OrderCommandFields& fields, const std::wstring& key, int delayed,
                                   const LogFn& log);

// The name of the first text value that would go into the command holding a separator, or
// NULL when the text can be made.
const wchar_t* RefusedCommandText(const OrderCommandFields& fields, const std::wstring& key, int delayed);

// The command text of an order record, which is consumed: read, then gone before the text
// is made.
std::wstring BuildOrderCommand(RecordPtr order, const std::wstring& key, int delayed, const LogFn& log);
// The same for a record whose every field is known from what was written into it (a fresh
// copy): the text is made from those values, with nothing read back; a field they lack is
// one the record lacks.
std::wstring BuildOrderCommand(RecordPtr order, const std::map<std::wstring, FieldValue>& written,
                               const std::wstring& key, int delayed, const LogFn& log);

// Whether a text holds one of the command text's separators.
bool HoldsCommandSeparator(const std::wstring& text);

}  // namespace transpos
