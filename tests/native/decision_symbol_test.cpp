#include <gtest/gtest.h>

#include <string>

#include "base/Arith.h"
#include "base/Text.h"
#include "decision/Gates.h"

using namespace transpos;

// Fields count from 0, so the name before the first dot is skipped over. Because neighbouring dots
// collapse, an empty field in the middle cannot be expressed: what follows it moves up one place.
TEST(SplitSymbol, KindAndExchangeAreFieldsOneAndTwo) {
    struct Case {
        const wchar_t* symbol;
        const wchar_t* kind;
        const wchar_t* exchange;
    } cases[] = {
        {L"cu2501.F.SHFE", L"F", L"SHFE"},
        {L"10005.O.SSE.C.2800", L"O", L"SSE"},
        {L"a..F...SHFE.", L"F", L"SHFE"},  // runs of "." are one separator
        {L"..a.F.SHFE", L"F", L"SHFE"},    // leading "." skipped
        {L"a.F", L"F", L""},               // missing field is empty
        {L"a", L"", L""},
        {L"", L"", L""},
        {L"x.SP.DCE", L"SP", L"DCE"},
    };
    for (const auto& c : cases) {
        const SymbolFields f = SplitSymbol(c.symbol);
        EXPECT_EQ(f.kind, c.kind) << ToUtf8(c.symbol);
        EXPECT_EQ(f.exchange, c.exchange) << ToUtf8(c.symbol);
    }
    EXPECT_TRUE(IsStockKind(L"S"));
    EXPECT_FALSE(IsStockKind(L"s"));
    EXPECT_TRUE(IsSpreadKind(L"SP"));
    EXPECT_FALSE(IsSpreadKind(L"F"));
    EXPECT_FALSE(IsSpreadKind(L""));
}

TEST(ExchangeClass, CloseTodaySHFEINEAndFutures) {
    // The list changes closeToday and nothing else. DCE in "SHFE,DCE" can close today but keeps
    // previous-day code 1, and SHFE outside the list "CFFEX" loses closeToday but keeps code 3.
    // With an empty list, SHFE and INE are the close-today exchanges.
    struct Case {
        const wchar_t* exchange;
        const wchar_t* list;
        bool closeToday, shfeOrIne, futures;
        int32_t ydCode;
    } cases[] = {
        {L"SHFE", L"", true, true, true, 3},
        {L"INE", L"", true, true, true, 3},
        {L"CFFEX", L"", false, false, true, 1},
        {L"CZCE", L"", false, false, true, 1},
        {L"DCE", L"", false, false, true, 1},
        {L"SSE", L"", false, false, false, 1},
        {L"shfe", L"", false, false, false, 1},  // case-sensitive
        {L"DCE", L"SHFE,DCE", true, false, true, 1},
        {L"SHFE", L"CFFEX", false, true, true, 3},  // a list replaces the default
        {L"FE", L"SHFE", true, false, false, 1},    // substring of the list
        {L"", L"SHFE", true, false, false, 1},      // the empty code occurs in every list
        {L"", L"", false, false, false, 1},
    };
    for (const auto& c : cases) {
        const ExchangeClass x = ClassifyExchange(c.exchange, c.list);
        const std::string what = ToUtf8(std::wstring(c.exchange) + L" in [" + c.list + L"]");
        EXPECT_EQ(x.closeToday, c.closeToday) << what;
        // The class and the standalone function must agree, so both are held to the same column.
        // Note that the function takes the list first and the exchange second, the reverse of
        // ClassifyExchange.
        EXPECT_EQ(IsCloseTodayExchange(c.list, c.exchange), c.closeToday) << what;
        EXPECT_EQ(x.shfeOrIne, c.shfeOrIne) << what;
        EXPECT_EQ(x.futures, c.futures) << what;
        EXPECT_EQ(YdCode(c.exchange), c.ydCode) << what;
    }
}

// The results are those of a remainder by 10, which in C++ keeps the sign of the dividend: 21
// leaves 1 and is a close code, while -11 leaves -1 and is not. The missing marker leaves -8 and
// is refused as well.
TEST(IsCloseCode, LastDigitOneTwoOrThreeWithSign) {
    for (int32_t pe : {1, 2, 3, 11, 12, 13, 21}) EXPECT_TRUE(IsCloseCode(pe)) << pe;
    for (int32_t pe : {0, 4, 5, 6, 10, 14, -1, -2, -11, kMissing32}) EXPECT_FALSE(IsCloseCode(pe)) << pe;
}

TEST(IsRollOverEffect, ByListAndExchange) {
    // A non-empty list first decides whether the exchange takes part: with "CFFEX" listed, SHFE is
    // refused for all eight codes. Where the exchange takes part, 4, 5 and 6 qualify. With an
    // empty list code 1 qualifies for SHFE, INE, SSE and SZSE but not for CFFEX or DCE; a listed
    // CFFEX gets it too. Code 11 fails here although IsCloseCode accepts it.
    struct Case {
        const wchar_t* exchange;
        const wchar_t* list;
        bool pe0, pe1, pe2, pe3, pe4, pe5, pe6, pe11;
    } cases[] = {
        {L"SHFE", L"", false, true, false, false, true, true, true, false},
        {L"INE", L"", false, true, false, false, true, true, true, false},
        {L"SSE", L"", false, true, false, false, true, true, true, false},
        {L"SZSE", L"", false, true, false, false, true, true, true, false},
        {L"CFFEX", L"", false, false, false, false, true, true, true, false},
        {L"DCE", L"", false, false, false, false, true, true, true, false},
        {L"", L"", false, false, false, false, true, true, true, false},
        {L"SHFE", L"CFFEX", false, false, false, false, false, false, false, false},
        {L"CFFEX", L"CFFEX", false, true, false, false, true, true, true, false},
        {L"", L"CFFEX", false, true, false, false, true, true, true, false},
    };
    for (const auto& c : cases) {
        const bool expected[] = {c.pe0, c.pe1, c.pe2, c.pe3, c.pe4, c.pe5, c.pe6, c.pe11};
        // Matched by index with the array above, so a new code needs an entry in both arrays and a
        // higher loop bound.
        const int32_t codes[] = {0, 1, 2, 3, 4, 5, 6, 11};
        for (size_t i = 0; i < 8; ++i) {
            EXPECT_EQ(IsRollOverEffect(codes[i], c.exchange, c.list), expected[i])
                << ToUtf8(std::wstring(c.exchange) + L" in [" + c.list + L"] code ") << codes[i];
        }
    }
    EXPECT_FALSE(IsRollOverEffect(kMissing32, L"SHFE", L""));
}

TEST(Sides, OrderAndSpreadLegTexts) {
    // An order's side may be a letter or a digit, a leg's side a letter only: "1" is a buy for an
    // order but no side, 0, for a leg. Lower case or a trailing blank gives 0 in both.
    struct Case {
        const wchar_t* text;
        int32_t order, leg;
    } cases[] = {
        {L"B", 1, 1}, {L"1", 1, 0}, {L"S", 2, 2},  {L"2", 2, 0}, {L"b", 0, 0},
        {L"s", 0, 0}, {L"", 0, 0},  {L"B ", 0, 0}, {L"3", 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SideFromText(c.text), c.order) << ToUtf8(c.text);
        EXPECT_EQ(SpreadLegSide(c.text), c.leg) << ToUtf8(c.text);
    }
}

TEST(StockOption, CallsOfTheTwoStockExchanges) {
    // A stock option needs kind O and exactly SSE or SZSE as its exchange; "SSEX" fails. A put on
    // SSE is therefore a stock option, but not a call.
    struct Case {
        const wchar_t* symbol;
        bool option, call;
    } cases[] = {
        {L"10005.O.SSE.C.2800", true, true},    {L"90001.O.SZSE.C.3000", true, true},
        {L"10005.O.SSE.P.2800", true, false},   {L"cu.O.SHFE.C.70000", false, false},
        {L"10005.O.SSEX.C.2800", false, false}, {L"10005.o.sse.c.2800", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsStockOption(c.symbol), c.option) << ToUtf8(c.symbol);
        EXPECT_EQ(IsStockOptionCall(c.symbol), c.call) << ToUtf8(c.symbol);
        // On side 1 the answer follows the call column. Sides 2 and 0 give false even for a call.
        EXPECT_EQ(IsCoveredClose(c.symbol, 1), c.call) << ToUtf8(c.symbol);
        EXPECT_FALSE(IsCoveredClose(c.symbol, 2)) << ToUtf8(c.symbol);
        EXPECT_FALSE(IsCoveredClose(c.symbol, 0)) << ToUtf8(c.symbol);
    }
}

TEST(Permissions, TransAutoPositionTexts) {
    // The text has to be exactly "1"; a longer number or a leading blank does not grant the
    // permission.
    EXPECT_TRUE(IsTransAutoPosition(L"1"));
    for (const wchar_t* t : {L"", L"0", L"11", L" 1", L"true"}) EXPECT_FALSE(IsTransAutoPosition(t));

    EXPECT_TRUE(IsTransAutoPositionExg(L"SHFE,DCE", L"DCE"));
    EXPECT_FALSE(IsTransAutoPositionExg(L"SHFE,DCE", L"CZCE"));
    EXPECT_TRUE(IsTransAutoPositionExg(L"SHFE,DCE", L""));  // the empty code is in every text
    // An empty string is found even inside an empty string, so a bare search would grant this. An
    // empty permission text has to be refused separately.
    EXPECT_FALSE(IsTransAutoPositionExg(L"", L""));
    EXPECT_FALSE(IsTransAutoPositionExg(L"shfe", L"SHFE"));
}

TEST(NeedUpdateWorking, AdapterLookedUpOnlyWhenItDecides) {
    // With synthetic 1, or with an order type such as 1, 5 or missing, the answer is true and
    // nothing is looked up. For types 3, 4, 7 and 8 the callable decides and its answer is
    // reversed: type 3 with ctp true gives false. A missing synthetic value counts as not
    // synthetic.
    struct Case {
        int32_t synthetic, orderType;
        bool ctp, expected, lookedUp;
    } cases[] = {
        {1, 3, true, true, false},          {0, 3, true, false, true},
        {0, 4, true, false, true},          {0, 7, true, false, true},
        {0, 8, true, false, true},          {0, 3, false, true, true},
        {0, 1, true, true, false},          {0, 5, true, true, false},
        {kMissing32, 8, true, false, true}, {kMissing32, kMissing32, true, true, false},
    };
    for (const auto& c : cases) {
        // Counting the calls catches a version that returns the right answer but makes the lookup
        // when it is not needed.
        int calls = 0;
        const bool got = NeedUpdateWorking(c.synthetic, c.orderType, [&] {
            ++calls;
            return c.ctp;
        });
        EXPECT_EQ(got, c.expected) << c.synthetic << "/" << c.orderType;
        EXPECT_EQ(calls, c.lookedUp ? 1 : 0) << c.synthetic << "/" << c.orderType;
    }
}

TEST(RollOverGate, OrdersForTheDecision) {
    const GateOutcome N = GateOutcome::NotForDecision, U = GateOutcome::LeftUnchanged,
                      D = GateOutcome::Decide;
    // A dontTransPosition of 1 wins over the other inputs, even for a stock kind. Otherwise a
    // stock kind, or a code that IsRollOverEffect refuses for the exchange, gives NotForDecision.
    // Then permission counts: with transAutoPosition "0", DCE passes because the exchange text
    // names it and CZCE does not, while code 5 passes without permission. A missing
    // dontTransPosition is not 1, so the order goes on.
    struct Case {
        const char* name;
        const wchar_t* kind;
        const wchar_t* exchange;
        int32_t dont, pe;
        const wchar_t* list;
        const wchar_t* transAuto;
        const wchar_t* transAutoExg;
        GateOutcome expected;
    } cases[] = {
        {"stock kind", L"S", L"SHFE", 0, 1, L"", L"1", L"", N},
        {"stock kind left alone", L"S", L"SHFE", 1, 1, L"", L"1", L"", U},
        {"left alone open", L"F", L"SHFE", 1, 0, L"", L"1", L"", U},
        {"left alone automatic", L"F", L"SHFE", 1, 4, L"", L"1", L"", U},
        {"close on CFFEX, default list", L"F", L"CFFEX", 0, 1, L"", L"1", L"", N},
        {"close on SHFE", L"F", L"SHFE", 0, 1, L"", L"1", L"", D},
        {"close on SSE", L"O", L"SSE", 0, 1, L"", L"1", L"", D},
        {"SHFE outside the list", L"F", L"SHFE", 0, 4, L"CFFEX", L"1", L"", N},
        {"permission by exchange", L"F", L"DCE", 0, 4, L"", L"0", L"SHFE,DCE", D},
        {"exchange not permitted", L"F", L"CZCE", 0, 4, L"", L"0", L"SHFE,DCE", N},
        {"code 5 needs no permission", L"F", L"CZCE", 0, 5, L"", L"0", L"SHFE,DCE", D},
        {"no permissions record", L"F", L"DCE", 0, 6, L"", L"", L"", N},
        {"missing code", L"F", L"SHFE", 0, kMissing32, L"", L"1", L"", N},
        {"missing DontTransPosition", L"F", L"SHFE", kMissing32, 4, L"", L"1", L"", D},
        {"spread kind goes on", L"SP", L"DCE", 0, 4, L"", L"1", L"", D},
    };
    for (const auto& c : cases) {
        GateInput in;
        in.kind = c.kind;
        in.exchange = c.exchange;
        in.dontTransPosition = c.dont;
        in.positionEffect = c.pe;
        in.closeTodayList = c.list;
        in.transAutoPosition = c.transAuto;
        in.transAutoPositionExg = c.transAutoExg;
        EXPECT_EQ(RollOverGate(in), c.expected) << c.name;
    }
}

TEST(RollOverGate, CloseWorkingCheckForCloseCodesOnly) {
    // Both a close code and a true second argument are needed. Codes 11, 12 and 13 count here,
    // unlike in the gate, where code 11 is no roll-over effect.
    for (int32_t pe : {1, 2, 3, 11, 12, 13}) {
        EXPECT_TRUE(NeedsCloseWorkingCheck(pe, true)) << pe;
        EXPECT_FALSE(NeedsCloseWorkingCheck(pe, false)) << pe;
    }
    for (int32_t pe : {0, 4, 5, 6, kMissing32}) EXPECT_FALSE(NeedsCloseWorkingCheck(pe, true)) << pe;
}
