/*
 * Reads an order's fields through tables of slots and formats them into one command line. Both
 * sources, a live record and a map of written values, go through the same ReadCommandFields, so
 * they share slots and defaults. RefusedCommandText then checks the text values before anything is
 * formatted. The line is a fixed head followed by optional pairs, whose choice depends on the
 * order type, the group, the transfer key and the delayed flag.
 */
#include "protocol/OrderCommandText.h"

#include <utility>
#include <vector>

#include "base/Format.h"
#include "records/OrderInfoFields.h"

namespace transpos {

namespace {

using F = OrderCommandFields;

// One field of the read order and the member it fills; exactly one member pointer is set.
struct Slot {
    // What to ask the source for; its def is used again when the value is converted.
    FieldRead read;
    std::wstring F::*text;
    int32_t F::*i4;
    int64_t F::*i8;
};

Slot Text(const wchar_t* name, std::wstring F::*m) {
    return {{name, FieldKind::Text, 0}, m, nullptr, nullptr};
}
Slot I4(const wchar_t* name, int32_t F::*m, int32_t def) {
    return {{name, FieldKind::I4, def}, nullptr, m, nullptr};
}
Slot I8(const wchar_t* name, int64_t F::*m) {
    return {{name, FieldKind::I8, kMissing64}, nullptr, nullptr, m};
}

// The rows stand in the order the record is read. "SpreadID" has two rows on purpose, each filling
// its own member, so merging them would leave one of the two SPTREPORDID pairs without its value.
const std::vector<Slot>& FixedSlots() {
    static const std::vector<Slot> slots = {
        Text(L"OriLevelKey", &F::oriLevelKey),
        Text(L"SecurityType", &F::securityType),
        Text(L"BrokerID", &F::brokerID),
        Text(L"Account", &F::account),
        Text(L"Symbol", &F::symbol),
        Text(L"SymbolA", &F::symbolA),
        Text(L"SymbolB", &F::symbolB),
        Text(L"Side", &F::side),
        Text(L"Side1", &F::side1),
        Text(L"Side2", &F::side2),
        I4(L"OrderQty", &F::orderQty, kMissing32),
        I8(L"Price", &F::price),
        I8(L"StopPrice", &F::stopPrice),
        I8(L"TouchPrice", &F::touchPrice),
        I4(L"OrderType", &F::orderType, kMissing32),
        I4(L"PositionEffect", &F::positionEffect, kMissing32),
        I4(L"OriPositionEffect", &F::oriPositionEffect, kMissing32),
        I4(L"TimeInForce", &F::timeInForce, kMissing32),
        I4(L"FitOrdFreq", &F::fitOrdFreq, 0),
        I4(L"FlowControl", &F::flowControl, 0),
        Text(L"ChasePrice", &F::chasePrice),
        Text(L"Strategy", &F::strategy),
        Text(L"UserKey1", &F::userKey1),
        Text(L"UserKey2", &F::userKey2),
        Text(L"UserKey3", &F::userKey3),
        Text(L"SpreadID", &F::spreadID),
        I4(L"GroupMaster", &F::groupMaster, 0),
        I4(L"GroupType", &F::groupType, 0),
        Text(L"GroupID", &F::groupID),
        Text(L"DelayTransKey", &F::delayTransKey),
        I4(L"SpreadType", &F::spreadType, 0),
        Text(L"SliceID", &F::sliceID),
        Text(L"SpreadID", &F::spreadIDSecondRead),
    };
    return slots;
}

const std::vector<Slot>& TrailingSlots() {
    static const std::vector<Slot> slots = {
        I4(L"TrailingField", &F::trailingField, kMissing32),
        I4(L"TrailingType", &F::trailingType, kMissing32),
        I8(L"TrailingAmount", &F::trailingAmount),
    };
    return slots;
}

// "TouchPrice" is read here as text, beside the 64-bit read in the fixed slots; the head prints
// the number and the touch pairs print this text.
const std::vector<Slot>& TouchSlots() {
    static const std::vector<Slot> slots = {
        I4(L"TouchField", &F::touchField, kMissing32),
        I4(L"TouchCondition", &F::touchCondition, kMissing32),
        Text(L"TouchPrice", &F::touchPriceText),
    };
    return slots;
}

bool IsTrailing(int32_t orderType) { return orderType == 5 || orderType == 6; }
bool IsTouch(int32_t orderType) { return orderType == 7 || orderType == 8; }

template <typename Read>
void ReadSlots(const std::vector<Slot>& slots, const Read& read, F& fields) {
    for (const Slot& s : slots) {
        FieldValue v = read(s.read);
        // A value of another kind is not converted: a number stored under a text field's name
        // reads as empty.
        if (s.text) fields.*s.text = v.Kind() == FieldKind::Text ? v.AsText() : std::wstring();
        // The default is given again here because the map source looks a field up by name alone
        // and knows nothing of it. The cast loses nothing, since I4 takes its default as an
        // int32_t.
        if (s.i4) fields.*s.i4 = ToLong(v, static_cast<int32_t>(s.read.def));
        if (s.i8) fields.*s.i8 = ToInt64(v, s.read.def);
    }
}

bool HoldsSeparator(const std::wstring& text) { return text.find_first_of(L",=\r\n") != std::wstring::npos; }

template <typename Read>
OrderCommandFields ReadCommandFields(const Read& read) {
    OrderCommandFields fields;
    ReadSlots(FixedSlots(), read, fields);
    // The fixed slots must be read first, as they fill the orderType tested here. The two type
    // groups exclude each other, so at most one extra table is read.
    if (IsTrailing(fields.orderType)) ReadSlots(TrailingSlots(), read, fields);
    if (IsTouch(fields.orderType)) ReadSlots(TouchSlots(), read, fields);
    return fields;
}

}  // namespace

OrderCommandFields ReadOrderCommandFields(IRecord& record) {
    return ReadCommandFields([&](const FieldRead& f) { return record.Read(f); });
}

OrderCommandFields OrderCommandFieldsOf(const std::map<std::wstring, FieldValue>& values) {
    return ReadCommandFields([&](const FieldRead& f) { return FieldOf(values, f.name); });
}

std::wstring BuildOrderCommand(RecordPtr order, const std::wstring& key, int delayed, const LogFn& log) {
    OrderCommandFields fields = ReadOrderCommandFields(*order);
    order.reset();
    return BuildOrderCommandText(fields, key, delayed, log);
}

std::wstring BuildOrderCommand(RecordPtr order, const std::map<std::wstring, FieldValue>& written,
                               const std::wstring& key, int delayed, const LogFn& log) {
    order.reset();
    return BuildOrderCommandText(OrderCommandFieldsOf(written), key, delayed, log);
}

bool HoldsCommandSeparator(const std::wstring& text) { return HoldsSeparator(text); }

// Repeats the conditions under which BuildOrderCommandText writes each text, so the two must
// change together: a text value added there needs a row here. Numbers are left out because their
// formatted digits hold no separator. An account of "A,SIDE=2", for instance, would put a second
// SIDE pair into the line, and "Account" is returned.
const wchar_t* RefusedCommandText(const OrderCommandFields& f, const std::wstring& key, int delayed) {
    // Only the exact text "NULL" means no key; an empty key counts as one and is written as
    // "TransPositionKey=" with nothing after it.
    const bool hasKey = key != L"NULL";
    // A group type of 1 or less writes no group pairs, even when a group ID is present, so the ID
    // is not checked then either.
    const bool hasGroup = f.groupType > 1 && !f.groupID.empty();

    // Every text value that goes into the command, in the order it stands there.
    std::vector<std::pair<const wchar_t*, const std::wstring*>> texts = {
        {L"SecurityType", &f.securityType},
        {L"BrokerID", &f.brokerID},
        {L"Account", &f.account},
        {L"Symbol", &f.symbol},
        {L"SymbolA", &f.symbolA},
        {L"SymbolB", &f.symbolB},
        {L"Side", &f.side},
        {L"Side1", &f.side1},
        {L"Side2", &f.side2},
        {L"Strategy", &f.strategy},
        {L"UserKey1", &f.userKey1},
        {L"UserKey2", &f.userKey2},
        {L"UserKey3", &f.userKey3},
        {L"ChasePrice", &f.chasePrice},
        {L"SpreadID", &f.spreadIDSecondRead},
    };
    if (hasKey) texts.push_back({L"TransPositionKey", &key});
    if (IsTouch(f.orderType)) texts.push_back({L"TouchPrice", &f.touchPriceText});
    texts.push_back({L"SliceID", &f.sliceID});
    texts.push_back({L"OriLevelKey", &f.oriLevelKey});
    texts.push_back({L"SpreadID", &f.spreadID});
    if (hasGroup) texts.push_back({L"GroupID", &f.groupID});
    if (!delayed) texts.push_back({L"DelayTransKey", &f.delayTransKey});
    for (const auto& t : texts)
        if (HoldsSeparator(*t.second)) return t.first;
    return nullptr;
}

std::wstring BuildOrderCommandText(const OrderCommandFields& f, const std::wstring& key, int delayed,
                                   const LogFn& log) {
    if (const wchar_t* refused = RefusedCommandText(f, key, delayed)) {
        // The log line names the field but not its value. The empty result is the caller's only
        // sign of the refusal.
        if (log) log(Format(L"BuildOrderCommand refused: %s holds a separator", refused));
        return std::wstring();
    }
    const bool hasKey = key != L"NULL";
    const bool hasGroup = f.groupType > 1 && !f.groupID.empty();

    std::wstring extCommands;
    // One positive value is enough to write both: 5 and 0 give "FitOrderFreq=5;FlowControl=0". The
    // two are joined by ";" because "," would end the ExtCommands pair that holds them.
    if (f.fitOrdFreq > 0 || f.flowControl > 0)
        extCommands = Format(L"FitOrderFreq=%d;FlowControl=%d", f.fitOrdFreq, f.flowControl);

    // Each optional piece brings its own leading comma, so leaving one out leaves no empty pair
    // behind.
    std::wstring optional;
    if (IsTrailing(f.orderType)) {
        optional += Format(L",TRAILINGFIELD=%d,TRAILINGTYPE=%d,TRAILINGAMOUNT=%I64d", f.trailingField,
                           f.trailingType, f.trailingAmount);
    } else if (IsTouch(f.orderType)) {
        optional += Format(L",TOUCHPRICE=%s,TOUCHPRICESTRING=%s,TOUCHFIELD=%d,TOUCHCONDITION=%d",
                           f.touchPriceText, f.touchPriceText, f.touchField, f.touchCondition);
    }
    if (!f.sliceID.empty())
        optional = Format(L"%s,SlicedID=%s,SlicedType=-1,DiscloseQty=0", optional, f.sliceID);
    if (!f.oriLevelKey.empty()) optional = Format(L"%s,OriLevelKey=%s", optional, f.oriLevelKey);
    if (!f.spreadID.empty()) optional = Format(L"%s,SPTREPORDID=%s", optional, f.spreadID);
    std::wstring group;
    if (hasGroup) {
        // The group pairs are built twice: optional carries them in both the delayed and the
        // immediate text, while group repeats them after DelayTransKey in the immediate one only.
        optional = Format(L"%s,GROUPTYPE=%d,GROUPID=%s,GROUPMASTER=%d,ClientModifyNew=1", optional,
                          f.groupType, f.groupID, f.groupMaster);
        group = Format(L",GROUPTYPE=%d,GROUPID=%s,GROUPMASTER=%d,ClientModifyNew=1", f.groupType, f.groupID,
                       f.groupMaster);
    }

    // The head is written whole for each order, so an empty text leaves its key standing, as in
    // "SYMBOLA=,". The arguments must follow the order of the placeholders; a new pair needs both
    // in the same place.
    std::wstring text = Format(
        L"TYPE=%s,BROKERID=%s,ACCOUNT=%s,SYMBOL=%s,SYMBOLA=%s,SYMBOLB=%s,SIDE=%s,SIDE1=%s,SIDE2=%s,SPREAD=%"
        L"ld,"
        L"QTY=%d,PRICE=%I64d,STOPPRICE=%I64d,TOUCHPRICE=%I64d,ORDERTYPE=%d,POSITIONEFFECT=%d,"
        L"ORIPOSITIONEFFECT=%d,"
        L"TIMEINFORCE=%d,STRATEGY=%s,USERKEY1=%s,USERKEY2=%s,USERKEY3=%s,CHASEPRICE=%s,SPTREPORDID=%s,"
        L"ExtCommands=%s",
        f.securityType, f.brokerID, f.account, f.symbol, f.symbolA, f.symbolB, f.side, f.side1, f.side2,
        f.spreadType, f.orderQty, f.price, f.stopPrice, f.touchPrice, f.orderType, f.positionEffect,
        f.oriPositionEffect, f.timeInForce, f.strategy, f.userKey1, f.userKey2, f.userKey3, f.chasePrice,
        f.spreadIDSecondRead, extCommands);
    // A delayed text leaves out DelayTransKey, which is why RefusedCommandText checks that value
    // only when delayed is 0.
    if (delayed) {
        if (hasKey) return text + Format(L",TransPositionKey=%s,DontTransPosition=1%s", key, optional);
        return text + Format(L",DontTransPosition=1%s", optional);
    }
    // With key K1, slice S, delay key D and no other options, the tail is
    // ",TransPositionKey=K1,DontTransPosition=1,SlicedID=S,SlicedType=-1,DiscloseQty=0,DelayTransKey=D".
    if (hasKey)
        return text + Format(L",TransPositionKey=%s,DontTransPosition=1%s,DelayTransKey=%s%s", key, optional,
                             f.delayTransKey, group);
    return text + Format(L",DontTransPosition=1%s,DelayTransKey=%s%s", optional, f.delayTransKey, group);
}

}  // namespace transpos
