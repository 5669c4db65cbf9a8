// Which routed order each command belongs to, and how many queued orders the host has
// still to receive. Both follow the component's log: the pipeline's "Have new Order!" line
// queues the children of the order in hand, the delayed transfer's lines name the LevelKey
// whose held order they queue, and each "TRADE.NEWORDER" or "TRADE.FAILORDER" takes the
// oldest text of its queue.
#pragma once

#include <cstddef>
#include <vector>

#include "RunRecord.h"

namespace transpos {
namespace replay {

constexpr size_t kNoOrder = static_cast<size_t>(-1);

struct CommandOwner {
    enum class Role { None, Answer, UniKey, Oto, Child };
    size_t order = kNoOrder;  // index into RunRecord::orders
    Role role = Role::None;
};

// One entry per call (entries of calls that are not commands stay None).
std::vector<CommandOwner> AttributeCommands(const RunRecord& run);

// An open child held back by a delay timer, and how its wait ended.
struct DelayedChild {
    enum class Outcome { Held, TimerFired, EndedNew, EndedFail };
    size_t order = kNoOrder;
    long timerId = 0;
    Outcome outcome = Outcome::Held;
    int execType = 0;  // EndedNew, EndedFail: the state that ended the wait
    std::wstring key;  // EndedNew, EndedFail: the LevelKey the ending order carried or mapped to
};

std::vector<DelayedChild> DelayedChildren(const RunRecord& run);

// Texts the log says were queued for the two send timers, less the commands already sent.
size_t PendingSends(const std::vector<HostCallRecord>& calls);

}  // namespace replay
}  // namespace transpos
