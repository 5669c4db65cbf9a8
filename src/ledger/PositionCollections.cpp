/*
 * Keeps one collection per account with the entries resolved from it, and runs walks over them
 * under one lock. Find refreshes the collection, and Walk and Load then reuse its entries.
 */
#include "ledger/PositionCollections.h"

namespace transpos {

std::shared_ptr<IRecord> PositionCollections::Find(IRecord& store, const std::wstring& account) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Kept& kept = m_byAccount[account];
    // Entries belong to the collection they were resolved from, so they go when Refresh reports
    // true.
    if (kept.collection.Refresh([&](std::optional<uint32_t> cookie, const ReplaceWatch& watch) {
            return store.LookupByKey(account, cookie, watch);
        }))
        kept.entries.Clear();
    std::shared_ptr<IRecord> collection = kept.collection.Get();
    // Erasing ends the kept reference, so the pointer is copied out first.
    if (!collection) m_byAccount.erase(account);
    return collection;
}

int PositionCollections::Walk(
    IRecord& collection, int failureLimit,
    const std::function<WalkStep(const PositionEntryPtr& entry, long index)>& visit) {
    // Held through every visit and not recursive: a visitor must not call back into this object.
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& k : m_byAccount)
        if (k.second.collection.Get().get() == &collection)
            return WalkPositionCollection(collection, k.second.entries, failureLimit, visit);
    // An unkept collection gets entries that last for this walk only.
    PositionEntries once;
    return WalkPositionCollection(collection, once, failureLimit, visit);
}

LoadedPositions PositionCollections::Load(IRecord& collection, int failureLimit, const std::wstring* symbol) {
    LoadedPositions loaded;
    loaded.noData = Walk(collection, failureLimit, [&](const PositionEntryPtr& e, long) {
        if (!symbol || e->symbol == *symbol) {
            loaded.records.push_back(e);
            // Symbols A, B, A filtered by A give places 0 and 2, count 3.
            loaded.places.push_back(loaded.count);
        }
        ++loaded.count;
        return WalkStep::Next;
    });
    return loaded;
}

void PositionCollections::Clear() {
    // Declared outside the locked block, so the records are released after the unlock.
    std::map<std::wstring, Kept> gone;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        gone.swap(m_byAccount);
    }
}

}  // namespace transpos
