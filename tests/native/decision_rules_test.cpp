/*
 * Pins the exact list of actions DecidePositionEffect returns for a request and a position
 * snapshot, and the one NoPositionOutcome returns when there is no position. Req and Snap build
 * the inputs, the case tables pair them with expected actions, and Check compares whole lists, so
 * a changed order of actions or a changed log text fails as surely as a wrong quantity. The tables
 * are functions because a later test runs them again with ledger updates switched off. The
 * request's code and the class of its exchange together select the rule.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DecisionTestSupport.h"
#include "base/Text.h"
#include "decision/Rules.h"

using namespace transpos;
using namespace transpos::action;
using namespace transpos::test;

namespace {

// The piece after the second dot is the exchange that Req classifies. In the option symbols the C
// or P piece matters too: covered splits are expected for buys of the C symbols only.
const std::wstring kShfe = L"cu2501.F.SHFE";
const std::wstring kIne = L"sc2501.F.INE";
const std::wstring kCzce = L"SR501.F.CZCE";
const std::wstring kCffex = L"IF2501.F.CFFEX";
const std::wstring kDce = L"m2501.F.DCE";
const std::wstring kSseCall = L"10005.O.SSE.C.2800";
const std::wstring kSsePut = L"10006.O.SSE.P.2800";
const std::wstring kSzseCall = L"90001.O.SZSE.C.3000";

// Side 1 is a buy and 2 a sell. The exchange class is derived from the symbol as well as the list,
// so naming CFFEX in closeTodayList moves that symbol to the close-today rules. The key K1
// reappears in the expected log lines.
RuleRequest Req(int32_t pe, int32_t q, const std::wstring& symbol, int32_t side = 1,
                const std::wstring& closeTodayList = L"") {
    RuleRequest r;
    r.levelKey = L"K1";
    r.symbol = symbol;
    r.orderQty = q;
    r.positionEffect = pe;
    r.side = side;
    r.exchange = ClassifyExchange(SplitSymbol(symbol).exchange, closeTodayList);
    r.needUpdateWorking = true;
    return r;
}

// Arguments run open, previous day, working total, working today, working previous day, covered,
// covered working. The counts are not made consistent with each other, and some cases rely on
// that.
PositionSnapshot Snap(int32_t o, int32_t y = 0, int32_t w = 0, int32_t wt = 0, int32_t wy = 0, int32_t cv = 0,
                      int32_t wc = 0) {
    PositionSnapshot s;
    s.openQty = o;
    s.ydPosition = y;
    s.closeWorkingOrders = w;
    s.closeTWorkingOrders = wt;
    s.closeYWorkingOrders = wy;
    s.coveredPosition = cv;
    s.closeCoveredWorking = wc;
    return s;
}

// The last argument is 2 for a close of today's position and 1 otherwise, even where the order
// itself gets the previous-day code 3.
DecisionAction Work(int32_t side, int32_t qty, int32_t closeKind) {
    return Ledger{LedgerRecord::Chosen, side, qty, closeKind};
}
DecisionAction Line(const std::wstring& text) { return LogLine{text}; }

struct Case {
    const char* name;
    RuleRequest request;
    PositionSnapshot snapshot;
    DecisionActions expected;
};

void Check(const std::vector<Case>& cases) {
    for (const auto& c : cases) EXPECT_EQ(DecidePositionEffect(c.request, c.snapshot), c.expected) << c.name;
}

// Code 5 closes the previous day's free position and opens the rest. SHFE with 5 from the previous
// day and 1 of it claimed closes 4 of an order of 6 and opens 2 in a child. On a futures exchange
// outside the close-today class, any today position makes the whole order open instead: CZCE with
// 8 open and 5 previous has 3 from today.
std::vector<Case> R5Cases() {
    // With nothing free from the previous day, including a negative count, only the code changes
    // to 0 and the quantity is not rewritten.
    return {
        {"CZCE with a today position opens whole", Req(5, 4, kCzce), Snap(8, 5), {SetCode{0}}},
        {"SHFE previous day, rest in a NewOrder(5) child",
         Req(5, 6, kShfe),
         Snap(8, 5, 0, 0, 1),
         {Line(L"LevelKey=K1, RollOver PositionEffect = 1 (4)"), RewriteOrder{4, 3}, Work(1, 4, 1),
          Line(L"LevelKey=K1, RollOver PositionEffect = 0 (0-1)"), MakeChild{ChildKind::NewOrder5, 2, 0}}},
        {"CFFEX without today position closes",
         Req(5, 2, kCffex),
         Snap(5, 5),
         {Line(L"LevelKey=K1, RollOver PositionEffect = 1 (2)"), RewriteOrder{2, 1}, Work(1, 2, 1)}},
        {"no previous-day position: the order opens",
         Req(5, 3, kShfe),
         Snap(3, 0),
         {Line(L"LevelKey=K1, RollOver PositionEffect = 0 (0-1)"), SetCode{0}}},
        {"previous day fully claimed",
         Req(5, 2, kShfe),
         Snap(6, 3, 3, 0, 3),
         {Line(L"LevelKey=K1, RollOver PositionEffect = 0 (0-1)"), SetCode{0}}},
        {"negative previous day",
         Req(5, 3, kShfe),
         Snap(5, -2),
         {Line(L"LevelKey=K1, RollOver PositionEffect = 0 (0-1)"), SetCode{0}}},
        {"sell on DCE without today position",
         Req(5, 3, kDce, 2),
         Snap(4, 4),
         {Line(L"LevelKey=K1, RollOver PositionEffect = 1 (3)"), RewriteOrder{3, 1}, Work(2, 3, 1)}},
        {"SSE is no futures exchange: today position does not open",
         Req(5, 3, kSseCall),
         Snap(8, 2),
         {Line(L"LevelKey=K1, RollOver PositionEffect = 1 (2)"), RewriteOrder{2, 1}, Work(1, 2, 1),
          Line(L"LevelKey=K1, RollOver PositionEffect = 0 (0-1)"), MakeChild{ChildKind::NewOrder5, 1, 0}}},
    };
}

// Code 1 on a close-today exchange closes today's part first, then the previous day's in a child.
// INE with 10 open and 4 previous has 6 today, so an order of 8 becomes 6 with code 2 and a child
// of 2 with code 3. An order above open less working is left alone.
std::vector<Case> T1Cases() {
    // The total and the two parts are tested separately. With 10 open, 4 previous and claims of 3
    // and 2 but a working total of 0, an order of 10 passes the total test, yet only 3 and 2 are
    // free, so 5 stay unplaced.
    return {
        {"more than free stays unchanged", Req(1, 5, kShfe), Snap(4), {}},
        {"INE today, previous-day child",
         Req(1, 8, kIne),
         Snap(10, 4),
         {RewriteOrder{6, 2}, Work(1, 6, 2), MakeChild{ChildKind::PreviousDay, 2, 3}}},
        {"previous day only", Req(1, 3, kShfe), Snap(4, 4), {RewriteOrder{3, 3}, Work(1, 3, 1)}},
        {"today only", Req(1, 5, kShfe), Snap(10, 0), {RewriteOrder{5, 2}, Work(1, 5, 2)}},
        {"sell today", Req(1, 3, kShfe, 2), Snap(10, 0), {RewriteOrder{3, 2}, Work(2, 3, 2)}},
        {"listed CFFEX closes the previous day with code 1",
         Req(1, 8, kCffex, 1, L"CFFEX"),
         Snap(10, 4),
         {RewriteOrder{6, 2}, Work(1, 6, 2), MakeChild{ChildKind::PreviousDay, 2, 1}}},
        {"today working narrows today",
         Req(1, 8, kShfe),
         Snap(10, 4, 2, 2, 0),
         {RewriteOrder{4, 2}, Work(1, 4, 2), MakeChild{ChildKind::PreviousDay, 4, 3}}},
        {"inconsistent working counts leave a part unplaced",
         Req(1, 10, kShfe),
         Snap(10, 4, 0, 3, 2),
         {RewriteOrder{3, 2}, Work(1, 3, 2), MakeChild{ChildKind::PreviousDay, 2, 3}}},
        {"nothing free by the part counts", Req(1, 2, kShfe), Snap(4, 4, 0, 0, 4), {}},
    };
}

// Codes 4 and 6 on a close-today exchange: today first, then the previous day, and an opening
// child for what is left. An order of 10 against 9 open and 3 previous becomes 6, 3 and 1. Where
// children are made, KeepOrderRecord comes before the rewrite that cuts the order's quantity.
std::vector<Case> T4Cases() {
    // The part that stays on the order is the first one available: without a today position it
    // closes the previous day, and with nothing free it opens in full.
    return {
        {"today, previous-day child and open child",
         Req(4, 10, kShfe),
         Snap(9, 3),
         {KeepOrderRecord{}, RewriteOrder{6, 2}, Work(1, 6, 2), MakeChild{ChildKind::NewOrder1, 3, 3},
          MakeChild{ChildKind::Open, 1, 0, true}}},
        {"no today: the order closes the previous day, kept first",
         Req(4, 5, kShfe),
         Snap(2, 2),
         {KeepOrderRecord{}, RewriteOrder{2, 3}, Work(1, 2, 1), MakeChild{ChildKind::Open, 3, 0, true}}},
        {"today fits", Req(4, 4, kShfe), Snap(10, 0), {RewriteOrder{4, 2}, Work(1, 4, 2)}},
        {"code 6 previous day fits", Req(6, 2, kIne), Snap(3, 3), {RewriteOrder{2, 3}, Work(1, 2, 1)}},
        {"nothing free: the order opens", Req(6, 5, kShfe), Snap(5, 0, 5, 5, 0), {RewriteOrder{5, 0}}},
        {"today and previous day exactly",
         Req(4, 9, kShfe),
         Snap(9, 3),
         {KeepOrderRecord{}, RewriteOrder{6, 2}, Work(1, 6, 2), MakeChild{ChildKind::NewOrder1, 3, 3}}},
        {"listed DCE: previous-day child with code 1",
         Req(4, 10, kDce, 1, L"SHFE,DCE"),
         Snap(9, 3),
         {KeepOrderRecord{}, RewriteOrder{6, 2}, Work(1, 6, 2), MakeChild{ChildKind::NewOrder1, 3, 1},
          MakeChild{ChildKind::Open, 1, 0, true}}},
        {"today then open child",
         Req(4, 8, kShfe, 2),
         Snap(5, 0),
         {KeepOrderRecord{}, RewriteOrder{5, 2}, Work(2, 5, 2), MakeChild{ChildKind::Open, 3, 0, true}}},
        {"previous day partly claimed",
         Req(4, 5, kShfe),
         Snap(4, 4, 1, 0, 1),
         {KeepOrderRecord{}, RewriteOrder{3, 3}, Work(1, 3, 1), MakeChild{ChildKind::Open, 2, 0, true}}},
    };
}

// Compared character for character, including the space before the comma. TdPosition is open less
// working, so cases with working closes need their own text.
const wchar_t* const kIsCovered10_6_0 =
    L"IsCovered : TdPosition=10, CoveredPosition=6 ,CloseCoveredWorking=0";

// Code 6 outside the close-today class. More than the free total just gets code 1, without a
// ledger entry. For buys of calls the free covered position is taken out first: 10 free less 6
// covered leaves 4 uncovered, so an order of 7 closes 4 with code 1 and 3 in a covered child with
// code 11.
std::vector<Case> N6Cases() {
    // If covered exceeds the free total, the whole order is covered. With 10 free and 12 covered,
    // the uncovered part is -2, so an order of 5 logs Covered=5+2=7 although its quantity stays 5.
    // A negative free covered position counts as none.
    return {
        {"more than free: close, quantity kept", Req(6, 4, kDce), Snap(5, 0, 2), {SetCode{1}}},
        {"fits: closed and claimed as a plain close",
         Req(6, 3, kDce),
         Snap(5),
         {Line(L"IsCovered : TdPosition=5, CoveredPosition=0 ,CloseCoveredWorking=0"), SetCode{1},
          LedgerX{1, 3, 3, 0}}},
        {"fits, claimed on the previous day first",
         Req(6, 4, kDce),
         Snap(10, 3, 2, 0, 1),
         {Line(L"IsCovered : TdPosition=8, CoveredPosition=0 ,CloseCoveredWorking=0"), SetCode{1},
          LedgerX{1, 4, 2, 2}}},
        {"covered split: uncovered part and covered child",
         Req(6, 7, kSseCall),
         Snap(10, 2, 0, 0, 0, 6, 0),
         {Line(kIsCovered10_6_0), BeginOrderUpdate{}, SetOrderQuantities{4}, SetOrderCode{1},
          LedgerX{1, 4, 2, 2}, Line(L"LevelKey=K1, RollOver PositionEffect = 1 (0-1),   Covered=3"),
          MakeChild{ChildKind::Covered, 3, 11}, EndOrderUpdate{}}},
        {"covered split, q equals the uncovered part",
         Req(6, 4, kSseCall),
         Snap(10, 0, 0, 0, 0, 6, 0),
         {Line(kIsCovered10_6_0), SetCode{1}, LedgerX{1, 4, 4, 0}}},
        {"covered split, q below the uncovered part",
         Req(6, 3, kSseCall),
         Snap(10, 0, 0, 0, 0, 6, 0),
         {Line(kIsCovered10_6_0), SetCode{1}, LedgerX{1, 3, 3, 0}}},
        {"covered split takes the whole order",
         Req(6, 5, kSseCall),
         Snap(10, 0, 0, 0, 0, 12, 0),
         {Line(L"IsCovered : TdPosition=10, CoveredPosition=12 ,CloseCoveredWorking=0"), BeginOrderUpdate{},
          SetOrderQuantities{5}, LedgerX{1, 5, -1, -1}, CoveredLedger{5}, SetOrderCode{11},
          Line(L"LevelKey=K1, RollOver PositionEffect = 11 (0-2),   Covered=7"), EndOrderUpdate{}}},
        {"covered working narrows the covered part",
         Req(6, 7, kSseCall),
         Snap(10, 0, 0, 0, 0, 6, 2),
         {Line(L"IsCovered : TdPosition=10, CoveredPosition=6 ,CloseCoveredWorking=2"), BeginOrderUpdate{},
          SetOrderQuantities{6}, SetOrderCode{1}, LedgerX{1, 6, 6, 0},
          Line(L"LevelKey=K1, RollOver PositionEffect = 1 (0-1),   Covered=1"),
          MakeChild{ChildKind::Covered, 1, 11}, EndOrderUpdate{}}},
        {"negative free covered position",
         Req(6, 7, kSseCall),
         Snap(10, 0, 0, 0, 0, 2, 5),
         {Line(L"IsCovered : TdPosition=10, CoveredPosition=2 ,CloseCoveredWorking=5"), SetCode{1},
          LedgerX{1, 7, 7, 0}}},
        {"working closes narrow the uncovered part",
         Req(6, 5, kSseCall),
         Snap(10, 0, 2, 0, 0, 6, 0),
         {Line(L"IsCovered : TdPosition=8, CoveredPosition=6 ,CloseCoveredWorking=0"), BeginOrderUpdate{},
          SetOrderQuantities{2}, SetOrderCode{1}, LedgerX{1, 2, 2, 0},
          Line(L"LevelKey=K1, RollOver PositionEffect = 1 (0-1),   Covered=3"),
          MakeChild{ChildKind::Covered, 3, 11}, EndOrderUpdate{}}},
        {"SZSE call",
         Req(6, 7, kSzseCall),
         Snap(10, 0, 0, 0, 0, 6, 0),
         {Line(kIsCovered10_6_0), BeginOrderUpdate{}, SetOrderQuantities{4}, SetOrderCode{1},
          LedgerX{1, 4, 4, 0}, Line(L"LevelKey=K1, RollOver PositionEffect = 1 (0-1),   Covered=3"),
          MakeChild{ChildKind::Covered, 3, 11}, EndOrderUpdate{}}},
        {"sell of calls never splits",
         Req(6, 7, kSseCall, 2),
         Snap(10, 0, 0, 0, 0, 6, 0),
         {Line(kIsCovered10_6_0), SetCode{1}, LedgerX{2, 7, 7, 0}}},
        {"put never splits",
         Req(6, 7, kSsePut),
         Snap(10, 0, 0, 0, 0, 6, 0),
         {Line(kIsCovered10_6_0), SetCode{1}, LedgerX{1, 7, 7, 0}}},
    };
}

// Code 4 outside the close-today class closes what is free and opens the rest; if working reaches
// open, the whole order opens. The covered split applies to the closing part only: an order of 12
// against 10 free and 6 covered becomes 4 plain, 6 covered and 2 opened. The opening child follows
// EndOrderUpdate, while the covered child is made inside the update.
std::vector<Case> N4Cases() {
    // The boundary shows in the log: a closing part of 4 equal to the uncovered 4 ends in (2-1),
    // while 3 ends in (2-2) with Covered=0.
    return {
        {"close what is free, open child for the rest",
         Req(4, 12, kDce),
         Snap(10, 3, 2, 0, 0),
         {KeepOrderRecord{}, Line(L"IsCovered : TdPosition=8, CoveredPosition=0 ,CloseCoveredWorking=0"),
          BeginOrderUpdate{}, SetOrderQuantities{8}, SetOrderCode{1}, LedgerX{1, 8, 5, 3},
          Line(L"LevelKey=K1, RollOver PositionEffect = 1 (2-1)"), EndOrderUpdate{},
          MakeChild{ChildKind::Open, 4, 0}}},
        {"working above open: the order opens",
         Req(4, 3, kDce),
         Snap(5, 0, 6),
         {RewriteOrder{3, 0}, Line(L"LevelKey=K1, RollOver PositionEffect = 0 (2-3)")}},
        {"working equal to open: the order opens",
         Req(4, 3, kDce),
         Snap(5, 0, 5),
         {RewriteOrder{3, 0}, Line(L"LevelKey=K1, RollOver PositionEffect = 0 (2-3)")}},
        {"fits",
         Req(4, 4, kDce),
         Snap(10),
         {Line(L"IsCovered : TdPosition=10, CoveredPosition=0 ,CloseCoveredWorking=0"), BeginOrderUpdate{},
          SetOrderQuantities{4}, SetOrderCode{1}, LedgerX{1, 4, 4, 0},
          Line(L"LevelKey=K1, RollOver PositionEffect = 1 (2-1)"), EndOrderUpdate{}}},
        {"sell, previous day partly claimed",
         Req(4, 6, kDce, 2),
         Snap(10, 5, 0, 0, 2),
         {Line(L"IsCovered : TdPosition=10, CoveredPosition=0 ,CloseCoveredWorking=0"), BeginOrderUpdate{},
          SetOrderQuantities{6}, SetOrderCode{1}, LedgerX{2, 6, 3, 3},
          Line(L"LevelKey=K1, RollOver PositionEffect = 1 (2-1)"), EndOrderUpdate{}}},
        {"covered split with no covered part",
         Req(4, 3, kSseCall),
         Snap(10, 0, 0, 0, 0, 6, 0),
         {Line(kIsCovered10_6_0), BeginOrderUpdate{}, SetOrderQuantities{3}, SetOrderCode{1},
          LedgerX{1, 3, 3, 0}, Line(L"LevelKey=K1, RollOver PositionEffect = 1 (2-2),   Covered=0"),
          EndOrderUpdate{}}},
        {"covered split with covered and open children",
         Req(4, 12, kSseCall),
         Snap(10, 0, 0, 0, 0, 6, 0),
         {KeepOrderRecord{}, Line(kIsCovered10_6_0), BeginOrderUpdate{}, SetOrderQuantities{4},
          SetOrderCode{1}, LedgerX{1, 4, 4, 0},
          Line(L"LevelKey=K1, RollOver PositionEffect = 1 (2-2),   Covered=6"),
          MakeChild{ChildKind::Covered, 6, 11}, EndOrderUpdate{}, MakeChild{ChildKind::Open, 2, 0}}},
        {"covered split, p equals the uncovered part: plain close",
         Req(4, 4, kSseCall),
         Snap(10, 0, 0, 0, 0, 6, 0),
         {Line(kIsCovered10_6_0), BeginOrderUpdate{}, SetOrderQuantities{4}, SetOrderCode{1},
          LedgerX{1, 4, 4, 0}, Line(L"LevelKey=K1, RollOver PositionEffect = 1 (2-1)"), EndOrderUpdate{}}},
        {"covered split takes the whole close part",
         Req(4, 5, kSseCall),
         Snap(10, 0, 0, 0, 0, 12, 0),
         {Line(L"IsCovered : TdPosition=10, CoveredPosition=12 ,CloseCoveredWorking=0"), BeginOrderUpdate{},
          SetOrderQuantities{5}, LedgerX{1, 5, -1, -1}, CoveredLedger{5}, SetOrderCode{11},
          Line(L"LevelKey=K1, RollOver PositionEffect = 11 (2-2),   Covered=7"), EndOrderUpdate{}}},
        {"covered close part and open child",
         Req(4, 15, kSseCall),
         Snap(10, 0, 0, 0, 0, 12, 0),
         {KeepOrderRecord{}, Line(L"IsCovered : TdPosition=10, CoveredPosition=12 ,CloseCoveredWorking=0"),
          BeginOrderUpdate{}, SetOrderQuantities{10}, LedgerX{1, 10, -1, -1}, CoveredLedger{10},
          SetOrderCode{11}, Line(L"LevelKey=K1, RollOver PositionEffect = 11 (2-2),   Covered=12"),
          EndOrderUpdate{}, MakeChild{ChildKind::Open, 5, 0}}},
        {"sell of calls: plain close",
         Req(4, 3, kSseCall, 2),
         Snap(10, 0, 0, 0, 0, 6, 0),
         {Line(kIsCovered10_6_0), BeginOrderUpdate{}, SetOrderQuantities{3}, SetOrderCode{1},
          LedgerX{2, 3, 3, 0}, Line(L"LevelKey=K1, RollOver PositionEffect = 1 (2-1)"), EndOrderUpdate{}}},
    };
}

// Differences here leave the 32-bit range. kMax less kMin is 4294967295, which would wrap to -1
// and look like nothing free; kMin less kMax would wrap to 1 and look like one free. The expected
// actions follow from the wide values, with quantities still within the order's.
std::vector<Case> OverflowCases() {
    const std::wstring maxText = L"2147483647";
    return {
        {"T4 today beyond 32 bits",
         Req(4, kMax, kShfe),
         Snap(kMax, kMin),
         {RewriteOrder{kMax, 2}, Work(1, kMax, 2)}},
        {"T1 free beyond 32 bits",
         Req(1, kMax, kShfe),
         Snap(kMax, kMin, kMin),
         {RewriteOrder{kMax, 2}, Work(1, kMax, 2)}},
        {"R5 previous day beyond 32 bits",
         Req(5, 7, kShfe),
         Snap(0, kMax, 0, 0, kMin),
         {Line(L"LevelKey=K1, RollOver PositionEffect = 1 (7)"), RewriteOrder{7, 3}, Work(1, 7, 1)}},
        {"N4 availability beyond 32 bits",
         Req(4, kMax, kDce),
         Snap(kMax, 0, kMin),
         {Line(L"IsCovered : TdPosition=2147483647, CoveredPosition=0 ,CloseCoveredWorking=0"),
          BeginOrderUpdate{}, SetOrderQuantities{kMax}, SetOrderCode{1}, LedgerX{1, kMax, kMax, 0},
          Line(L"LevelKey=K1, RollOver PositionEffect = 1 (2-1)"), EndOrderUpdate{}}},
        {"N4 large rest",
         Req(4, kMax, kDce),
         Snap(1),
         {KeepOrderRecord{}, Line(L"IsCovered : TdPosition=1, CoveredPosition=0 ,CloseCoveredWorking=0"),
          BeginOrderUpdate{}, SetOrderQuantities{1}, SetOrderCode{1}, LedgerX{1, 1, 1, 0},
          Line(L"LevelKey=K1, RollOver PositionEffect = 1 (2-1)"), EndOrderUpdate{},
          MakeChild{ChildKind::Open, kMax - 1, 0}}},
        {"N4 working far above open",
         Req(4, 3, kDce),
         Snap(kMin, 0, kMax),
         {RewriteOrder{3, 0}, Line(L"LevelKey=K1, RollOver PositionEffect = 0 (2-3)")}},
        {"N6 working far above open", Req(6, 3, kDce), Snap(kMin, 0, kMax), {SetCode{1}}},
        {"covered part capped at the 32-bit limit",
         Req(6, 1, kSseCall),
         Snap(1, 0, 0, 0, 0, kMax, kMin),
         {Line(L"IsCovered : TdPosition=1, CoveredPosition=2147483647 ,CloseCoveredWorking=-2147483648"),
          BeginOrderUpdate{}, SetOrderQuantities{1}, LedgerX{1, 1, -1, -1}, CoveredLedger{1},
          SetOrderCode{11}, Line(L"LevelKey=K1, RollOver PositionEffect = 11 (0-2),   Covered=" + maxText),
          EndOrderUpdate{}}},
    };
}

}  // namespace

TEST(RuleR5, Cases) { Check(R5Cases()); }
TEST(RuleT1, Cases) { Check(T1Cases()); }
TEST(RuleT4, Cases) { Check(T4Cases()); }
TEST(RuleN6, CasesAndCoveredSplit) { Check(N6Cases()); }
TEST(RuleN4, CasesAndCoveredSplit) { Check(N4Cases()); }
TEST(Rules, OverflowProneValues) { Check(OverflowCases()); }

// Code 1 outside the close-today class gives an empty list, so a quantity of 0 does not even
// produce the "not positive" line.
TEST(Rules, CodeOneOffCloseTodayExchangesIsLeftAlone) {
    EXPECT_TRUE(DecidePositionEffect(Req(1, 5, kSseCall), Snap(10)).empty());
    EXPECT_TRUE(DecidePositionEffect(Req(1, 0, kSzseCall), Snap(10)).empty());
}

// Switching the flag off may remove ledger entries only; codes, children, log lines and their
// order stay as the tables give them.
TEST(Rules, NoLedgerActionsWithoutNeedUpdateWorking) {
    // Each table is copied out of the initializer list, whose elements are const, so that the
    // request's flag can be changed below.
    for (auto cases : {R5Cases(), T1Cases(), T4Cases(), N6Cases(), N4Cases(), OverflowCases()}) {
        for (auto& c : cases) {
            DecisionActions expected;
            for (const auto& a : c.expected) {
                // A new kind of ledger action has to be listed here too, or it would still be
                // expected with the flag off.
                if (!std::holds_alternative<Ledger>(a) && !std::holds_alternative<LedgerX>(a) &&
                    !std::holds_alternative<CoveredLedger>(a)) {
                    expected.push_back(a);
                }
            }
            c.request.needUpdateWorking = false;
            EXPECT_EQ(DecidePositionEffect(c.request, c.snapshot), expected) << c.name;
        }
    }
}

// The quantity test must come before any rule: each row would lead to a real decision for a
// positive order, yet gives only the one log line here.
TEST(Rules, QuantityMissingOrNotPositiveIsNotRewritten) {
    struct Rule {
        int32_t pe;
        const std::wstring* symbol;
        PositionSnapshot snapshot;
    } rules[] = {
        {5, &kCzce, Snap(8, 5)},
        {5, &kShfe, Snap(8, 5)},
        {1, &kShfe, Snap(10, 4)},
        {4, &kShfe, Snap(9, 3)},
        {6, &kShfe, Snap(9, 3)},
        {6, &kDce, Snap(10)},
        {4, &kDce, Snap(10, 3)},
        {4, &kDce, Snap(5, 0, 6)},
        {4, &kSseCall, Snap(10, 0, 0, 0, 0, 6)},
        {6, &kSseCall, Snap(10, 0, 0, 0, 0, 6)},
    };
    struct Qty {
        int32_t q;
        const wchar_t* line;
    } qtys[] = {
        {kMin, L"LevelKey=K1, OrderQty=-2147483648 not positive: position effect unchanged"},
        {0, L"LevelKey=K1, OrderQty=0 not positive: position effect unchanged"},
        {-3, L"LevelKey=K1, OrderQty=-3 not positive: position effect unchanged"},
    };
    for (const auto& r : rules) {
        for (const auto& q : qtys) {
            EXPECT_EQ(DecidePositionEffect(Req(r.pe, q.q, *r.symbol), r.snapshot),
                      DecisionActions{Line(q.line)})
                << r.pe << " on " << ToUtf8(*r.symbol) << " with " << q.q;
        }
    }
}

// With no position, 4 and 5 open and log it, 6 gets the plain close code without a log line, and
// the other codes tried give an empty update.
TEST(NoPositionOutcome, ByRequestCode) {
    struct Case {
        int32_t pe;
        DecisionActions expected;
    } cases[] = {
        {4, {SetCode{0}, Line(L"LevelKey=K1, RollOver PositionEffect = 0 (3-1)")}},
        {5, {SetCode{0}, Line(L"LevelKey=K1, RollOver PositionEffect = 0 (3-3)")}},
        {6, {SetCode{1}}},
        {1, {BeginOrderUpdate{}, EndOrderUpdate{}}},
        {0, {BeginOrderUpdate{}, EndOrderUpdate{}}},
        {kMin, {BeginOrderUpdate{}, EndOrderUpdate{}}},
    };
    for (const auto& c : cases) EXPECT_EQ(NoPositionOutcome(L"K1", c.pe), c.expected) << c.pe;
}
