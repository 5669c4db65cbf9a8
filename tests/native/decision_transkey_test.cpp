#include <gtest/gtest.h>

#include <set>
#include <string>

#include "decision/TransKey.h"

using namespace transpos;

TEST(TransKey, IsThePrefixTheTagAtItsWidthAndTheSequence) {
    struct Case {
        const wchar_t* prefix;
        uint32_t tag;
        int64_t seq;
        const wchar_t* key;
    } cases[] = {
        {L"K", 0, 1, L"K000000001"},  {L"K", 1, 23, L"K0000000123"},
        {L"K", 12, 3, L"K000000123"}, {L"K", 99999999, 2147483647, L"K999999992147483647"},
        {L"", 42, 7, L"000000427"},   {L"AB", 12345678, 10, L"AB1234567810"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TransKeyText(c.prefix, c.tag, c.seq), c.key) << c.tag << " " << c.seq;
}

TEST(TransKey, KeysOfOneTagNeverRepeatAndTagsNeverReadAsEachOther) {
    // Every (tag, seq) pair gives its own key: the fixed width keeps the two parts apart.
    std::set<std::wstring> keys;
    const uint32_t tags[] = {0, 1, 10, 12, 123, 1234, 12345678, 99999999};
    for (uint32_t tag : tags)
        for (int64_t seq = 1; seq <= 2000; ++seq)
            EXPECT_TRUE(keys.insert(TransKeyText(L"K", tag, seq)).second);
}

TEST(TransKey, TagsOfManyInstancesDiffer) {
    // Drawn back to back, as by instances made in the same second.
    std::set<uint32_t> tags;
    for (int i = 0; i < 1000; ++i) {
        uint32_t tag = NewTransKeyTag();
        EXPECT_LT(tag, 100000000u);
        tags.insert(tag);
    }
    // One pair of equal tags in 1000 draws of 10^8 comes in about one run of 200, two pairs in
    // one of 80000.
    EXPECT_GE(tags.size(), 999u);
}
