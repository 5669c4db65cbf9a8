/*
 * Turns the claims read from a position record into the numbers that the rules compare, and
 * formats them for the log. The functions work on one PositionSnapshot in a fixed order:
 * SnapshotOf fills it, IsChosen tests it, RaiseByLists adds the sums of the lists, and
 * ApplyCancelCloseWorking then clears the side's counts if the order asks for it.
 */
#include "decision/Snapshot.h"

#include <algorithm>

#include "base/Arith.h"
#include "base/Format.h"
#include "base/LogTexts.h"
#include "decision/Symbol.h"
#include "ledger/CloseWorkingCount.h"

namespace transpos {

PositionSnapshot SnapshotOf(const PositionClaims& c, int32_t cancelCloseWorking) {
    PositionSnapshot s;
    s.side = c.side;
    s.symbol = c.symbol;
    s.combLongPosition = c.combLong;
    s.combShortPosition = c.combShort;
    s.coveredPosition = c.covered;
    s.closeCoveredWorking = c.coveredWorking;
    s.coveredList = c.coveredList;
    if (c.side != 1 && c.side != 2) return s;
    s.openQty = c.open;
    // Stock-exchange options held in combinations cannot be closed alone.
    if (IsStockOption(c.symbol)) s.openQty = SatSub(s.openQty, c.side == 1 ? c.combShort : c.combLong);
    // The previous-day quantity is taken over whole: the combination quantity comes off openQty
    // alone. A buy with 10 open and 3 in combShort has openQty 7.
    s.ydPosition = c.yd;
    // Without the floor a negative count would pass IsChosen with nothing open: 0 > -5 is true.
    s.closeWorkingOrders = cancelCloseWorking == 1 ? 0 : std::max<int32_t>(c.working, 0);
    s.closeTWorkingOrders = std::max<int32_t>(c.workingT, 0);
    s.closeYWorkingOrders = std::max<int32_t>(c.workingY, 0);
    s.totalList = c.list;
    s.todayList = c.listT;
    s.yesterdayList = c.listY;
    return s;
}

PositionSnapshot ReadPositionSnapshot(int32_t side, const std::wstring& recordSymbol, IRecord& record,
                                      int32_t cancelCloseWorking) {
    return SnapshotOf(ReadPositionClaims(record, side, recordSymbol, cancelCloseWorking != 1),
                      cancelCloseWorking);
}

void RaiseByLists(const LogFn& log, PositionSnapshot& s) {
    // The lists go in as total, yesterday, today, but the counts as total, today, yesterday. The
    // types are alike, so a swapped pair would still compile.
    AddCloseWorking(log, s.totalList, s.yesterdayList, s.todayList, s.side, s.closeWorkingOrders,
                    s.closeTWorkingOrders, s.closeYWorkingOrders, s.coveredList, s.closeCoveredWorking);
}

void ApplyCancelCloseWorking(PositionSnapshot& s, int32_t cancelCloseWorking) {
    if (cancelCloseWorking != 1) return;
    // Clearing the counts before RaiseByLists would not last, since the sums of the lists would
    // raise them again.
    s.closeWorkingOrders = 0;
    s.closeTWorkingOrders = 0;
    s.closeYWorkingOrders = 0;
}

std::wstring PositionNotChosenLog(int32_t index, const std::wstring& account, const PositionSnapshot& s) {
    return Format(
        L"Position(%d) Account=%s, SymbolID=%s, OrdSide=%d, OpenQty=%d, CloseWorkingOrders=%d, "
        L"CombLongPosition=%d, CombShortPosition=%d",
        index, account, s.symbol, s.side, s.openQty, s.closeWorkingOrders, s.combLongPosition,
        s.combShortPosition);
}

std::wstring SnapshotReadLog(const std::wstring& levelKey, const PositionSnapshot& s) {
    return Format(logtext::kSnapshotRead, levelKey, s.openQty, s.ydPosition, s.closeWorkingOrders,
                  s.closeTWorkingOrders, s.closeYWorkingOrders, s.combLongPosition, s.combShortPosition);
}

std::wstring SnapshotRaisedLog(const std::wstring& levelKey, const PositionSnapshot& s) {
    return Format(logtext::kSnapshotRaised, levelKey, s.openQty, s.ydPosition, s.closeWorkingOrders,
                  s.closeTWorkingOrders, s.closeYWorkingOrders, s.closeCoveredWorking);
}

}  // namespace transpos
