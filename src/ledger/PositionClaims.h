// A position record's claims for one order side as the ledger reads them: the side's
// quantities, the record store's working-close counts, the ledger's working lists and the
// covered ones, each field named once in PositionFields.h.
#pragma once

#include <cstdint>
#include <string>

#include "records/Record.h"

namespace transpos {

struct PositionClaims {
    int32_t side = 0;  // 1 buy, 2 sell; any other side reads none of the side's fields
    std::wstring symbol;
    int32_t combLong = 0;
    int32_t combShort = 0;
    int32_t covered = 0;
    int32_t coveredWorking = 0;
    std::wstring coveredList;
    // The side's fields; a count the record lacks is 0.
    int32_t open = 0;
    int32_t yd = 0;
    bool totalCountRead = false;  // not read when the order cancels its close-working claims
    int32_t working = 0;
    int32_t workingT = 0;
    int32_t workingY = 0;
    std::wstring list;
    std::wstring listT;
    std::wstring listY;
};

// Reads them in the record's order: the combinations and the covered fields, then the side's.
// The total working count is read only when readTotalCount.
PositionClaims ReadPositionClaims(IRecord& record, int32_t side, const std::wstring& symbol,
                                  bool readTotalCount);

}  // namespace transpos
