// The order command text made from any order record: the transfer key, the delayed flag, then
// one input field per field read. An empty input field is a missing field, "#text" a text value
// whatever the field's type, "?" a value of another type; else the field's own type.
#include <map>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "base/Format.h"
#include "FuzzRecord.h"
#include "protocol/OrderCommandText.h"

using namespace transpos;

namespace {

// Each call takes exactly one input field, so the order in which the record is read decides which
// input field answers which read. The two prefixes are tested before the kind, which lets any
// getter meet a value of the wrong type: for an I4 read "12" gives the number 12, but "#12" gives
// the text "12".
FieldValue ReadField(fuzz::Fields& in, const FieldRead& field) {
    const std::string bytes = in.Bytes();
    // Input that has run out also reads as empty, so a short input leaves all the remaining record
    // fields missing.
    if (bytes.empty()) return FieldValue();
    if (bytes[0] == '#') return FieldValue::Text(FromUtf8(bytes.substr(1)));
    if (bytes[0] == '?') return FieldValue::Other();
    switch (field.kind) {
        case FieldKind::I4:
            // Parsed as 64 bits and then cut to the low 32, so 4294967297 gives 1. Bytes that do
            // not start with a number give 0.
            return FieldValue::I4(static_cast<int32_t>(std::strtoll(bytes.c_str(), nullptr, 10)));
        case FieldKind::I8:
            // Out of range, strtoll stops at the 64-bit limit instead of wrapping.
            return FieldValue::I8(std::strtoll(bytes.c_str(), nullptr, 10));
        default:
            // A text value that itself starts with "#" or "?" needs the prefix: "##a" gives "#a".
            return FieldValue::Text(FromUtf8(bytes));
    }
}

// "," ends a pair, "=" ends a key, and the parse-back check accepts no line break anywhere in the
// text.
bool HoldsSeparator(const std::wstring& text) { return text.find_first_of(L",=\r\n") != std::wstring::npos; }

std::wstring Dec(int64_t v) { return Format(L"%I64d", v); }

// The values each key may carry, one per occurrence in order; the last repeats.
using Expected = std::map<std::wstring, std::vector<std::wstring>>;

// Built from the fields the command text was made from, not from the raw input, so conversions
// done while reading do not count as differences. A key absent from this table fails the check
// when the text holds it.
Expected ExpectedValues(const OrderCommandFields& f, const std::wstring& key) {
    // One positive number brings in both: 5 and 0 give "FitOrderFreq=5;FlowControl=0". With
    // neither above zero the value is empty, though its key is still required.
    const std::wstring ext = f.fitOrdFreq > 0 || f.flowControl > 0 ? L"FitOrderFreq=" + Dec(f.fitOrdFreq) +
                                                                         L";FlowControl=" + Dec(f.flowControl)
                                                                   : std::wstring();
    // Two keys may come twice with different values: TOUCHPRICE first as a number and then as
    // text, SPTREPORDID first from the second read and then from the first field.
    return {
        {L"TYPE", {f.securityType}},
        {L"BROKERID", {f.brokerID}},
        {L"ACCOUNT", {f.account}},
        {L"SYMBOL", {f.symbol}},
        {L"SYMBOLA", {f.symbolA}},
        {L"SYMBOLB", {f.symbolB}},
        {L"SIDE", {f.side}},
        {L"SIDE1", {f.side1}},
        {L"SIDE2", {f.side2}},
        {L"SPREAD", {Dec(f.spreadType)}},
        {L"QTY", {Dec(f.orderQty)}},
        {L"PRICE", {Dec(f.price)}},
        {L"STOPPRICE", {Dec(f.stopPrice)}},
        {L"TOUCHPRICE", {Dec(f.touchPrice), f.touchPriceText}},
        {L"ORDERTYPE", {Dec(f.orderType)}},
        {L"POSITIONEFFECT", {Dec(f.positionEffect)}},
        {L"ORIPOSITIONEFFECT", {Dec(f.oriPositionEffect)}},
        {L"TIMEINFORCE", {Dec(f.timeInForce)}},
        {L"STRATEGY", {f.strategy}},
        {L"USERKEY1", {f.userKey1}},
        {L"USERKEY2", {f.userKey2}},
        {L"USERKEY3", {f.userKey3}},
        {L"CHASEPRICE", {f.chasePrice}},
        {L"SPTREPORDID", {f.spreadIDSecondRead, f.spreadID}},
        {L"ExtCommands", {ext}},
        {L"TransPositionKey", {key}},
        {L"DontTransPosition", {L"1"}},
        {L"DelayTransKey", {f.delayTransKey}},
        {L"TRAILINGFIELD", {Dec(f.trailingField)}},
        {L"TRAILINGTYPE", {Dec(f.trailingType)}},
        {L"TRAILINGAMOUNT", {Dec(f.trailingAmount)}},
        {L"TOUCHPRICESTRING", {f.touchPriceText}},
        {L"TOUCHFIELD", {Dec(f.touchField)}},
        {L"TOUCHCONDITION", {Dec(f.touchCondition)}},
        {L"SlicedID", {f.sliceID}},
        {L"SlicedType", {L"-1"}},
        {L"DiscloseQty", {L"0"}},
        {L"OriLevelKey", {f.oriLevelKey}},
        {L"GROUPTYPE", {Dec(f.groupType)}},
        {L"GROUPID", {f.groupID}},
        {L"GROUPMASTER", {Dec(f.groupMaster)}},
        {L"ClientModifyNew", {L"1"}},
    };
}

// These keys must open the text in exactly this order, even when their values are empty. Keys
// after them may come in any order.
const wchar_t* const kHead[] = {L"TYPE",
                                L"BROKERID",
                                L"ACCOUNT",
                                L"SYMBOL",
                                L"SYMBOLA",
                                L"SYMBOLB",
                                L"SIDE",
                                L"SIDE1",
                                L"SIDE2",
                                L"SPREAD",
                                L"QTY",
                                L"PRICE",
                                L"STOPPRICE",
                                L"TOUCHPRICE",
                                L"ORDERTYPE",
                                L"POSITIONEFFECT",
                                L"ORIPOSITIONEFFECT",
                                L"TIMEINFORCE",
                                L"STRATEGY",
                                L"USERKEY1",
                                L"USERKEY2",
                                L"USERKEY3",
                                L"CHASEPRICE",
                                L"SPTREPORDID",
                                L"ExtCommands"};

// The host reads the text as KEY=VALUE pairs split at ","; each pair must be one the text
// defines, with the value the record gave.
void CheckParsesBack(const std::wstring& text, const OrderCommandFields& f, const std::wstring& key) {
    FUZZ_CHECK(text.find_first_of(L"\r\n") == std::wstring::npos);
    const Expected expected = ExpectedValues(f, key);
    std::map<std::wstring, size_t> seen;
    size_t index = 0;
    size_t start = 0;
    int dontTransPosition = 0;
    // The last pair has no "," after it. A trailing or doubled "," yields an empty pair, which
    // fails for want of a "=".
    while (true) {
        size_t end = text.find(L',', start);
        const std::wstring pair =
            text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
        // Only the first "=" splits, so the ones inside the ExtCommands value stay in the value.
        const size_t eq = pair.find(L'=');
        FUZZ_CHECK(eq != std::wstring::npos);
        const std::wstring name = pair.substr(0, eq);
        const std::wstring value = pair.substr(eq + 1);
        if (index < sizeof(kHead) / sizeof(kHead[0])) FUZZ_CHECK(name == kHead[index]);
        auto it = expected.find(name);
        FUZZ_CHECK(it != expected.end());
        const std::vector<std::wstring>& values = it->second;
        // Counts from 0 before the increment: a first TOUCHPRICE is compared with values[0], a
        // second and any later one with values[1].
        const size_t n = seen[name]++;
        FUZZ_CHECK(value == values[n < values.size() ? n : values.size() - 1]);
        if (name != L"ExtCommands") FUZZ_CHECK(value.find(L'=') == std::wstring::npos);
        if (name == L"DontTransPosition") ++dontTransPosition;
        ++index;
        if (end == std::wstring::npos) break;
        start = end + 1;
    }
    // The loop compares only the pairs that are there; this catches a text that stops before the
    // head is complete.
    FUZZ_CHECK(index >= sizeof(kHead) / sizeof(kHead[0]));
    FUZZ_CHECK(dontTransPosition == 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Fields in(data, size);
    const std::wstring key = in.Text();
    // The whole 32-bit range is passed on, not just 0 and 1.
    const int delayed = static_cast<int>(in.Int32());
    // The key and the flag must be taken before this, because the record's reads move on the same
    // cursor.
    const OrderCommandFields f =
        ReadOrderCommandFields(*std::make_unique<ReadOnlyRecord>([&in](const wchar_t* name, FieldKind kind) {
            return ReadField(in, FieldRead{name, kind, 0});
        }));

    bool refusedLogged = false;
    const std::wstring text =
        BuildOrderCommandText(f, key, delayed, [&](const std::wstring&) { refusedLogged = true; });
    // An accepted text cannot be empty, since it carries at least the head keys, so empty can
    // stand for a refusal.
    if (!text.empty()) {
        FUZZ_CHECK(!refusedLogged);
        CheckParsesBack(text, f, key);
        return 0;
    }
    // Refused: something that would have gone into the text held a separator, and it said so.
    FUZZ_CHECK(refusedLogged);
    // Numbers are left out because their digits and sign hold no separator. A text newly written
    // into the command belongs here and in ExpectedValues, or a refusal caused by it alone would
    // fail the last check.
    const std::wstring* texts[] = {&key,
                                   &f.oriLevelKey,
                                   &f.securityType,
                                   &f.brokerID,
                                   &f.account,
                                   &f.symbol,
                                   &f.symbolA,
                                   &f.symbolB,
                                   &f.side,
                                   &f.side1,
                                   &f.side2,
                                   &f.chasePrice,
                                   &f.strategy,
                                   &f.userKey1,
                                   &f.userKey2,
                                   &f.userKey3,
                                   &f.spreadID,
                                   &f.groupID,
                                   &f.delayTransKey,
                                   &f.sliceID,
                                   &f.spreadIDSecondRead,
                                   &f.touchPriceText};
    bool anySeparator = false;
    for (const std::wstring* t : texts) anySeparator = anySeparator || HoldsSeparator(*t);
    // This holds in one direction only: a separator in a field that the text does not carry need
    // not cause a refusal.
    FUZZ_CHECK(anySeparator);
    return 0;
}
