/*
 * Decides whether a spread order closes existing positions, opens new ones or does both.
 * ReadSpreadLeg takes one leg's quantities and list from its record, the caller raises the working
 * count by the list, and DecideSpreadRollOver compares what is free on both legs. The result is an
 * ordered list of actions; nothing is written here.
 */
#include "decision/SpreadRules.h"

#include <algorithm>

#include "base/Arith.h"
#include "base/Format.h"
#include "decision/Rules.h"
#include "decision/Symbol.h"
#include "ledger/PositionFields.h"

namespace transpos {

using namespace action;

SpreadLeg ReadSpreadLeg(int32_t legSide, IRecord& record) {
    auto field = [&](const wchar_t* name) { return static_cast<int32_t>(record.GetLong(name, kMissing32)); };
    auto text = [&](const wchar_t* name) { return record.GetString(name); };
    SpreadLeg leg;
    leg.found = true;
    if (const PositionSideFields* f = PositionSide(legSide)) {
        leg.open = field(f->open);
        leg.working = field(f->working);
        leg.list = text(f->list);
    }
    // Noted before the working count is raised, because a raised count no longer equals kMissing32
    // and the gap could not be recognised later.
    leg.quantitiesMissing = leg.open == kMissing32 || leg.working == kMissing32;
    return leg;
}

namespace {

int64_t FreeOf(const SpreadLeg& leg) {
    if (!leg.found || leg.quantitiesMissing) return 0;
    // Subtracted in 64 bits: 2147483647 open less a working count of -1 does not fit in 32. A
    // result below 1 counts as nothing free.
    return static_cast<int64_t>(leg.open) - leg.working;
}

}  // namespace

DecisionActions DecideSpreadRollOver(const SpreadRequest& request, const SpreadLeg& legA,
                                     const SpreadLeg& legB) {
    const int32_t q = request.orderQty;
    if (q <= 0) return {LogLine{NotPositiveQtyLog(request.levelKey, q)}};

    const int64_t freeA = FreeOf(legA);
    const int64_t freeB = FreeOf(legB);
    if (freeA >= 1 && freeB >= 1) {
        // The leg with less free sets the limit. With 6 and 4 free, an order of 10 becomes a close
        // of 4 plus a child that opens 6, while an order of 4 closes whole.
        const int64_t n = std::min(freeA, freeB);
        if (q > n) {
            // n < q, so it fits the order's 32-bit fields.
            const int32_t closed = static_cast<int32_t>(n);
            return {LogLine{Format(L"LevelKey=%s, Spread RollOver PositionEffect = 1-2 (%d)",
                                   request.levelKey, closed)},
                    RewriteOrder{closed, PositionEffect::Close},
                    Ledger{LedgerRecord::LegA, request.side1, closed, PositionEffect::Close},
                    Ledger{LedgerRecord::LegB, request.side2, closed, PositionEffect::Close},
                    MakeChild{ChildKind::SpreadOpen, q - closed, PositionEffect::Open}};
        }
        return {
            LogLine{Format(L"LevelKey=%s, Spread RollOver PositionEffect = 1-1 (%d)", request.levelKey, q)},
            SetCode{PositionEffect::Close},
            Ledger{LedgerRecord::LegA, request.side1, q, PositionEffect::Close},
            Ledger{LedgerRecord::LegB, request.side2, q, PositionEffect::Close}};
    }
    // One leg without free quantity is enough to get here, so the whole order opens and nothing
    // enters the ledger.
    return {LogLine{Format(L"LevelKey=%s, Spread RollOver PositionEffect = 0 (%d)", request.levelKey, q)},
            SetCode{PositionEffect::Open}};
}

}  // namespace transpos
