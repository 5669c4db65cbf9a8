// What a decision asks of the delayed transfer: records held open for their events, and open
// children held back until the orders they depend on end.
#pragma once

#include <cstdint>
#include <string>

#include "records/Record.h"

namespace transpos {

// A delayed open child as the decision made it.
struct OpenChild {
    std::wstring levelKey;  // the routed order's, which the child waits for
    std::wstring command;   // its order command text, in the delayed form
    std::wstring transKey;  // the generated transfer key it also waits for; empty for none
    long delayMs = 0;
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
    // Holds the child until its timer fires or the orders it waits for end, and checks the
    // routed order's state at once. Gives the child's timer ID.
    virtual unsigned HoldOpenChild(IRecord& order, const OpenChild& child) = 0;
};

}  // namespace transpos
