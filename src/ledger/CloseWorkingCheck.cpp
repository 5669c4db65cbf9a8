// Entering a close order whose position effect stays as the order has it.
#include "base/Arith.h"
#include "base/Format.h"
#include "component/TransPositionManager.h"
#include "decision/Symbol.h"
#include "ledger/PositionWalk.h"

namespace transpos {

void CTransPositionManager::CheckCloseWorking(CBaseData* order) {
    std::wstring levelKey = order->GetString(L"LevelKey");
    std::wstring account = order->GetString(L"Account");
    long qty = order->GetLong(L"OrderQty", kMissing32);
    long positionEffect = order->GetLong(L"PositionEffect", kMissing32);
    long side = SideFromText(order->GetString(L"Side"));
    std::wstring symbol = order->GetString(L"Symbol");

    CBaseData* store = PositionStore();
    CBaseData* collection = store ? store->GetByKey(account, nullptr) : nullptr;
    if (!collection) return;
    std::vector<CBaseData*> records;
    WalkPositionCollection(collection, 5, [&](CBaseData* record, long) {
        record->GetGitCookie();
        records.push_back(record);
        return WalkStep::Next;
    });

    for (CBaseData* record : records) {
        std::wstring recordSymbol = record->GetString(L"Symbol");
        long values[8];
        const wchar_t* names[8] = {L"SumLongQty",           L"SumShortQty",           L"CloseWorkingBuyOrders",
                                   L"CloseTWorkingBuyOrders", L"CloseYWorkingBuyOrders", L"CloseWorkingSellOrders",
                                   L"CloseTWorkingSellOrders", L"CloseYWorkingSellOrders"};
        for (int i = 0; i < 8; ++i) values[i] = record->GetLong(names[i], kMissing32);
        long open = 0, w = 0, t = 0, y = 0;
        if (side == 1) {
            open = values[1], w = values[2], t = values[3], y = values[4];
        } else if (side == 2) {
            open = values[0], w = values[5], t = values[6], y = values[7];
        }
        if (recordSymbol != symbol) continue;
        if (open == w) {
            WriteLog(Format(L"OpenQty==CloseWorkingOrders -- OrdSide = %d; OpenQty = %d; CloseWorkingOrders = %d; "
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
