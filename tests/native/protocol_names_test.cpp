// The host protocol's names and numbers as the host spells them: every other file uses the
// constants, so a typo in one would otherwise go unseen on both sides of every test.
#include <gtest/gtest.h>

#include <string>

#include "base/Format.h"
#include "base/Text.h"
#include "protocol/HostCommands.h"
#include "protocol/HostSinkContract.h"
#include "protocol/HostTopics.h"
#include "protocol/ManagerCalls.h"

using namespace transpos;

// The spellings are written out here instead of being taken from the headers, so changing a
// constant fails until this table is changed as well.
TEST(ProtocolNames, TopicsAreSpelledAsTheHostSpellsThem) {
    struct Case {
        const wchar_t* constant;
        const wchar_t* spelling;
    } cases[] = {
        {hosttopic::kTransferPosition, L"TRADE.TRANSFER.POSITION"},
        {hosttopic::kTransferOrderBlock, L"TRADE.TRANSFER.ORDERBLOCK"},
        {hosttopic::kRtnUniKey, L"TRADE.RTNUNIKEY"},
        {hosttopic::kPlaceNewOrder, L"TRADE.PLACENEWORDER"},
        {hosttopic::kChasePrice, L"TRADE.CHASE.PRICE"},
        {hosttopic::kGetUniKey, L"TRADE.GETUNIKEY"},
        {hosttopic::kOtoManager, L"TRADE.OTO.MANAGER"},
        {hosttopic::kNewOrder, L"TRADE.NEWORDER"},
        {hosttopic::kFailOrder, L"TRADE.FAILORDER"},
        {hosttopic::kPositions, L"MorvexPosition"},
        {hosttopic::kAccounts, L"ACCOUNTS"},
    };
    // One side is made a std::wstring so that the texts are compared. Two wchar_t pointers would
    // be compared by address.
    for (const Case& c : cases) EXPECT_EQ(std::wstring(c.constant), c.spelling);
}

// Topic and numbers belong together: kNewOrder is the one command here with 1 and 2, the others
// carry 1 and 1.
TEST(ProtocolNames, EachCommandCarriesItsTopicAndNumbers) {
    struct Case {
        HostCommand command;
        const wchar_t* topic;
        long a, b;
    } cases[] = {
        {hostcommand::kPlaceNewOrder, L"TRADE.PLACENEWORDER", 1, 1},
        {hostcommand::kChasePrice, L"TRADE.CHASE.PRICE", 1, 1},
        {hostcommand::kGetUniKey, L"TRADE.GETUNIKEY", 1, 1},
        {hostcommand::kOtoManager, L"TRADE.OTO.MANAGER", 1, 1},
        {hostcommand::kNewOrder, L"TRADE.NEWORDER", 1, 2},
        {hostcommand::kFailOrder, L"TRADE.FAILORDER", 1, 1},
    };
    for (const Case& c : cases) {
        // Names the topic in the failure of any of the three checks below, since the numbers alone
        // would not tell which command is wrong.
        SCOPED_TRACE(ToUtf8(c.topic));
        EXPECT_EQ(std::wstring(c.command.topic), c.topic);
        EXPECT_EQ(c.command.a, c.a);
        EXPECT_EQ(c.command.b, c.b);
    }
}

TEST(ProtocolNames, FixedTextsAndFlags) {
    EXPECT_EQ(std::wstring(hostcommand::kPlaceNewOrderText), L"X");
    EXPECT_EQ(std::wstring(hostcommand::kOtoManagerText), L"DelayTransKey");
    // Key, then ";", then the group prefix and the group ID with nothing between them.
    EXPECT_EQ(Format(hostcommand::kOtoManagerValue, L"U1", L"P-", L"G7"), L"U1;P-G7");
    // An empty prefix leaves no gap, and the ";" stays because it is part of the format itself.
    EXPECT_EQ(Format(hostcommand::kOtoManagerValue, L"U1", L"", L"G7"), L"U1;G7");
    EXPECT_EQ(hostcommand::kSubscribeDataFlag, 1);
}

// The numbers, each under the name it stands for in a failure.
struct NumberCase {
    const char* name;
    long constant;
    long number;
};

// The numbers are 1, 2, 4, 5 and 7, with gaps, so a method's number cannot be found by counting
// rows.
TEST(ProtocolNames, SinkMethodsByDispid) {
    const NumberCase cases[] = {
        {"SubscribeData", hostsink::kSubscribeData, 1}, {"SubscribeTopic", hostsink::kSubscribeTopic, 2},
        {"GetDataObject", hostsink::kGetDataObject, 4}, {"SendCommand", hostsink::kSendCommand, 5},
        {"WriteLog", hostsink::kWriteLog, 7},
    };
    for (const NumberCase& c : cases) EXPECT_EQ(c.constant, c.number) << c.name;
}

// The state kind and the start step are separate constants that share the value 1, so neither can
// stand in for the other. Stopping takes two steps, 4 and then 5.
TEST(ProtocolNames, LifeCycleAndMessageNumbers) {
    const NumberCase cases[] = {
        {"OnState kind", managercall::kStateKind, 1},
        {"start", managercall::kStart, 1},
        {"first stop step", managercall::kStopFirst, 4},
        {"second stop step", managercall::kStopSecond, 5},
        {"OnMessage's unused numbers", managercall::kMessageUnused, 0},
    };
    for (const NumberCase& c : cases) EXPECT_EQ(c.constant, c.number) << c.name;
}
