// Entering a close order whose position effect stays as the order has it.
#include "base/Arith.h"
#include "base/Format.h"
#include "component/TransPositionManager.h"
#include "decision/Symbol.h"
#include "ledger/PositionFields.h"
#include "ledger/PositionWalk.h"

namespace transpos {

void CTransPositionManager::CheckCloseWorking(CBaseData* order) {
    std::wstring levelKey = order->GetString(L"LevelKey");
    std::wstring account = order->GetString(L"Account");
    long qty = order->GetLong(L"OrderQty", kMissing32);
    long positionEffect = order->GetLong(L"PositionEffect", kMissing32);
    long side = SideFromText(order->GetString(L"Side"));
    std::wstring symbol = order->GetString(L"Symbol");

    CBaseData* collection = PositionCollection(account);
    if (!collection) return;
    std::vector<CBaseData*> records;
    WalkPositionCollection(collection, 5, [&](CBaseData* record, long) {
        record->GetGitCookie();
        records.push_back(record);
        return WalkStep::Next;
    });

    // The counts compared and the entry made in one hold of the ledger mutex.
    CloseWorkingGuard guard(m_pCloseWorkingMutex.get());
    for (CBaseData* record : records) {
        std::wstring recordSymbol = record->GetString(L"Symbol");
        // Both sides are read, in this order, before the side is picked.
        long sumLong = record->GetLong(kSellSideFields.open, kMissing32);
        long sumShort = record->GetLong(kBuySideFields.open, kMissing32);
        long buyW = record->GetLong(kBuySideFields.working, kMissing32);
        long buyT = record->GetLong(kBuySideFields.workingT, kMissing32);
        long buyY = record->GetLong(kBuySideFields.workingY, kMissing32);
        long sellW = record->GetLong(kSellSideFields.working, kMissing32);
        long sellT = record->GetLong(kSellSideFields.workingT, kMissing32);
        long sellY = record->GetLong(kSellSideFields.workingY, kMissing32);
        long open = 0, w = 0, t = 0, y = 0;
        if (side == 1) {
            open = sumShort, w = buyW, t = buyT, y = buyY;
        } else if (side == 2) {
            open = sumLong, w = sellW, t = sellT, y = sellY;
        }
        if (recordSymbol != symbol) continue;
        if (open == w) {
            WriteLog(
                Format(L"OpenQty==CloseWorkingOrders -- OrdSide = %d; OpenQty = %d; CloseWorkingOrders = %d; "
                       L"CloseTWorkingOrders = %d; CloseYWorkingOrders = %d",
                       side, open, w, t, y));
            continue;
        }
        // The empty account writes this record, the collection's live one.
        UpdatePositionWorking(record, side, qty, levelKey, L"", positionEffect);
        break;
    }
    for (CBaseData* record : records) delete record;
    delete collection;
}

}  // namespace transpos
