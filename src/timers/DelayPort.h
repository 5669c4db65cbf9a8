// What a decision asks of the delayed transfer: records held open for their events, and the
// delay entries of open children that wait for the orders they depend on.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "records/Record.h"

namespace transpos {

// One delayed open child: its timer, the order it belongs to, its command text and the
// keys of the orders whose outcome it still waits for.
struct CDelayEntry {
    unsigned nID = 0;
    std::wstring strLevelKey;
    std::wstring strCommand;
    std::map<std::wstring, std::wstring> mapPending;
};

class DelayPort {
public:
    virtual ~DelayPort() = default;
    // Holds the record open with the delayed transfer as its event receiver; NULL after a
    // stop step or when the record cannot be opened. The delayed transfer owns it.
    // levelKey is the record's "LevelKey", which stays the same for the order's life: the
    // record is retired by the final state of an order of that key. A record kept without
    // one is retired by the key it has at that final state.
    virtual IRecord* KeepOrderRecord(uint32_t cookie, const std::wstring& levelKey) = 0;
    // A kept record that its order no longer needs goes to the retire thread.
    virtual void RetireKeptRecord(IRecord* kept) = 0;
    // The next delay timer ID, 6001 to 8000 and round again.
    virtual unsigned NextDelayTimerID() = 0;
    // The generated transfer key whose order ends the wait of the order levelKey.
    virtual void MapDelayTransKey(const std::wstring& transKey, const std::wstring& levelKey) = 0;
    // Enters a filled entry, starts its timer and checks the order at once.
    virtual void StartDelayTimer(IRecord& order, std::unique_ptr<CDelayEntry> entry, long delayMs) = 0;
};

}  // namespace transpos
