// The walk over an account's position collection that the ledger and the decision share:
// entries fetched between Lock(1) and Lock(0), each with its retries, and the entries earlier
// walks resolved, kept by their cookie with their "Symbol".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "records/Record.h"

namespace transpos {

// One position record as a walk resolved it, with its "Symbol", the record's key within its
// account, read once. Quantities and lists are read from the store at every use.
struct PositionEntry {
    RecordPtr record;
    std::wstring symbol;
};
using PositionEntryPtr = std::shared_ptr<PositionEntry>;

// The entries walks resolved, by cookie. A walk asks the store for every entry's cookie and
// resolves only a cookie not seen before; a complete walk lets go of those it did not see.
class PositionEntries {
public:
    // Entry index of a collection held by Lock(1): up to 11 fetches of its cookie with a 50 ms
    // sleep after each one that gives no record. NULL when the entry never came. The entry
    // stays kept here at least until the next walk begins.
    const PositionEntryPtr* Fetch(IRecord& collection, long index);
    void BeginWalk() { ++m_walk; }
    // After a walk that fetched every index.
    void EndCompleteWalk();
    void Clear() { m_byCookie.clear(); }
    size_t Size() const { return m_byCookie.size(); }

private:
    struct Kept {
        PositionEntryPtr entry;
        uint64_t seen = 0;  // the last walk that fetched it
    };
    std::unordered_map<uint32_t, Kept> m_byCookie;
    uint64_t m_walk = 0;
};

enum class WalkStep {
    Next,  // the visitor is done with the record (it kept or dropped it); go on
    Stop,  // end the walk
};

// Walks the collection in index order. failureLimit < 0: no limit; otherwise the walk
// ends once more than failureLimit entries failed to come. Returns the number of
// entries given up. The visitor may keep the entries it is handed.
int WalkPositionCollection(IRecord& collection, PositionEntries& entries, int failureLimit,
                           const std::function<WalkStep(const PositionEntryPtr& entry, long index)>& visit);

// Every record of the collection and the number of entries given up. The records are not
// registered in the interface table: nothing resolves them by cookie, and every
// registration makes each later lookup in Wine's table longer.
// A load for one symbol keeps only its records, each with its place among all those loaded.
struct LoadedPositions {
    std::vector<PositionEntryPtr> records;
    std::vector<size_t> places;  // each record's place among the loaded records
    size_t count = 0;            // every record loaded, of any symbol
    int noData = 0;
};

}  // namespace transpos
