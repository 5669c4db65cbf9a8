// The accounts' position collections as one thread of work keeps them: each collection's
// client while the store gives it under the same cookie (and has not said it replaced it),
// and the entries walks over it resolved.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "ledger/PositionWalk.h"
#include "records/KeptRecord.h"

namespace transpos {

class PositionCollections {
public:
    // The account's collection as the store gives it now; NULL when it has none. A holder
    // keeps the client after it is let go here.
    std::shared_ptr<IRecord> Find(IRecord& store, const std::wstring& account);
    // The walks over a collection this object handed out, with its kept entries (none for
    // one it no longer keeps).
    int Walk(IRecord& collection, int failureLimit,
             const std::function<WalkStep(const PositionEntryPtr& entry, long index)>& visit);
    LoadedPositions Load(IRecord& collection, int failureLimit, const std::wstring* symbol = nullptr);
    void Clear();

private:
    struct Kept {
        KeptRecord collection;
        PositionEntries entries;
    };
    // Guards the map and the entries while one walk or lookup uses them; no call out is made
    // under it.
    std::mutex m_mutex;
    std::map<std::wstring, Kept> m_byAccount;
};

}  // namespace transpos
