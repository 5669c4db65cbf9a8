/*
 * Copies the combination and covered fields, then one side's quantities, counts and lists, out of
 * a position record into a plain struct.
 */
#include "ledger/PositionClaims.h"

#include "ledger/PositionFields.h"

namespace transpos {

PositionClaims ReadPositionClaims(IRecord& record, int32_t side, const std::wstring& symbol,
                                  bool readTotalCount) {
    auto count = [&](const wchar_t* name) { return static_cast<int32_t>(record.GetLong(name, 0)); };
    PositionClaims c;
    c.side = side;
    c.symbol = symbol;
    // A sell closes the long position, so the long combinations are named in the sell side's
    // fields and the short ones in the buy side's.
    c.combLong = count(kSellSideFields.comb);
    c.combShort = count(kBuySideFields.comb);
    c.covered = count(kCoveredFields.position);
    c.coveredWorking = count(kCoveredFields.working);
    c.coveredList = record.GetString(kCoveredFields.list);
    const PositionSideFields* f = PositionSide(side);
    if (!f) return c;
    c.open = count(f->open);
    c.yd = count(f->yd);
    c.totalCountRead = readTotalCount;
    // Skipped, working stays 0; totalCountRead tells that from a count of 0 in the record.
    if (readTotalCount) c.working = count(f->working);
    c.workingT = count(f->workingT);
    c.workingY = count(f->workingY);
    c.list = record.GetString(f->list);
    c.listT = record.GetString(f->listT);
    c.listY = record.GetString(f->listY);
    return c;
}

}  // namespace transpos
