// What the delay book needs of the platform: numbered one-shot timers, and order records
// held open with the delayed transfer as their event receiver.
#pragma once

#include <cstdint>

#include "records/Record.h"

namespace transpos {

class TimerPort {
public:
    virtual ~TimerPort() = default;
    // Every firing comes back as the book's OnDelayTimer(id), one period after the set and
    // then every period until the kill. False when a timer of that ID runs (nothing changes).
    virtual bool SetTimer(unsigned id, unsigned periodMs) = 0;
    // Asks that timer to stop; an ID that is not running does nothing.
    virtual void KillTimer(unsigned id) = 0;
};

class KeptRecordPort {
public:
    virtual ~KeptRecordPort() = default;
    // A new client of the record behind the cookie whose updates reach the book; NULL when the
    // cookie does not resolve.
    virtual RecordPtr OpenKept(uint32_t cookie) = 0;
    // No more updates from a record that OpenKept made.
    virtual void Disconnect(IRecord& kept) = 0;
};

}  // namespace transpos
