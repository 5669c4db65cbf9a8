#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "base/Format.h"
#include "base/Text.h"
#include "records/FieldValue.h"
#include "protocol/OrderCommandText.h"
#include "records/OrderInfoFields.h"
#include "RecordFake.h"

using namespace transpos;

namespace {

using Fields = std::map<std::wstring, FieldValue>;

// These three helpers fix the stored kind as well as the value. A 32-bit and a 64-bit field of
// equal value do not compare equal, so choosing the wrong helper changes what a case tests.
FieldValue S(const wchar_t* v) { return FieldValue::Text(v); }
FieldValue N(int32_t v) { return FieldValue::I4(v); }
FieldValue L(int64_t v) { return FieldValue::I8(v); }

// Used for failure messages. The kind is put before the value so that a 32-bit 5 and a 64-bit 5
// can be told apart; kinds without a case of their own print as Other.
std::wstring Describe(const FieldValue& v) {
    switch (v.Kind()) {
        case FieldKind::I4:
            return Format(L"I4:%d", v.Int());
        case FieldKind::I8:
            return Format(L"I8:%I64d", v.Int());
        case FieldKind::Text:
            return L"Text:" + v.AsText();
        case FieldKind::Empty:
            return L"Empty";
        default:
            return L"Other";
    }
}

// An order record of the record store; every call it gets goes into the store's list.
struct OrderRecord {
    // Must stay declared before data: members are initialised in declaration order, and data is
    // made by this store.
    fake::Store store;
    // The name given here becomes the prefix of the logged calls, as in order.GetString(Side).
    // Tests that compare the log rely on it.
    std::shared_ptr<fake::RecordData> data = store.Make(L"order");
    // Fills the data directly and not through a record handle, so the setup leaves no entries in
    // the call log.
    explicit OrderRecord(const Fields& fields = {}) { data->fields = fields; }
    // The handle works on the shared data, so changes made to data->fields before this call are
    // what the code under test reads.
    std::unique_ptr<fake::FakeRecord> Open() { return store.Open(data); }
};

std::string U(const std::wstring& s) { return ToUtf8(s); }

// ---- Order command text -------------------------------------------------------------------

// A type 1 order with none of the optional fields.
Fields BaseOrder() {
    // PositionEffect and OriPositionEffect differ on purpose of the checks: with 0 and 4, mixing
    // up the two fields would show in the text. Fields left out, such as SymbolA or SpreadType,
    // are read as an empty text or as their default.
    return {
        {L"SecurityType", S(L"FUT")}, {L"BrokerID", S(L"9999")},    {L"Account", S(L"A1")},
        {L"Symbol", S(L"cu2401")},    {L"Side", S(L"B")},           {L"OrderQty", N(3)},
        {L"Price", L(70000)},         {L"StopPrice", L(0)},         {L"TouchPrice", L(0)},
        {L"OrderType", N(1)},         {L"PositionEffect", N(0)},    {L"OriPositionEffect", N(4)},
        {L"TimeInForce", N(0)},       {L"DelayTransKey", S(L"D7")},
    };
}

// The start of the text for an unchanged BaseOrder, so the two must be edited together. It ends
// without a comma because the FitOrderFreq part, when present, follows ExtCommands= directly.
// Cases that change a field shown in here spell out the whole text instead.
const std::wstring kHead =
    L"TYPE=FUT,BROKERID=9999,ACCOUNT=A1,SYMBOL=cu2401,SYMBOLA=,SYMBOLB=,SIDE=B,SIDE1=,SIDE2=,SPREAD=0,QTY=3,"
    L"PRICE=70000,STOPPRICE=0,TOUCHPRICE=0,ORDERTYPE=1,POSITIONEFFECT=0,ORIPOSITIONEFFECT=4,TIMEINFORCE=0,"
    L"STRATEGY=,USERKEY1=,USERKEY2=,USERKEY3=,CHASEPRICE=,SPTREPORDID=,ExtCommands=";

// A refusal shows up as an empty text together with a log line, so the tests look at both.
struct CommandResult {
    std::wstring text;
    std::vector<std::wstring> logs;
};

// Runs the whole path from record to text for a BaseOrder with some fields replaced or added. The
// key NULL, in capitals, stands for no key.
CommandResult Build(const Fields& changes, const std::wstring& key, int delayed) {
    OrderRecord record{BaseOrder()};
    // Assignment overrides a base field as well as adding a new one. An empty FieldValue put here
    // makes the field read as missing, which is how a case takes away OrderQty.
    for (const auto& c : changes) record.data->fields[c.first] = c.second;
    CommandResult r;
    // Collects the log lines in the result, so a case can require that there are none or exactly
    // one.
    r.text = BuildOrderCommandText(ReadOrderCommandFields(*record.Open()), key, delayed,
                                   [&](const std::wstring& line) { r.logs.push_back(line); });
    return r;
}

// After DontTransPosition=1 the optional pairs keep a fixed order: trailing fields, slice,
// original level key, spread id, group, then DelayTransKey. The group needs a non-empty GroupID
// and appears with GroupType 2 or 3 but not 1. An immediate text writes the group a second time
// after DelayTransKey, while a delayed one leaves out both that key and the repeat.
TEST(OrderCommandText, VariantsAndOptionalGroups) {
    struct Case {
        const char* what;
        // Laid over BaseOrder, so an empty map means the plain type 1 order. FitOrdFreq 3 on its
        // own gives FitOrderFreq=3;FlowControl=0, and -1 on its own gives neither part.
        Fields changes;
        const wchar_t* key;
        // Compared with zero and not with 1: -1 gives the same text as 1.
        int delayed;
        std::wstring text;
    } cases[] = {
        {"immediate, no key", {}, L"NULL", 0, kHead + L",DontTransPosition=1,DelayTransKey=D7"},
        {"immediate, key",
         {},
         L"K1",
         0,
         kHead + L",TransPositionKey=K1,DontTransPosition=1,DelayTransKey=D7"},
        {"delayed, no key", {}, L"NULL", 1, kHead + L",DontTransPosition=1"},
        {"delayed, key", {}, L"K1", 1, kHead + L",TransPositionKey=K1,DontTransPosition=1"},
        {"any non-zero flag is delayed", {}, L"K1", -1, kHead + L",TransPositionKey=K1,DontTransPosition=1"},
        {"lower-case null is a key",
         {},
         L"null",
         0,
         kHead + L",TransPositionKey=null,DontTransPosition=1,DelayTransKey=D7"},
        {"empty delay key",
         {{L"DelayTransKey", S(L"")}},
         L"NULL",
         0,
         kHead + L",DontTransPosition=1,DelayTransKey="},
        {"FitOrdFreq alone",
         {{L"FitOrdFreq", N(3)}},
         L"NULL",
         0,
         kHead + L"FitOrderFreq=3;FlowControl=0,DontTransPosition=1,DelayTransKey=D7"},
        {"FlowControl alone",
         {{L"FlowControl", N(1)}},
         L"NULL",
         1,
         kHead + L"FitOrderFreq=0;FlowControl=1,DontTransPosition=1"},
        {"negative FitOrdFreq", {{L"FitOrdFreq", N(-1)}}, L"NULL", 1, kHead + L",DontTransPosition=1"},
        {"sliced",
         {{L"SliceID", S(L"S9")}},
         L"NULL",
         0,
         kHead + L",DontTransPosition=1,SlicedID=S9,SlicedType=-1,DiscloseQty=0,DelayTransKey=D7"},
        {"original level key",
         {{L"OriLevelKey", S(L"L1")}},
         L"NULL",
         1,
         kHead + L",DontTransPosition=1,OriLevelKey=L1"},
        {"group, immediate",
         {{L"GroupType", N(2)}, {L"GroupID", S(L"G1")}, {L"GroupMaster", N(1)}},
         L"K1",
         0,
         kHead + L",TransPositionKey=K1,DontTransPosition=1,GROUPTYPE=2,GROUPID=G1,GROUPMASTER=1,"
                 L"ClientModifyNew=1"
                 L",DelayTransKey=D7,GROUPTYPE=2,GROUPID=G1,GROUPMASTER=1,ClientModifyNew=1"},
        {"group, delayed",
         {{L"GroupType", N(3)}, {L"GroupID", S(L"G1")}},
         L"NULL",
         1,
         kHead + L",DontTransPosition=1,GROUPTYPE=3,GROUPID=G1,GROUPMASTER=0,ClientModifyNew=1"},
        {"group type 1",
         {{L"GroupType", N(1)}, {L"GroupID", S(L"G1")}},
         L"NULL",
         0,
         kHead + L",DontTransPosition=1,DelayTransKey=D7"},
        {"group without id",
         {{L"GroupType", N(2)}},
         L"NULL",
         0,
         kHead + L",DontTransPosition=1,DelayTransKey=D7"},
        {"trailing fields on another order type",
         {{L"TrailingField", N(1)}, {L"TouchField", N(1)}},
         L"NULL",
         1,
         kHead + L",DontTransPosition=1"},
        {"missing quantity and stop price",
         {{L"OrderQty", FieldValue()}, {L"StopPrice", FieldValue::Other()}},
         L"NULL",
         1,
         L"TYPE=FUT,BROKERID=9999,ACCOUNT=A1,SYMBOL=cu2401,SYMBOLA=,SYMBOLB=,SIDE=B,SIDE1=,SIDE2=,SPREAD=0,"
         L"QTY=-2147483648,PRICE=70000,STOPPRICE=-9223372036854775808,TOUCHPRICE=0,ORDERTYPE=1,"
         L"POSITIONEFFECT=0,"
         L"ORIPOSITIONEFFECT=4,TIMEINFORCE=0,STRATEGY=,USERKEY1=,USERKEY2=,USERKEY3=,CHASEPRICE=,SPTREPORDID="
         L","
         L"ExtCommands=,DontTransPosition=1"},
        {"every head text and a spread",
         {{L"SymbolA", S(L"cu2401")},
          {L"SymbolB", S(L"cu2402")},
          {L"Side1", S(L"1")},
          {L"Side2", S(L"2")},
          {L"Strategy", S(L"ST")},
          {L"UserKey1", S(L"u1")},
          {L"UserKey2", S(L"u2")},
          {L"UserKey3", S(L"u3")},
          {L"ChasePrice", S(L"CP")},
          {L"SpreadType", N(2)},
          {L"Price", L(int64_t(1) << 40)}},
         L"NULL",
         1,
         L"TYPE=FUT,BROKERID=9999,ACCOUNT=A1,SYMBOL=cu2401,SYMBOLA=cu2401,SYMBOLB=cu2402,SIDE=B,SIDE1=1,"
         L"SIDE2=2,"
         L"SPREAD=2,QTY=3,PRICE=1099511627776,STOPPRICE=0,TOUCHPRICE=0,ORDERTYPE=1,POSITIONEFFECT=0,"
         L"ORIPOSITIONEFFECT=4,TIMEINFORCE=0,STRATEGY=ST,USERKEY1=u1,USERKEY2=u2,USERKEY3=u3,CHASEPRICE=CP,"
         L"SPTREPORDID=,ExtCommands=,DontTransPosition=1"},
        {"all optional pairs in order",
         {{L"SliceID", S(L"S9")},
          {L"OriLevelKey", S(L"L1")},
          {L"SpreadID", S(L"SP1")},
          {L"GroupType", N(2)},
          {L"GroupID", S(L"G1")},
          {L"GroupMaster", N(1)}},
         L"NULL",
         0,
         L"TYPE=FUT,BROKERID=9999,ACCOUNT=A1,SYMBOL=cu2401,SYMBOLA=,SYMBOLB=,SIDE=B,SIDE1=,SIDE2=,SPREAD=0,"
         L"QTY=3,"
         L"PRICE=70000,STOPPRICE=0,TOUCHPRICE=0,ORDERTYPE=1,POSITIONEFFECT=0,ORIPOSITIONEFFECT=4,TIMEINFORCE="
         L"0,"
         L"STRATEGY=,USERKEY1=,USERKEY2=,USERKEY3=,CHASEPRICE=,SPTREPORDID=SP1,ExtCommands=,"
         L"DontTransPosition=1"
         L",SlicedID=S9,SlicedType=-1,DiscloseQty=0,OriLevelKey=L1,SPTREPORDID=SP1"
         L",GROUPTYPE=2,GROUPID=G1,GROUPMASTER=1,ClientModifyNew=1"
         L",DelayTransKey=D7,GROUPTYPE=2,GROUPID=G1,GROUPMASTER=1,ClientModifyNew=1"},
        {"trailing, type 5",
         {{L"OrderType", N(5)},
          {L"TrailingField", N(1)},
          {L"TrailingType", N(2)},
          {L"TrailingAmount", L(50)},
          {L"SliceID", S(L"S9")}},
         L"NULL",
         1,
         L"TYPE=FUT,BROKERID=9999,ACCOUNT=A1,SYMBOL=cu2401,SYMBOLA=,SYMBOLB=,SIDE=B,SIDE1=,SIDE2=,SPREAD=0,"
         L"QTY=3,"
         L"PRICE=70000,STOPPRICE=0,TOUCHPRICE=0,ORDERTYPE=5,POSITIONEFFECT=0,ORIPOSITIONEFFECT=4,TIMEINFORCE="
         L"0,"
         L"STRATEGY=,USERKEY1=,USERKEY2=,USERKEY3=,CHASEPRICE=,SPTREPORDID=,ExtCommands=,DontTransPosition=1"
         L",TRAILINGFIELD=1,TRAILINGTYPE=2,TRAILINGAMOUNT=50,SlicedID=S9,SlicedType=-1,DiscloseQty=0"},
        {"trailing, type 6, fields missing",
         {{L"OrderType", N(6)}},
         L"NULL",
         1,
         L"TYPE=FUT,BROKERID=9999,ACCOUNT=A1,SYMBOL=cu2401,SYMBOLA=,SYMBOLB=,SIDE=B,SIDE1=,SIDE2=,SPREAD=0,"
         L"QTY=3,"
         L"PRICE=70000,STOPPRICE=0,TOUCHPRICE=0,ORDERTYPE=6,POSITIONEFFECT=0,ORIPOSITIONEFFECT=4,TIMEINFORCE="
         L"0,"
         L"STRATEGY=,USERKEY1=,USERKEY2=,USERKEY3=,CHASEPRICE=,SPTREPORDID=,ExtCommands=,DontTransPosition=1"
         L",TRAILINGFIELD=-2147483648,TRAILINGTYPE=-2147483648,TRAILINGAMOUNT=-9223372036854775808"},
        {"touch, type 8, price as text",
         {{L"OrderType", N(8)},
          {L"TouchPrice", S(L"3500")},
          {L"TouchField", N(1)},
          {L"TouchCondition", N(2)}},
         L"NULL",
         0,
         L"TYPE=FUT,BROKERID=9999,ACCOUNT=A1,SYMBOL=cu2401,SYMBOLA=,SYMBOLB=,SIDE=B,SIDE1=,SIDE2=,SPREAD=0,"
         L"QTY=3,"
         L"PRICE=70000,STOPPRICE=0,TOUCHPRICE=3500,ORDERTYPE=8,POSITIONEFFECT=0,ORIPOSITIONEFFECT=4,"
         L"TIMEINFORCE=0,"
         L"STRATEGY=,USERKEY1=,USERKEY2=,USERKEY3=,CHASEPRICE=,SPTREPORDID=,ExtCommands=,DontTransPosition=1"
         L",TOUCHPRICE=3500,TOUCHPRICESTRING=3500,TOUCHFIELD=1,TOUCHCONDITION=2,DelayTransKey=D7"},
        {"touch, type 7, 64-bit price, fields missing",
         {{L"OrderType", N(7)}, {L"TouchPrice", L(3600)}},
         L"NULL",
         1,
         L"TYPE=FUT,BROKERID=9999,ACCOUNT=A1,SYMBOL=cu2401,SYMBOLA=,SYMBOLB=,SIDE=B,SIDE1=,SIDE2=,SPREAD=0,"
         L"QTY=3,"
         L"PRICE=70000,STOPPRICE=0,TOUCHPRICE=3600,ORDERTYPE=7,POSITIONEFFECT=0,ORIPOSITIONEFFECT=4,"
         L"TIMEINFORCE=0,"
         L"STRATEGY=,USERKEY1=,USERKEY2=,USERKEY3=,CHASEPRICE=,SPTREPORDID=,ExtCommands=,DontTransPosition=1"
         L",TOUCHPRICE=3600,TOUCHPRICESTRING=3600,TOUCHFIELD=-2147483648,TOUCHCONDITION=-2147483648"},
    };
    for (const Case& c : cases) {
        CommandResult r = Build(c.changes, c.key, c.delayed);
        EXPECT_EQ(r.text, c.text) << c.what;
        // Missing numbers are not a reason for refusal. They go into the text as minimum values,
        // and nothing is logged.
        EXPECT_TRUE(r.logs.empty()) << c.what;
    }
}

TEST(OrderCommandText, RecordLackingEveryField) {
    // The temporary record lives until the end of the full expression, so the fields are read
    // while its store still exists. Quantities, prices and type codes come out as the minimum of
    // their width, but SPREAD comes out as 0 because that field is read with default 0.
    EXPECT_EQ(
        BuildOrderCommandText(ReadOrderCommandFields(*OrderRecord().Open()), L"NULL", 0, nullptr),
        L"TYPE=,BROKERID=,ACCOUNT=,SYMBOL=,SYMBOLA=,SYMBOLB=,SIDE=,SIDE1=,SIDE2=,SPREAD=0,QTY=-2147483648,"
        L"PRICE=-9223372036854775808,STOPPRICE=-9223372036854775808,TOUCHPRICE=-9223372036854775808,"
        L"ORDERTYPE=-2147483648,POSITIONEFFECT=-2147483648,ORIPOSITIONEFFECT=-2147483648,"
        L"TIMEINFORCE=-2147483648,STRATEGY=,USERKEY1=,USERKEY2=,USERKEY3=,CHASEPRICE=,SPTREPORDID=,"
        L"ExtCommands=,DontTransPosition=1,DelayTransKey=");
    // The plain struct starts out as such a record.
    EXPECT_EQ(BuildOrderCommandText(OrderCommandFields{}, L"NULL", 0, nullptr),
              BuildOrderCommandText(ReadOrderCommandFields(*OrderRecord().Open()), L"NULL", 0, nullptr));
}

// The reader gets the record alone, without the key or the delayed flag, so those cannot affect
// which fields are read. DelayTransKey is therefore read even for an order whose text will later
// leave it out. The order type is the one thing varied here, and it decides which reads follow the
// fixed ones.
TEST(OrderCommandText, ReadsFieldsInOrderWithGetterAndDefault) {
    // Reads made for each order type tried below. SpreadID is listed twice, because its two places
    // in the command text are filled by separate reads. The number after a field name is the
    // default passed to the getter.
    const std::vector<std::wstring> fixed = {
        L"order.GetString(OriLevelKey)",
        L"order.GetString(SecurityType)",
        L"order.GetString(BrokerID)",
        L"order.GetString(Account)",
        L"order.GetString(Symbol)",
        L"order.GetString(SymbolA)",
        L"order.GetString(SymbolB)",
        L"order.GetString(Side)",
        L"order.GetString(Side1)",
        L"order.GetString(Side2)",
        L"order.GetLong(OrderQty, -2147483648)",
        L"order.GetInt64(Price, -9223372036854775808)",
        L"order.GetInt64(StopPrice, -9223372036854775808)",
        L"order.GetInt64(TouchPrice, -9223372036854775808)",
        L"order.GetLong(OrderType, -2147483648)",
        L"order.GetLong(PositionEffect, -2147483648)",
        L"order.GetLong(OriPositionEffect, -2147483648)",
        L"order.GetLong(TimeInForce, -2147483648)",
        L"order.GetLong(FitOrdFreq, 0)",
        L"order.GetLong(FlowControl, 0)",
        L"order.GetString(ChasePrice)",
        L"order.GetString(Strategy)",
        L"order.GetString(UserKey1)",
        L"order.GetString(UserKey2)",
        L"order.GetString(UserKey3)",
        L"order.GetString(SpreadID)",
        L"order.GetLong(GroupMaster, 0)",
        L"order.GetLong(GroupType, 0)",
        L"order.GetString(GroupID)",
        L"order.GetString(DelayTransKey)",
        L"order.GetLong(SpreadType, 0)",
        L"order.GetString(SliceID)",
        L"order.GetString(SpreadID)",
    };
    const std::vector<std::wstring> trailing = {L"order.GetLong(TrailingField, -2147483648)",
                                                L"order.GetLong(TrailingType, -2147483648)",
                                                L"order.GetInt64(TrailingAmount, -9223372036854775808)"};
    // TouchPrice was already read as a 64-bit number among the fixed reads. This second read takes
    // it as text, which is the form checked for separators when the order type is 7.
    const std::vector<std::wstring> touch = {L"order.GetLong(TouchField, -2147483648)",
                                             L"order.GetLong(TouchCondition, -2147483648)",
                                             L"order.GetString(TouchPrice)"};
    // The types tried include 4 and 9, just outside the range 5 to 8 that has extra reads. A null
    // group means that nothing follows the fixed reads.
    struct Case {
        int32_t orderType;
        const std::vector<std::wstring>* group;
    } cases[] = {{1, nullptr}, {4, nullptr}, {5, &trailing}, {6, &trailing},
                 {7, &touch},  {8, &touch},  {9, nullptr}};
    for (const Case& c : cases) {
        // A new record and store for each case, since the comparison covers the complete call log
        // and earlier reads would spoil it.
        OrderRecord record{{{L"OrderType", N(c.orderType)}}};
        // The returned fields are dropped on purpose: the calls left in the log are what is
        // compared.
        ReadOrderCommandFields(*record.Open());
        const std::vector<std::wstring>& events = record.store.Calls();
        std::vector<std::wstring> expected = fixed;
        if (c.group) expected.insert(expected.end(), c.group->begin(), c.group->end());
        EXPECT_EQ(events, expected) << "order type " << c.orderType;
    }
}

// The first read supplies the optional pair near the end of the text and the second supplies the
// one in the head. Merging them into a single read would put the same value in both places and
// fail here.
TEST(OrderCommandText, SpreadIDKeepsBothReads) {
    // The record changes between the two reads of "SpreadID".
    OrderRecord record{BaseOrder()};
    // Values handed out one per read, in this order, in place of a fixed field value.
    record.data->changing[L"SpreadID"] = {S(L"first"), S(L"second")};
    std::wstring text = BuildOrderCommandText(ReadOrderCommandFields(*record.Open()), L"NULL", 1, nullptr);
    // The text around each value ties the match to its position. Searching for SPTREPORDID=second
    // alone would also succeed if the two values were swapped.
    EXPECT_NE(text.find(L",SPTREPORDID=second,ExtCommands="), std::wstring::npos) << U(text);
    EXPECT_NE(text.find(L",DontTransPosition=1,SPTREPORDID=first"), std::wstring::npos) << U(text);
}

// A comma or '=' inside a value would be taken for the start of another pair, so such a text must
// not be written at all. Carriage return and line feed are refused in the same way. The key is
// checked for immediate and delayed texts alike, and its log name is TransPositionKey.
TEST(OrderCommandText, RefusesTextsHoldingASeparator) {
    struct Case {
        const wchar_t* field;  // the record field given the separator, or empty for the key
        // GroupID needs a group type of 2, and the text form of TouchPrice needs an order type of
        // 7. Without these the bad value would stay out of the command and nothing would be
        // refused.
        Fields context;        // what makes the field go into the text
        // DelayTransKey needs 0 here, because a delayed text does not contain it.
        int delayed;
        const wchar_t* logName;
    } cases[] = {
        {L"SecurityType", {}, 1, L"SecurityType"},
        {L"BrokerID", {}, 1, L"BrokerID"},
        {L"Account", {}, 1, L"Account"},
        {L"Symbol", {}, 1, L"Symbol"},
        {L"SymbolA", {}, 1, L"SymbolA"},
        {L"SymbolB", {}, 1, L"SymbolB"},
        {L"Side", {}, 1, L"Side"},
        {L"Side1", {}, 1, L"Side1"},
        {L"Side2", {}, 1, L"Side2"},
        {L"Strategy", {}, 1, L"Strategy"},
        {L"UserKey1", {}, 1, L"UserKey1"},
        {L"UserKey2", {}, 1, L"UserKey2"},
        {L"UserKey3", {}, 1, L"UserKey3"},
        {L"ChasePrice", {}, 1, L"ChasePrice"},
        {L"SpreadID", {}, 1, L"SpreadID"},
        {L"SliceID", {}, 1, L"SliceID"},
        {L"OriLevelKey", {}, 1, L"OriLevelKey"},
        {L"GroupID", {{L"GroupType", N(2)}}, 1, L"GroupID"},
        {L"TouchPrice", {{L"OrderType", N(7)}}, 1, L"TouchPrice"},
        {L"DelayTransKey", {}, 0, L"DelayTransKey"},
        {L"", {}, 0, L"TransPositionKey"},
        {L"", {}, 1, L"TransPositionKey"},
    };
    // Each separator is tried on each field, so a check that covers the comma but forgets the line
    // feed still fails.
    for (const wchar_t* sep : {L",", L"=", L"\r", L"\n"}) {
        const std::wstring bad = std::wstring(L"x") + sep + L"y";
        for (const Case& c : cases) {
            Fields changes = c.context;
            std::wstring key = L"K1";
            // An empty field name is the marker for putting the separator into the key argument;
            // the record then stays a valid one.
            if (*c.field)
                changes[c.field] = S(bad.c_str());
            else
                key = bad;
            CommandResult r = Build(changes, key, c.delayed);
            std::string what = U(c.logName) + " with " + U(bad);
            EXPECT_EQ(r.text, L"") << what;
            // Comparing the whole vector requires exactly one line. That matters for SpreadID,
            // which is read twice and would go into the text twice, yet must be reported once.
            EXPECT_EQ(r.logs, std::vector<std::wstring>{Format(
                                  L"BuildOrderCommand refused: %s holds a separator", c.logName)})
                << what;
        }
    }
}

// The check follows what is written, not what is read. A touch price of 1,2 on a type 1 order is
// read as the number 1 for the head, and its text form is not used, so the comma does no harm.
// Checking all fields up front would refuse such orders.
TEST(OrderCommandText, TextsThatStayOutOfTheCommandAreNotChecked) {
    struct Case {
        const char* what;
        Fields changes;
        const wchar_t* key;
        int delayed;
    } cases[] = {
        {"group id without group type", {{L"GroupID", S(L"G,1")}, {L"GroupType", N(1)}}, L"K1", 0},
        {"touch price text on a type 1 order", {{L"TouchPrice", S(L"1,2")}}, L"K1", 0},
        {"delay key of a delayed text", {{L"DelayTransKey", S(L"D=7")}}, L"K1", 1},
    };
    for (const Case& c : cases) {
        CommandResult r = Build(c.changes, c.key, c.delayed);
        // A refusal would return an empty text, so any text at all shows that the order was
        // accepted.
        EXPECT_FALSE(r.text.empty()) << c.what;
        EXPECT_TRUE(r.logs.empty()) << c.what;
    }
    // The separators the component writes itself are not a refusal.
    EXPECT_EQ(Build({{L"FitOrdFreq", N(2)}, {L"FlowControl", N(1)}}, L"NULL", 1).text,
              kHead + L"FitOrderFreq=2;FlowControl=1,DontTransPosition=1");
}

// ---- Order information copy ---------------------------------------------------------------

struct CopyResult {
    std::vector<std::wstring> events;  // reads of the source and writes to the copy
    std::map<std::wstring, FieldValue> copy;
};

// Runs the copy with source and target in the same store, so the reads of one and the writes to
// the other land in a single log in the order they happened. Without reads, the list keeps the
// field writes and the closing EndUpdate, and drops BeginUpdate as well.
CopyResult Copy(const Fields& source, bool withReads) {
    CopyResult r;
    OrderRecord record{source};
    auto copy = record.store.Make(L"copy");
    // The target handle is handed over to the function, while the local pointer keeps the target's
    // data alive so its fields can be read afterwards.
    CopyOrderInfo(*record.Open(), record.store.Open(copy));
    for (const std::wstring& call : record.store.Calls())
        if (withReads || call.rfind(L"copy.SetField", 0) == 0 || call == L"copy.EndUpdate")
            r.events.push_back(call);
    // Taken after the copy has finished, so it shows the target's final state and not the steps.
    r.copy = copy->fields;
    return r;
}

// The common reads finish before BeginUpdate, but the trailing fields of this type 6 order are
// read and written one by one inside the update. FitOrdFreq is read early with the others and
// still written last, after that group. ChasePrice is read after the user keys but written before
// Strategy, so the two sequences cannot be derived from each other.
TEST(OrderInfoCopy, ReadsAndWritesInOrder) {
    // Some values have another kind than the target gets: the 32-bit StopPrice -5 is written as
    // 64-bit, and the text 2x becomes SpreadType 2. Price is absent and is still written, as the
    // 64-bit minimum. OrderQty and PositionEffect are present to show that they are neither read
    // nor copied.
    Fields source = {
        {L"OriLevelKey", S(L"")},   {L"LevelKey", S(L"LK")},   {L"SecurityType", S(L"FUT")},
        {L"BrokerID", S(L"9999")},  {L"Account", S(L"A1")},    {L"Symbol", S(L"cu2401")},
        {L"Side", S(L"S")},         {L"OrderType", N(6)},      {L"TimeInForce", N(1)},
        {L"StopPrice", N(-5)},      {L"SpreadType", S(L"2x")}, {L"FitOrdFreq", N(3)},
        {L"TrailingAmount", L(25)}, {L"OrderQty", N(9)},       {L"PositionEffect", N(1)},
    };
    std::vector<std::wstring> expected = {
        L"order.GetString(OriLevelKey)",
        L"order.GetString(LevelKey)",
        L"order.GetString(SecurityType)",
        L"order.GetString(BrokerID)",
        L"order.GetString(Account)",
        L"order.GetString(Symbol)",
        L"order.GetString(SymbolA)",
        L"order.GetString(SymbolB)",
        L"order.GetString(Side)",
        L"order.GetString(Side1)",
        L"order.GetString(Side2)",
        L"order.GetString(Strategy)",
        L"order.GetString(UserKey1)",
        L"order.GetString(UserKey2)",
        L"order.GetString(UserKey3)",
        L"order.GetString(ChasePrice)",
        L"order.GetLong(OrderType, -2147483648)",
        L"order.GetLong(TimeInForce, -2147483648)",
        L"order.GetInt64(Price, -9223372036854775808)",
        L"order.GetInt64(StopPrice, -9223372036854775808)",
        L"order.GetLong(SpreadType, 0)",
        L"order.GetString(SliceID)",
        L"order.GetLong(FitOrdFreq, 0)",
        L"order.GetLong(GroupMaster, 0)",
        L"order.GetLong(GroupType, 0)",
        L"order.GetString(GroupID)",
        L"order.GetString(SpreadID)",
        L"copy.BeginUpdate",
        L"copy.SetField(OriLevelKey, \"LK\")",
        L"copy.SetField(SecurityType, \"FUT\")",
        L"copy.SetField(BrokerID, \"9999\")",
        L"copy.SetField(Account, \"A1\")",
        L"copy.SetField(Symbol, \"cu2401\")",
        L"copy.SetField(SymbolA, \"\")",
        L"copy.SetField(SymbolB, \"\")",
        L"copy.SetField(Side, \"S\")",
        L"copy.SetField(Side1, \"\")",
        L"copy.SetField(Side2, \"\")",
        L"copy.SetField(ChasePrice, \"\")",
        L"copy.SetField(Strategy, \"\")",
        L"copy.SetField(UserKey1, \"\")",
        L"copy.SetField(UserKey2, \"\")",
        L"copy.SetField(UserKey3, \"\")",
        L"copy.SetField(OrderType, 6)",
        L"copy.SetField(TimeInForce, 1)",
        L"copy.SetField(Price, I8 -9223372036854775808)",
        L"copy.SetField(StopPrice, I8 -5)",
        L"copy.SetField(SpreadType, 2)",
        L"copy.SetField(SliceID, \"\")",
        L"copy.SetField(GroupMaster, 0)",
        L"copy.SetField(GroupType, 0)",
        L"copy.SetField(GroupID, \"\")",
        L"copy.SetField(SpreadID, \"\")",
        L"order.GetLong(TrailingField, -2147483648)",
        L"copy.SetField(TrailingField, -2147483648)",
        L"order.GetLong(TrailingType, -2147483648)",
        L"copy.SetField(TrailingType, -2147483648)",
        L"order.GetInt64(TrailingAmount, -9223372036854775808)",
        L"copy.SetField(TrailingAmount, I8 25)",
        L"copy.SetField(FitOrdFreq, 3)",
        L"copy.EndUpdate",
    };
    EXPECT_EQ(Copy(source, true).events, expected);
}

// Only an empty text brings in LevelKey. A numeric OriLevelKey of 12 reads as the text 12 and is
// kept. When both are missing, the field is still written, as an empty text.
TEST(OrderInfoCopy, LevelKeyStandsInForAnEmptyOriLevelKey) {
    struct Case {
        Fields source;
        const wchar_t* oriLevelKey;
    } cases[] = {
        {{{L"OriLevelKey", S(L"OK")}, {L"LevelKey", S(L"LK")}}, L"OK"},
        {{{L"OriLevelKey", S(L"")}, {L"LevelKey", S(L"LK")}}, L"LK"},
        {{{L"LevelKey", S(L"LK")}}, L"LK"},
        {{{L"OriLevelKey", N(12)}, {L"LevelKey", S(L"LK")}}, L"12"},
        {{}, L""},
    };
    for (const Case& c : cases) {
        CopyResult r = Copy(c.source, false);
        // Indexing the map would create a missing entry, but as an Empty value, which differs from
        // an empty text. The last case therefore still fails if the field was not written.
        EXPECT_EQ(r.copy[L"OriLevelKey"], S(c.oriLevelKey)) << U(c.oriLevelKey);
        EXPECT_EQ(r.copy.count(L"LevelKey"), 0u);
    }
}

// The type is read as a number, so the text 6 selects the trailing group just as 6 does, and a
// missing type selects none.
TEST(OrderInfoCopy, OrderTypeChoosesTheTrailingOrTouchGroup) {
    // Both groups are filled for each case, so a group that is absent from the writes was left out
    // because of the order type and not for lack of data.
    Fields groups = {{L"TrailingField", N(1)}, {L"TrailingType", N(2)},   {L"TrailingAmount", L(30)},
                     {L"TouchField", N(3)},    {L"TouchCondition", N(4)}, {L"TouchPrice", L(3500)}};
    const std::vector<std::wstring> trailing = {L"copy.SetField(TrailingField, 1)",
                                                L"copy.SetField(TrailingType, 2)",
                                                L"copy.SetField(TrailingAmount, I8 30)"};
    // The touch price reaches the target as text even though the source holds it as a 64-bit
    // number; the trailing amount stays 64-bit.
    const std::vector<std::wstring> touch = {L"copy.SetField(TouchField, 3)",
                                             L"copy.SetField(TouchCondition, 4)",
                                             L"copy.SetField(TouchPrice, \"3500\")"};
    struct Case {
        FieldValue orderType;
        std::vector<std::wstring> group;
    } cases[] = {
        {N(1), {}},    {N(5), trailing},    {N(6), trailing},   {N(7), touch},
        {N(8), touch}, {S(L"6"), trailing}, {FieldValue(), {}},
    };
    for (const Case& c : cases) {
        Fields source = groups;
        source[L"OrderType"] = c.orderType;
        std::vector<std::wstring> events = Copy(source, false).events;
        // SpreadID is the last common write before the group, which makes it the point to cut at.
        // The source has no SpreadID, so the value to look for is an empty text. Reordering the
        // common writes means changing this marker.
        auto afterSpread = std::find(events.begin(), events.end(), L"copy.SetField(SpreadID, \"\")");
        // Stops the test when the marker is missing, since stepping one past end() below would be
        // undefined behaviour.
        ASSERT_NE(afterSpread, events.end());
        std::vector<std::wstring> expected = c.group;
        // Written even though the source lacks the field, with its default of 0, and after the
        // group for each order type.
        expected.push_back(L"copy.SetField(FitOrdFreq, 0)");
        expected.push_back(L"copy.EndUpdate");
        // Compares the whole remainder, so an extra write from the other group fails as surely as
        // a missing one.
        EXPECT_EQ(std::vector<std::wstring>(afterSpread + 1, events.end()), expected)
            << U(Describe(c.orderType));
    }
}

// A child's text is made from what was written into its copy, not read back from the record:
// both must give the same text, whatever the order held.
TEST(OrderInfoCopy, TheTextFromWhatWasWrittenIsTheTextTheCopyReadsBackAs) {
    struct Case {
        const char* what;
        Fields changes;
    } cases[] = {
        {"a plain order", {}},
        {"trailing group", {{L"OrderType", N(5)}, {L"TrailingField", N(1)}, {L"TrailingAmount", L(30)}}},
        {"touch group, price as text",
         {{L"OrderType", N(7)}, {L"TouchPrice", S(L"3500")}, {L"TouchField", N(3)}}},
        {"touch price as a number", {{L"OrderType", N(8)}, {L"TouchPrice", L(3600)}}},
        {"group, slice and spread",
         {{L"GroupType", N(2)},
          {L"GroupID", S(L"G1")},
          {L"GroupMaster", N(1)},
          {L"SliceID", S(L"S9")},
          {L"SpreadID", S(L"SP")}}},
        {"texts in number fields", {{L"OrderType", S(L"6")}, {L"Price", S(L"12")}, {L"FitOrdFreq", S(L"2")}}},
        {"numbers in text fields", {{L"OriLevelKey", N(12)}, {L"Strategy", N(7)}, {L"GroupID", N(3)}}},
        {"ext commands", {{L"FitOrdFreq", N(2)}, {L"FlowControl", N(1)}}},
        {"nothing at all but the key",
         {{L"SecurityType", FieldValue()},
          {L"Symbol", FieldValue()},
          {L"OrderType", FieldValue()},
          {L"Price", FieldValue()}}},
    };
    for (const Case& c : cases) {
        OrderRecord record{BaseOrder()};
        record.data->fields[L"LevelKey"] = S(L"LK");
        for (const auto& f : c.changes) record.data->fields[f.first] = f.second;
        auto copyData = record.store.Make(L"copy");
        OrderInfoValues written;
        std::unique_ptr<IRecord> order = record.Open();
        RecordPtr copy = CopyOrderInfo(ReadOrderInfo(*order), *order, record.store.Open(copyData), &written);
        // A child's own fields, written the same way.
        long handle = copy->BeginUpdate();
        for (const auto& f : Fields{{L"OrderQty", N(2)},
                                    {L"LeavesQty", N(2)},
                                    {L"PositionEffect", N(0)},
                                    {L"DelayTransKey", S(L"T1")},
                                    {L"OriPositionEffect", N(4)}}) {
            copy->SetField(handle, f.first, f.second);
            written[f.first] = f.second;
        }
        copy->EndUpdate(handle);
        for (const wchar_t* key : {L"NULL", L"K1"})
            for (int delayed : {0, 1})
                EXPECT_EQ(BuildOrderCommand(nullptr, written, key, delayed, nullptr),
                          BuildOrderCommand(record.store.Open(copyData), key, delayed, nullptr))
                    << c.what << ", key " << U(key) << ", delayed " << delayed;
    }
}

}  // namespace
