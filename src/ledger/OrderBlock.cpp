// Removing an order's elements from the working lists when the host blocks the order.
#include "component/TransPositionManager.h"
#include "ledger/OrderBlockText.h"
#include "ledger/PositionFields.h"
#include "ledger/PositionWalk.h"
#include "ledger/WorkingList.h"

namespace transpos {

// For a spread with code 12, the first leg leaves the buy lists, then the second leaves the sell
// lists, each removal under its own hold of the ledger mutex.
void CTransPositionManager::HandleOrderBlock(const std::wstring& text) {
    for (const OrderBlockRemoval& r : SplitOrderBlockText(text))
        RemoveCloseWorking(r.account, r.symbol, r.levelKey, r.side);
}

void CTransPositionManager::RemoveCloseWorking(const std::wstring& account, const std::wstring& symbol,
                                               const std::wstring& levelKey, long side) {
    CBaseData* collection = PositionCollection(account);
    if (!collection) return;
    // Every record of the symbol: the order's elements leave whichever record carries them.
    std::vector<CBaseData*> records;
    // The limit of -1 lets the walk skip any number of entries that cannot be fetched. The visitor
    // owns each entry it gets, so it must either keep it or delete it.
    WalkPositionCollection(collection, -1, [&](CBaseData* entry, long) {
        if (entry->GetString(L"Symbol") == symbol)
            records.push_back(entry);
        else
            delete entry;
        return WalkStep::Next;
    });
    delete collection;
    if (records.empty()) return;
    {
        // The lists are read and written back under one hold, so a claim another writer enters
        // cannot be lost in between.
        CloseWorkingGuard guard(m_pCloseWorkingMutex.get());
        // Total, previous-day and today lists, in this order.
        const PositionSideFields* f = PositionSide(side);
        const wchar_t* names[3] = {f ? f->list : nullptr, f ? f->listY : nullptr, f ? f->listT : nullptr};
        for (CBaseData* record : records) {
            // A side other than 1 or 2 has no lists; breaking out rather than returning still
            // frees the records below.
            if (!names[0]) break;
            WorkingListRemoveResult results[3];
            bool any = false;
            for (int i = 0; i < 3; ++i) {
                results[i] = WorkingListRemoveKey(record->GetText(names[i]), levelKey);
                any = any || results[i].changed;
            }
            // A record without the key gets no update at all.
            if (!any) continue;
            long handle = record->BeginUpdate();
            for (int i = 0; i < 3; ++i)
                if (results[i].changed)
                    record->SetField(handle, names[i], Variant::Text(results[i].text).Get());
            record->EndUpdate(handle);
        }
        for (CBaseData* record : records) delete record;
    }
}

}  // namespace transpos
