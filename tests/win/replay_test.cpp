// The replay tool: scenario checking, the pieces of the report, and every example replayed
// through the registered component and compared with its expected report.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Attribution.h"
#include "HtmlReport.h"
#include "Report.h"
#include "ReportCompare.h"
#include "RunRecord.h"
#include "Scenario.h"
#include "SplitView.h"
#include "TestSupport.h"
#include "base/Text.h"
#include "transpos_version.h"
#include "protocol/HostCommands.h"

namespace transpos {
namespace test {
namespace {

using namespace replay;

// ---- scenario checking ----

struct BadScenario {
    // Both members are bare pointers, so whatever they point at has to outlive the registered test
    // parameters. String literals do, and so does kPrice, which is a constant at namespace scope;
    // a temporary std::string passed through c_str() would dangle by the time the test runs.
    const char* json;
    const char* message;
};

class ScenarioRefused : public testing::TestWithParam<BadScenario> {};

// A refusal has three parts: false is returned, the message matches to the last character, and no
// step is left behind. The last part matters where good steps come before the bad one: the first
// case has three valid steps ahead of "ordr", and s.steps must still be empty.
TEST_P(ScenarioRefused, NamesThePlace) {
    Scenario s;
    std::string error;
    EXPECT_FALSE(ParseScenario(GetParam().json, s, error));
    EXPECT_EQ(error, GetParam().message);
    EXPECT_TRUE(s.steps.empty());
}

const char kValueError[] = "expected a text, an integer or {\"i8\": n}";
// Nine cases below share this text through c_str(), so it is kept as a named string and must stay
// unchanged while the tests run. The path in front follows the document from the root: list index
// from 0, then the step kind, then the field.
const std::string kPrice = std::string("steps[0].order.Price: ") + kValueError;

// The messages give places with indexes from 0, so the fourth step is steps[3]. Limits are tried
// just outside the accepted range: -1 and 600001 for a wait of 0 to 600000, and
// 9223372036854775808, which is one more than a signed 64-bit integer holds. An update placed
// ahead of its order is refused as well, so a step may refer back but not forward.
INSTANTIATE_TEST_SUITE_P(
    Replay, ScenarioRefused,
    testing::Values(
        BadScenario{R"({"steps":[{"order":{}},{"order":{}},{"wait_ms":1},{"ordr":{}}]})",
                    "steps[3]: unknown step \"ordr\""},
        BadScenario{R"({"steps":[{"order":{"Price":1.5}}]})", kPrice.c_str()},
        BadScenario{R"({"steps":[{"order":{"Price":true}}]})", kPrice.c_str()},
        BadScenario{R"({"steps":[{"order":{"Price":null}}]})", kPrice.c_str()},
        BadScenario{R"({"steps":[{"order":{"Price":[1]}}]})", kPrice.c_str()},
        BadScenario{R"({"steps":[{"order":{"Price":{"i8":1.5}}}]})", kPrice.c_str()},
        BadScenario{R"({"steps":[{"order":{"Price":{"i8":"1"}}}]})", kPrice.c_str()},
        BadScenario{R"({"steps":[{"order":{"Price":{"i8":1,"x":2}}}]})", kPrice.c_str()},
        BadScenario{R"({"steps":[{"order":{"Price":{"i4":1}}}]})", kPrice.c_str()},
        BadScenario{R"({"steps":[{"order":{"Price":9223372036854775808}}]})", kPrice.c_str()},
        BadScenario{R"({"steps":[{"order":{"":1}}]})", "steps[0].order: a field name must not be empty"},
        BadScenario{R"({"steps":[{"order":[]}]})", "steps[0].order: expected an object"},
        BadScenario{R"({"steps":[{"update":{"LevelKey":"L9","fields":{}}}]})",
                    "steps[0].update.LevelKey: no earlier order with LevelKey \"L9\""},
        BadScenario{R"({"steps":[{"update":{"LevelKey":"L1","fields":{}}},{"order":{"LevelKey":"L1"}}]})",
                    "steps[0].update.LevelKey: no earlier order with LevelKey \"L1\""},
        BadScenario{R"({"steps":[{"order":{"LevelKey":"L1"}},{"update":{"LevelKey":"L1"}}]})",
                    "steps[1].update: missing \"fields\""},
        BadScenario{
            R"({"steps":[{"order":{"LevelKey":"L1"}},{"update":{"LevelKey":"L1","fields":{},"x":1}}]})",
            "steps[1].update: unknown key \"x\""},
        BadScenario{R"({"positions":{"1001":[{"Symbol":"a"}]},
                        "steps":[{"position":{"account":"1001","Symbol":"b","fields":{}}}]})",
                    "steps[0].position.Symbol: no position \"b\" in account \"1001\""},
        BadScenario{R"({"steps":[{"position":{"account":"1001","Symbol":"b","fields":{}}}]})",
                    "steps[0].position.account: no positions of account \"1001\""},
        BadScenario{R"({"steps":[{"wait_ms":-1}]})",
                    "steps[0].wait_ms: expected a whole number of milliseconds from 0 to 600000"},
        BadScenario{R"({"steps":[{"wait_ms":600001}]})",
                    "steps[0].wait_ms: expected a whole number of milliseconds from 0 to 600000"},
        BadScenario{R"({"steps":[],"settle_ms":"5"})",
                    "settle_ms: expected a whole number of milliseconds from 0 to 600000"},
        BadScenario{R"({"steps":[{}]})", "steps[0]: expected one step"},
        BadScenario{R"({"steps":[{"order":{},"wait_ms":1}]})", "steps[0]: expected one step, found 2"},
        BadScenario{R"({"steps":[5]})", "steps[0]: expected an object"},
        BadScenario{R"({"steps":[{"orderblock":5}]})", "steps[0].orderblock: expected a text"},
        BadScenario{R"({"steps":[{"accounts_event":{"x":1}}]})", "steps[0].accounts_event: expected {}"},
        BadScenario{R"({"steps":[],"setle_ms":1})", "scenario: unknown key \"setle_ms\""},
        BadScenario{R"({})", "scenario: missing \"steps\""},
        BadScenario{R"([])", "scenario: expected an object"},
        BadScenario{R"({"steps":{}})", "steps: expected a list"},
        BadScenario{R"({"system_name":5,"steps":[]})", "system_name: expected a text"},
        BadScenario{R"({"unique_keys":{"mode":"later"},"steps":[]})",
                    "unique_keys.mode: expected \"inline\" or \"thread\""},
        BadScenario{R"({"unique_keys":{"prefix":"U","wait":1},"steps":[]})",
                    "unique_keys: unknown key \"wait\""},
        BadScenario{R"({"accounts":[{"topic":"T1","entry_prefix":"0"}],"steps":[]})",
                    "accounts[0].entry_prefix: expected a text of two characters"},
        BadScenario{R"({"accounts":[{"records":[]}],"steps":[]})", "accounts[0]: missing \"topic\""},
        BadScenario{R"({"accounts":[{"topic":"T1"},{"topic":"T1"}],"steps":[]})",
                    "accounts[1].topic: topic \"T1\" is given twice"},
        BadScenario{R"({"accounts":[{"topic":"T1","records":[{"Account":1.0}]}],"steps":[]})",
                    "accounts[0].records[0].Account: expected a text, an integer or {\"i8\": n}"},
        BadScenario{R"({"accounts":[{"topic":"T1","permissions":{"TransAutoPosition":false}}],"steps":[]})",
                    "accounts[0].permissions.TransAutoPosition: expected a text, an integer or {\"i8\": n}"},
        BadScenario{R"({"positions":{"1001":[{"SumLongQty":1.0}]},"steps":[]})",
                    "positions.1001[0].SumLongQty: expected a text, an integer or {\"i8\": n}"},
        BadScenario{R"({"positions":{"1001":{}},"steps":[]})", "positions.1001: expected a list"}));

TEST(ReplayScenario, BrokenJsonNamesLineAndColumn) {
    Scenario s;
    std::string error;
    EXPECT_FALSE(ParseScenario("{\n  \"steps\": [\n    {\"order\": {]}\n", s, error));
    EXPECT_EQ(error.rfind("not valid JSON: ", 0), 0u) << error;
    EXPECT_NE(error.find("line 3"), std::string::npos) << error;
}

// Files as editors save them: a UTF-8 byte-order mark first (Notepad writes one), lines ended
// by LF, CR LF or a lone CR. Each break counts once and the mark not at all, so the places
// named are those the editor shows.
TEST(ReplayScenario, ByteOrderMarkAndEveryLineBreakAsEditorsCountThem) {
    const std::string bom = "\xef\xbb\xbf";
    const char twice[] =
        "scenario (line 3, column 2): key \"steps\" is given twice (first at line 1, column 2)";
    struct Case {
        const char* what;
        std::string text;
        std::string error;  // empty: taken
    };
    // Columns count from 1. The text {"steps":[]} is 12 characters long, so whatever follows it
    // directly is reported at column 13. In the broken-grammar case the third line is two spaces,
    // {"order": and {, which take columns 1 to 13, and the bracket is at 14. A leading mark is
    // skipped once: a second one is reported at column 1, as if it opened the file.
    const Case cases[] = {
        {"a mark before the value", bom + R"({"steps":[]})", ""},
        {"LF", "{\"steps\":[],\n\n \"steps\":[]}", twice},
        {"CR LF", "{\"steps\":[],\r\n\r\n \"steps\":[]}", twice},
        {"lone CR", "{\"steps\":[],\r\r \"steps\":[]}", twice},
        {"LF then CR: two breaks", "{\"steps\":[],\n\r \"steps\":[]}", twice},
        {"a mark and CR LF", bom + "{\"steps\":[],\r\n\r\n \"steps\":[]}", twice},
        {"a mark and lone CR, grammar broken", bom + "{\r\"steps\": [\r  {\"order\": {]}\r",
         "not valid JSON: steps[0].order (line 3, column 14): expected a key in quotes, found \"]\""},
        {"CR LF after the value", bom + "{\"steps\":[]}\r\n\r\n]",
         "not valid JSON: scenario (line 3, column 1): text after the end of the JSON value: \"]\""},
        {"a mark after the value", R"({"steps":[]})" + bom,
         "not valid JSON: scenario (line 1, column 13): text after the end of the JSON value: byte 0xef"},
        {"a second mark", bom + bom + R"({"steps":[]})",
         "not valid JSON: scenario (line 1, column 1): expected a value, found byte 0xef"},
    };
    for (const Case& c : cases) {
        Scenario s;
        std::string error;
        // An empty expected error doubles as the sign of success, so the return value is compared
        // with c.error.empty(). The next check then also requires that a successful parse leaves
        // the error text empty.
        EXPECT_EQ(ParseScenario(c.text, s, error), c.error.empty()) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
    }
}

struct ValueCase {
    // The literal is pasted in as the value of a field, so it has to be JSON as written, quotes
    // included. Of the two expected values below, the one that applies depends on kind: text rows
    // set number to 0 and number rows set text to nullptr, and the unused one is not compared.
    const char* json;
    replay::FieldValue::Kind kind;
    int64_t number;
    const wchar_t* text;
};

class ScenarioValue : public testing::TestWithParam<ValueCase> {};

// The row's literal is wrapped into a scenario with a single order whose one field is F, so the
// value goes through the same parsing as a real file. The order has no LevelKey, which the parser
// accepts.
TEST_P(ScenarioValue, TakesTheRecordStoreType) {
    std::string json = std::string(R"({"steps":[{"order":{"F":)") + GetParam().json + "}}]}";
    Scenario s;
    std::string error;
    ASSERT_TRUE(ParseScenario(json, s, error)) << error;
    const replay::FieldValue* v = FindField(s.steps.at(0).fields, L"F");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->kind, GetParam().kind);
    // The branch is needed and not just tidy: number rows carry a null text pointer, and comparing
    // a std::wstring with a null pointer is undefined.
    if (GetParam().kind == replay::FieldValue::Kind::Text)
        EXPECT_EQ(v->text, GetParam().text);
    else
        EXPECT_EQ(v->number, GetParam().number);
}

// The width of a plain integer follows from its value: 2147483647 and -2147483648 still fit 32
// bits and become I4, while one step further out on either side becomes I8. The form {"i8": 5}
// asks for the wide type where the value alone would give I4. The lowest values are written as a
// subtraction because the positive literal 9223372036854775808 does not fit a long long.
INSTANTIATE_TEST_SUITE_P(
    Replay, ScenarioValue,
    testing::Values(ValueCase{R"("12")", replay::FieldValue::Kind::Text, 0, L"12"},
                    ValueCase{R"("")", replay::FieldValue::Kind::Text, 0, L""},
                    ValueCase{R"("\u00e9t\u00e9")", replay::FieldValue::Kind::Text, 0, L"\u00e9t\u00e9"},
                    ValueCase{"12", replay::FieldValue::Kind::I4, 12, nullptr},
                    ValueCase{"2147483647", replay::FieldValue::Kind::I4, 2147483647, nullptr},
                    ValueCase{"-2147483648", replay::FieldValue::Kind::I4, -2147483647LL - 1, nullptr},
                    ValueCase{"2147483648", replay::FieldValue::Kind::I8, 2147483648LL, nullptr},
                    ValueCase{"-2147483649", replay::FieldValue::Kind::I8, -2147483649LL, nullptr},
                    ValueCase{"9223372036854775807", replay::FieldValue::Kind::I8, 9223372036854775807LL,
                              nullptr},
                    ValueCase{R"({"i8": 5})", replay::FieldValue::Kind::I8, 5, nullptr},
                    ValueCase{R"({"i8": -9223372036854775808})", replay::FieldValue::Kind::I8,
                              -9223372036854775807LL - 1, nullptr}));

// These values apply when a key is absent, and scenarios that omit the keys depend on them;
// changing a default changes what such a file runs. An account needs nothing beyond its topic, and
// the list of steps may be empty.
TEST(ReplayScenario, DefaultsOfAShortFile) {
    Scenario s;
    std::string error;
    ASSERT_TRUE(ParseScenario(R"({"accounts":[{"topic":"T1"}],"steps":[]})", s, error)) << error;
    // The flag keeps an absent name apart from an empty one. The next test gives "system_name": ""
    // and expects the flag to be true, so testing the text for emptiness would not do.
    EXPECT_FALSE(s.hasSystemName);
    EXPECT_EQ(s.keyPrefix, L"");
    EXPECT_EQ(s.uniKeyPrefix, L"U");
    EXPECT_EQ(s.uniKeyAnswer, UniKeyAnswer::Inline);
    EXPECT_EQ(s.settleMs, 200u);
    ASSERT_EQ(s.accounts.size(), 1u);
    EXPECT_EQ(s.accounts[0].entryPrefix, L"01");
    EXPECT_FALSE(s.accounts[0].hasPermissions);
}

// References are resolved while parsing and stored as indexes. L1 is ordered at steps 0 and 2, so
// the update at step 3 gets 2; symbol b stands at records 1 and 2, so the position step gets 1.
// The two rules run in opposite directions, latest for orders and first for positions. The zeros
// for wait_ms and settle_ms check the lower limit, which is allowed.
TEST(ReplayScenario, StepsFindTheirOrderAndPosition) {
    Scenario s;
    std::string error;
    ASSERT_TRUE(ParseScenario(R"({
        "system_name": "", "unique_keys": {"prefix": "Q", "mode": "thread"},
        "positions": {"1001": [{"Symbol": "a"}, {"Symbol": "b"}, {"Symbol": "b"}]},
        "steps": [
          {"order": {"LevelKey": "L1"}}, {"order": {"LevelKey": "L2"}}, {"order": {"LevelKey": "L1"}},
          {"update": {"LevelKey": "L1", "fields": {"ExecType": 3}}},
          {"position": {"account": "1001", "Symbol": "b", "fields": {"SumLongQty": 2}}},
          {"orderblock": "1001|b|L1|2"}, {"accounts_event": {}}, {"wait_ms": 0}],
        "settle_ms": 0})",
                              s, error))
        << error;
    EXPECT_TRUE(s.hasSystemName);
    EXPECT_EQ(s.uniKeyPrefix, L"Q");
    EXPECT_EQ(s.uniKeyAnswer, UniKeyAnswer::Thread);
    EXPECT_EQ(s.settleMs, 0u);
    ASSERT_EQ(s.steps.size(), 8u);
    EXPECT_EQ(s.steps[3].orderStep, 2u);      // the latest order of that LevelKey
    EXPECT_EQ(s.steps[4].positionIndex, 1u);  // the first record of that symbol
    EXPECT_EQ(s.steps[5].text, L"1001|b|L1|2");
    EXPECT_EQ(s.steps[6].kind, Step::Kind::AccountsEvent);
    EXPECT_EQ(s.steps[7].kind, Step::Kind::Wait);
}

// ---- pieces of the report ----

TEST(ReplayReport, CommandPairsKeepOrderAndRepeats) {
    using Pairs = std::vector<std::pair<std::wstring, std::wstring>>;
    // An empty text gives no pairs at all, not one pair with an empty name.
    EXPECT_EQ(CommandPairs(L""), Pairs());
    // The text is cut at commas, then each piece at its first equals sign. That is why ExtCommands
    // keeps "FitOrderFreq=3;FlowControl=0" whole, with its inner equals signs and semicolon.
    // Repeated names stay as separate pairs in their order, so a map could not hold the result.
    EXPECT_EQ(
        CommandPairs(L"TYPE=F,QTY=3,ExtCommands=FitOrderFreq=3;FlowControl=0,TOUCHPRICE=1,TOUCHPRICE=x"),
        (Pairs{{L"TYPE", L"F"},
               {L"QTY", L"3"},
               {L"ExtCommands", L"FitOrderFreq=3;FlowControl=0"},
               {L"TOUCHPRICE", L"1"},
               {L"TOUCHPRICE", L"x"}}));
    // A name with nothing after the equals sign and a name with no equals sign both come out with
    // an empty value.
    EXPECT_EQ(CommandPairs(L"A=,B"), (Pairs{{L"A", L""}, {L"B", L""}}));
}

// Builds a log call with the prefix the component's lines carry, so the tests below can give the
// bare message. The thread matters as much as the text: attribution tells an order's own calls
// from those of timers and senders by it.
HostCallRecord Log(const std::wstring& text, uint32_t thread) {
    HostCallRecord c;
    c.id = HostCallRecord::kWriteLog;
    c.topic = L"<CTransPositionManager>" + text;
    c.thread = thread;
    return c;
}

HostCallRecord Command(const std::wstring& topic, uint32_t thread, long cookie = 0) {
    HostCallRecord c;
    c.id = HostCallRecord::kSendCommand;
    c.topic = topic;
    c.thread = thread;
    // Zero stands for "no cookie" and leaves value and valueI4 as the record's defaults. A command
    // that really carries the number 0 cannot be built with this helper.
    if (cookie) {
        c.value = HostCallRecord::Value::I4;
        c.valueI4 = cookie;
    }
    return c;
}

// The call range is half open: first belongs to the order and end does not, so neighbouring orders
// can share a number, as with 0 to 4 and 4 to 7 below. The route thread is fixed at 1, so a test's
// log lines and answers have to use thread 1 to count as the order's own.
RoutedOrder Order(const std::wstring& key, uint32_t cookie, size_t first, size_t end) {
    RoutedOrder o;
    o.levelKey = key;
    o.cookie = cookie;
    o.firstCall = first;
    o.endCall = end;
    o.routeThread = 1;
    return o;
}

TEST(ReplayReport, CommandsGoToTheOrderWhoseQueueTheyEmpty) {
    RunRecord run;
    // Index in this list is what the checks refer to, so inserting a line shifts the expectations
    // and the ranges in run.orders. The log at 2 announces two children for L1; the commands at 5
    // and 7 on thread 5 use them up, although both come after L2 began. Later the log at 8 leaves
    // one send for L2 and the log at 10 one for L1, which the commands at 11 and 12 take in that
    // order.
    run.calls = {
        Log(L"ParseOrderInfo", 1),                                       // 0  L1 routed
        Command(hosttopic::kGetUniKey, 1),                               // 1
        Log(L"Have new Order! arNewOrders = 2, arNewOrderInfo = 2", 1),  // 2
        Command(hosttopic::kChasePrice, 1, 7),                           // 3
        Log(L"ParseOrderInfo", 1),                                       // 4  L2 routed
        Command(hosttopic::kNewOrder, 5),                                // 5  timer of L1, meanwhile
        Command(hosttopic::kPlaceNewOrder, 1, 8),                        // 6
        Command(hosttopic::kNewOrder, 5),                                // 7
        Log(L"Remove DelayTransPosition TimerID(1):6001, key:L2, ExecType:5", 3),  // 8
        Log(L"OnTimer. ID=6002, strLevelKey=L1.", 4),                              // 9
        Log(L"[Delay Trans Position Send new order] TYPE=F", 4),                   // 10
        Command(hosttopic::kFailOrder, 6),                                         // 11
        Command(hosttopic::kNewOrder, 6),                                          // 12
        Command(hosttopic::kNewOrder, 6),                                          // 13 nothing queued
        Command(hosttopic::kChasePrice, 1, 9),                                     // 14 no order routed
    };
    run.orders = {Order(L"L1", 7, 0, 4), Order(L"L2", 8, 4, 7)};
    std::vector<CommandOwner> owners = AttributeCommands(run);
    using Role = CommandOwner::Role;
    struct Want {
        size_t call, order;
        Role role;
    };
    // Position inside a range is not enough to own a command: call 5 lies within L2's range of 4
    // to 7, yet belongs to L1. The last two rows separate two ways of having no order. Call 13 is
    // a new order with nothing left in the queue, so it keeps the Child role; call 14 is an answer
    // after both ranges have ended and gets None.
    for (const Want& w :
         {Want{1, 0, Role::UniKey}, Want{3, 0, Role::Answer}, Want{5, 0, Role::Child},
          Want{6, 1, Role::Answer}, Want{7, 0, Role::Child}, Want{11, 1, Role::Child},
          Want{12, 0, Role::Child}, Want{13, kNoOrder, Role::Child}, Want{14, kNoOrder, Role::None}}) {
        EXPECT_EQ(owners.at(w.call).order, w.order) << "call " << w.call;
        EXPECT_EQ(owners.at(w.call).role, w.role) << "call " << w.call;
    }
}

TEST(ReplayReport, DelayedChildrenEndAsTheLogSays) {
    RunRecord run;
    // Four timers are set, one per order, and three of them come to an end in the log. Timer 6002
    // is not mentioned again and so counts as held. Timer 6001 appears twice, first removed and
    // then firing; the first ending must stand, or the outcome would wrongly become TimerFired.
    run.calls = {
        Log(L"DelayTransPosition TimerID:6001", 1),                                 // 0 L1
        Log(L"DelayTransPosition TimerID:6002", 1),                                 // 1 L2
        Log(L"DelayTransPosition TimerID:6003", 1),                                 // 2 L3
        Log(L"DelayTransPosition TimerID:6004", 1),                                 // 3 L4
        Log(L"Remove DelayTransPosition TimerID(1):6001, key:L1, ExecType:3", 3),   // 4
        Log(L"OnTimer. ID=6003, strLevelKey=L3.", 4),                               // 5
        Log(L"Remove DelayTransPosition TimerID(1):6004, key:L4, ExecType:10", 3),  // 6
        Log(L"OnTimer. ID=6001, strLevelKey=L1.", 4),                               // 7 already ended
    };
    // Every range here spans exactly one call, so each delay line falls to a different order. The
    // loop below relies on this when it expects child i to belong to order i and to have timer
    // 6001 + i.
    run.orders = {Order(L"L1", 1, 0, 1), Order(L"L2", 2, 1, 2), Order(L"L3", 3, 2, 3), Order(L"L4", 4, 3, 4)};
    using Outcome = DelayedChild::Outcome;
    std::vector<DelayedChild> d = DelayedChildren(run);
    ASSERT_EQ(d.size(), 4u);
    // The removal line alone does not decide the outcome; its ExecType does. With 3 the child ends
    // as EndedNew, with 10 as EndedFail.
    const Outcome want[] = {Outcome::EndedNew, Outcome::Held, Outcome::TimerFired, Outcome::EndedFail};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(d[i].order, i);
        EXPECT_EQ(d[i].timerId, 6001 + static_cast<long>(i));
        EXPECT_EQ(d[i].outcome, want[i]) << "child " << i;
    }
    EXPECT_EQ(d[3].execType, 10);
    EXPECT_EQ(d[3].key, L"L4");
}

TEST(ReplayReport, PendingSendsCountWhatTheLogQueued) {
    struct Case {
        std::vector<HostCallRecord> calls;
        size_t pending;
    };
    // The count goes up by what a log line queues and down by the commands sent: three announced
    // and one sent leaves 2, even though the command comes from another thread. A removal with
    // ExecType 3 adds nothing, since its send line would otherwise be counted a second time, while
    // one with ExecType 8 adds 1. A "Keep" line queues nothing.
    const std::vector<Case> cases = {
        {{}, 0},
        {{Log(L"Have new Order! arNewOrders = 3, arNewOrderInfo = 3", 1)}, 3},
        {{Log(L"Have new Order! arNewOrders = 3, arNewOrderInfo = 3", 1), Command(hosttopic::kNewOrder, 2)},
         2},
        {{Log(L"Remove DelayTransPosition TimerID(1):6001, key:L1, ExecType:3", 1)},
         0},  // its send line follows
        {{Log(L"Remove DelayTransPosition TimerID(1):6001, key:L1, ExecType:8", 1)}, 1},
        {{Log(L"[Delay Trans Position Send new order] X", 1)}, 1},
        {{Log(L"Keep DelayTransPosition TimerID(1):6001, key:L1, ExecType:8", 1)}, 0},
        {{Log(L"[Trans Position Send new order] X", 1), Command(hosttopic::kNewOrder, 1)}, 0},
    };
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(PendingSends(cases[i].calls), cases[i].pending) << "case " << i;
}

// ---- comparison of reports ----

// A command's topic and numbers as the JSON report writes them.
std::string CommandJson(const HostCommand& c) {
    // Returns members without the surrounding braces, so the caller can add more members to the
    // same object. The topic is put between quotes as it is, without JSON escaping, so it must not
    // contain quotes or backslashes.
    return R"("topic":")" + ToUtf8(c.topic) + R"(","a":)" + std::to_string(c.a) + R"(,"b":)" +
           std::to_string(c.b);
}

// The cookie is inserted as raw JSON, so a caller passes 11 for a number but has to bring its own
// quotes for a text. The key lands in three places: the command text, its pairs and the log line.
// The quantity lands in two, text and pairs, so changing it alone gives two differences.
std::string ReportWith(const std::string& cookie, const std::string& transKey, const std::string& qty) {
    return R"({"orders":[],"commands":[
        {)" +
           CommandJson(hostcommand::kChasePrice) + R"(,"text":"","value":)" + cookie + R"(},
        {)" +
           CommandJson(hostcommand::kNewOrder) + R"(,"text":"QTY=)" + qty + ",DelayTransKey=" + transKey +
           R"(","value":null,
         "pairs":[["QTY",")" +
           qty + R"("],["DelayTransKey",")" + transKey + R"("]]}],
        "subscriptions":[],"log":["<CTransPositionManager>key )" +
           transKey + R"(."],"positions":{}})";
}

// The two keys differ in length as well as in digits, K37121 against K9121, so the comparison has
// to recognise a key as prefix plus number and not by a fixed width. The prefix comes from the
// scenario; without keyPrefix these keys would have nothing to be known by.
TEST(ReplayCompare, IgnoresCookiesAndKeysDrawnFromTime) {
    Scenario s;
    s.keyPrefix = L"K";
    EXPECT_EQ(CompareReports(ReportWith("11", "K37121", "3"), ReportWith("12", "K9121", "3"), s), "");
}

TEST(ReplayCompare, SeesEveryOtherDifference) {
    Scenario s;
    s.keyPrefix = L"K";
    // Only the quantity differs here. Paths count from 0, so /commands/1 is the second command and
    // pairs/0/1 is the value of its first pair; both places have to be listed, which shows that
    // the comparison does not stop at the first difference.
    std::string diff = CompareReports(ReportWith("11", "K37121", "3"), ReportWith("11", "K37121", "4"), s);
    EXPECT_NE(diff.find("/commands/1/text"), std::string::npos) << diff;
    EXPECT_NE(diff.find("/commands/1/pairs/0/1"), std::string::npos) << diff;
    // A key that is not of the component's making counts.
    EXPECT_NE(CompareReports(ReportWith("11", "X1", "3"), ReportWith("11", "X2", "3"), s), "");
    // Nor is a key the scenario itself gives.
    Step order;
    // K55 has the component's prefix, so by its form it would pass for a drawn key. Putting it
    // into an order's field makes it input, and then K55 against K56 has to count as a difference.
    // The step stays in s from here on, so checks that expect drawn keys to be ignored belong
    // above this point.
    order.kind = Step::Kind::Order;
    order.fields.emplace_back(L"DelayTransKey", replay::FieldValue::Text(L"K55"));
    s.steps.push_back(order);
    EXPECT_NE(CompareReports(ReportWith("11", "K55", "3"), ReportWith("11", "K56", "3"), s), "");
}

// Reports written before the report marked what varies, and reports written since, compare
// alike; the marks keep the structure: a key must stand where the same key stood.
TEST(ReplayCompare, MarkedAndUnmarkedReportsCompareAlike) {
    Scenario s;
    s.keyPrefix = L"K";
    // The cookie mark brings its own quotes, because in a marked report the value is a text where
    // an unmarked one has a number. The comparison is then tried with the marked report on either
    // side.
    const std::string marked = ReportWith("\"<cookie of L1>\"", "<transkey 1>", "3");
    EXPECT_EQ(CompareReports(ReportWith("11", "K37121", "3"), marked, s), "");
    EXPECT_EQ(CompareReports(marked, ReportWith("12", "K9121", "3"), s), "");
    std::string otherInLog = ReportWith("11", "K37121", "3");
    // rfind picks the last of the three places, the log line, so the command keeps K37121 while
    // the log now says K37122. Both look drawn, but the marked report has the same key in both
    // places, so a comparison that merely blanked out keys would miss this. The difference is
    // expected at the log.
    otherInLog.replace(otherInLog.rfind("K37121"), 6, "K37122");
    EXPECT_NE(CompareReports(marked, otherInLog, s).find("/log/0"), std::string::npos);
}

// A run as the JSON report reads it: one order answered with its cookie, a child that carries
// a transfer key the component drew, and the log line that names the key.
RunRecord DrawnRun(const std::wstring& transKey, uint32_t cookie) {
    // The three calls are the log line, the answer and the child, and the order's range of 0 to 2
    // covers the first two. The key stands at the very end of the log line but is followed by a
    // comma in the child's text, so marking has to cope with both. The child is on thread 2, away
    // from the route thread.
    RunRecord run;
    HostCallRecord log;
    log.id = HostCallRecord::kWriteLog;
    log.topic = L"<CTransPositionManager>RollOver End   LevelKey=L1;DelayTransKey=" + transKey;
    log.thread = 1;
    HostCallRecord answer;
    answer.id = HostCallRecord::kSendCommand;
    answer.topic = hosttopic::kChasePrice;
    answer.value = HostCallRecord::Value::I4;
    answer.valueI4 = static_cast<long>(cookie);
    answer.thread = 1;
    HostCallRecord child;
    child.id = HostCallRecord::kSendCommand;
    child.topic = hosttopic::kNewOrder;
    child.text = L"QTY=4,DelayTransKey=" + transKey + L",TransPositionKey=U1";
    child.thread = 2;
    run.calls = {log, answer, child};
    RoutedOrder o;
    o.levelKey = L"L1";
    o.cookie = cookie;
    o.firstCall = 0;
    o.endCall = 2;
    o.routeThread = 1;
    run.orders = {o};
    return run;
}

// A regenerated report differs only where the behaviour does: what was drawn is marked.
TEST(ReplayReport, JsonReportMarksWhatTheRunDrew) {
    Scenario s;
    s.keyPrefix = L"K";
    // The second run has another cookie and a key of another length, yet the report must be the
    // same text byte for byte. That comparison alone would also hold if the values were simply
    // dropped, so the checks after it look for the marks themselves.
    const std::string report = JsonReport(DrawnRun(L"K47041", 61699), s);
    EXPECT_EQ(report, JsonReport(DrawnRun(L"K9121", 61707), s));
    EXPECT_EQ(report.find("K47041"), std::string::npos) << report;
    EXPECT_EQ(report.find("61699"), std::string::npos) << report;
    // The searched texts include the space after the colon and after the comma in a pair, so they
    // also fix the layout of the JSON. The key gets the same number 1 in the text, the pair and
    // the log, which keeps it visible that the three places name one key.
    EXPECT_NE(report.find("\"value\": \"<cookie of L1>\""), std::string::npos) << report;
    EXPECT_NE(report.find("DelayTransKey=<transkey 1>,TransPositionKey=U1"), std::string::npos) << report;
    EXPECT_NE(report.find("[\"DelayTransKey\", \"<transkey 1>\"]"), std::string::npos) << report;
    EXPECT_NE(report.find("LevelKey=L1;DelayTransKey=<transkey 1>\""), std::string::npos) << report;
    // A key the scenario gives is the scenario's, not drawn.
    Step order;
    // The same run is reported again, but now the scenario itself holds K47041 in an order. The
    // report must then show the key as it is, since it is the same on each run of that scenario.
    order.kind = Step::Kind::Order;
    order.fields.emplace_back(L"DelayTransKey", replay::FieldValue::Text(L"K47041"));
    s.steps.push_back(order);
    EXPECT_NE(JsonReport(DrawnRun(L"K47041", 61699), s).find("K47041"), std::string::npos);
}

// A report with one of everything a difference can lie in.
const std::string kPlacesReport = R"({"orders":[{"step":0,"LevelKey":"L1","before":{"OrderQty":12},
    "after":{"OrderQty":6},"answer":")" +
                                  ToUtf8(hosttopic::kChasePrice) + R"("}],
  "commands":[{)" + CommandJson(hostcommand::kNewOrder) +
                                  R"(,"text":"QTY=4","value":null,"pairs":[["QTY","4"]]}],
  "subscriptions":[{"kind":"topic","topic":"T1"}],
  "log":["<CTransPositionManager>first","<CTransPositionManager>second"],
  "positions":{"1001":[{"Symbol":"cu2501.F.SHFE","SumLongQty":10,"LevelKeyCloseWorkingSellOrders":"L1:6"}]}})";

TEST(ReplayCompare, NamesEachPlaceAsAPersonReadsIt) {
    struct Case {
        std::string from;
        std::string to;
        std::string line;
    };
    const std::string chase = ToUtf8(hosttopic::kChasePrice);
    const Case cases[] = {
        {R"("after":{"OrderQty":6})", R"("after":{"OrderQty":7})",
         "order L1 (step 0), after field OrderQty: expected 6, actual 7  [/orders/0/after/OrderQty]"},
        {R"("answer":")" + chase + R"(")", R"("answer":null)",
         "order L1 (step 0), answer: expected \"" + chase + "\", actual null  [/orders/0/answer]"},
        {R"("text":"QTY=4")", R"("text":"QTY=5")",
         "command 1 " + ToUtf8(hosttopic::kNewOrder) +
             ", text: expected \"QTY=4\", actual \"QTY=5\"  [/commands/0/text]"},
        {R"(>second")", R"(>other")",
         "log line 2: expected \"<CTransPositionManager>second\", actual \"<CTransPositionManager>other\"  "
         "[/log/1]"},
        {R"("L1:6"})", R"("L1:6|U1:4"})",
         "position of account 1001 cu2501.F.SHFE, working list LevelKeyCloseWorkingSellOrders: expected "
         "\"L1:6\", actual \"L1:6|U1:4\"  [/positions/1001/0/LevelKeyCloseWorkingSellOrders]"},
        {R"("SumLongQty":10)", R"("SumLongQty":9)",
         "position of account 1001 cu2501.F.SHFE, field SumLongQty: expected 10, actual 9  "
         "[/positions/1001/0/SumLongQty]"},
        {R"("log":["<CTransPositionManager>first",)", R"("log":[)",
         "log line 1: expected \"<CTransPositionManager>first\", actual \"<CTransPositionManager>second\"  "
         "[/log/0]"},
    };
    Scenario s;
    for (const Case& c : cases) {
        std::string actual = kPlacesReport;
        size_t at = actual.find(c.from);
        ASSERT_NE(at, std::string::npos) << c.from;
        // The first occurrence is replaced, so from has to be long enough to match the intended
        // place. "OrderQty":12 and "OrderQty":6 stand close together, which is why the first case
        // includes "after".
        actual.replace(at, c.from.size(), c.to);
        const std::string diff = CompareReports(kPlacesReport, actual, s);
        // Just the first line is compared, because an edit may cause more than one difference.
        // Removing the first log line moves the second into its place and also shortens the list.
        // If the text has no line break, substr with npos takes it whole.
        EXPECT_EQ(diff.substr(0, diff.find('\n')), c.line) << diff;
    }
    EXPECT_EQ(CompareReports(kPlacesReport, kPlacesReport, s), "");
}

// ---- the HTML page's pieces ----

TEST(ReplayHtml, EscapesEveryMarkupCharacter) {
    // The ampersand in the input becomes &amp;, while those that belong to the produced entities
    // stay as they are. Replacing ampersands after the other characters would turn &lt; into
    // &amp;lt;.
    EXPECT_EQ(HtmlEscape(L"<script>a&b</script> \"x\" 'y'"),
              "&lt;script&gt;a&amp;b&lt;/script&gt; &quot;x&quot; &#39;y&#39;");
    // The result is UTF-8: each accented letter comes out as its two bytes and not as a numeric
    // entity.
    EXPECT_EQ(HtmlEscape(L"\u00e9t\u00e9"), "\xc3\xa9t\xc3\xa9");
}

TEST(ReplayHtml, SnapshotLineOfTheOrderOnly) {
    PositionView p;
    ASSERT_TRUE(
        ReadSnapshotLine(L"LevelKey=L1, OpenQty=10, YdPosition=4, CloseWorkingOrders=3, "
                         L"CloseTWorkingOrders=1, CloseYWorkingOrders=2, CloseCoveredWorking=5",
                         L"L1", p));
    EXPECT_EQ(p.openQty, 10);
    EXPECT_EQ(p.ydPosition, 4);
    EXPECT_EQ(p.closeWorking, 3);  // not CloseTWorkingOrders, which ends in the same name
    EXPECT_EQ(p.closeTWorking, 1);
    EXPECT_EQ(p.closeYWorking, 2);
    EXPECT_EQ(p.closeCoveredWorking, 5);
    // The key must match in full: L1 is the beginning of L10, and accepting it would give one
    // order the position of another. The line after this one does name L1 and an OpenQty, but it
    // begins with other words and is no snapshot.
    EXPECT_FALSE(ReadSnapshotLine(L"LevelKey=L10, OpenQty=10, YdPosition=4", L"L1", p));
    EXPECT_FALSE(ReadSnapshotLine(L"UpdatePositionWorking LevelKey=L1, SymbolID=a, OpenQty=1", L"L1", p));
}

// One order of 12 that is split three ways: 6 stay with the order, 3 go out as child U1, and the
// remaining 3 belong to a delayed child whose timer 6001 does not come up again. The send line and
// its command are on thread 5 and after the order's range of 0 to 6, so they can be tied to L1
// through the queue but not by position.
RunRecord SplitRun() {
    RunRecord run;
    run.calls = {
        Log(L"LevelKey=L1, OpenQty=10, YdPosition=4, CloseWorkingOrders=0, CloseTWorkingOrders=0, "
            L"CloseYWorkingOrders=0, CombLongPosition=0, CombShortPosition=0",
            1),
        Log(L"LevelKey=L1, OpenQty=10, YdPosition=4, CloseWorkingOrders=2, CloseTWorkingOrders=2, "
            L"CloseYWorkingOrders=0, CloseCoveredWorking=0",
            1),
        Log(L"LevelKey=L1, RollOver PositionEffect = 1 (2-1)", 1),
        Log(L"DelayTransPosition TimerID:6001", 1),
        Log(L"Have new Order! arNewOrders = 1, arNewOrderInfo = 1", 1),
        Command(hosttopic::kChasePrice, 1, 7),
        Log(L"[Trans Position Send new order] QTY=3,POSITIONEFFECT=3,TransPositionKey=U1", 5),
        Command(hosttopic::kNewOrder, 5),
        Log(L"1-1", 1),
    };
    // Command() leaves the text empty, so it is filled in afterwards. The index has to follow the
    // list above: 7 is the new order, and the same text stands in the send line before it.
    run.calls[7].text = L"QTY=3,POSITIONEFFECT=3,TransPositionKey=U1";
    RoutedOrder o = Order(L"L1", 7, 0, 6);
    o.before = {{L"OrderQty", replay::FieldValue::I4(12)},
                {L"PositionEffect", replay::FieldValue::I4(4)},
                {L"Side", replay::FieldValue::Text(L"S")},
                {L"DelayTransPosition", replay::FieldValue::I4(30000)}};
    o.after = {{L"OrderQty", replay::FieldValue::I4(6)}, {L"PositionEffect", replay::FieldValue::I4(2)}};
    run.orders = {o};
    return run;
}

TEST(ReplayHtml, PartsOfAnOrderAndWhatIsLeftUnsent) {
    // The view joins several sources: quantities before and after from the order, positions and
    // branch lines from the log, children from the commands. Two snapshot lines are logged but one
    // position is expected, the one with 2 closing orders; the first line, which lacks
    // CloseCoveredWorking, is not taken.
    std::vector<OrderView> views = OrderViews(SplitRun());
    ASSERT_EQ(views.size(), 1u);
    const OrderView& v = views[0];
    ASSERT_EQ(v.positions.size(), 1u);
    EXPECT_EQ(v.positions[0].closeWorking, 2);  // the line that counts the ledger's lists
    EXPECT_EQ(v.branches, std::vector<std::wstring>{L"LevelKey=L1, RollOver PositionEffect = 1 (2-1)"});
    EXPECT_EQ(v.decision, std::vector<std::wstring>{
                              L"The order closes what the position has free; any rest opens as a child."});
    EXPECT_EQ(v.holding, L"long");  // a sell closes a long position
    EXPECT_EQ(v.positions[0].holding, L"long");
    EXPECT_EQ(v.answer, hosttopic::kChasePrice);
    ASSERT_EQ(v.parts.size(), 3u);
    EXPECT_EQ(v.parts[0].kind, RoutedPart::Kind::Order);
    EXPECT_EQ(v.parts[0].qty, 6);
    EXPECT_EQ(v.parts[0].effect, L"2");
    EXPECT_EQ(v.parts[0].key, L"L1");
    EXPECT_EQ(v.parts[1].kind, RoutedPart::Kind::Child);
    EXPECT_EQ(v.parts[1].qty, 3);
    EXPECT_EQ(v.parts[1].effect, L"3");
    EXPECT_EQ(v.parts[1].key, L"U1");
    EXPECT_EQ(v.parts[1].call, 7u);
    // The delayed child never went out: its quantity is the rest, in words without timer numbers.
    EXPECT_EQ(v.parts[2].kind, RoutedPart::Kind::NotSent);
    // The quantity is worked out, not read: 12 before, less 6 kept by the order and 3 sent with
    // U1, leaves 3. The log line of the delay gives a timer number but no quantity.
    EXPECT_EQ(v.parts[2].qty, 3);
    EXPECT_EQ(v.parts[2].how,
              L"held back for up to 30000 ms (DelayTransPosition) and still waiting when the run ended: "
              L"never sent");
    EXPECT_EQ(
        v.outcome,
        L"The sell of 12 went out as 6 close today (the order itself), 3 close yesterday (child U1) and "
        L"3 never sent.");

    // The send line at 6 is outside the order's range of 0 to 6, whose end is not included, and on
    // another thread, yet it still goes to order 0. The line at 8 is on the route thread but after
    // the range, and being on that thread is not enough to give it an owner.
    std::vector<size_t> owners = LogOwners(SplitRun());
    EXPECT_EQ(owners[6], 0u);  // the send line, on the timer's thread
    EXPECT_EQ(owners[8], kNoOrder);
}

// Every branch line the rules and the spread rules log reads as a sentence that names the
// numbers a person needs; a line of a branch this tool does not know is shown as it is.
TEST(ReplayHtml, BranchLinesInPlainWords) {
    struct Case {
        const wchar_t* line;
        const wchar_t* words;  // a piece of the sentence
    };
    // The branch is told by the numbers in brackets together with the effect in front and, where
    // present, the covered amount. The pair (2-2) shows why all are needed: effect 1 with
    // Covered=6, effect 1 with Covered=0 and effect 11 with Covered=6 need three different
    // sentences.
    const Case cases[] = {
        {L"LevelKey=L1, RollOver PositionEffect = 1 (4)", L"previous day's position: 4 of it closes"},
        {L"LevelKey=L1, RollOver PositionEffect = 0 (0-1)", L"The rest opens"},
        {L"LevelKey=L1, RollOver PositionEffect = 1 (0-1),   Covered=3", L"a child closes 3 of the covered"},
        {L"LevelKey=L1, RollOver PositionEffect = 11 (0-2),   Covered=7", L"All of it closes the covered"},
        {L"LevelKey=L1, RollOver PositionEffect = 1 (2-2),   Covered=6", L"a child closes 6 of the covered"},
        {L"LevelKey=L1, RollOver PositionEffect = 1 (2-2),   Covered=0", L"all of it against the uncovered"},
        {L"LevelKey=L1, RollOver PositionEffect = 11 (2-2),   Covered=6", L"closes covered"},
        {L"LevelKey=L1, RollOver PositionEffect = 1 (2-1)", L"closes what the position has free"},
        {L"LevelKey=L1, RollOver PositionEffect = 0 (2-3)", L"Nothing is free to close"},
        {L"LevelKey=L1, RollOver PositionEffect = 0 (3-1)", L"No position of this symbol"},
        {L"LevelKey=L1, RollOver PositionEffect = 0 (3-3)", L"No position of this symbol"},
        {L"LevelKey=SP1, Spread RollOver PositionEffect = 1-2 (3)", L"Both legs can close 3"},
        {L"LevelKey=SP1, Spread RollOver PositionEffect = 1-1 (4)", L"Both legs can close all 4"},
        {L"LevelKey=SP1, Spread RollOver PositionEffect = 0 (4)", L"the whole spread opens"},
        {L"No MorvexPosition : PositionEffect = 0", L"The account has no positions"},
    };
    for (const Case& c : cases) {
        const std::wstring words = BranchWords(c.line);
        EXPECT_NE(words.find(c.words), std::wstring::npos) << ToUtf8(c.line) << " -> " << ToUtf8(words);
        // The input lines contain "PositionEffect =", so finding it in the result would mean that
        // the raw line was passed through. The last check, after the loop, is the reverse: the
        // unknown branch (9-9) has to come back unchanged.
        EXPECT_EQ(words.find(L"PositionEffect ="), std::wstring::npos) << ToUtf8(words);
    }
    EXPECT_EQ(BranchWords(L"LevelKey=L1, RollOver PositionEffect = 9 (9-9)"),
              L"LevelKey=L1, RollOver PositionEffect = 9 (9-9)");
}

// An order whose children the component would not make goes on as it came: one refused part
// of its whole quantity, with the component's reason.
TEST(ReplayHtml, AnOrderWithoutItsChildrenIsOneRefusedPart) {
    RunRecord run;
    run.calls = {
        Log(L"LevelKey=L1, RollOver PositionEffect = 1 (2-1)", 1),
        Log(L"LevelKey=L1, child order not made (Strategy holds a separator): order left unchanged", 1),
        Command(hosttopic::kChasePrice, 1, 7)};
    RoutedOrder o = Order(L"L1", 7, 0, 3);
    o.before = {{L"OrderQty", replay::FieldValue::I4(12)},
                {L"PositionEffect", replay::FieldValue::I4(4)},
                {L"Side", replay::FieldValue::Text(L"B")}};
    // With after equal to before, the quantities show no split. The refusal line in the log is
    // what makes the single part Refused, not Order.
    o.after = o.before;
    run.orders = {o};
    const OrderView v = OrderViews(run).at(0);
    EXPECT_EQ(v.refusal, L"Strategy holds a separator");
    // The side is reversed when closing: a buy reduces a short position, just as the sell in
    // SplitRun reduces a long one.
    EXPECT_EQ(v.holding, L"short");
    ASSERT_EQ(v.parts.size(), 1u);
    EXPECT_EQ(v.parts[0].kind, RoutedPart::Kind::Refused);
    EXPECT_EQ(v.parts[0].qty, 12);
    EXPECT_EQ(v.parts[0].effect, L"4");
    EXPECT_NE(v.outcome.find(L"made no child (Strategy holds a separator)"), std::wstring::npos);
    std::wstring reason;
    // The line is about L10 and the key asked for is L1, so a match on the beginning of the key
    // must not be enough here either.
    EXPECT_FALSE(ReadRefusal(L"LevelKey=L10, child order not made (x): order left unchanged", L"L1", reason));
}

// Makes a record with a symbol and one working list. A list is written as key:quantity entries
// joined by a bar, so "SP1:3|U1:2" holds 3 for SP1 and 2 for U1.
Fields PositionRecord(const wchar_t* symbol, const wchar_t* list, const wchar_t* value) {
    return {{L"Symbol", replay::FieldValue::Text(symbol)}, {list, replay::FieldValue::Text(value)}};
}

// Each claim still held names the order block that frees it: a spread's names both legs and
// codes both sides, a child's carries its own key, and a covered claim has none.
TEST(ReplayHtml, HeldClaimsNameTheOrderBlockThatFreesThem) {
    RunRecord run;
    // These two calls make U1 known as a child of SP1: the log queues one send for the order, the
    // command on thread 5 takes it, and its TransPositionKey supplies the name. U7 in the covered
    // list appears in neither an order nor a command, so its owner stays empty.
    run.calls = {Log(L"Have new Order! arNewOrders = 1, arNewOrderInfo = 1", 1),
                 Command(hosttopic::kNewOrder, 5)};
    run.calls[1].text = L"QTY=2,POSITIONEFFECT=3,TransPositionKey=U1";
    RoutedOrder spread = Order(L"SP1", 7, 0, 2);
    spread.before = {{L"Symbol", replay::FieldValue::Text(L"a&b.SP.SHFE")},
                     {L"SymbolA", replay::FieldValue::Text(L"a.F.SHFE")},
                     {L"SymbolB", replay::FieldValue::Text(L"b.F.SHFE")},
                     {L"Side1", replay::FieldValue::Text(L"B")},
                     {L"Side2", replay::FieldValue::Text(L"S")}};
    run.orders = {spread};
    PositionCollection p;
    p.account = L"1001";
    p.records = {PositionRecord(L"a.F.SHFE", L"LevelKeyCloseWorkingBuyOrders", L"SP1:3"),
                 PositionRecord(L"b.F.SHFE", L"LevelKeyCloseWorkingSellOrders", L"SP1:3|U1:2"),
                 PositionRecord(L"c.O.SSE.C.1", L"LevelKeyCloseWorkingCovered", L"U7:6")};
    run.positions = {p};
    struct Want {
        const wchar_t *symbol, *key;
        int64_t qty;
        const wchar_t *owner, *orderBlock;
    };
    // An order block is account, symbol, key and side code, joined by bars. The last piece is not
    // the quantity: SP1 holds 3 but ends in 12, one digit for the buying leg and one for the
    // selling leg. Both legs of the spread give the same block, although each has its own claim.
    // U1 was sent alone, so its block names one symbol and one side.
    const Want want[] = {{L"a.F.SHFE", L"SP1", 3, L"order SP1", L"1001|a.F.SHFE^b.F.SHFE|SP1|12"},
                         {L"b.F.SHFE", L"SP1", 3, L"order SP1", L"1001|a.F.SHFE^b.F.SHFE|SP1|12"},
                         {L"b.F.SHFE", L"U1", 2, L"child U1 of order SP1", L"1001|b.F.SHFE|U1|2"},
                         {L"c.O.SSE.C.1", L"U7", 6, L"", L""}};
    const std::vector<HeldClaim> claims = HeldClaims(run);
    ASSERT_EQ(claims.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(claims[i].symbol, want[i].symbol) << i;
        EXPECT_EQ(claims[i].key, want[i].key) << i;
        EXPECT_EQ(claims[i].qty, want[i].qty) << i;
        EXPECT_EQ(claims[i].owner, want[i].owner) << i;
        EXPECT_EQ(claims[i].orderBlock, want[i].orderBlock) << i;
        // The covered flag is expected for the last row alone, the claim from the
        // LevelKeyCloseWorkingCovered list.
        EXPECT_EQ(claims[i].covered, i == 3) << i;
    }
}

TEST(ReplayHtml, PageShowsScenarioTextsAsText) {
    RunRecord run = SplitRun();
    run.orders[0].levelKey = L"<script>x</script>";
    run.orders[0].before.emplace_back(L"Symbol", replay::FieldValue::Text(L"<b>s</b>"));
    Scenario s;
    s.description = L"<img src=x>";
    std::string page = HtmlReport(s, "<i>name</i>", run);
    // These searches run over the whole page, so it may not contain a script, image or <i> tag of
    // its own either; adding one to the page's fixed markup would fail here. The bold check looks
    // for "<b>s" and not for "<b>", which leaves the page free to use bold itself.
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_EQ(page.find("<img"), std::string::npos);
    EXPECT_EQ(page.find("<i>"), std::string::npos);
    EXPECT_EQ(page.find("<b>s"), std::string::npos);
    EXPECT_NE(page.find("&lt;script&gt;x&lt;/script&gt;"), std::string::npos);
    EXPECT_NE(page.find("&lt;img src=x&gt;"), std::string::npos);
    EXPECT_NE(page.find("&lt;b&gt;s&lt;/b&gt;"), std::string::npos);
}

// ---- the examples through the tool ----

std::wstring ExamplesDir() { return TRANSPOS_EXAMPLES_DIR; }

std::vector<std::string> ExampleNames() {
    std::vector<std::string> names;
    WIN32_FIND_DATAW data;
    // The pattern is appended to the folder directly, so TRANSPOS_EXAMPLES_DIR has to end in a
    // path separator. A folder that is missing or has no match gives an empty list here, not an
    // error.
    HANDLE find = FindFirstFileW((ExamplesDir() + L"*.json").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        std::wstring file = data.cFileName;
        const std::wstring expected = L".expected.json";
        // The size test comes first because the subtraction is unsigned and would wrap for a
        // shorter name. The continue jumps to the loop's condition, so the next file is still
        // fetched.
        if (file.size() > expected.size() &&
            file.compare(file.size() - expected.size(), expected.size(), expected) == 0)
            continue;
        // Takes off the five characters of ".json", so close_today_shfe.json becomes
        // close_today_shfe. Callers add either ending to this name again.
        names.push_back(ToUtf8(file.substr(0, file.size() - 5)));
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return names;
}

// Returns false when the file cannot be opened; an empty file is a success with an empty text.
// Binary mode keeps carriage returns as they are in the file.
bool ReadAll(const std::wstring& path, std::string& out) {
    std::ifstream in(path.c_str(), std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

struct ToolRun {
    DWORD exitCode = 0;
    std::string out, err;
};

// Reads a pipe to its end on a thread of its own, so that neither pipe can fill up.
DWORD WINAPI Drain(void* param) {
    // The pair lives on RunTool's stack, so RunTool must not return before this thread has ended.
    // ReadFile fails once the last write handle of the pipe is closed and its data is used up, and
    // that ends the loop.
    auto* p = static_cast<std::pair<HANDLE, std::string*>*>(param);
    char buffer[4096];
    DWORD n = 0;
    while (::ReadFile(p->first, buffer, sizeof buffer, &n, nullptr) && n > 0) p->second->append(buffer, n);
    return 0;
}

ToolRun RunTool(const std::wstring& args) {
    ToolRun run;
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    HANDLE outRead, outWrite, errRead, errWrite;
    CreatePipe(&outRead, &outWrite, &sa, 0);
    CreatePipe(&errRead, &errWrite, &sa, 0);
    // The pipes are created inheritable because the tool needs the write ends. The read ends are
    // taken out again so that the child does not hold copies of them.
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = outWrite;
    si.hStdError = errWrite;
    PROCESS_INFORMATION pi = {};
    std::wstring line = L"\"" + ExeDirectory() + L"transpos-replay.exe\" " + args;
    // CreateProcessW may write into its command line, so it gets the string's own buffer and not a
    // constant. Handles must be inherited here, or the redirected output would not reach the tool.
    BOOL started = CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    // The parent's copies of the write ends have to go before the output is drained. While one
    // stays open the pipe has no end, the reading threads would not finish, and the wait for them
    // below would hang. When the start failed, closing them lets both threads finish at once.
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    std::pair<HANDLE, std::string*> outArg{outRead, &run.out}, errArg{errRead, &run.err};
    // Reading has to start before the wait for the process: a tool that fills a pipe blocks until
    // somebody reads, and would then not exit.
    HANDLE threads[2] = {CreateThread(nullptr, 0, Drain, &outArg, 0, nullptr),
                         CreateThread(nullptr, 0, Drain, &errArg, 0, nullptr)};
    if (started) {
        WaitForSingleObject(pi.hProcess, INFINITE);
        GetExitCodeProcess(pi.hProcess, &run.exitCode);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    } else {
        // An exit code that the tests do not expect, because the default of 0 would make a tool
        // that did not start look like a success.
        run.exitCode = 255;
        run.err = "transpos-replay.exe could not be started";
    }
    // The process may be gone while output is still in the pipes, so run.out and run.err are
    // complete only after both threads have ended. The handles and the pairs on the stack are
    // needed until then.
    WaitForMultipleObjects(2, threads, TRUE, INFINITE);
    for (HANDLE t : threads) CloseHandle(t);
    CloseHandle(outRead);
    CloseHandle(errRead);
    // The tool writes text mode: lines end in CR LF.
    for (std::string* text : {&run.out, &run.err})
        text->erase(std::remove(text->begin(), text->end(), '\r'), text->end());
    return run;
}

std::wstring TempFile(const std::wstring& name) {
    wchar_t dir[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH, dir);
    // GetTempPathW returns a path that ends in a backslash, so the name follows directly. Names
    // are fixed, so a file left from an earlier run is overwritten. A name may contain a folder,
    // as "folder\\a_same.json" does, but that folder must exist before it is written to.
    return std::wstring(dir) + L"transpos-replay-" + name;
}

std::wstring Quote(const std::wstring& s) { return L"\"" + s + L"\""; }

// A folder as an argument: a backslash before the closing quote would escape it.
std::wstring QuoteFolder(std::wstring dir) {
    while (!dir.empty() && dir.back() == L'\\') dir.pop_back();
    return Quote(dir);
}

std::wstring WriteTemp(const std::wstring& name, const std::string& text) {
    const std::wstring path = TempFile(name);
    std::ofstream f(path.c_str(), std::ios::binary);
    // The length is given explicitly so that a NUL inside the text is written too, which one of
    // the invalid files needs. The stream closes when the function returns, so the tool started
    // afterwards sees the complete file.
    f.write(text.data(), static_cast<std::streamsize>(text.size()));
    return path;
}

// The tool's lines, each indented, so that its closing "N passed, N failed" never reads as
// the test command's own summary in a failure message.
std::string Shown(const std::string& out) {
    std::string shown;
    for (size_t at = 0; at < out.size();) {
        size_t end = out.find('\n', at);
        // A last line without a line feed is still shown: "a\nb" gives "  | a" and "  | b", each
        // with a line feed. Setting end to the size also ends the loop, since at then moves past
        // the text.
        if (end == std::string::npos) end = out.size();
        shown += "  | " + out.substr(at, end - at) + "\n";
        at = end + 1;
    }
    return shown;
}

// The line the folder mode printed for a scenario, or "".
std::string LineOf(const std::string& out, const std::string& name) {
    for (size_t at = 0; at < out.size();) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        std::string line = out.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The blank after the name is part of the match, so a name that is the beginning of
        // another scenario's name does not pick up that scenario's line.
        if (line.compare(0, name.size() + 1, name + " ") == 0) return line;
        at = end + 1;
    }
    return "";
}

class ReplayExample : public testing::TestWithParam<std::string> {};

// Each example in the check mode: its report printed, and the same as the expected one.
TEST_P(ReplayExample, MatchesItsExpectedReport) {
    // The scenario is parsed here first, so a mistake in an example fails with the parser's
    // message before a process is started. The tool then runs the same file again with --expect,
    // and must print both the full report and the closing verdict.
    const std::wstring name = FromUtf8(GetParam());
    const std::wstring scenarioFile = ExamplesDir() + name + L".json";
    const std::wstring expectedFile = ExamplesDir() + name + L".expected.json";
    std::string scenarioText, expected;
    ASSERT_TRUE(ReadAll(scenarioFile, scenarioText));
    Scenario scenario;
    std::string error;
    ASSERT_TRUE(ParseScenario(scenarioText, scenario, error)) << error;
    EXPECT_FALSE(scenario.description.empty()) << "every example says in one line what it shows";
    ASSERT_TRUE(ReadAll(expectedFile, expected))
        << "no expected report; make it with ./transpos replay examples/" << GetParam()
        << ".json --json examples/" << GetParam() << ".expected.json and check it by hand";

    ToolRun run = RunTool(Quote(scenarioFile) + L" --expect " + Quote(expectedFile));
    EXPECT_EQ(run.exitCode, 0u) << Shown(run.out) << Shown(run.err);
    EXPECT_NE(run.out.find("Working lists at the end"), std::string::npos) << Shown(run.out);
    EXPECT_NE(run.out.find(": the same\n"), std::string::npos) << Shown(run.out);
}

INSTANTIATE_TEST_SUITE_P(Examples, ReplayExample, testing::ValuesIn(ExampleNames()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             // Google Test accepts letters, digits and underscores in a parameter
                             // name, so other characters are replaced. Two examples whose names
                             // differ in such characters alone, say a-b and a_b, would get the
                             // same test name, which the framework rejects.
                             std::string n = info.param;
                             for (char& c : n)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

TEST(ReplayTool, FolderModeOfTheExamplesClosesWithTheCount) {
    ToolRun run = RunTool(QuoteFolder(ExamplesDir()));
    EXPECT_EQ(run.exitCode, 0u) << Shown(run.out) << Shown(run.err);
    for (const std::string& name : ExampleNames()) {
        // A scenario without a line gives "", and substr with a start beyond the end would throw,
        // hence the min. The check then fails with the output shown and does not end in an
        // exception.
        std::string rest = LineOf(run.out, name).substr(std::min(LineOf(run.out, name).size(), name.size()));
        rest.erase(0, rest.find_first_not_of(' '));
        // The rest must be exactly "passed". A scenario without an expected report also passes in
        // folder mode but has "ran; no ..." after the word, so an example that lacks its expected
        // file fails here.
        EXPECT_EQ(rest, "passed") << name << ":\n" << Shown(run.out);
    }
    const std::string closing = std::to_string(ExampleNames().size()) + " passed, 0 failed\n";
    // Keeps the unsigned subtraction in the next line from wrapping when the tool printed less
    // than the closing line.
    ASSERT_GE(run.out.size(), closing.size());
    EXPECT_EQ(run.out.substr(run.out.size() - closing.size()), closing) << Shown(run.out);
}

// A folder with one scenario of each outcome: its line, the count and the exit status.
TEST(ReplayTool, FolderModeLineOfEachOutcome) {
    std::string same;
    ASSERT_TRUE(ReadAll(ExamplesDir() + L"close_today_shfe.json", same));
    std::string expected;
    ASSERT_TRUE(ReadAll(ExamplesDir() + L"close_today_shfe.expected.json", expected));
    std::string differing = expected;
    const std::string qty = "\"OrderQty\": 6";
    ASSERT_NE(differing.find(qty), std::string::npos);
    // One number in the expected report is changed, not in the scenario, so the run itself is the
    // same in the three valid cases and the difference comes from the comparison.
    differing.replace(differing.find(qty), qty.size(), "\"OrderQty\": 7");

    const std::wstring dir = TempFile(L"folder\\");
    CreateDirectoryW(dir.c_str(), nullptr);
    struct File {
        const wchar_t* name;
        std::string text;
    };
    // The names decide the outcome: an expected report is looked for beside its scenario under the
    // same name. c_unchecked has none and still counts as passed, so the total is 2 passed (a, c)
    // and 2 failed (b, d).
    const File files[] = {{L"a_same.json", same},
                          {L"a_same.expected.json", expected},
                          {L"b_differs.json", same},
                          {L"b_differs.expected.json", differing},
                          {L"c_unchecked.json", same},
                          {L"d_broken.json", R"({"steps":[{"order":{"LevelKey":"L1","LevelKey":"L2"}}]})"}};
    for (const File& f : files) WriteTemp(std::wstring(L"folder\\") + f.name, f.text);

    ToolRun run = RunTool(QuoteFolder(dir));
    struct Want {
        const char* name;
        const char* start;
    };
    for (const Want& w :
         {Want{"a_same", "passed"},
          Want{"b_differs", "FAILED   differs from b_differs.expected.json in 1 place "},
          Want{"c_unchecked", "passed   ran; no c_unchecked.expected.json"}, Want{"d_broken", "INVALID  "}}) {
        std::string line = LineOf(run.out, w.name);
        std::string rest = line.substr(std::min(line.size(), strlen(w.name)));
        rest.erase(0, rest.find_first_not_of(' '));
        EXPECT_EQ(rest.compare(0, strlen(w.start), w.start), 0) << w.name << ":\n" << Shown(run.out);
    }
    EXPECT_NE(LineOf(run.out, "d_broken").find("key \"LevelKey\" is given twice"), std::string::npos)
        << Shown(run.out);
    EXPECT_NE(run.out.find("\n2 passed, 2 failed\n"), std::string::npos) << Shown(run.out);
    // In folder mode a scenario that is invalid counts as a failure and the status is 1, whereas a
    // single invalid file gives 2.
    EXPECT_EQ(run.exitCode, 1u);
    // RemoveDirectoryW works on an empty folder, so the files go first. The checks after the run
    // are EXPECT and not ASSERT, so a failure among them does not skip this cleanup.
    for (const File& f : files) DeleteFileW((dir + f.name).c_str());
    RemoveDirectoryW(dir.c_str());
}

// The check mode: the same report passes; a differing one names each difference and exits 1.
TEST(ReplayTool, CheckModeShowsEveryDifference) {
    const std::wstring scenario = ExamplesDir() + L"close_today_shfe.json";
    const std::wstring expectedFile = ExamplesDir() + L"close_today_shfe.expected.json";
    ToolRun same = RunTool(Quote(scenario) + L" --expect " + Quote(expectedFile));
    EXPECT_EQ(same.exitCode, 0u) << Shown(same.out) << Shown(same.err);
    EXPECT_NE(same.out.find("Working lists at the end"), std::string::npos) << Shown(same.out);
    EXPECT_NE(same.out.find(": the same\n"), std::string::npos) << Shown(same.out);

    std::string expected;
    ASSERT_TRUE(ReadAll(expectedFile, expected));
    // Both edits go into the same text one after the other, so a single run has to report two
    // differences. As the expected side is the one edited, the messages read "expected 7, actual
    // 6", with the tool's real result as the actual value.
    for (const auto& edit : {std::make_pair(std::string("\"OrderQty\": 6"), std::string("\"OrderQty\": 7")),
                             std::make_pair(std::string("\"L1:6|U1:4\""), std::string("\"L1:6\""))}) {
        ASSERT_NE(expected.find(edit.first), std::string::npos) << edit.first;
        expected.replace(expected.find(edit.first), edit.first.size(), edit.second);
    }
    const std::wstring differing = WriteTemp(L"differing.expected.json", expected);
    ToolRun run = RunTool(Quote(scenario) + L" --expect " + Quote(differing));
    DeleteFileW(differing.c_str());
    EXPECT_EQ(run.exitCode, 1u) << Shown(run.err);
    EXPECT_NE(run.out.find("  order L1 (step 0), after field OrderQty: expected 7, actual 6"),
              std::string::npos)
        << Shown(run.out);
    EXPECT_NE(run.out.find("  position of account 1001 cu2501.F.SHFE, working list "
                           "LevelKeyCloseWorkingSellOrders: expected \"L1:6\", actual \"L1:6|U1:4\""),
              std::string::npos)
        << Shown(run.out);
    // The differences themselves go to standard output, while the summary with their number goes
    // to standard error.
    EXPECT_NE(run.err.find("(2 differences)"), std::string::npos) << Shown(run.err);
}

// Files that are not valid: refused with exit status 2 and the place, nothing run.
TEST(ReplayTool, InvalidFilesAreRefusedWithThePlace) {
    struct Case {
        const char* what;
        std::string scenario;
        const char* expectFile;  // the text of --expect's file, or nullptr
        std::string message;
    };
    // Brackets are balanced, so depth is the one thing to refuse. The object is level 1 and the
    // steps list level 2, filling 10 columns; the list at column 11 is level 3, so level 65, the
    // first one too deep, is at column 73.
    const std::string deep = "{\"steps\":[" + std::string(20000, '[') + std::string(20000, ']') + "]}";
    // The text before the loop fills 28 columns and opens four levels. Each {"i8": adds one level
    // and six columns, so level 65 is the 61st of them, at column 29 + 60 * 6 = 389. The closing
    // braces are complete here as well.
    std::string deepObjects = R"({"steps":[{"order":{"Price":)";
    for (int i = 0; i < 20000; ++i) deepObjects += R"({"i8":)";
    deepObjects += "5" + std::string(20000, '}') + "}}]}";
    const std::string valid = R"({"steps":[]})";
    // A repeated key is reported where it comes the second time, with the first place in brackets.
    // The NUL is added through std::string(1, '\0') because a literal converted from a C string
    // would end there; parsing has to go by length and refuse what follows. In the last case the
    // scenario is valid and the expected report is the broken file, and this too has to be found
    // before anything runs.
    const Case cases[] = {
        {"nested 20000 deep", deep, nullptr,
         "steps[0][0][0] ... [0][0][0] (line 1, column 73): nested deeper than 64 levels"},
        {"objects nested 20000 deep", deepObjects, nullptr,
         "steps[0].order.Price ... i8.i8.i8 (line 1, column 389): nested deeper than 64 levels"},
        {"LevelKey twice",
         R"({"steps":[{"order":{"LevelKey":"L1",)"
         "\n"
         R"( "LevelKey":"L2"}}]})",
         nullptr,
         "steps[0].order (line 2, column 2): key \"LevelKey\" is given twice (first at line 1, column 21)"},
        {"i8 twice", R"({"steps":[{"order":{"Price":{"i8":5,"i8":6}}}]})", nullptr,
         "steps[0].order.Price (line 1, column 37): key \"i8\" is given twice (first at line 1, column 30)"},
        {"an account twice", R"({"positions":{"1001":[],"1001":[]},"steps":[]})", nullptr,
         "positions (line 1, column 25): key \"1001\" is given twice (first at line 1, column 15)"},
        {"bytes after a NUL", valid + std::string(1, '\0') + R"({"steps":[{"order":{}}]})", nullptr,
         "not valid JSON: scenario (line 1, column 13): text after the end of the JSON value: byte 0x00"},
        {"text after the value", valid + "\n ]", nullptr,
         "not valid JSON: scenario (line 2, column 2): text after the end of the JSON value: \"]\""},
        {"an expected report with a key twice", valid, R"({"orders":[],"orders":[]})",
         "report (line 1, column 14): key \"orders\" is given twice (first at line 1, column 2)"},
    };
    const std::wstring ini = SettingsFilePath();
    // The settings file may already exist for other reasons, so its presence is noted before the
    // runs and compared afterwards. A change either way would mean that a refused file had still
    // touched the settings.
    const bool hadIni = GetFileAttributesW(ini.c_str()) != INVALID_FILE_ATTRIBUTES;
    for (const Case& c : cases) {
        const std::wstring scenario = WriteTemp(L"invalid.json", c.scenario);
        std::wstring args = Quote(scenario);
        std::wstring expectFile;
        if (c.expectFile) {
            expectFile = WriteTemp(L"invalid.expected.json", c.expectFile);
            args += L" --expect " + Quote(expectFile);
        }
        ToolRun run = RunTool(args);
        EXPECT_EQ(run.exitCode, 2u) << c.what;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.what << ":\n" << Shown(run.err);
        EXPECT_EQ(run.out, "") << c.what << ": something ran";
        EXPECT_EQ(GetFileAttributesW(ini.c_str()) != INVALID_FILE_ATTRIBUTES, hadIni) << c.what;
        DeleteFileW(scenario.c_str());
        if (!expectFile.empty()) DeleteFileW(expectFile.c_str());
    }
}

TEST(ReplayTool, HelpAndVersion) {
    ToolRun help = RunTool(L"--help");
    EXPECT_EQ(help.exitCode, 0u);
    // These pieces of the help text are fixed wording. One of them spans a line break, which
    // matches because RunTool removes the carriage returns.
    for (const char* part :
         {"usage: transpos-replay FILE.json", "--expect EXPECTED.json", "FOLDER", "Exit status: 0 ran",
          "1 the component or the store failed or a\ncheck differs", "2 invalid input"})
        EXPECT_NE(help.out.find(part), std::string::npos) << part << "\n" << Shown(help.out);
    ToolRun version = RunTool(L"--version");
    EXPECT_EQ(version.exitCode, 0u);
    // The version is joined to its neighbours by the compiler, so TRANSPOS_VERSION_TEXT has to be
    // a narrow string literal.
    EXPECT_EQ(version.out, "transpos-replay " TRANSPOS_VERSION_TEXT "\n");
}

// Guards the tests generated from the folder: if the examples were not found, the list of names
// would be empty and no example would be compared, without any of those comparisons failing.
TEST(ReplayTool, HasTenExamples) { EXPECT_GE(ExampleNames().size(), 10u); }

TEST(ReplayTool, BrokenScenarioRunsNothing) {
    const std::wstring scenario = TempFile(L"broken.json"), out = TempFile(L"broken-report.json");
    {
        // The inner block closes the stream, so the file is complete on disk before the tool opens
        // it. The first three steps are valid and the mistake is in the fourth, so a tool that ran
        // steps while reading would be noticed.
        std::ofstream f(scenario.c_str(), std::ios::binary);
        f << R"({"system_name": "BROKEN", "steps": [{"order": {"LevelKey": "L1"}}, {"order": {}},)"
          << R"( {"wait_ms": 1}, {"ordr": {}}]})";
    }
    // A report left by an earlier run would make the check for a missing file fail, so it is
    // removed first.
    DeleteFileW(out.c_str());
    const std::wstring ini = SettingsFilePath();
    const bool hadIni = GetFileAttributesW(ini.c_str()) != INVALID_FILE_ATTRIBUTES;
    ToolRun run = RunTool(Quote(scenario) + L" --json " + Quote(out));
    EXPECT_EQ(run.exitCode, 2u);
    EXPECT_NE(run.err.find("steps[3]: unknown step \"ordr\""), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(GetFileAttributesW(out.c_str()), INVALID_FILE_ATTRIBUTES) << "a report was written";
    EXPECT_EQ(GetFileAttributesW(ini.c_str()) != INVALID_FILE_ATTRIBUTES, hadIni)
        << "the settings file changed";
    DeleteFileW(scenario.c_str());
}

TEST(ReplayTool, ArgumentsAreChecked) {
    // The rows are no argument, two files, two options without their value, and an unknown option.
    // Each has to end with status 2 and the usage line on standard error. A well-formed call for a
    // file that does not exist also gives 2, but with a message about reading the file.
    for (const wchar_t* args :
         {L"", L"a.json b.json", L"a.json --json", L"a.json --expect", L"a.json --verbose"}) {
        ToolRun run = RunTool(args);
        EXPECT_EQ(run.exitCode, 2u) << ToUtf8(args);
        EXPECT_NE(run.err.find("usage: transpos-replay FILE.json"), std::string::npos) << run.err;
    }
    ToolRun missing = RunTool(Quote(TempFile(L"does-not-exist.json")));
    EXPECT_EQ(missing.exitCode, 2u);
    EXPECT_NE(missing.err.find("cannot be read"), std::string::npos) << missing.err;
}

}  // namespace
}  // namespace test
}  // namespace transpos
