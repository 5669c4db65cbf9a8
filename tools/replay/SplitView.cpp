/*
 * Works out from a run's recorded host calls how each order was split: the positions its decision
 * was based on, the parts it became and what was left over. OrderViews joins three sources:
 * command owners from AttributeCommands, delayed children from DelayedChildren, and the log lines
 * written while the order was being routed. SendNotes explains how each order command came to be
 * sent, and LogOwners assigns log lines to orders. Lines are recognised by the literal pieces of
 * the formats in LogTexts.h, so a change to one of those formats must be checked against the piece
 * indexes used here.
 */
#include "SplitView.h"

#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <map>

#include "base/Format.h"
#include "base/LogTexts.h"
#include "base/Text.h"

namespace transpos {
namespace replay {

namespace {

// A missing field and an empty one both give "", so callers that must tell them apart ask
// FindField first.
std::wstring Text(const Fields& fields, const wchar_t* name) {
    const FieldValue* v = FindField(fields, name);
    return v ? v->Display() : std::wstring();
}

// What follows one of these heads in a log line is compared with a command's whole text, so each
// head must end exactly where the command text begins.
const wchar_t* const kNewSend = logtext::kSendNewOrder;
const wchar_t* const kFailSend = logtext::kSendFailOrder;
const wchar_t* const kDelaySend = logtext::kDelaySendNewOrder;

// The LevelKey a delayed transfer's log line names ("" when it is no such line).
std::wstring DelayLineKey(const std::wstring& text) {
    static const std::vector<std::wstring> fired = FormatPieces(logtext::kDelayTimerFired);
    static const std::wstring kTimer = fired[0], kTimerKey = fired[1];
    if (StartsWith(text, kTimer)) {
        // The key runs to the end of the line, less one closing full stop: a tail of "A7." gives
        // A7.
        size_t k = text.find(kTimerKey);
        if (k == std::wstring::npos) return L"";
        std::wstring key = text.substr(k + kTimerKey.size());
        if (!key.empty() && key.back() == L'.') key.pop_back();
        return key;
    }
    static const std::vector<std::wstring> removed = FormatPieces(logtext::kDelayRemoved);
    static const std::wstring kRemove = removed[0], kKeep = FormatPieces(logtext::kDelayKept)[0],
                              kKey = removed[1], kExec = removed[2];
    if (StartsWith(text, kRemove) || StartsWith(text, kKeep)) {
        // The key lies between the first kKey and the last kExec. With kKey at 10 and 4 characters
        // long, and kExec at 20, it is the 6 characters from 14. Searching for kExec from the end
        // keeps a key whole even if it contains that piece.
        size_t k = text.find(kKey), e = text.rfind(kExec);
        if (k != std::wstring::npos && e != std::wstring::npos && e > k)
            return text.substr(k + kKey.size(), e - k - kKey.size());
    }
    return L"";
}

// How every order command was sent; empty for the other calls.
std::vector<std::wstring> SendNotes(const RunRecord& run, const std::vector<CommandOwner>& owners) {
    std::vector<std::wstring> notes(run.calls.size());
    std::vector<DelayedChild> delayed = DelayedChildren(run);
    std::vector<bool> used(delayed.size(), false);
    std::map<std::wstring, int> delayedTexts;  // texts the delayed transfer queued, not yet sent
    // Finds the first unused delayed child of the order whose outcome fits, and marks it used, so
    // that two children of one order are not both described by the same record. Held children are
    // passed over, as they were not sent. The pointer stays good because delayed is not changed
    // after this.
    auto take = [&](size_t order, bool failed) -> const DelayedChild* {
        for (size_t d = 0; d < delayed.size(); ++d) {
            if (used[d] || delayed[d].order != order) continue;
            bool isFail = delayed[d].outcome == DelayedChild::Outcome::EndedFail;
            if (delayed[d].outcome == DelayedChild::Outcome::Held || isFail != failed) continue;
            used[d] = true;
            return &delayed[d];
        }
        return nullptr;
    };
    for (size_t i = 0; i < run.calls.size(); ++i) {
        const HostCallRecord& c = run.calls[i];
        if (c.id == HostCallRecord::kWriteLog) {
            std::wstring text = LogText(c.topic);
            // Counted by text and not just remembered, because the same command text can be queued
            // more than once: two lines make 2, and two later commands use them up.
            if (StartsWith(text, kDelaySend)) ++delayedTexts[text.substr(wcslen(kDelaySend))];
            continue;
        }
        if (c.id != HostCallRecord::kSendCommand || !IsOrderCommand(c.topic)) continue;
        if (c.topic == L"TRADE.FAILORDER") {
            const DelayedChild* d = take(owners[i].order, true);
            notes[i] = d ? L"failed order: the child held by timer " + std::to_wstring(d->timerId) +
                               L", given up when " + d->key + L" reached ExecType " +
                               std::to_wstring(d->execType) + L"; sent by timer 889"
                         : L"failed order, sent by timer 889";
            continue;
        }
        // Works only because calls are walked in recorded order: a queueing line raises the count
        // before its command is met. No entry, or one already used up, means an ordinary send.
        auto it = delayedTexts.find(c.text);
        if (it == delayedTexts.end() || it->second == 0) {
            notes[i] = L"sent by timer 888";
            continue;
        }
        // Uses up one announcement, so a later command with the same text that was not queued is
        // not taken for a delayed one.
        --it->second;
        const DelayedChild* d = take(owners[i].order, false);
        if (!d)
            notes[i] = L"delayed child, sent by timer 888";
        else if (d->outcome == DelayedChild::Outcome::EndedNew)
            notes[i] = L"delayed child held by timer " + std::to_wstring(d->timerId) + L", sent once " +
                       d->key + L" reached ExecType 3";
        else
            notes[i] =
                L"delayed child held by timer " + std::to_wstring(d->timerId) + L", sent when it fired";
    }
    return notes;
}

// A spread leg from the ledger line of this order's close on it; the line counts the close
// already, so it is taken off to show the leg as the decision found it.
PositionView SpreadLeg(const std::wstring& text, int64_t own) {
    PositionView p;
    static const std::vector<std::wstring> counts = FormatPieces(logtext::kWriterCounts);
    const std::wstring& symbolHead = counts[2];
    // The label is what stands between the symbol piece and the piece after it, or the rest of the
    // line if that piece is absent. Without the symbol piece the label stays empty and the numbers
    // are looked for in the whole line.
    size_t at = text.find(symbolHead);
    if (at != std::wstring::npos) {
        size_t from = at + symbolHead.size();
        size_t end = text.find(counts[3], at);
        p.label = text.substr(from, end == std::wstring::npos ? std::wstring::npos : end - from);
    }
    std::wstring rest = at == std::wstring::npos ? text : text.substr(at);
    LoggedNumber(rest, L"OpenQty", p.openQty);
    LoggedNumber(rest, L"YdPosition", p.ydPosition);
    LoggedNumber(rest, L"CloseWorkingOrders", p.closeWorking);
    LoggedNumber(rest, L"CloseTWorkingOrders", p.closeTWorking);
    LoggedNumber(rest, L"CloseYWorkingOrders", p.closeYWorking);
    // Floored at zero: with 5 working and an own close of 3 the leg shows 2, and with 2 working it
    // shows 0, not -1.
    p.closeWorking = std::max<int64_t>(0, p.closeWorking - own);
    p.closeYWorking = std::max<int64_t>(0, p.closeYWorking - own);
    p.note = L"leg of the spread: its ledger line less this order's close of " + std::to_wstring(own);
    return p;
}

}  // namespace

// Finds name as a whole word followed by "=": looking for YdPosition in "TotalYdPosition=4
// YdPosition=2" skips the first and gives 2. When nothing matches, value is left untouched, so
// callers set their default beforehand.
bool LoggedNumber(const std::wstring& text, const std::wstring& name, int64_t& value) {
    const std::wstring needle = name + L"=";
    for (size_t at = text.find(needle); at != std::wstring::npos; at = text.find(needle, at + 1)) {
        if (at > 0 && std::iswalnum(static_cast<wint_t>(text[at - 1]))) continue;
        value = ParseDecimal64(text.substr(at + needle.size()));
        return true;
    }
    return false;
}

bool ReadSnapshotLine(const std::wstring& logText, const std::wstring& levelKey, PositionView& out) {
    // Both snapshot lines begin alike.
    static const std::vector<std::wstring> snapshot = FormatPieces(logtext::kSnapshotRead);
    // The piece after the key is part of the test, so that the line of order 12 is not taken for
    // one of order 1.
    const std::wstring head = snapshot[0] + levelKey;
    if (!StartsWith(logText, head + snapshot[1])) return false;
    // Numbers are read from behind the key, so nothing inside the key can pass for a field. out is
    // assigned only after a match, which lets callers keep an earlier snapshot.
    const std::wstring rest = logText.substr(head.size());
    PositionView p;
    p.label = L"position";
    LoggedNumber(rest, L"OpenQty", p.openQty);
    LoggedNumber(rest, L"YdPosition", p.ydPosition);
    LoggedNumber(rest, L"CloseWorkingOrders", p.closeWorking);
    LoggedNumber(rest, L"CloseTWorkingOrders", p.closeTWorking);
    LoggedNumber(rest, L"CloseYWorkingOrders", p.closeYWorking);
    LoggedNumber(rest, L"CloseCoveredWorking", p.closeCoveredWorking);
    out = p;
    return true;
}

// The first pair with the key wins. A missing key and an empty value look the same to the caller.
std::wstring CommandValue(const std::wstring& text, const std::wstring& key) {
    for (const auto& p : CommandPairs(text))
        if (p.first == key) return p.second;
    return L"";
}

// The result runs parallel to run.calls; entries for calls other than log lines stay kNoOrder. A
// line is given to the order being routed on its thread if there is one, and otherwise its text is
// used to find the order.
std::vector<size_t> LogOwners(const RunRecord& run) {
    std::vector<CommandOwner> owners = AttributeCommands(run);
    std::vector<size_t> result(run.calls.size(), kNoOrder);
    std::vector<bool> claimed(run.calls.size(), false);  // commands whose send line is placed
    for (size_t i = 0; i < run.calls.size(); ++i) {
        const HostCallRecord& c = run.calls[i];
        if (c.id != HostCallRecord::kWriteLog) continue;
        result[i] = OrderRouting(run, i, c.thread);
        if (result[i] != kNoOrder) continue;
        const std::wstring text = LogText(c.topic);
        std::wstring sent;
        for (const wchar_t* head : {kNewSend, kFailSend, kDelaySend})
            if (StartsWith(text, head)) sent = text.substr(wcslen(head));
        // Takes the next command with the same text that no earlier line has claimed. If two
        // orders send identical texts, the first line gets the first command and the second line
        // the second; without claimed both would land on the first.
        if (StartsWith(text, kNewSend) || StartsWith(text, kFailSend)) {
            // The command that this line announces follows it.
            for (size_t k = i + 1; k < run.calls.size(); ++k) {
                const HostCallRecord& cmd = run.calls[k];
                if (cmd.id == HostCallRecord::kSendCommand && IsOrderCommand(cmd.topic) && !claimed[k] &&
                    cmd.text == sent) {
                    claimed[k] = true;
                    result[i] = owners[k].order;
                    break;
                }
            }
            continue;
        }
        // Looks ahead in the same way but claims nothing, so a send line with the same text can
        // still be placed on that command.
        if (StartsWith(text, kDelaySend)) {
            for (size_t k = i + 1; k < run.calls.size(); ++k) {
                const HostCallRecord& cmd = run.calls[k];
                if (cmd.id == HostCallRecord::kSendCommand && IsOrderCommand(cmd.topic) && cmd.text == sent) {
                    result[i] = owners[k].order;
                    break;
                }
            }
            continue;
        }
        // The remaining lines can be placed only if they name a LevelKey; i tells OrderByLevelKey
        // where in the run the line stands.
        std::wstring key = DelayLineKey(text);
        if (!key.empty()) result[i] = OrderByLevelKey(run, key, i);
    }
    return result;
}

// For callers without owners at hand; OrderViews calls the other overload so that the commands are
// attributed once.
std::vector<std::wstring> SendNotes(const RunRecord& run) { return SendNotes(run, AttributeCommands(run)); }

// Gives one view per routed order, in the order of run.orders. Quantities asked for come from the
// record before routing, and the order's own share from the record after it.
std::vector<OrderView> OrderViews(const RunRecord& run) {
    std::vector<CommandOwner> owners = AttributeCommands(run);
    const std::vector<std::vector<size_t>> callsOf = CallsByOrder(owners, run.orders.size());
    std::vector<std::wstring> notes = SendNotes(run, owners);
    std::vector<DelayedChild> delayed = DelayedChildren(run);
    std::vector<OrderView> views;
    for (size_t i = 0; i < run.orders.size(); ++i) {
        const RoutedOrder& o = run.orders[i];
        OrderView v;
        v.order = i;
        v.symbol = Text(o.before, L"Symbol");
        v.side = Text(o.before, L"Side");
        v.requestCode = Text(o.before, L"PositionEffect");
        v.requestedText = Text(o.before, L"OrderQty");
        v.requested = ParseDecimal64(v.requestedText);
        // What the order itself still carries after routing. An order for 10 that was cut to 6 has
        // own 6; if the later record has no OrderQty, the requested quantity stands.
        const int64_t own =
            ParseDecimal64(FindField(o.after, L"OrderQty") ? Text(o.after, L"OrderQty") : v.requestedText);

        bool spread = false, haveSnapshot = false;
        static const std::wstring isCovered = FormatPieces(logtext::kIsCovered)[0];
        static const std::vector<std::wstring> counts = FormatPieces(logtext::kWriterCounts);
        PositionView snapshot;
        std::vector<PositionView> legs;
        for (size_t c = o.firstCall; c < o.endCall && c < run.calls.size(); ++c) {
            const HostCallRecord& call = run.calls[c];
            // Calls of other threads can fall between this order's first and last call, so lines
            // not written by the routing thread are left out.
            if (call.id != HostCallRecord::kWriteLog || call.thread != o.routeThread) continue;
            const std::wstring text = LogText(call.topic);
            PositionView line;
            // The second snapshot line counts the ledger's own lists too: it is what the rules use.
            if (ReadSnapshotLine(text, o.levelKey, line) &&
                (!haveSnapshot || Contains(text, L"CloseCoveredWorking="))) {
                // ReadSnapshotLine does not fill in the covered position, so what an earlier
                // covered line supplied is carried over before the snapshot is replaced.
                line.hasCovered = snapshot.hasCovered;
                line.covered = snapshot.covered;
                snapshot = line;
                haveSnapshot = true;
            } else if (StartsWith(text, isCovered)) {
                int64_t covered = 0, claimed = 0;
                LoggedNumber(text, L"CoveredPosition", covered);
                LoggedNumber(text, L"CloseCoveredWorking", claimed);
                // Either number is enough: a covered position of 0 with 2 already claimed still
                // counts as having covered stock.
                snapshot.hasCovered = covered != 0 || claimed != 0;
                snapshot.covered = covered;
                snapshot.closeCoveredWorking = claimed;
            } else if (text == logtext::kSpreadRollOver) {
                // Ledger lines count as spread legs only after this marker has been seen, so the
                // order of the log lines matters.
                spread = true;
            } else if (spread && StartsWith(text, logtext::kUpdatePositionWorking + counts[1] + o.levelKey +
                                                      counts[2])) {
                PositionView leg = SpreadLeg(text, own);
                // One entry per label: the first ledger line of a leg is kept and later ones are
                // dropped.
                bool seen = false;
                for (const PositionView& l : legs) seen = seen || l.label == leg.label;
                if (!seen) legs.push_back(leg);
            }
            // Stands outside the chain above, so a line already used for a snapshot or a leg can
            // also be listed as a branch.
            if (Contains(text, logtext::kBranchMark)) v.branches.push_back(text);
        }
        // A spread shows its legs instead of the single snapshot, even when a snapshot was read.
        if (spread)
            v.positions = legs;
        else if (haveSnapshot)
            v.positions.push_back(snapshot);

        RoutedPart self;
        self.kind = RoutedPart::Kind::Order;
        self.qty = own;
        self.effect =
            FindField(o.after, L"PositionEffect") ? Text(o.after, L"PositionEffect") : v.requestCode;
        self.key = o.levelKey;
        // Must run before the part is stored, because its text names the answer. Should several
        // answers belong to the order, the last one is shown.
        for (size_t c : callsOf[i])
            if (owners[c].role == CommandOwner::Role::Answer) v.answer = run.calls[c].topic;
        self.how = v.answer.empty() ? L"the order itself; the host was not told to go on with it"
                                    : L"the order itself, let go on by " + v.answer;
        v.parts.push_back(self);
        // Starts from the order's own share and grows with each child, failed ones included.
        // Requested 10, own 4, a child of 3 and a failed order of 1 make 8, which leaves a
        // NotPlaced part of 2.
        int64_t placed = self.qty;
        for (size_t c : callsOf[i]) {
            if (owners[c].role != CommandOwner::Role::Child) continue;
            const HostCallRecord& call = run.calls[c];
            RoutedPart p;
            p.kind = call.topic == L"TRADE.FAILORDER" ? RoutedPart::Kind::Failed : RoutedPart::Kind::Child;
            p.qty = ParseDecimal64(CommandValue(call.text, L"QTY"));
            p.effect = CommandValue(call.text, L"POSITIONEFFECT");
            p.key = CommandValue(call.text, L"TransPositionKey");
            // The command writes a missing key as the word NULL; it is cleared so that the part
            // shows no key.
            if (p.key == L"NULL") p.key.clear();
            p.call = c;
            p.how = call.topic + L", " + notes[c];
            placed += p.qty;
            v.parts.push_back(p);
        }
        if (v.requested > placed) {
            RoutedPart rest;
            rest.kind = RoutedPart::Kind::NotPlaced;
            rest.qty = v.requested - placed;
            // One order can have several children still held; their notes are joined with "; "
            // while the quantity stays a single remainder.
            for (const DelayedChild& d : delayed)
                if (d.order == i && d.outcome == DelayedChild::Outcome::Held)
                    rest.how += (rest.how.empty() ? L"" : L"; ") + std::wstring(L"held by timer ") +
                                std::to_wstring(d.timerId) + L", still waiting when the run stopped";
            if (rest.how.empty()) rest.how = L"no command carried it";
            v.parts.push_back(rest);
        }
        views.push_back(v);
    }
    return views;
}

}  // namespace replay
}  // namespace transpos
