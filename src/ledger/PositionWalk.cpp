/*
 * Visits a position collection under its table lock, resolving a record only when its cookie has
 * no kept entry. Each fetch stamps its entry with the current walk's number, and a completed walk
 * erases the entries with an older stamp. BeginWalk must therefore come before the fetches and
 * EndCompleteWalk after them.
 */
#include "ledger/PositionWalk.h"
#include "records/RecordStoreContract.h"

#include <chrono>
#include <thread>

namespace transpos {

const PositionEntryPtr* PositionEntries::Fetch(IRecord& collection, long index) {
    for (int retries = 0;; ++retries) {
        if (std::optional<uint32_t> cookie = collection.EntryCookie(index)) {
            auto it = m_byCookie.find(*cookie);
            if (it != m_byCookie.end()) {
                it->second.seen = m_walk;
                return &it->second.entry;
            }
            if (RecordPtr record = collection.Resolve(*cookie)) {
                auto entry = std::make_shared<PositionEntry>();
                entry->symbol = record->GetString(L"Symbol");
                entry->record = std::move(record);
                Kept& kept = m_byCookie[*cookie];
                kept = Kept{std::move(entry), m_walk};
                // References to unordered_map elements survive rehashing, so this pointer outlasts
                // later inserts; only erasing the element ends it.
                return &kept.entry;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (retries == 10) return nullptr;
    }
}

void PositionEntries::EndCompleteWalk() {
    for (auto it = m_byCookie.begin(); it != m_byCookie.end();)
        it = it->second.seen == m_walk ? std::next(it) : m_byCookie.erase(it);
}

int WalkPositionCollection(IRecord& collection, PositionEntries& entries, int failureLimit,
                           const std::function<WalkStep(const PositionEntryPtr& entry, long index)>& visit) {
    collection.Lock(recordstore::kLockTable);
    entries.BeginWalk();
    long n = collection.EntryCount();
    int failures = 0;
    bool complete = true;
    for (long i = 0; i < n; ++i) {
        // Tested before a fetch: with a limit of 2, the third failure ends the walk unless it fell
        // on the last index.
        if (failureLimit >= 0 && failures > failureLimit) {
            complete = false;
            break;
        }
        // The kept entry is handed on as it is: no count of its owners changes per entry.
        const PositionEntryPtr* entry = entries.Fetch(collection, i);
        if (!entry) {
            ++failures;
            continue;
        }
        if (visit(*entry, i) == WalkStep::Stop) {
            // With n = 3, a stop at index 2 is complete; a stop at index 1 leaves entry 2
            // unstamped, and cleaning up would erase it.
            complete = i + 1 == n;
            break;
        }
    }
    if (complete) entries.EndCompleteWalk();
    collection.Lock(recordstore::kUnlockTable);
    return failures;
}

}  // namespace transpos
