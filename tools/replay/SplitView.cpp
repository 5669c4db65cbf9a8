/*
 * Turns the recorded host calls and routed orders of a run into words and views for a reader.
 * OrderViews gathers, for an order, the position lines logged while it was routed, the decision's
 * branches and the commands sent for it, and sums the result up in a sentence; LogOwners ties log
 * lines to orders, and HeldClaims lists the closes still entered on the position records. Log
 * lines are recognised by the fixed pieces of the shared log texts, so their wording and the piece
 * numbers used here must change together. AttributeCommands gives owners indexed like run.calls,
 * and the notes follow the same index.
 */
#include "SplitView.h"

#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <map>

#include "base/Format.h"
#include "base/LogTexts.h"
#include "base/Text.h"
#include "decision/Symbol.h"
#include "protocol/HostTopics.h"

namespace transpos {
namespace replay {

namespace {

// A missing field and an empty text both come back as "". Numbers arrive as decimal text, so
// callers that calculate with them parse them again.
std::wstring Text(const Fields& fields, const wchar_t* name) {
    const FieldValue* v = FindField(fields, name);
    return v ? v->Display() : std::wstring();
}

std::wstring N(int64_t n) { return std::to_wstring(n); }

// These serve as line heads: what follows the head is compared with the text of a sent command,
// character for character.
const wchar_t* const kNewSend = logtext::kSendNewOrder;
const wchar_t* const kFailSend = logtext::kSendFailOrder;
const wchar_t* const kDelaySend = logtext::kDelaySendNewOrder;
// The component's line for an order whose children could not be made; it routes such an
// order as it came (the line is the decision run's own, not among the shared log texts).

bool IsSpreadOrder(const Fields& order) {
    // The symbol's kind alone is not enough: without both leg symbols there are no legs to show,
    // and the order is treated as a plain one.
    return IsSpreadKind(SplitSymbol(Text(order, L"Symbol")).kind) && !Text(order, L"SymbolA").empty() &&
           !Text(order, L"SymbolB").empty();
}

// Takes letter and digit codes alike. An unknown side becomes "order", so that the sentence built
// around it still reads.
std::wstring SideWord(const std::wstring& side) {
    if (side == L"B" || side == L"1") return L"buy";
    if (side == L"S" || side == L"2") return L"sell";
    return L"order";
}

// A spread leg's side as the order-block text codes it: B 1, S 2, anything else 0.
int LegSideCode(const std::wstring& side) { return side == L"B" ? 1 : side == L"S" ? 2 : 0; }

// "buy 3 A, sell 3 B": a spread part on its two legs.
std::wstring LegsText(const std::wstring& side1, const std::wstring& symbolA, const std::wstring& side2,
                      const std::wstring& symbolB, int64_t qty) {
    // Legs know only the letters B and S; a digit code gives "no side", in line with LegSideCode,
    // which gives it 0.
    auto leg = [qty](const std::wstring& side, const std::wstring& symbol) {
        const std::wstring word = side == L"B" ? L"buy" : side == L"S" ? L"sell" : L"no side";
        return word + L" " + N(qty) + L" " + symbol;
    };
    return leg(side1, symbolA) + L", " + leg(side2, symbolB);
}

// The routed order's "DelayTransPosition" in words: "for up to 30000 ms (DelayTransPosition)".
std::wstring HoldFor(const RunRecord& run, size_t order) {
    // Callers may pass the owner of a command that belongs to no order, so an index outside
    // run.orders gives no words. The text starts with a space because it is joined straight onto
    // "held back".
    if (order >= run.orders.size()) return L"";
    const std::wstring ms = Text(run.orders[order].before, L"DelayTransPosition");
    return ms.empty() ? L"" : L" for up to " + ms + L" ms (DelayTransPosition)";
}

// Also forms the owner's name in HeldClaims, so both places name an order alike.
std::wstring OrderName(const std::wstring& key) { return L"order " + key; }

// The LevelKey a delayed transfer's log line names ("" when it is no such line).
std::wstring DelayLineKey(const std::wstring& text) {
    // The pieces are split once and kept, since this runs for many log lines. Piece 0 identifies
    // the line and piece 1 stands just before the key.
    static const std::vector<std::wstring> fired = FormatPieces(logtext::kDelayTimerFired);
    static const std::wstring kTimer = fired[0], kTimerKey = fired[1];
    if (StartsWith(text, kTimer)) {
        size_t k = text.find(kTimerKey);
        if (k == std::wstring::npos) return L"";
        // In this line the key runs to the end of the text, so one closing full stop is taken off
        // it.
        std::wstring key = text.substr(k + kTimerKey.size());
        if (!key.empty() && key.back() == L'.') key.pop_back();
        return key;
    }
    static const std::vector<std::wstring> removed = FormatPieces(logtext::kDelayRemoved);
    static const std::wstring kRemove = removed[0], kKeep = FormatPieces(logtext::kDelayKept)[0],
                              kKey = removed[1], kExec = removed[2];
    if (StartsWith(text, kRemove) || StartsWith(text, kKeep)) {
        // The ExecType piece is looked for from the end and must lie behind the key piece, or the
        // length below would wrap round. With the key piece at 10, 9 characters long, and the
        // ExecType piece at 24, the key is the 5 characters from 19 on.
        size_t k = text.find(kKey), e = text.rfind(kExec);
        if (k != std::wstring::npos && e != std::wstring::npos && e > k)
            return text.substr(k + kKey.size(), e - k - kKey.size());
    }
    return L"";
}

// How every order command was sent, in plain words; empty for the other calls.
std::vector<std::wstring> SendNotes(const RunRecord& run, const std::vector<CommandOwner>& owners) {
    // Indexed like run.calls, so an entry left empty means that the call is no order command.
    std::vector<std::wstring> notes(run.calls.size());
    std::vector<DelayedChild> delayed = DelayedChildren(run);
    std::vector<bool> used(delayed.size(), false);
    std::map<std::wstring, int> delayedTexts;  // texts the delayed transfer queued, not yet sent
    // Hands out the next unused delayed child of the order, at most once each, so that two held
    // children of one order do not both describe the same command. A failed order matches only a
    // child that ended in failure, a new order only one that ended otherwise; a child still held
    // has no command and is never given out.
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
    // The calls must be walked in recorded order: the log line that queues a delayed text has to
    // be counted before the command with that text is met.
    for (size_t i = 0; i < run.calls.size(); ++i) {
        const HostCallRecord& c = run.calls[i];
        if (c.id == HostCallRecord::kWriteLog) {
            std::wstring text = LogText(c.topic);
            // A count and not a flag, because texts can repeat. Two such lines with the same text
            // mark the next two new-order commands carrying it as held back; a third is an
            // ordinary new order.
            if (StartsWith(text, kDelaySend)) ++delayedTexts[text.substr(wcslen(kDelaySend))];
            continue;
        }
        if (c.id != HostCallRecord::kSendCommand || !IsOrderCommand(c.topic)) continue;
        if (c.topic == hosttopic::kFailOrder) {
            const DelayedChild* d = take(owners[i].order, true);
            notes[i] = d ? L"held back" + HoldFor(run, d->order) + L" until " + OrderName(d->key) +
                               L" reached ExecType " + N(d->execType) +
                               L", which fails it: sent to the host as a failed order"
                         : L"sent to the host as a failed order";
            continue;
        }
        // Only a text that a delay line announced, and that is not used up yet, counts as held
        // back.
        auto it = delayedTexts.find(c.text);
        if (it == delayedTexts.end() || it->second == 0) {
            notes[i] = L"sent to the host as a new order";
            continue;
        }
        --it->second;
        // The log line alone proves the delay; the delayed child only adds the reason it ended, so
        // the note has a shorter form for when none is found.
        const DelayedChild* d = take(owners[i].order, false);
        if (!d)
            notes[i] = L"held back, then sent to the host as a new order";
        else if (d->outcome == DelayedChild::Outcome::EndedNew)
            notes[i] = L"held back" + HoldFor(run, d->order) + L" until " + OrderName(d->key) +
                       L" reached ExecType 3, then sent to the host as a new order";
        else
            notes[i] = L"held back" + HoldFor(run, d->order) + L", then sent to the host as a new order";
    }
    return notes;
}

// A spread leg from the ledger line of this order's close on it; the line counts the close
// already, so it is taken off to show the leg as the decision found it.
PositionView SpreadLeg(const std::wstring& text, int64_t own) {
    PositionView p;
    static const std::vector<std::wstring> counts = FormatPieces(logtext::kWriterCounts);
    const std::wstring& symbolHead = counts[2];
    size_t at = text.find(symbolHead);
    if (at != std::wstring::npos) {
        // The symbol lies between pieces 2 and 3 of the ledger line; if piece 3 is absent, it runs
        // to the end of the text.
        size_t from = at + symbolHead.size();
        size_t end = text.find(counts[3], at);
        p.label = text.substr(from, end == std::wstring::npos ? std::wstring::npos : end - from);
    }
    // Numbers are read from the symbol on, so that nothing earlier in the line can be taken for
    // one of them.
    std::wstring rest = at == std::wstring::npos ? text : text.substr(at);
    LoggedNumber(rest, L"OpenQty", p.openQty);
    LoggedNumber(rest, L"YdPosition", p.ydPosition);
    LoggedNumber(rest, L"CloseWorkingOrders", p.closeWorking);
    LoggedNumber(rest, L"CloseTWorkingOrders", p.closeTWorking);
    LoggedNumber(rest, L"CloseYWorkingOrders", p.closeYWorking);
    // The result stops at zero: a logged 5 with an own close of 3 gives 2, while a logged 2 with
    // the same close gives 0 and not -1.
    p.closeWorking = std::max<int64_t>(0, p.closeWorking - own);
    p.closeYWorking = std::max<int64_t>(0, p.closeYWorking - own);
    p.note = L"as the decision found it: the ledger's line after the order, less its own close of " + N(own);
    return p;
}

// What became of the order's quantity, in one sentence.
std::wstring Outcome(const OrderView& v) {
    // A refused order is told from its request alone; the parts are not listed.
    if (!v.refusal.empty())
        return L"The component made no child (" + v.refusal + L"), so the " + SideWord(v.side) +
               L" goes on as it came: " + v.requestedText + L" with request code " +
               RequestCodeWords(v.requestCode) + L", and it claims nothing.";
    // One phrase for each part, in the order of v.parts, where the routed order itself comes
    // first.
    std::vector<std::wstring> items;
    for (const RoutedPart& p : v.parts) {
        const std::wstring child = p.key.empty() ? L"a child" : L"child " + p.key;
        const std::wstring what =
            N(p.qty) + L" " + EffectWords(p.effect) + (p.legs.empty() ? L"" : L" on both legs");
        switch (p.kind) {
            case RoutedPart::Kind::Order:
            case RoutedPart::Kind::Refused:
                items.push_back(what + L" (the order itself)");
                break;
            case RoutedPart::Kind::Child:
                items.push_back(what + L" (" + child + L")");
                break;
            case RoutedPart::Kind::Failed:
                items.push_back(what + L" (" + child + L"), which failed: the host got it as a failed order");
                break;
            case RoutedPart::Kind::NotSent:
                items.push_back(N(p.qty) + L" never sent");
                break;
        }
    }
    // Joins the phrases as in prose: one stands alone, two give "a and b", three give "a, b and
    // c".
    std::wstring list;
    for (size_t i = 0; i < items.size(); ++i)
        list += (i == 0 ? L"" : i + 1 == items.size() ? L" and " : L", ") + items[i];
    return L"The " + SideWord(v.side) + L" of " + v.requestedText + L" went out as " + list + L".";
}

}  // namespace

std::wstring EffectWords(const std::wstring& code) {
    if (code.empty()) return L"no position effect";
    // Only an optional minus sign followed by digits is parsed as a number. Any other code, such
    // as "-" or "x", and any number without a case, such as 7 or -1, ends as "unchanged"; an empty
    // code has its own words above.
    const size_t start = code[0] == L'-' ? 1 : 0;
    if (code.size() > start && code.find_first_not_of(L"0123456789", start) == std::wstring::npos) {
        switch (ParseDecimal64(code)) {
            case 0:
                return L"open";
            case 1:
                return L"close";
            case 2:
                return L"close today";
            case 3:
                return L"close yesterday";
            case 11:
                return L"covered close";
            default:
                break;
        }
    }
    return L"unchanged";
}

std::wstring RequestCodeWords(const std::wstring& code) {
    // Text that is not a whole number, the empty text included, is shown in quotes so that the
    // reader sees exactly what the field held.
    const size_t start = !code.empty() && code[0] == L'-' ? 1 : 0;
    if (code.size() <= start || code.find_first_not_of(L"0123456789", start) != std::wstring::npos)
        return L"\"" + code + L"\"";
    static const wchar_t* const kNames[] = {L"Open",           L"Close",         L"CloseToday",
                                            L"CloseYesterday", L"AutoOpenClose", L"AutoCloseYesterday",
                                            L"AutoClose"};
    const int64_t n = ParseDecimal64(code);
    // The range check guards the table index. Thus "5" gives "5 AutoCloseYesterday", "11" gives
    // "11 CloseCovered", and "8" stays "8".
    if (n >= 0 && n <= 6) return code + L" " + kNames[n];
    if (n == 11) return code + L" CloseCovered";
    return code;
}

// Names the position that an order of this side would close, which is the opposite one: a buy
// closes a short, a sell closes a long. Spread legs take letters only; an unknown side gives "".
std::wstring Holding(const std::wstring& side, bool spreadLeg) {
    if (side == L"B" || (!spreadLeg && side == L"1")) return L"short";
    if (side == L"S" || (!spreadLeg && side == L"2")) return L"long";
    return L"";
}

bool LoggedNumber(const std::wstring& text, const std::wstring& name, int64_t& value) {
    const std::wstring needle = name + L"=";
    // The name must not be the tail of a longer one: looking for Covered in "XCovered=4 Covered=2"
    // passes over the first hit and reads 2. When nothing matches, value keeps what the caller put
    // there, and callers rely on that for their defaults.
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
    const std::wstring head = snapshot[0] + levelKey;
    // Asking for the piece after the key too makes the key match whole: a line for key 123 is not
    // taken for key 12.
    if (!StartsWith(logText, head + snapshot[1])) return false;
    // The key is cut off before the numbers are read. The view is built in p, and out is written
    // only on success, so a line that does not match leaves the caller's view alone.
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

bool ReadRefusal(const std::wstring& logText, const std::wstring& levelKey, std::wstring& reason) {
    static const std::vector<std::wstring> pieces = FormatPieces(logtext::kChildNotMade);
    const std::wstring head = pieces[0] + levelKey + pieces[1], tail = pieces[2];
    // The length test keeps head and tail from sharing characters and the subtraction below from
    // wrapping. With a head of 20, a tail of 5 and a line of 32 characters, the reason is the 7 in
    // between.
    if (!StartsWith(logText, head) || logText.size() < head.size() + tail.size() ||
        logText.compare(logText.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    reason = logText.substr(head.size(), logText.size() - head.size() - tail.size());
    return true;
}

// Puts a branch line of the decision into a sentence. A line or code it does not know comes back
// as it was logged, so nothing is lost from the view.
std::wstring BranchWords(const std::wstring& text) {
    if (text == L"No MorvexPosition : PositionEffect = 0")
        return L"The account has no positions: the order opens.";
    const size_t comma = text.find(L", ");
    // The line may start with the order's key; what counts begins after the first comma then.
    const std::wstring rest =
        StartsWith(text, L"LevelKey=") && comma != std::wstring::npos ? text.substr(comma + 2) : text;
    static const std::wstring kSpread = L"Spread RollOver PositionEffect = ",
                              kRules = L"RollOver PositionEffect = ";
    const bool spread = StartsWith(rest, kSpread);
    if (!spread && !StartsWith(rest, kRules)) return text;
    const std::wstring t = rest.substr((spread ? kSpread : kRules).size());
    // Splits the code from the label in brackets. For "1 (2-2) Covered=3" the bracket opens at 1
    // and closes at 6, so the code is "1" and the label is the 3 characters from 3 on, "2-2".
    const size_t open = t.find(L" ("), close = t.find(L')', open);
    if (open == std::wstring::npos || close == std::wstring::npos) return text;
    const std::wstring code = t.substr(0, open), label = t.substr(open + 2, close - open - 2);
    // Has meaning only where the label is a plain quantity; the labels such as "2-1" are compared
    // as text and do not use it.
    const std::wstring n = N(ParseDecimal64(label));
    if (spread) {
        if (code == L"1-2")
            return L"Both legs can close " + n + L": the spread closes " + n +
                   L" on both legs, and a child opens the rest.";
        if (code == L"1-1")
            return L"Both legs can close all " + n + L": the spread closes " + n + L" on both legs.";
        if (code == L"0") return L"A leg has nothing free to close: the whole spread opens.";
        return text;
    }
    // Stays 0 when the line gives no Covered value, which selects the wording without a covered
    // child for label 2-2.
    int64_t covered = 0;
    LoggedNumber(t, L"Covered", covered);
    // Tells a quantity from a rule label: "1 (40)" reads as 40 closing, while "1 (0-1)" falls
    // through to the comparisons below.
    const bool digits = !label.empty() && label.find_first_not_of(L"0123456789") == std::wstring::npos;
    if (code == L"1" && digits)
        return L"Request code 5 closes only the previous day's position: " + n + L" of it closes.";
    if (code == L"0" && label == L"0-1")
        return L"The rest opens: request code 5 closes nothing of today's position.";
    if (code == L"1" && label == L"0-1")
        return L"The uncovered part closes; a child closes " + N(covered) + L" of the covered position.";
    if (code == L"11" && label == L"0-2") return L"All of it closes the covered position (covered close).";
    if (code == L"1" && label == L"2-2")
        return covered > 0
                   ? L"Of what the position can take, the uncovered part closes; a child closes " +
                         N(covered) + L" of the covered position."
                   : L"The part the position can take closes, all of it against the uncovered position.";
    if (code == L"11" && label == L"2-2")
        return L"The part the position can take closes covered (covered close).";
    if (code == L"1" && label == L"2-1")
        return L"The order closes what the position has free; any rest opens as a child.";
    if (code == L"0" && label == L"2-3") return L"Nothing is free to close: the whole order opens.";
    if (code == L"0" && (label == L"3-1" || label == L"3-3"))
        return L"No position of this symbol has anything free to close: the order opens.";
    return text;
}

std::wstring CommandValue(const std::wstring& text, const std::wstring& key) {
    // The first pair with the key counts. A key that is absent gives the same "" as an empty
    // value.
    for (const auto& p : CommandPairs(text))
        if (p.first == key) return p.second;
    return L"";
}

std::wstring DelayLineWords(const RunRecord& run, size_t order, const std::wstring& text) {
    static const std::wstring kSet = FormatPieces(logtext::kDelayTimerSet)[0],
                              kFired = FormatPieces(logtext::kDelayTimerFired)[0],
                              kRemoved = FormatPieces(logtext::kDelayRemoved)[0],
                              kKept = FormatPieces(logtext::kDelayKept)[0];
    static const std::wstring kExec = FormatPieces(logtext::kDelayRemoved)[2];
    const std::wstring key = DelayLineKey(text);
    // The key in the line goes first. DelayLineKey does not look for the line that sets the timer,
    // so that line is named by the order index the caller passes.
    const std::wstring name = !key.empty()                ? OrderName(key)
                              : order < run.orders.size() ? OrderName(run.orders[order].levelKey)
                                                          : L"the order";
    const size_t e = text.rfind(kExec);
    // Parsing and printing the number again drops whatever follows it, so the comparison with "3"
    // below is exact.
    const std::wstring exec =
        e == std::wstring::npos ? L"" : N(ParseDecimal64(text.substr(e + kExec.size())));
    if (StartsWith(text, kSet)) return L"the open child of " + name + L" is held back" + HoldFor(run, order);
    if (StartsWith(text, kFired)) return L"the hold of " + name + L"'s open child ran out: the child is sent";
    if (StartsWith(text, kRemoved))
        return exec == L"3" ? name + L" reached ExecType 3: its held open child is sent now"
                            : name + L" reached ExecType " + exec +
                                  L": its held open child fails and goes to the host as a failed order";
    if (StartsWith(text, kKept))
        return name + L" reached ExecType " + exec +
               L", but its ChasePrice asks to go on chasing: the open child stays held";
    // Any other line gives "", which tells the caller that there is nothing to put into words.
    return L"";
}

// Finds the order each log line belongs to, trying the surest link first: the order being routed
// on that thread at that moment, then the command the line announces, then the key in a delayed
// transfer's line. Other calls, and lines without a link, stay at kNoOrder.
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
        // Keeps the command text behind the head; the searches below look for a later command with
        // exactly this text.
        for (const wchar_t* head : {kNewSend, kFailSend, kDelaySend})
            if (StartsWith(text, head)) sent = text.substr(wcslen(head));
        if (StartsWith(text, kNewSend) || StartsWith(text, kFailSend)) {
            // The command that this line announces follows it.
            for (size_t k = i + 1; k < run.calls.size(); ++k) {
                const HostCallRecord& cmd = run.calls[k];
                if (cmd.id == HostCallRecord::kSendCommand && IsOrderCommand(cmd.topic) && !claimed[k] &&
                    cmd.text == sent) {
                    // Each send line uses up its command. When two orders send equal texts, the
                    // first line takes the first command and the second line the next, instead of
                    // both pointing at the first.
                    claimed[k] = true;
                    result[i] = owners[k].order;
                    break;
                }
            }
            continue;
        }
        // The command is not marked as claimed here, so a send line with the same text can still
        // find it.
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
        std::wstring key = DelayLineKey(text);
        // The call index goes along with the key, so the lookup knows where in the run the line
        // stands.
        if (!key.empty()) result[i] = OrderByLevelKey(run, key, i);
    }
    return result;
}

// OrderViews calls the two-argument form directly, because it already has the owners and need not
// work them out twice.
std::vector<std::wstring> SendNotes(const RunRecord& run) { return SendNotes(run, AttributeCommands(run)); }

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
        v.holding = Holding(v.side);
        v.requestCode = Text(o.before, L"PositionEffect");
        v.requestedText = Text(o.before, L"OrderQty");
        v.requested = ParseDecimal64(v.requestedText);
        const bool spreadOrder = IsSpreadOrder(o.before);
        // The legs must be filled before the log is read, as the ledger lines below are matched to
        // them by symbol.
        if (spreadOrder)
            v.legs = {{L"A", Text(o.before, L"SymbolA"), Text(o.before, L"Side1")},
                      {L"B", Text(o.before, L"SymbolB"), Text(o.before, L"Side2")}};
        // The quantity the order kept after the decision. If the decision wrote none, it is the
        // full requested quantity.
        const int64_t own =
            ParseDecimal64(FindField(o.after, L"OrderQty") ? Text(o.after, L"OrderQty") : v.requestedText);

        bool spread = false, haveSnapshot = false;
        static const std::wstring isCovered = FormatPieces(logtext::kIsCovered)[0];
        static const std::vector<std::wstring> counts = FormatPieces(logtext::kWriterCounts);
        PositionView snapshot;
        std::vector<PositionView> legs;
        // Only the calls made while this order was routed are read. The thread test below leaves
        // out lines that other threads logged in the same stretch.
        for (size_t c = o.firstCall; c < o.endCall && c < run.calls.size(); ++c) {
            const HostCallRecord& call = run.calls[c];
            if (call.id != HostCallRecord::kWriteLog || call.thread != o.routeThread) continue;
            const std::wstring text = LogText(call.topic);
            PositionView line;
            std::wstring reason;
            // The second snapshot line counts the ledger's own lists too: it is what the rules use.
            if (ReadSnapshotLine(text, o.levelKey, line) &&
                (!haveSnapshot || Contains(text, L"CloseCoveredWorking="))) {
                // The covered values come from a line of their own, so they are carried over when
                // a snapshot line replaces the view.
                line.hasCovered = snapshot.hasCovered;
                line.covered = snapshot.covered;
                snapshot = line;
                haveSnapshot = true;
            } else if (StartsWith(text, isCovered)) {
                int64_t covered = 0, claimed = 0;
                LoggedNumber(text, L"CoveredPosition", covered);
                LoggedNumber(text, L"CloseCoveredWorking", claimed);
                // A covered position of 0 still counts as present when closes are working against
                // it.
                snapshot.hasCovered = covered != 0 || claimed != 0;
                snapshot.covered = covered;
                snapshot.closeCoveredWorking = claimed;
            } else if (text == logtext::kSpreadRollOver) {
                // Must be seen before the ledger lines: those are read as legs only once the order
                // is known to roll over as a spread.
                spread = true;
            } else if (spread && StartsWith(text, logtext::kUpdatePositionWorking + counts[1] + o.levelKey +
                                                      counts[2])) {
                PositionView leg = SpreadLeg(text, own);
                for (const SpreadLegView& l : v.legs)
                    if (l.symbol == leg.label) leg.holding = Holding(l.side, true);
                // The first ledger line for a symbol stands, and later ones are passed over, so a
                // leg appears once.
                bool seen = false;
                for (const PositionView& l : legs) seen = seen || l.label == leg.label;
                if (!seen) legs.push_back(leg);
            } else if (ReadRefusal(text, o.levelKey, reason)) {
                v.refusal = reason;
            }
            // Tested apart from the chain above, because a line read there can carry the branch
            // mark as well.
            if (Contains(text, logtext::kBranchMark)) {
                v.branches.push_back(text);
                v.decision.push_back(BranchWords(text));
            }
        }
        // Set after the loop, since a snapshot line replaces the whole view. A spread shows its
        // legs in place of the snapshot.
        snapshot.holding = v.holding;
        if (spread)
            v.positions = legs;
        else if (haveSnapshot)
            v.positions.push_back(snapshot);

        RoutedPart self;
        self.kind = v.refusal.empty() ? RoutedPart::Kind::Order : RoutedPart::Kind::Refused;
        self.qty = own;
        // With no effect written by the decision, the order keeps its request code.
        self.effect =
            FindField(o.after, L"PositionEffect") ? Text(o.after, L"PositionEffect") : v.requestCode;
        self.key = o.levelKey;
        if (spreadOrder)
            self.legs = LegsText(v.legs[0].side, v.legs[0].symbol, v.legs[1].side, v.legs[1].symbol, own);
        // If there are several answers, the last one counts.
        for (size_t c : callsOf[i])
            if (owners[c].role == CommandOwner::Role::Answer) v.answer = run.calls[c].topic;
        std::wstring goesOn = L"the host was not told to go on with it";
        if (v.answer == hosttopic::kChasePrice) goesOn = L"the host goes on with it (" + v.answer + L")";
        if (v.answer == hosttopic::kPlaceNewOrder)
            goesOn = L"its account was not found, so the host places it as it is (" + v.answer + L")";
        self.how =
            self.kind == RoutedPart::Kind::Refused
                ? L"the component made no child (" + v.refusal + L") and left the order as it came; " + goesOn
                : L"the order itself, with what the decision wrote on it; " + goesOn;
        v.parts.push_back(self);
        // Counts what commands carried, beginning with the order's own quantity. Failed children
        // are added too, since the host did get a command for them.
        int64_t placed = self.qty;
        for (size_t c : callsOf[i]) {
            if (owners[c].role != CommandOwner::Role::Child) continue;
            const HostCallRecord& call = run.calls[c];
            RoutedPart p;
            p.kind = call.topic == hosttopic::kFailOrder ? RoutedPart::Kind::Failed : RoutedPart::Kind::Child;
            p.qty = ParseDecimal64(CommandValue(call.text, L"QTY"));
            p.effect = CommandValue(call.text, L"POSITIONEFFECT");
            p.key = CommandValue(call.text, L"TransPositionKey");
            // The command spells a missing key as the word NULL; cleared, the child is called just
            // "a child" in the outcome.
            if (p.key == L"NULL") p.key.clear();
            p.call = c;
            p.how = notes[c] + L" (" + call.topic + L")";
            if (!CommandValue(call.text, L"SYMBOLA").empty())
                p.legs =
                    LegsText(CommandValue(call.text, L"SIDE1"), CommandValue(call.text, L"SYMBOLA"),
                             CommandValue(call.text, L"SIDE2"), CommandValue(call.text, L"SYMBOLB"), p.qty);
            placed += p.qty;
            v.parts.push_back(p);
        }
        // What no command carried becomes a part of its own, so the parts add up to the request:
        // 10 requested, 4 kept and a child of 5 leave 1 never sent.
        if (v.requested > placed) {
            RoutedPart rest;
            rest.kind = RoutedPart::Kind::NotSent;
            rest.qty = v.requested - placed;
            for (const DelayedChild& d : delayed)
                if (d.order == i && d.outcome == DelayedChild::Outcome::Held)
                    rest.how =
                        L"held back" + HoldFor(run, i) + L" and still waiting when the run ended: never sent";
            if (rest.how.empty()) rest.how = L"no command carried it: the component placed it nowhere";
            v.parts.push_back(rest);
        }
        v.outcome = Outcome(v);
        views.push_back(v);
    }
    return views;
}

std::vector<HeldClaim> HeldClaims(const RunRecord& run) {
    std::vector<HeldClaim> claims;
    std::vector<CommandOwner> owners = AttributeCommands(run);
    // Whose a key is: a routed order's LevelKey, else a child's transfer key.
    auto ownerOf = [&](const std::wstring& key, std::wstring& owner) -> const RoutedOrder* {
        // Searched from the back, so if a LevelKey was used twice, the latest order owns the
        // claim.
        for (size_t i = run.orders.size(); i-- > 0;) {
            if (run.orders[i].levelKey != key) continue;
            owner = OrderName(key);
            return &run.orders[i];
        }
        for (size_t c = 0; c < run.calls.size(); ++c) {
            const HostCallRecord& call = run.calls[c];
            if (call.id != HostCallRecord::kSendCommand || !IsOrderCommand(call.topic) ||
                CommandValue(call.text, L"TransPositionKey") != key)
                continue;
            owner = L"child " + key;
            if (owners[c].order != kNoOrder)
                owner += L" of " + OrderName(run.orders[owners[c].order].levelKey);
            // The owner's name is set, but there is no routed order to return, so the claim's
            // block text is built from the position's own symbol. A key found nowhere leaves the
            // owner empty.
            return nullptr;
        }
        return nullptr;
    };
    static const struct {
        const wchar_t* list;
        int side;  // 0: the covered list
    } kLists[] = {{L"LevelKeyCloseWorkingBuyOrders", 1},
                  {L"LevelKeyCloseWorkingSellOrders", 2},
                  {L"LevelKeyCloseWorkingCovered", 0}};
    for (const PositionCollection& p : run.positions) {
        for (const Fields& record : p.records) {
            const std::wstring symbol = Text(record, L"Symbol");
            for (const auto& l : kLists) {
                for (const std::wstring& element : TolerantSplit(Text(record, l.list), L'|')) {
                    // Elements read "key:quantity". Splitting at the last colon lets the key hold
                    // colons itself: "A:7:3" is key "A:7" with quantity 3. Without a colon the
                    // whole element is the key and the quantity is 0.
                    const size_t colon = element.rfind(L':');
                    HeldClaim claim;
                    claim.account = p.account;
                    claim.symbol = symbol;
                    claim.list = l.list;
                    claim.key = colon == std::wstring::npos ? element : element.substr(0, colon);
                    claim.qty = colon == std::wstring::npos ? 0 : ParseDecimal64(element.substr(colon + 1));
                    claim.covered = l.side == 0;
                    const RoutedOrder* order = ownerOf(claim.key, claim.owner);
                    // Covered claims keep an empty orderBlock. For a spread with Side1 B and Side2
                    // S the last field is 10 * 1 + 2 = 12; otherwise it is the list's own number,
                    // 1 for buy and 2 for sell.
                    if (!claim.covered) {
                        // A spread's block names both legs and codes both sides in one number.
                        if (order && IsSpreadOrder(order->before))
                            claim.orderBlock = p.account + L"|" + Text(order->before, L"SymbolA") + L"^" +
                                               Text(order->before, L"SymbolB") + L"|" + claim.key + L"|" +
                                               N(10 * LegSideCode(Text(order->before, L"Side1")) +
                                                 LegSideCode(Text(order->before, L"Side2")));
                        else
                            claim.orderBlock =
                                p.account + L"|" + symbol + L"|" + claim.key + L"|" + N(l.side);
                    }
                    claims.push_back(claim);
                }
            }
        }
    }
    return claims;
}

}  // namespace replay
}  // namespace transpos
