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
        // GetLong does not read a 64-bit field, even a small one.
        {FieldValue::I8(7), 77, 7, L"7"},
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
