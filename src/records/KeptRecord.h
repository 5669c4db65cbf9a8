// A record-store object kept from one order to the next instead of being resolved again:
// each use asks the store for its cookie (a cheap query) and keeps the client while the
// store gives the same cookie and has not said it replaced the record.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "records/Record.h"

namespace transpos {

class KeptRecord {
public:
    // The query that finds the record now, given the kept cookie and a watch for a new client.
    using Lookup = std::function<RecordLookup(std::optional<uint32_t> known, const ReplaceWatch& watch)>;

    // The client of what the lookup gives now, kept or new; NULL (and nothing kept) when it
    // gives nothing. True when the kept client changed.
    bool Refresh(const Lookup& lookup);
    // The client kept; a holder of it keeps it after it is let go here.
    const std::shared_ptr<IRecord>& Get() const { return m_record; }
    void Drop();

private:
    uint32_t m_cookie = 0;
    std::shared_ptr<IRecord> m_record;
    ReplaceWatch m_replaced;  // the kept client's
    ReplaceWatch m_spare;     // for the next new client, made once
};

}  // namespace transpos
