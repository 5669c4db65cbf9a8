/*
 * Decides from plain values whether a routed order may have its position effect changed, and
 * whether its closes are to be counted in the ledger. RollOverGate combines the other tests in a
 * fixed order, from the symbol's kind to the account's permissions, and the first that fails
 * settles the outcome. Nothing is stored between calls; the one outside lookup is the adapter
 * callback.
 */
#include "decision/Gates.h"

#include "base/Text.h"

namespace transpos {

bool IsRollOverEffect(int32_t positionEffect, const std::wstring& exchange, const std::wstring& list) {
    const bool automatic = positionEffect == PositionEffect::AutoOpenClose ||
                           positionEffect == PositionEffect::AutoCloseYesterday ||
                           positionEffect == PositionEffect::AutoClose;
    const bool closeOrAutomatic = automatic || positionEffect == PositionEffect::Close;
    // A non-empty list replaces the fixed exchanges below, for automatic codes too: with list
    // "SHFE", an AutoClose on INE gives false, though an empty list would give true.
    if (!list.empty()) return Contains(list, exchange) && closeOrAutomatic;
    if (exchange == L"SHFE" || exchange == L"INE" || exchange == L"SSE" || exchange == L"SZSE") {
        return closeOrAutomatic;
    }
    return automatic;
}

bool IsTransAutoPositionExg(const std::wstring& transAutoPositionExg, const std::wstring& exchange) {
    return !transAutoPositionExg.empty() && Contains(transAutoPositionExg, exchange);
}

bool NeedUpdateWorking(int32_t synthetic, int32_t orderType, const std::function<bool()>& isCtpAdapter) {
    if (synthetic == 1) return true;
    const bool adapterOrderType = orderType == 3 || orderType == 4 || orderType == 7 || orderType == 8;
    if (adapterOrderType && isCtpAdapter()) return false;
    return true;
}

GateOutcome RollOverGate(const GateInput& in) {
    // An order that is not the decision's still gets the close-working check when it asks to
    // be left alone.
    const GateOutcome notForDecision =
        in.dontTransPosition == 1 ? GateOutcome::LeftUnchanged : GateOutcome::NotForDecision;
    if (IsStockKind(in.kind)) return notForDecision;
    if (in.dontTransPosition == 1) return GateOutcome::LeftUnchanged;
    if (!IsRollOverEffect(in.positionEffect, in.exchange, in.closeTodayList)) return notForDecision;
    // One of the three is enough. With both permission texts empty, AutoClose stops here while
    // AutoCloseYesterday goes on to Decide.
    if (!IsTransAutoPosition(in.transAutoPosition) &&
        !IsTransAutoPositionExg(in.transAutoPositionExg, in.exchange) &&
        in.positionEffect != PositionEffect::AutoCloseYesterday) {
        return GateOutcome::NotForDecision;
    }
    return GateOutcome::Decide;
}

}  // namespace transpos
