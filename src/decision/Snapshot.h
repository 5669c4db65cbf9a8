// The position snapshot: the chosen position record's quantities for the order's side and the
// quantities that working close orders already claim.
#pragma once

#include <cstdint>
#include <string>

#include "base/Log.h"
#include "ledger/PositionClaims.h"
#include "records/Record.h"

namespace transpos {

struct PositionSnapshot {
    int32_t side = 0;
    std::wstring symbol;  // the record's "Symbol"
    int32_t openQty = 0;
    int32_t ydPosition = 0;
    // The four working counts; AddCloseWorking raises them in place.
    int32_t closeWorkingOrders = 0;
    int32_t closeTWorkingOrders = 0;
    int32_t closeYWorkingOrders = 0;
    int32_t closeCoveredWorking = 0;
    int32_t coveredPosition = 0;
    int32_t combLongPosition = 0;  // for the log lines only
    int32_t combShortPosition = 0;
    // The side's working lists and the covered list.
    std::wstring totalList;
    std::wstring todayList;
    std::wstring yesterdayList;
    std::wstring coveredList;
};

// The snapshot of the claims the ledger read for a side (1 buy, 2 sell; any other side has no
// quantities and empty side lists): the working counts are at least 0, the total one is 0 when
// cancelCloseWorking is 1.
PositionSnapshot SnapshotOf(const PositionClaims& claims, int32_t cancelCloseWorking);
// The same read from the record in one go (for a caller outside a decision's hold).
PositionSnapshot ReadPositionSnapshot(int32_t side, const std::wstring& recordSymbol, IRecord& record,
                                      int32_t cancelCloseWorking);
// The working counts raised by their lists' sums, the line of the lists logged first.
void RaiseByLists(const LogFn& log, PositionSnapshot& s);

// The record is chosen when it still has quantity free to close.
inline bool IsChosen(const PositionSnapshot& s) { return s.openQty > s.closeWorkingOrders; }

// After AddCloseWorking: "CancelCloseWorking" 1 makes the rules see no side working quantities
// (the covered one stays).
void ApplyCancelCloseWorking(PositionSnapshot& s, int32_t cancelCloseWorking);

// "Position(%d) ..." for a record with the order's symbol that is not chosen.
std::wstring PositionNotChosenLog(int32_t index, const std::wstring& account, const PositionSnapshot& s);
// The chosen record's snapshot as read, before AddCloseWorking.
std::wstring SnapshotReadLog(const std::wstring& levelKey, const PositionSnapshot& s);
// The snapshot after AddCloseWorking has raised the working counts.
std::wstring SnapshotRaisedLog(const std::wstring& levelKey, const PositionSnapshot& s);

}  // namespace transpos
