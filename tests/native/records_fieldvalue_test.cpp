#include <gtest/gtest.h>

#include <limits>

#include "base/Arith.h"
#include "base/Text.h"
#include "records/FieldValue.h"

using namespace transpos;

namespace {

const wchar_t* KindName(FieldKind k) {
    switch (k) {
        case FieldKind::Empty:
            return L"Empty";
        case FieldKind::I4:
            return L"I4";
        case FieldKind::I8:
            return L"I8";
        case FieldKind::Text:
            return L"Text";
        case FieldKind::Integer:
            return L"Integer";
        default:
            return L"Other";
    }
}

}  // namespace

TEST(FieldValue, GetterConversions) {
    const int64_t big = int64_t(1) << 40;
    struct Case {
        FieldValue value;
        int32_t toLong;   // with the default 77
        int64_t toInt64;  // with the default 88
        const wchar_t* text;
    } cases[] = {
        {FieldValue::I4(42), 42, 42, L"42"},
        // A 32-bit value is widened with its sign.
        {FieldValue::I4(-5), -5, -5, L"-5"},
        {FieldValue::I4(kMissing32), kMissing32, kMissing32, L"-2147483648"},
        // GetLong reads a 64-bit field where it fits 32 bits, else gives the default.
        {FieldValue::I8(7), 7, 7, L"7"},
        {FieldValue::I8(-2147483648LL), kMissing32, -2147483648LL, L"-2147483648"},
        {FieldValue::I8(2147483648LL), 77, 2147483648LL, L"2147483648"},
        {FieldValue::I8(big), 77, big, L"1099511627776"},
        {FieldValue::I8(kMissing64), 77, kMissing64, L"-9223372036854775808"},
        // Texts are read as the C runtime reads them: leading digits, else 0.
        {FieldValue::Text(L"123abc"), 123, 123, L"123abc"},
        {FieldValue::Text(L"  -8x"), -8, -8, L"  -8x"},
        {FieldValue::Text(L"abc"), 0, 0, L"abc"},
        {FieldValue::Text(L""), 0, 0, L""},
        {FieldValue::Text(L"1099511627776"), std::numeric_limits<int32_t>::max(), big, L"1099511627776"},
        {FieldValue::Text(L"3500.5"), 3500, 3500, L"3500.5"},
        {FieldValue(), 77, 88, L""},
        {FieldValue::Other(), 77, 88, L""},
        // Other numeric types that hold a whole number are read as it, within the width.
        {FieldValue::Integer(5), 5, 5, L"5"},
        {FieldValue::Integer(-3), -3, -3, L"-3"},
        {FieldValue::Integer(big), 77, big, L"1099511627776"},
        {FieldValue::FromUnsigned(4294967295ULL), 77, 4294967295LL, L"4294967295"},
        {FieldValue::FromUnsigned(9223372036854775807ULL), 77, 9223372036854775807LL, L"9223372036854775807"},
        {FieldValue::FromUnsigned(9223372036854775808ULL), 77, 88, L""},
        {FieldValue::FromReal(5.0), 5, 5, L"5"},
        {FieldValue::FromReal(-0.0), 0, 0, L"0"},
        {FieldValue::FromReal(-7.0), -7, -7, L"-7"},
        {FieldValue::FromReal(3e9), 77, 3000000000LL, L"3000000000"},
        {FieldValue::FromReal(-9223372036854775808.0), 77, kMissing64, L"-9223372036854775808"},
        // A fraction, a value past 64 bits, an infinity and NaN are not numbers of the field.
        {FieldValue::FromReal(5.5), 77, 88, L""},
        {FieldValue::FromReal(9223372036854775808.0), 77, 88, L""},
        {FieldValue::FromReal(std::numeric_limits<double>::infinity()), 77, 88, L""},
        {FieldValue::FromReal(std::numeric_limits<double>::quiet_NaN()), 77, 88, L""},
    };
    for (const Case& c : cases) {
        std::string what = ToUtf8(KindName(c.value.Kind())) + " " + ToUtf8(ToTextForTools(c.value));
        EXPECT_EQ(ToLong(c.value, 77), c.toLong) << what;
        EXPECT_EQ(ToInt64(c.value, 88), c.toInt64) << what;
        EXPECT_EQ(ToTextForTools(c.value), c.text) << what;
    }
}

TEST(FieldValue, KindsStayApart) {
    EXPECT_EQ(FieldValue().Kind(), FieldKind::Empty);
    EXPECT_NE(FieldValue::I4(1), FieldValue::I8(1));
    EXPECT_NE(FieldValue::Text(L"1"), FieldValue::I4(1));
    EXPECT_NE(FieldValue(), FieldValue::Other());
    EXPECT_NE(FieldValue(), FieldValue::Text(L""));
    EXPECT_EQ(FieldValue::Text(L"a"), FieldValue::Text(L"a"));
}
