// The walk over an account's position collection that the ledger and the decision share:
// entries fetched between Lock(1) and Lock(0), each with its retries.
#pragma once

#include <functional>
#include <vector>

#include "records/Record.h"

namespace transpos {

// Fetches entry index of a collection held by Lock(1): up to 11 fetches with a 50 ms
// sleep after each one that gives nothing. NULL when the entry never came.
RecordPtr FetchPositionEntry(IRecord& collection, long index);

enum class WalkStep {
    Next,  // the visitor is done with the record (it kept or dropped it); go on
    Stop,  // end the walk
};

// Walks the collection in index order. failureLimit < 0: no limit; otherwise the walk
// ends once more than failureLimit entries failed to come. Returns the number of
// entries given up. The visitor is handed each record to keep or drop.
int WalkPositionCollection(IRecord& collection, int failureLimit,
                           const std::function<WalkStep(RecordPtr record, long index)>& visit);

// Every record of the collection and the number of entries given up. The records are not
// registered in the interface table: nothing resolves them by cookie, and every
// registration makes each later lookup in Wine's table longer.
struct LoadedPositions {
    std::vector<RecordPtr> records;
    int noData = 0;
};
LoadedPositions LoadPositionRecords(IRecord& collection, int failureLimit);

}  // namespace transpos
