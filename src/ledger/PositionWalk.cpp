/*
 * Walks a collection under its table lock, retrying entries that do not arrive and handing
 * ownership of the others to a visitor; loading is a walk whose visitor keeps every record.
 */
#include "ledger/PositionWalk.h"
#include "records/RecordStoreContract.h"

#include <chrono>
#include <thread>

namespace transpos {

// Tries 11 times and sleeps 50 ms after each miss, so an absent entry costs at least 550 ms before
// null is returned.
RecordPtr FetchPositionEntry(IRecord& collection, long index) {
    for (int retries = 0;; ++retries) {
        if (RecordPtr record = collection.Entry(index)) return record;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (retries == 10) return nullptr;
    }
}

int WalkPositionCollection(IRecord& collection, int failureLimit,
                           const std::function<WalkStep(RecordPtr record, long index)>& visit) {
    collection.Lock(recordstore::kLockTable);
    long n = collection.EntryCount();
    int failures = 0;
    for (long i = 0; i < n; ++i) {
        // A limit of 2 ends the walk after the third failure; a negative limit never does.
        if (failureLimit >= 0 && failures > failureLimit) break;
        RecordPtr record = FetchPositionEntry(collection, i);
        if (!record) {
            ++failures;
            continue;
        }
        if (visit(std::move(record), i) == WalkStep::Stop) break;
    }
    collection.Lock(recordstore::kUnlockTable);
    return failures;
}

LoadedPositions LoadPositionRecords(IRecord& collection, int failureLimit) {
    LoadedPositions loaded;
    // Failed entries leave no gap, so an index into the loaded records can differ from the
    // collection's.
    loaded.noData = WalkPositionCollection(collection, failureLimit, [&](RecordPtr record, long) {
        loaded.records.push_back(std::move(record));
        return WalkStep::Next;
    });
    return loaded;
}

}  // namespace transpos
