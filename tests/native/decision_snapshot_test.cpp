/*
 * Builds position records from plain field maps, reads them into snapshots for one order side, and
 * compares the snapshot, the chosen-or-not answer and the log lines with fixed values. A buy (side
 * 1) takes the short quantities and the Buy working fields, a sell (side 2) the long quantities
 * and the Sell fields, because an order closes the position opposite to it. Cancelling working
 * closes takes two steps: the read clears the total so that the record can be chosen, and
 * ApplyCancelCloseWorking later clears the today and yesterday counts. The last test also runs the
 * ledger's AddCloseWorking on a snapshot, between its two log lines.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "base/Arith.h"
#include "RecordFake.h"
#include "decision/Snapshot.h"
#include "ledger/CloseWorkingCount.h"

using namespace transpos;

namespace {

// A position record as field name -> value; absent fields read as 0 or empty.
struct Record {
    std::map<std::wstring, int32_t> numbers;
    std::map<std::wstring, std::wstring> texts;

    // Puts the maps into a fake record and runs the reader on it. The store ends with this call,
    // so the returned snapshot must not depend on the record any more. A cancel of 0 keeps the
    // working counts.
    PositionSnapshot Read(int32_t side, const std::wstring& symbol, int32_t cancel = 0) const {
        fake::Store store;
        auto data = store.Make(L"position");
        for (const auto& n : numbers) data->fields[n.first] = FieldValue::I4(n.second);
        for (const auto& t : texts) data->fields[t.first] = FieldValue::Text(t.second);
        return ReadPositionSnapshot(side, symbol, *store.Open(data), cancel);
    }
};

// Every field distinct, so that a wrong mapping shows.
Record FullRecord() {
    Record r;
    // The combination figures must stay out of openQty for a futures symbol: subtracting 13 from
    // the short quantity 10 would give -3 where FieldsBySide expects 10.
    r.numbers = {{L"SumLongQty", 20},
                 {L"SumShortQty", 10},
                 {L"YdLongQty", 8},
                 {L"YdShortQty", 4},
                 {L"CloseWorkingBuyOrders", 3},
                 {L"CloseWorkingSellOrders", 5},
                 {L"CloseTWorkingBuyOrders", 2},
                 {L"CloseTWorkingSellOrders", 6},
                 {L"CloseYWorkingBuyOrders", 1},
                 {L"CloseYWorkingSellOrders", 7},
                 {L"Covered", 9},
                 {L"CloseCoveredWorking", 11},
                 {L"CombLongPosition", 12},
                 {L"CombShortPosition", 13}};
    r.texts = {{L"LevelKeyCloseWorkingBuyOrders", L"WB:1"},  {L"LevelKeyCloseWorkingSellOrders", L"WS:1"},
               {L"LevelKeyCloseTWorkingBuyOrders", L"TB:1"}, {L"LevelKeyCloseTWorkingSellOrders", L"TS:1"},
               {L"LevelKeyCloseYWorkingBuyOrders", L"YB:1"}, {L"LevelKeyCloseYWorkingSellOrders", L"YS:1"},
               {L"LevelKeyCloseWorkingCovered", L"C:1"}};
    return r;
}

}  // namespace

TEST(PositionSnapshot, FieldsBySide) {
    const Record r = FullRecord();
    // Side 1 expects SumShortQty 10 and YdShortQty 4 next to the Buy working fields 3, 2 and 1.
    // Side 0 picks no sided field, so its quantities are 0 and its lists empty.
    struct Case {
        int32_t side;
        int32_t open, yd, w, wt, wy;
        const wchar_t *list, *listT, *listY;
    } cases[] = {
        {1, 10, 4, 3, 2, 1, L"WB:1", L"TB:1", L"YB:1"},
        {2, 20, 8, 5, 6, 7, L"WS:1", L"TS:1", L"YS:1"},
        {0, 0, 0, 0, 0, 0, L"", L"", L""},
    };
    for (const auto& c : cases) {
        const PositionSnapshot s = r.Read(c.side, L"cu2501.F.SHFE");
        EXPECT_EQ(s.side, c.side);
        EXPECT_EQ(s.symbol, L"cu2501.F.SHFE");
        EXPECT_EQ(s.openQty, c.open) << c.side;
        EXPECT_EQ(s.ydPosition, c.yd) << c.side;
        EXPECT_EQ(s.closeWorkingOrders, c.w) << c.side;
        EXPECT_EQ(s.closeTWorkingOrders, c.wt) << c.side;
        EXPECT_EQ(s.closeYWorkingOrders, c.wy) << c.side;
        EXPECT_EQ(s.totalList, c.list) << c.side;
        EXPECT_EQ(s.todayList, c.listT) << c.side;
        EXPECT_EQ(s.yesterdayList, c.listY) << c.side;
        // Covered and combination fields have no side.
        EXPECT_EQ(s.coveredPosition, 9);
        EXPECT_EQ(s.closeCoveredWorking, 11);
        EXPECT_EQ(s.coveredList, L"C:1");
        EXPECT_EQ(s.combLongPosition, 12);
        EXPECT_EQ(s.combShortPosition, 13);
    }
}

// A stock option loses the combination quantity of the side being closed: 10 open less 4 combined
// leaves 6, while the futures symbol keeps 10. The subtraction has to clamp at both 32-bit ends:
// the missing marker less 5 stays the marker, and 3 less the marker, which is 3 + 2147483648,
// becomes 2147483647.
TEST(PositionSnapshot, CombinationsReduceStockOptionsOnly) {
    struct Case {
        const wchar_t* symbol;
        int32_t side, open, comb, expected;
    } cases[] = {
        {L"10005.O.SSE.C.2800", 1, 10, 4, 6},
        {L"10005.O.SSE.C.2800", 2, 10, 4, 6},
        {L"90001.O.SZSE.P.3000", 1, 10, 4, 6},
        {L"cu2501.F.SHFE", 1, 10, 4, 10},
        {L"10005.O.SSE.C.2800", 1, kMissing32, 5, kMissing32},  // saturates, does not wrap
        {L"10005.O.SSE.C.2800", 1, 3, kMissing32, 2147483647},
    };
    for (const auto& c : cases) {
        Record r;
        r.numbers[c.side == 1 ? L"SumShortQty" : L"SumLongQty"] = c.open;
        r.numbers[c.side == 1 ? L"CombShortPosition" : L"CombLongPosition"] = c.comb;
        // If this figure were subtracted by mistake, 10 less 100 would give -90 and the case would
        // fail.
        r.numbers[c.side == 1 ? L"CombLongPosition" : L"CombShortPosition"] = 100;  // the other side's
        EXPECT_EQ(r.Read(c.side, c.symbol).openQty, c.expected) << c.open << " less " << c.comb;
    }
}

TEST(PositionSnapshot, WorkingCountsNotNegativeAndCancelled) {
    Record r;
    r.numbers = {{L"SumShortQty", 3},
                 {L"CloseWorkingBuyOrders", 7},
                 {L"CloseTWorkingBuyOrders", 4},
                 {L"CloseYWorkingBuyOrders", 3},
                 {L"CloseCoveredWorking", 2}};

    // Three open against seven working leaves nothing free, and a cancel flag of 0 must leave the
    // counts as they were read.
    PositionSnapshot kept = r.Read(1, L"x.F.DCE", 0);
    EXPECT_FALSE(IsChosen(kept));
    ApplyCancelCloseWorking(kept, 0);
    EXPECT_EQ(kept.closeWorkingOrders, 7);

    // "CancelCloseWorking" 1 makes the record choosable, and the rules then see no working closes.
    PositionSnapshot cancelled = r.Read(1, L"x.F.DCE", 1);
    // The read clears the total alone; today's 4 stays until ApplyCancelCloseWorking runs.
    // Choosing compares against the total, so 3 open against 0 is enough.
    EXPECT_EQ(cancelled.closeWorkingOrders, 0);
    EXPECT_EQ(cancelled.closeTWorkingOrders, 4);
    EXPECT_TRUE(IsChosen(cancelled));
    ApplyCancelCloseWorking(cancelled, 1);
    EXPECT_EQ(cancelled.closeTWorkingOrders, 0);
    EXPECT_EQ(cancelled.closeYWorkingOrders, 0);
    // Covered working closes are counted apart from the sided ones and survive the cancel.
    EXPECT_EQ(cancelled.closeCoveredWorking, 2);

    Record negative;
    // Negative counts and the missing marker are raised to 0. Taken as they are, a working count
    // of -5 would make 1 open look like 6 free.
    negative.numbers = {{L"SumLongQty", 1},
                        {L"CloseWorkingSellOrders", -5},
                        {L"CloseTWorkingSellOrders", kMissing32},
                        {L"CloseYWorkingSellOrders", -1}};
    const PositionSnapshot s = negative.Read(2, L"x.F.DCE");
    EXPECT_EQ(s.closeWorkingOrders, 0);
    EXPECT_EQ(s.closeTWorkingOrders, 0);
    EXPECT_EQ(s.closeYWorkingOrders, 0);
    EXPECT_TRUE(IsChosen(s));
}

// The comparison is strict: 5 open with 5 working is not chosen, 6 with 5 is. A missing open
// quantity is the lowest 32-bit value and so lies below a working count of 0.
TEST(PositionSnapshot, ChosenOnlyWithQuantityFree) {
    struct Case {
        int32_t open, working;
        bool chosen;
    } cases[] = {{5, 5, false}, {6, 5, true}, {0, 0, false}, {kMissing32, 0, false}, {1, 0, true}};
    for (const auto& c : cases) {
        PositionSnapshot s;
        s.openQty = c.open;
        s.closeWorkingOrders = c.working;
        EXPECT_EQ(IsChosen(s), c.chosen) << c.open << "/" << c.working;
    }
    // A side-0 order never finds a record.
    EXPECT_FALSE(IsChosen(FullRecord().Read(0, L"x")));
}

TEST(PositionSnapshot, LogLines) {
    PositionSnapshot s = FullRecord().Read(1, L"cu2501.F.SHFE");
    EXPECT_EQ(
        PositionNotChosenLog(0, L"ACC1", s),
        L"Position(0) Account=ACC1, SymbolID=cu2501.F.SHFE, OrdSide=1, OpenQty=10, CloseWorkingOrders=3, "
        L"CombLongPosition=12, CombShortPosition=13");
    EXPECT_EQ(SnapshotReadLog(L"K1", s),
              L"LevelKey=K1, OpenQty=10, YdPosition=4, CloseWorkingOrders=3, CloseTWorkingOrders=2, "
              L"CloseYWorkingOrders=1, CombLongPosition=12, CombShortPosition=13");

    // The counts are raised in place by the ledger's count before the second line.
    s.totalList = L"A:5";
    s.todayList = L"A:5";
    s.yesterdayList = L"";
    s.coveredList = L"C:2";
    // The yesterday list goes in before the today list, but the today count before the yesterday
    // count, and the compiler cannot notice a swap. With side 1 the total goes from 3 to 8, today
    // from 2 to 7 and covered from 11 to 13, while the empty yesterday list leaves 1.
    AddCloseWorking([](const std::wstring&) {}, s.totalList, s.yesterdayList, s.todayList, s.side,
                    s.closeWorkingOrders, s.closeTWorkingOrders, s.closeYWorkingOrders, s.coveredList,
                    s.closeCoveredWorking);
    EXPECT_EQ(SnapshotRaisedLog(L"K1", s),
              L"LevelKey=K1, OpenQty=10, YdPosition=4, CloseWorkingOrders=8, CloseTWorkingOrders=7, "
              L"CloseYWorkingOrders=1, CloseCoveredWorking=13");
}
