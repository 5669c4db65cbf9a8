// The gates: whether a routed order is the decision's to change, and whether its closes enter
// the ledger. Pure functions of the order's and the account's texts and numbers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "decision/Symbol.h"
#include "records/OrderCodes.h"

namespace transpos {

// Whether the request code is one the decision handles on that exchange.
bool IsRollOverEffect(int32_t positionEffect, const std::wstring& exchange, const std::wstring& list);

// Permission tests on the texts of the account's permissions record; a missing record
// gives empty texts and so false.
inline bool IsTransAutoPosition(const std::wstring& transAutoPosition) { return transAutoPosition == L"1"; }
bool IsTransAutoPositionExg(const std::wstring& transAutoPositionExg, const std::wstring& exchange);

// Whether the decision records its routed closes in the ledger: false only when synthetic is
// not 1, orderType is 3, 4, 7 or 8 and the account's adapter is "CTP". isCtpAdapter is called
// only in that case: the lookup runs FindAccount, which replaces the current permissions record.
bool NeedUpdateWorking(int32_t synthetic, int32_t orderType, const std::function<bool()>& isCtpAdapter);

// Outcome of the gates that decide whether an order is the decision's.
enum class GateOutcome {
    NotForDecision,  // leave the order alone, return -2
    LeftUnchanged,   // "DontTransPosition" 1: only the close-working check, then return -2
    Decide,          // open the position collection and decide
};

struct GateInput {
    std::wstring kind;
    std::wstring exchange;
    int32_t dontTransPosition = 0;
    int32_t positionEffect = 0;
    std::wstring closeTodayList;
    std::wstring transAutoPosition;     // permission text
    std::wstring transAutoPositionExg;  // permission text
};
GateOutcome RollOverGate(const GateInput& in);

// For a LeftUnchanged order: whether CheckCloseWorking enters it into the ledger.
inline bool NeedsCloseWorkingCheck(int32_t positionEffect, bool needUpdateWorking) {
    return needUpdateWorking && IsCloseCode(positionEffect);
}

}  // namespace transpos
