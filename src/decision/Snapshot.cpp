/*
 * Turns a position record into a snapshot for one order side and formats the log lines that
 * describe it. ReadPositionSnapshot runs first and fills both the counts and the working lists.
 * The lists travel with the snapshot so that AddCloseWorking can add their sums to the counts
 * later, and ApplyCancelCloseWorking belongs after that step. The functions keep no state of their
 * own; what they share is the snapshot passed between them.
 */
#include "decision/Snapshot.h"

#include <algorithm>

#include "base/Arith.h"
#include "base/Format.h"
#include "base/LogTexts.h"
#include "decision/Symbol.h"
#include "ledger/PositionFields.h"

namespace transpos {

PositionSnapshot ReadPositionSnapshot(int32_t side, const std::wstring& recordSymbol, IRecord& record,
                                      int32_t cancelCloseWorking) {
    auto field = [&](const wchar_t* name) { return static_cast<int32_t>(record.GetLong(name, 0)); };
    auto text = [&](const wchar_t* name) { return record.GetString(name); };
    PositionSnapshot s;
    s.side = side;
    s.symbol = recordSymbol;
    s.combLongPosition = field(L"CombLongPosition");
    s.combShortPosition = field(L"CombShortPosition");
    s.coveredPosition = field(L"Covered");
    s.closeCoveredWorking = field(L"CloseCoveredWorking");
    s.coveredList = text(L"LevelKeyCloseWorkingCovered");
    // The combination and covered figures are already set here, so an unknown side still carries
    // them while its quantities stay 0.
    if (side != 1 && side != 2) return s;

    // A buy closes a short position and a sell closes a long one, which is why side 1 is paired
    // with the short combination quantity below.
    const PositionSideFields& f = side == 1 ? kBuySideFields : kSellSideFields;
    s.openQty = field(f.open);
    // Stock-exchange options held in combinations cannot be closed alone.
    if (IsStockOption(recordSymbol)) {
        // With side 1, 10 open and 4 in short combinations, 6 remain. A negative result is left as
        // it is: 3 open and 5 combined give -2, which IsChosen rejects because the working count
        // is at least 0.
        s.openQty = SatSub(s.openQty, side == 1 ? s.combShortPosition : s.combLongPosition);
    }
    s.ydPosition = field(f.yd);
    // Without the floor, a stored count of -1 would make IsChosen accept a record with nothing
    // open, since 0 > -1.
    s.closeWorkingOrders = cancelCloseWorking == 1 ? 0 : std::max<int32_t>(field(f.working), 0);
    s.closeTWorkingOrders = std::max<int32_t>(field(f.workingT), 0);
    s.closeYWorkingOrders = std::max<int32_t>(field(f.workingY), 0);
    s.totalList = text(f.list);
    s.todayList = text(f.listT);
    s.yesterdayList = text(f.listY);
    return s;
}

// Zeroing at read time is not enough for the total: if its list sums to 5, AddCloseWorking brings
// the count from 0 back to 5, and this call clears it again.
void ApplyCancelCloseWorking(PositionSnapshot& s, int32_t cancelCloseWorking) {
    if (cancelCloseWorking != 1) return;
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
