/*
 * Tests the working list, a text of key:quantity elements joined by '|'. Tables of inputs drive
 * the functions that read, sum, append to and remove from such a text, and the results are
 * compared as parsed elements or as exact text. Reading forgives stray separators and trailing
 * characters, so the cases also fix which edits must keep the text as it was written.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "base/Text.h"
#include "ledger/WorkingList.h"

namespace transpos {

// Compares parsed values, so two elements written differently are equal once they read the same.
// The vector comparison in the read test depends on it.
bool operator==(const WorkingListElement& a, const WorkingListElement& b) {
    return a.key == b.key && a.qty == b.qty;
}

std::ostream& operator<<(std::ostream& os, const WorkingListElement& e) {
    return os << ToUtf8(e.key) << ":" << e.qty;
}

}  // namespace transpos

using namespace transpos;

namespace {

constexpr int32_t kMax = 2147483647;
// The literal 2147483648 does not fit in 32 bits, so the minimum is reached by one subtraction
// from a value that does.
constexpr int32_t kMin = -2147483647 - 1;

}  // namespace

// Empty pieces are skipped at both levels: in ::A::5:9 the first two non-empty pieces are A and 5,
// and the 9 is ignored. A lone ':' still counts as an element, with an empty key and quantity 0,
// whereas ||| holds none.
TEST(WorkingList, ReadIsTolerant) {
    struct Case {
        const wchar_t* list;
        std::vector<WorkingListElement> elements;
    } cases[] = {
        {L"", {}},
        {L"|||", {}},
        {L"O17:5|O23:3", {{L"O17", 5}, {L"O23", 3}}},
        {L"|A:5||B:3|", {{L"A", 5}, {L"B", 3}}},
        {L"::A::5:9", {{L"A", 5}}},
        {L"A", {{L"A", 0}}},
        {L"A:", {{L"A", 0}}},
        {L"A: -3x", {{L"A", -3}}},
        {L"A:+4", {{L"A", 4}}},
        {L"A:x5", {{L"A", 0}}},
        {L":", {{L"", 0}}},
    };
    for (const Case& c : cases) EXPECT_EQ(WorkingListRead(c.list), c.elements) << ToUtf8(c.list);
}

// In the three-element case the wide total is 2147483647. Clamping after each addition would hold
// the maximum at the second element and then end at 0.
TEST(WorkingList, Sum) {
    struct Case {
        const wchar_t* list;
        int32_t sum;
    } cases[] = {
        {L"", 0},
        {L"A:5||B:3|", 8},
        {L"A:-2|B:7", 5},
        {L"A|B:2", 2},
        {L"A:5x", 5},
        {L"A:2|B:-2", 0},
        // Wide sum, clamped at the end: no wrap-around, and intermediate excess cancels.
        {L"A:2147483647|B:1", kMax},
        {L"A:-2147483648|B:-1", kMin},
        {L"A:2147483647|B:2147483647|C:-2147483647", kMax},
        {L"A:99999999999", kMax},
    };
    for (const Case& c : cases) EXPECT_EQ(WorkingListSum(c.list), c.sum) << ToUtf8(c.list);
}

// Plain append does not look for duplicates, so adding A:5 to A:5 gives it twice. The separator is
// written only when the list already has text.
TEST(WorkingList, Append) {
    struct Case {
        const wchar_t* list;
        const wchar_t* key;
        int32_t qty;
        const wchar_t* text;
    } cases[] = {
        {L"", L"A", 5, L"A:5"},          {L"A:5", L"B", 0, L"A:5|B:0"},       {L"A:5", L"A", 5, L"A:5|A:5"},
        {L"A:5", L"B", -3, L"A:5|B:-3"}, {L"", L"A", kMin, L"A:-2147483648"},
    };
    for (const Case& c : cases) EXPECT_EQ(WorkingListAppend(c.list, c.key, c.qty), c.text) << ToUtf8(c.list);
}

// The key and the quantity must both match an element as it is read. A plain text search would
// wrongly find A:5 inside BA:5 or A:50. When the element is already there, the text comes back
// unchanged and appended is false.
TEST(WorkingList, AppendUniqueMatchesWholeKeyAndQuantity) {
    struct Case {
        const wchar_t* list;
        const wchar_t* key;
        int32_t qty;
        const wchar_t* text;
        bool appended;
    } cases[] = {
        {L"", L"B", 3, L"B:3", true},
        {L"A:5|B:3", L"B", 3, L"A:5|B:3", false},
        {L"A:5|B:3", L"B", 4, L"A:5|B:3|B:4", true},
        // Neither a longer key nor a longer quantity holds the element.
        {L"BA:5", L"A", 5, L"BA:5|A:5", true},
        {L"A:50", L"A", 5, L"A:50|A:5", true},
        {L"A:5", L"A", 50, L"A:5|A:50", true},
        {L"K17:3", L"K1", 3, L"K17:3|K1:3", true},
        // An element that reads as the same one counts, however it was written.
        {L"A:5x|B:1", L"A", 5, L"A:5x|B:1", false},
        {L"B:1|::A:5:old", L"A", 5, L"B:1|::A:5:old", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ToUtf8(c.list) + " + " + ToUtf8(c.key));
        WorkingListAppendResult r = WorkingListAppendUnique(c.list, c.key, c.qty);
        EXPECT_EQ(r.text, c.text);
        EXPECT_EQ(r.appended, c.appended);
    }
}

// The quantity plays no part in the match, so each A element goes in A:5|B:3|A:2, and a key of 5
// does not match A:5.
TEST(WorkingList, RemoveKeyDropsOnlyThatKey) {
    struct Case {
        const wchar_t* list;
        const wchar_t* key;
        const wchar_t* text;
        bool changed;
    } cases[] = {
        {L"A:5|B:3|A:2", L"A", L"B:3", true},
        {L"B:3", L"B", L"", true},
        {L"B:3", L"D", L"B:3", false},
        {L"", L"A", L"", false},
        {L"K1:5|K10:2|K17:3", L"K1", L"K10:2|K17:3", true},
        {L"K10:2|K17:3", L"K1", L"K10:2|K17:3", false},
        {L"BA:5|A:5", L"A", L"BA:5", true},
        {L"A:5", L"5", L"A:5", false},
        // A key spanning the separator is no element's key.
        {L"B:3|C:1", L"3|C", L"B:3|C:1", false},
        // Dropping normalises the separators; kept elements stay as written.
        {L"||B: 3x||A:1|", L"A", L"B: 3x", true},
        {L"::A::5|B:1", L"A", L"B:1", true},
        // Nothing dropped: the text is left byte-for-byte.
        {L"||B:3|", L"A", L"||B:3|", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ToUtf8(c.list) + " - " + ToUtf8(c.key));
        WorkingListRemoveResult r = WorkingListRemoveKey(c.list, c.key);
        EXPECT_EQ(r.text, c.text);
        EXPECT_EQ(r.changed, c.changed);
    }
}

// A key enters a list only when the list reads it back as itself, with its own quantity.
TEST(WorkingList, OnlyKeysThatReadBackAsThemselvesCanKeyAList) {
    struct Case {
        const wchar_t* key;
        bool accepted;
    } cases[] = {
        {L"L1", true},    {L"K10", true},  {L"U 7", true},  {L"L1,2", true},
        {L"", false},     {L":", false},   {L"|", false},   {L"L1|Z:99", false},
        {L"L1:Z", false}, {L":L1", false}, {L"L1|", false}, {L"|L1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ToUtf8(c.key));
        EXPECT_EQ(IsWorkingListKey(c.key), c.accepted);
        // Rejected keys stop here, since a list built from one would not read back as that key.
        if (!c.accepted) continue;
        // What is accepted comes back whole, beside a key it is a prefix of.
        std::wstring list =
            WorkingListAppend(WorkingListAppend(L"", std::wstring(c.key) + L"0", 1), c.key, 3);
        std::vector<WorkingListElement> read = WorkingListRead(list);
        // Must be an ASSERT, because read[1] is indexed below. For key L1 the list is L10:1|L1:3,
        // so the second element has to be L1 with 3.
        ASSERT_EQ(read.size(), 2u);
        EXPECT_EQ(read[1].key, c.key);
        EXPECT_EQ(read[1].qty, 3);
    }
}
