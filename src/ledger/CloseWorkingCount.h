// Adds the quantities held in the working lists to the record store's working-close counts,
// which do not know of the orders the ledger entered.
#pragma once

#include <cstdint>
#include <string>

#include "base/Log.h"

namespace transpos {

// Raises the side's total, today and yesterday counts (side 1 or 2 only) and the covered count
// by their lists' sums. A total list that sums to 0 leaves every count as it is, the covered one
// included. Counts saturate at the 32-bit limits.
void AddCloseWorking(const LogFn& log, const std::wstring& totalList, const std::wstring& yesterdayList,
                     const std::wstring& todayList, int32_t side, int32_t& totalCount, int32_t& todayCount,
                     int32_t& yesterdayCount, const std::wstring& coveredList, int32_t& coveredCount);

// Raises one spread leg's count by its total list's sum (side 1 or 2 only).
void AddSpreadCloseWorking(const LogFn& log, const std::wstring& totalList, int32_t side, int32_t& count);

}  // namespace transpos
