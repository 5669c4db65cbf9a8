/*
 * Checks the decision to close or open a two-leg spread order, and the reading and counting that
 * feed it. ReadSpreadLeg picks a leg's open and working quantities by the leg's own side,
 * AddSpreadCloseWorking raises the working count by the sum of its list, and DecideSpreadRollOver
 * turns the request and both legs into actions. The order can close the smaller of the two free
 * quantities, free being open less working, and a rest goes to a child order that opens. If either
 * leg has nothing free, the whole order opens. The list sum has to be counted before the decision,
 * or quantity already claimed would look free.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "base/Arith.h"
#include "DecisionTestSupport.h"
#include "base/Text.h"
#include "RecordFake.h"
#include "decision/SpreadRules.h"
#include "decision/Symbol.h"
#include "ledger/CloseWorkingCount.h"

using namespace transpos;
using namespace transpos::action;
using namespace transpos::test;

namespace {

// A leg that was found and has both quantities: Leg(7, 2) has 7 - 2 = 5 free.
SpreadLeg Leg(int32_t open, int32_t working) {
    SpreadLeg leg;
    leg.found = true;
    leg.open = open;
    leg.working = working;
    return leg;
}
// The flag is set by hand, so it can be combined with numbers that look usable, such as an open of
// 5.
SpreadLeg Missing(int32_t open, int32_t working) {
    SpreadLeg leg = Leg(open, working);
    leg.quantitiesMissing = true;
    return leg;
}
const SpreadLeg kNotFound{};

// Defaults to a buy on leg A and a sell on leg B. The level key is fixed because the expected log
// lines spell it out.
SpreadRequest Req(int32_t q, int32_t side1 = 1, int32_t side2 = 2) {
    SpreadRequest r;
    r.levelKey = L"K1";
    r.orderQty = q;
    r.side1 = side1;
    r.side2 = side2;
    return r;
}

// The expected answer when a leg has nothing free: a log line with the whole quantity and the code
// set to 0, with no ledger entry and no child.
DecisionActions Opens(int32_t q) {
    return {LogLine{L"LevelKey=K1, Spread RollOver PositionEffect = 0 (" + std::to_wstring(q) + L")"},
            SetCode{0}};
}

}  // namespace

// In the first case leg A has 5 free and leg B 3, so 3 of the 4 can close. The order is rewritten
// to 3 with code 1, each leg's record gets an entry of 3, and a child opens the remaining 1 with
// code 0. When the whole order closes, SetCode takes the place of RewriteOrder and no child is
// made.
TEST(SpreadRollOver, Cases) {
    // Free quantities need more than 32 bits: kMax less -10 is 2147483657 and kMax less (kMin + 1)
    // is 4294967294, which would wrap to negative numbers. A leg with 5 open and 6 working has -1
    // free, which counts as nothing. For the flagged leg, 5 less (kMin + 3) would be 2147483650
    // free, so the missing flag has to overrule the subtraction.
    struct Case {
        const char* name;
        SpreadRequest request;
        SpreadLeg a, b;
        DecisionActions expected;
    } cases[] = {
        {"both legs close, rest opens as a child",
         Req(4),
         Leg(7, 2),
         Leg(3, 0),
         {LogLine{L"LevelKey=K1, Spread RollOver PositionEffect = 1-2 (3)"}, RewriteOrder{3, 1},
          Ledger{LedgerRecord::LegA, 1, 3, 1}, Ledger{LedgerRecord::LegB, 2, 3, 1},
          MakeChild{ChildKind::SpreadOpen, 1, 0}}},
        {"both legs close the whole order",
         Req(3),
         Leg(5, 0),
         Leg(3, 0),
         {LogLine{L"LevelKey=K1, Spread RollOver PositionEffect = 1-1 (3)"}, SetCode{1},
          Ledger{LedgerRecord::LegA, 1, 3, 1}, Ledger{LedgerRecord::LegB, 2, 3, 1}}},
        {"legs' sides go to the ledger",
         Req(2, 2, 1),
         Leg(5, 0),
         Leg(3, 0),
         {LogLine{L"LevelKey=K1, Spread RollOver PositionEffect = 1-1 (2)"}, SetCode{1},
          Ledger{LedgerRecord::LegA, 2, 2, 1}, Ledger{LedgerRecord::LegB, 1, 2, 1}}},
        {"leg B has nothing free", Req(4), Leg(5, 0), Leg(3, 3), Opens(4)},
        {"leg A claimed beyond its position", Req(4), Leg(5, 6), Leg(3, 0), Opens(4)},
        {"leg B not found", Req(4), Leg(5, 0), kNotFound, Opens(4)},
        {"leg A not found", Req(4), kNotFound, Leg(5, 0), Opens(4)},
        {"missing open has nothing free", Req(4), Missing(kMin, 0), Leg(5, 0), Opens(4)},
        // A missing working raised by its list no longer reads as the marker; the flag still holds.
        {"missing working has nothing free", Req(4), Leg(5, 0), Missing(5, kMin + 3), Opens(4)},
        {"free beyond 32 bits",
         Req(kMax),
         Leg(kMax, -10),
         Leg(kMax, -1),
         {LogLine{L"LevelKey=K1, Spread RollOver PositionEffect = 1-1 (2147483647)"}, SetCode{1},
          Ledger{LedgerRecord::LegA, 1, kMax, 1}, Ledger{LedgerRecord::LegB, 2, kMax, 1}}},
        {"large rest",
         Req(kMax),
         Leg(1, 0),
         Leg(kMax, kMin + 1),
         {LogLine{L"LevelKey=K1, Spread RollOver PositionEffect = 1-2 (1)"}, RewriteOrder{1, 1},
          Ledger{LedgerRecord::LegA, 1, 1, 1}, Ledger{LedgerRecord::LegB, 2, 1, 1},
          MakeChild{ChildKind::SpreadOpen, kMax - 1, 0}}},
    };
    for (const auto& c : cases) EXPECT_EQ(DecideSpreadRollOver(c.request, c.a, c.b), c.expected) << c.name;
}

TEST(SpreadRollOver, QuantityMissingOrNotPositiveIsNotRewritten) {
    for (int32_t q : {kMin, 0, -1}) {
        const DecisionActions expected{LogLine{L"LevelKey=K1, OrderQty=" + std::to_wstring(q) +
                                               L" not positive: position effect unchanged"}};
        EXPECT_EQ(DecideSpreadRollOver(Req(q), Leg(5, 0), Leg(5, 0)), expected) << q;
        // Legs that were not found give the same single log line as legs with 5 free, so the
        // quantity is judged ahead of the legs. Otherwise this call would end in code 0.
        EXPECT_EQ(DecideSpreadRollOver(Req(q), kNotFound, kNotFound), expected) << q;
    }
}

TEST(ReadSpreadLeg, FieldsByLegSide) {
    const std::map<std::wstring, int32_t> numbers = {{L"SumLongQty", 20},
                                                     {L"SumShortQty", 10},
                                                     {L"CloseWorkingBuyOrders", 3},
                                                     {L"CloseWorkingSellOrders", kMin}};
    const std::map<std::wstring, std::wstring> texts = {{L"LevelKeyCloseWorkingBuyOrders", L"B:1"},
                                                        {L"LevelKeyCloseWorkingSellOrders", L"S:1"}};
    // Absent fields read as the default the leg's reader asks for.
    fake::Store store;
    auto data = store.Make(L"leg");
    for (const auto& n : numbers) data->fields[n.first] = FieldValue::I4(n.second);
    for (const auto& t : texts) data->fields[t.first] = FieldValue::Text(t.second);
    // Side B reads SumShortQty and the Buy fields, side S SumLongQty and the Sell fields. A
    // working value of kMin is passed on as it is and also sets quantitiesMissing. With a text
    // that names no leg side the leg still counts as found, but has quantities of 0, an empty list
    // and no missing flag.
    struct Case {
        const wchar_t* sideText;
        int32_t open, working;
        const wchar_t* list;
        bool missing;
    } cases[] = {
        {L"B", 10, 3, L"B:1", false},
        {L"S", 20, kMin, L"S:1", true},
        {L"1", 0, 0, L"", false},  // a leg side is "B" or "S" only
        {L"", 0, 0, L"", false},
    };
    for (const auto& c : cases) {
        const SpreadLeg leg = ReadSpreadLeg(SpreadLegSide(c.sideText), *store.Open(data));
        EXPECT_TRUE(leg.found);
        EXPECT_EQ(leg.open, c.open) << ToUtf8(c.sideText);
        EXPECT_EQ(leg.working, c.working) << ToUtf8(c.sideText);
        EXPECT_EQ(leg.list, c.list) << ToUtf8(c.sideText);
        EXPECT_EQ(leg.quantitiesMissing, c.missing) << ToUtf8(c.sideText);
    }
}

TEST(ReadSpreadLeg, SideOneGivenAsDigitOpensTheOrder) {
    fake::Store store;
    auto data = store.Make(L"leg");
    for (const wchar_t* name :
         {L"SumLongQty", L"SumShortQty", L"CloseWorkingBuyOrders", L"CloseWorkingSellOrders"})
        data->fields[name] = FieldValue::I4(5);
    const SpreadLeg a = ReadSpreadLeg(SpreadLegSide(L"1"), *store.Open(data));
    const SpreadLeg b = ReadSpreadLeg(SpreadLegSide(L"S"), *store.Open(data));
    EXPECT_EQ(DecideSpreadRollOver(Req(2, 0, 2), a, b), Opens(2));
}

TEST(ReadSpreadLeg, ListSumRaisesWorkingBeforeTheDecision) {
    // Leg A free 5 and leg B free 3 only once each list's sum is counted.
    SpreadLeg a = Leg(9, 1);
    a.list = L"X:3";
    SpreadLeg b = Leg(8, 0);
    b.list = L"Y:2|Z:3";
    const LogFn quiet = [](const std::wstring&) {};
    // The count is raised in place, so a second call for the same leg would claim its list twice.
    AddSpreadCloseWorking(quiet, a.list, 1, a.working);
    AddSpreadCloseWorking(quiet, b.list, 2, b.working);
    EXPECT_EQ(DecideSpreadRollOver(Req(4), a, b),
              (DecisionActions{LogLine{L"LevelKey=K1, Spread RollOver PositionEffect = 1-2 (3)"},
                               RewriteOrder{3, 1}, Ledger{LedgerRecord::LegA, 1, 3, 1},
                               Ledger{LedgerRecord::LegB, 2, 3, 1}, MakeChild{ChildKind::SpreadOpen, 1, 0}}));
}
