// Which routed order each command belongs to, and how many queued orders the host has
// still to receive. Both follow the component's log: the pipeline's "Have new Order!" line
// queues the children of the order in hand, the delayed transfer's lines name the LevelKey
// whose held order they queue, and each new or failed order sent (hosttopic::kNewOrder,
// kFailOrder) takes the oldest text of its queue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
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

// The calls each order owns, in call order: one list per routed order, so that a report
// reads each order's commands without going over every call again.
std::vector<std::vector<size_t>> CallsByOrder(const std::vector<CommandOwner>& owners, size_t orderCount);

// The order whose notification was running on this thread at call index at, or kNoOrder.
// The orders are routed one after another, so their windows come in call order.
size_t OrderRouting(const RunRecord& run, size_t at, uint32_t thread);

// The latest order with this LevelKey routed before call index at, or kNoOrder.
size_t OrderByLevelKey(const RunRecord& run, const std::wstring& key, size_t at);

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

// The same count kept call by call, for a run that is still going.
class SendTally {
public:
    void Add(const HostCallRecord& call);
    size_t Pending() const { return m_queued > m_sent ? static_cast<size_t>(m_queued - m_sent) : 0; }

private:
    long long m_queued = 0, m_sent = 0;
};

}  // namespace replay
}  // namespace transpos
