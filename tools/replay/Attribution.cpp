/*
 * Traces each host command back to the routed order that caused it, from the sequence of calls and
 * the wording of the component's log lines. ReadQueueLine turns a log line into a small record,
 * and the functions below it walk the calls in order and act on that record. AttributeCommands
 * mirrors the two send queues, DelayedChildren follows held children to the end of their wait, and
 * SendTally sets queued texts against sent ones. All three read a line through ReadQueueLine, so a
 * change there shifts them together.
 */
#include "Attribution.h"

#include <algorithm>
#include <deque>
#include <map>

#include "base/Format.h"
#include "base/LogTexts.h"
#include "base/Text.h"
#include "protocol/HostTopics.h"

namespace transpos {
namespace replay {

namespace {

// The queue lines of the component's log that matter here.
struct QueueLine {
    // None also covers a timer or removal line that begins as expected but lacks its later pieces.
    enum class Kind { None, NewOrders, DelaySend, OnTimer, Removed, Delayed };
    Kind kind = Kind::None;
    int count = 0;     // NewOrders: texts queued
    std::wstring key;  // OnTimer, Removed: the LevelKey
    int execType = 0;  // Removed
    long timerId = 0;  // OnTimer, Removed, Delayed
};

// Recognises a line by the fixed pieces of its logtext format, split once and kept in statics. The
// indexes below rely on the number and order of pieces in each format, so a format with a
// placeholder added or moved needs them changed too.
QueueLine ReadQueueLine(const std::wstring& line) {
    QueueLine q;
    const std::wstring text = LogText(line);
    static const std::vector<std::wstring> newOrder = FormatPieces(logtext::kHaveNewOrder),
                                           fired = FormatPieces(logtext::kDelayTimerFired),
                                           removed = FormatPieces(logtext::kDelayRemoved);
    static const std::wstring kNew = newOrder[0];
    static const std::wstring kInfo = newOrder[1];
    static const std::wstring kDelay = logtext::kDelaySendNewOrder;
    static const std::wstring kTimer = fired[0];
    static const std::wstring kTimerKey = fired[1];
    static const std::wstring kRemove = removed[0];
    static const std::wstring kKey = removed[1];
    static const std::wstring kExec = removed[2];
    static const std::wstring kDelayed = FormatPieces(logtext::kDelayTimerSet)[0];
    if (StartsWith(text, kNew)) {
        size_t info = text.find(kInfo);
        q.kind = QueueLine::Kind::NewOrders;
        // The count follows the second piece when the line has it, else it directly follows the
        // opening words.
        q.count = info == std::wstring::npos ? ParseDecimal32(text.substr(kNew.size()))
                                             : ParseDecimal32(text.substr(info + kInfo.size()));
    } else if (StartsWith(text, kDelay)) {
        q.kind = QueueLine::Kind::DelaySend;
    } else if (StartsWith(text, kTimer)) {
        size_t k = text.find(kTimerKey);
        if (k != std::wstring::npos) {
            q.kind = QueueLine::Kind::OnTimer;
            q.timerId = ParseDecimal32(text.substr(kTimer.size()));
            q.key = text.substr(k + kTimerKey.size());
            // One closing full stop is taken as the end of the sentence, not as part of the key.
            if (!q.key.empty() && q.key.back() == L'.') q.key.pop_back();
        }
    } else if (StartsWith(text, kRemove)) {
        // The key lies between the first kKey and the last kExec, so a key that itself contains
        // the kExec text is still read whole.
        size_t k = text.find(kKey), e = text.rfind(kExec);
        if (k != std::wstring::npos && e != std::wstring::npos && e > k) {
            q.kind = QueueLine::Kind::Removed;
            q.key = text.substr(k + kKey.size(), e - k - kKey.size());
            q.execType = ParseDecimal32(text.substr(e + kExec.size()));
            q.timerId = ParseDecimal32(text.substr(kRemove.size()));
        }
    } else if (StartsWith(text, kDelayed)) {
        q.kind = QueueLine::Kind::Delayed;
        q.timerId = ParseDecimal32(text.substr(kDelayed.size()));
    }
    return q;
}

}  // namespace

// Later matches overwrite earlier ones, so a LevelKey routed twice resolves to its newest order.
// The loop stops at the first order that starts after the call, which needs run.orders sorted by
// firstCall.
size_t OrderByLevelKey(const RunRecord& run, const std::wstring& key, size_t at) {
    size_t found = kNoOrder;
    for (size_t i = 0; i < run.orders.size() && run.orders[i].firstCall <= at; ++i)
        if (run.orders[i].levelKey == key) found = i;
    return found;
}

size_t OrderRouting(const RunRecord& run, size_t at, uint32_t thread) {
    // The last order whose window starts at or before the call.
    auto after = std::upper_bound(run.orders.begin(), run.orders.end(), at,
                                  [](size_t call, const RoutedOrder& o) { return call < o.firstCall; });
    // The call precedes every order, so there is no element before after to step back to.
    if (after == run.orders.begin()) return kNoOrder;
    const RoutedOrder& o = *(after - 1);
    // Windows are half open: with firstCall 5 and endCall 9, calls 5 to 8 match and call 9 does
    // not. A call from another thread inside the window belongs to no order here.
    if (at < o.endCall && thread == o.routeThread) return static_cast<size_t>(after - 1 - run.orders.begin());
    return kNoOrder;
}

std::vector<std::vector<size_t>> CallsByOrder(const std::vector<CommandOwner>& owners, size_t orderCount) {
    std::vector<std::vector<size_t>> calls(orderCount);
    // Calls without an order drop out by the same bound check, because kNoOrder is the largest
    // size_t.
    for (size_t c = 0; c < owners.size(); ++c)
        if (owners[c].order < orderCount) calls[owners[c].order].push_back(c);
    return calls;
}

// Keeps one queue of order indexes for new orders and one for failed orders. Log lines push to
// them and a sent command pops the front, so the result depends on visiting the calls strictly in
// sequence.
std::vector<CommandOwner> AttributeCommands(const RunRecord& run) {
    std::vector<CommandOwner> owners(run.calls.size());
    std::deque<size_t> newQueue, failQueue;
    std::map<uint32_t, size_t> heldBy;  // thread -> order whose held text it is about to queue
    for (size_t i = 0; i < run.calls.size(); ++i) {
        const HostCallRecord& c = run.calls[i];
        if (c.id == HostCallRecord::kWriteLog) {
            QueueLine q = ReadQueueLine(c.topic);
            switch (q.kind) {
                case QueueLine::Kind::NewOrders: {
                    size_t order = OrderRouting(run, i, c.thread);
                    // A line announcing 3 texts pushes its order 3 times, one for each command to
                    // come. An unknown order is pushed as kNoOrder as well, otherwise later
                    // commands would take the wrong entry.
                    for (int n = 0; n < q.count; ++n) newQueue.push_back(order);
                    break;
                }
                case QueueLine::Kind::OnTimer:
                    heldBy[c.thread] = OrderByLevelKey(run, q.key, i);
                    break;
                case QueueLine::Kind::Removed:
                    // State 3 only notes the order for this thread, as the DelaySend line that
                    // follows does the queueing. Any other state queues a failed order at once.
                    if (q.execType == 3)
                        heldBy[c.thread] = OrderByLevelKey(run, q.key, i);
                    else
                        failQueue.push_back(OrderByLevelKey(run, q.key, i));
                    break;
                case QueueLine::Kind::DelaySend: {
                    auto it = heldBy.find(c.thread);
                    // The held order is used up by one DelaySend line, so a later one on the same
                    // thread cannot inherit it.
                    newQueue.push_back(it == heldBy.end() ? kNoOrder : it->second);
                    if (it != heldBy.end()) heldBy.erase(it);
                    break;
                }
                case QueueLine::Kind::Delayed:
                case QueueLine::Kind::None:
                    break;
            }
            continue;
        }
        if (c.id != HostCallRecord::kSendCommand) continue;
        CommandOwner& owner = owners[i];
        if (c.topic == hosttopic::kNewOrder || c.topic == hosttopic::kFailOrder) {
            std::deque<size_t>& queue = c.topic == hosttopic::kNewOrder ? newQueue : failQueue;
            owner.role = CommandOwner::Role::Child;
            if (!queue.empty()) {
                owner.order = queue.front();
                queue.pop_front();
            }
            continue;
        }
        size_t order = OrderRouting(run, i, c.thread);
        // These commands count as an answer only when their integer value is the cookie of the
        // order being routed on this thread; otherwise the role stays None.
        if (c.topic == hosttopic::kChasePrice || c.topic == hosttopic::kPlaceNewOrder) {
            if (order != kNoOrder && c.value == HostCallRecord::Value::I4 &&
                static_cast<uint32_t>(c.valueI4) == run.orders[order].cookie)
                owner = {order, CommandOwner::Role::Answer};
        } else if (c.topic == hosttopic::kGetUniKey) {
            // The role is set even when no order was being routed, in which case order is
            // kNoOrder.
            owner = {order, CommandOwner::Role::UniKey};
        } else if (c.topic == hosttopic::kOtoManager) {
            owner = {order, CommandOwner::Role::Oto};
        }
    }
    return owners;
}

std::vector<DelayedChild> DelayedChildren(const RunRecord& run) {
    std::vector<DelayedChild> children;
    for (size_t i = 0; i < run.calls.size(); ++i) {
        const HostCallRecord& c = run.calls[i];
        if (c.id != HostCallRecord::kWriteLog) continue;
        QueueLine q = ReadQueueLine(c.topic);
        if (q.kind == QueueLine::Kind::Delayed) {
            DelayedChild d;
            d.order = OrderRouting(run, i, c.thread);
            d.timerId = q.timerId;
            children.push_back(d);
            continue;
        }
        if (q.kind != QueueLine::Kind::OnTimer && q.kind != QueueLine::Kind::Removed) continue;
        // Timer IDs come round again: the latest held child of that ID is the one meant.
        for (size_t d = children.size(); d-- > 0;) {
            // Only a child still held can be ended, so an earlier child with the same timer ID
            // keeps the outcome it already has.
            if (children[d].timerId != q.timerId || children[d].outcome != DelayedChild::Outcome::Held)
                continue;
            if (q.kind == QueueLine::Kind::OnTimer) {
                children[d].outcome = DelayedChild::Outcome::TimerFired;
            } else {
                children[d].outcome =
                    q.execType == 3 ? DelayedChild::Outcome::EndedNew : DelayedChild::Outcome::EndedFail;
                children[d].execType = q.execType;
                children[d].key = q.key;
            }
            break;
        }
    }
    return children;
}

void SendTally::Add(const HostCallRecord& c) {
    if (c.id == HostCallRecord::kWriteLog) {
        QueueLine q = ReadQueueLine(c.topic);
        // Mirrors the pushes in AttributeCommands: a removal in state 3 is left out because its
        // DelaySend line is counted, and counting both would leave one send pending for good.
        if (q.kind == QueueLine::Kind::NewOrders && q.count > 0) m_queued += q.count;
        if (q.kind == QueueLine::Kind::DelaySend) ++m_queued;
        if (q.kind == QueueLine::Kind::Removed && q.execType != 3) ++m_queued;
    } else if (c.id == HostCallRecord::kSendCommand &&
               (c.topic == hosttopic::kNewOrder || c.topic == hosttopic::kFailOrder)) {
        ++m_sent;
    }
}

size_t PendingSends(const std::vector<HostCallRecord>& calls) {
    SendTally tally;
    for (const HostCallRecord& c : calls) tally.Add(c);
    return tally.Pending();
}

}  // namespace replay
}  // namespace transpos
