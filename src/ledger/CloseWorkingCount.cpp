/*
 * Sums the working-list texts and adds the results to counts passed by reference, after logging
 * the lists as they were received.
 */
#include "ledger/CloseWorkingCount.h"

#include "base/Arith.h"
#include "base/Format.h"
#include "ledger/WorkingList.h"

namespace transpos {

namespace {

bool IsSide(int32_t side) { return side == 1 || side == 2; }

void Log(const LogFn& log, const std::wstring& text) {
    if (log) log(text);
}

}  // namespace

void AddCloseWorking(const LogFn& log, const std::wstring& totalList, const std::wstring& yesterdayList,
                     const std::wstring& todayList, int32_t side, int32_t& totalCount, int32_t& todayCount,
                     int32_t& yesterdayCount, const std::wstring& coveredList, int32_t& coveredCount) {
    Log(log, Format(L"AddCloseWorking : W => %s !! WT => %s !! WY => %s !! WC => %s", totalList, todayList,
                    yesterdayList, coveredList));
    int32_t sumTotal = WorkingListSum(totalList);
    if (sumTotal == 0) return;
    int32_t sumYesterday = WorkingListSum(yesterdayList);
    int32_t sumToday = WorkingListSum(todayList);
    int32_t sumCovered = WorkingListSum(coveredList);
    // An unknown side raises just the covered count. For a known side with counts of 2 total, 2
    // today and 0 yesterday, and lists summing to 5, 1 and 4, the counts become 7, 3 and 4.
    if (IsSide(side)) {
        totalCount = SatAdd(totalCount, sumTotal);
        todayCount = SatAdd(todayCount, sumToday);
        yesterdayCount = SatAdd(yesterdayCount, sumYesterday);
    }
    coveredCount = SatAdd(coveredCount, sumCovered);
}

void AddSpreadCloseWorking(const LogFn& log, const std::wstring& totalList, int32_t side, int32_t& count) {
    Log(log, Format(L"AddSpreadCloseWorking : W => %s", totalList));
    int32_t sum = WorkingListSum(totalList);
    // With another side the list is still logged and summed, but the count stays as read.
    if (IsSide(side)) count = SatAdd(count, sum);
}

}  // namespace transpos
