/*
 * Tests taking account names out of a ';'-separated topic list, and cutting a single topic at its
 * first dot.
 */
#include <gtest/gtest.h>

#include "records/AccountTopicList.h"

using namespace transpos;

// The prefix is two characters, so 01T1 gives T1; dots are kept here.
TEST(AccountTopicList, EntriesLoseTheirPrefixAndShortOnesAreSkipped) {
    struct Case {
        const wchar_t* list;
        std::vector<std::wstring> names;
    } cases[] = {
        {L"", {}},
        {L"01T1;02T2", {L"T1", L"T2"}},
        {L";;01T1;;;", {L"T1"}},
        {L"0;ab;01T1", {L"T1"}},  // one or two characters: no name
        {L"01T1.X", {L"T1.X"}},
    };
    for (const Case& c : cases) EXPECT_EQ(AccountTopicNames(c.list), c.names) << c.list;
}

// Without a dot the topic stays whole.
TEST(AccountTopicList, TopicIsCutAfterTheFirstDot) {
    EXPECT_EQ(CutAccountTopic(L"X.T1"), L"T1");
    EXPECT_EQ(CutAccountTopic(L"X.T1.Y"), L"T1.Y");
    EXPECT_EQ(CutAccountTopic(L"T2"), L"T2");
    EXPECT_EQ(CutAccountTopic(L"."), L"");
}
