// The walk over an account's position collection that the ledger and the decision share:
// entries fetched between Lock(1) and Lock(0), each with its retries.
#pragma once

#include <functional>

#include "records/BaseData.h"

namespace transpos {

// Fetches entry index of a collection held by Lock(1): up to 11 fetches with a 50 ms
// sleep after each one that gives nothing. NULL when the entry never came.
CBaseData* FetchPositionEntry(CBaseData* collection, long index);

enum class WalkStep {
    Next,  // the visitor is done with the record (it kept or deleted it); go on
    Stop,  // end the walk
};

// Walks the collection in index order. failureLimit < 0: no limit; otherwise the walk
// ends once more than failureLimit entries failed to come. Returns the number of
// entries given up. The visitor owns every record it is handed.
int WalkPositionCollection(CBaseData* collection, int failureLimit,
                           const std::function<WalkStep(CBaseData* record, long index)>& visit);

}  // namespace transpos
