/*
 * Copies a routed order in two passes: its fields are read into a map by name, then written to a
 * new record in a fixed order. The split lets one reading serve several copies. The trailing and
 * touch groups are not in the map, so the source must still be readable while each copy is
 * written. Writes go through the handle from BeginUpdate, and EndUpdate closes it once the last
 * field is set.
 */
#include "records/OrderInfoFields.h"

#include "base/Arith.h"

namespace transpos {

namespace {

FieldRead Text(const wchar_t* name) { return {name, FieldKind::Text, 0}; }
FieldRead I4(const wchar_t* name, int32_t def) { return {name, FieldKind::I4, def}; }
// The default stands in for an absent field, so a missing price goes into the copy as kMissing64
// rather than being left out.
FieldRead I8(const wchar_t* name) { return {name, FieldKind::I8, kMissing64}; }

// Read after "OriLevelKey" (and "LevelKey" in its place).
const FieldRead kRead[] = {
    Text(L"SecurityType"),
    Text(L"BrokerID"),
    Text(L"Account"),
    Text(L"Symbol"),
    Text(L"SymbolA"),
    Text(L"SymbolB"),
    Text(L"Side"),
    Text(L"Side1"),
    Text(L"Side2"),
    Text(L"Strategy"),
    Text(L"UserKey1"),
    Text(L"UserKey2"),
    Text(L"UserKey3"),
    Text(L"ChasePrice"),
    I4(L"OrderType", kMissing32),
    I4(L"TimeInForce", kMissing32),
    I8(L"Price"),
    I8(L"StopPrice"),
    I4(L"SpreadType", 0),
    Text(L"SliceID"),
    I4(L"FitOrdFreq", 0),
    I4(L"GroupMaster", 0),
    I4(L"GroupType", 0),
    Text(L"GroupID"),
    Text(L"SpreadID"),
};

// Written from the values read, before the order type's group.
const wchar_t* const kWrite[] = {
    L"OriLevelKey", L"SecurityType", L"BrokerID",    L"Account",    L"Symbol",    L"SymbolA",    L"SymbolB",
    L"Side",        L"Side1",        L"Side2",       L"ChasePrice", L"Strategy",  L"UserKey1",   L"UserKey2",
    L"UserKey3",    L"OrderType",    L"TimeInForce", L"Price",      L"StopPrice", L"SpreadType", L"SliceID",
    L"GroupMaster", L"GroupType",    L"GroupID",     L"SpreadID",
};

const FieldRead kTrailing[] = {I4(L"TrailingField", kMissing32), I4(L"TrailingType", kMissing32),
                               I8(L"TrailingAmount")};
const FieldRead kTouch[] = {I4(L"TouchField", kMissing32), I4(L"TouchCondition", kMissing32),
                            Text(L"TouchPrice")};

}  // namespace

FieldValue FieldOf(const OrderInfoValues& values, const wchar_t* name) {
    auto it = values.find(name);
    return it == values.end() ? FieldValue() : it->second;
}

OrderInfoValues ReadOrderInfo(IRecord& source, const OrderInfoValues& known) {
    auto read = [&](const FieldRead& f) {
        // Being present in known is what counts: an entry that holds an empty value still keeps
        // the source from being asked.
        auto it = known.find(f.name);
        return it != known.end() ? it->second : source.Read(f);
    };
    OrderInfoValues values;
    FieldValue oriLevelKey = read(Text(L"OriLevelKey"));
    // AsText is also empty for a value that is not a text, so such a value falls back to
    // "LevelKey" too. The result is stored as "OriLevelKey" even when both are empty.
    if (oriLevelKey.AsText().empty()) oriLevelKey = read(Text(L"LevelKey"));
    values[L"OriLevelKey"] = oriLevelKey;
    for (const FieldRead& f : kRead) values[f.name] = read(f);
    return values;
}

void WriteOrderInfo(const OrderInfoValues& values, IRecord& source, IRecord& copy, long handle,
                    OrderInfoValues* written) {
    // Every write passes here, so written matches the SetField calls, including the empty values
    // of fields the map lacks.
    auto write = [&](const wchar_t* name, const FieldValue& value) {
        copy.SetField(handle, name, value);
        if (written) (*written)[name] = value;
    };
    for (const wchar_t* name : kWrite) write(name, FieldOf(values, name));
    // ToLong also reads a text, so "5" selects the trailing group just as the number 5 does; a
    // type of 2 adds neither group.
    int32_t orderType = ToLong(FieldOf(values, L"OrderType"), kMissing32);
    if (orderType == 5 || orderType == 6)
        for (const FieldRead& f : kTrailing) write(f.name, source.Read(f));
    if (orderType == 7 || orderType == 8)
        for (const FieldRead& f : kTouch) write(f.name, source.Read(f));
    write(L"FitOrdFreq", FieldOf(values, L"FitOrdFreq"));
}

RecordPtr CopyOrderInfo(IRecord& source, RecordPtr copy) {
    // Checked before the read, so that a missing copy costs no queries on the source.
    if (!copy) return nullptr;
    return CopyOrderInfo(ReadOrderInfo(source), source, std::move(copy));
}

RecordPtr CopyOrderInfo(const OrderInfoValues& values, IRecord& source, RecordPtr copy,
                        OrderInfoValues* written) {
    if (!copy) return nullptr;
    long handle = copy->BeginUpdate();
    WriteOrderInfo(values, source, *copy, handle, written);
    copy->EndUpdate(handle);
    return copy;
}

}  // namespace transpos
