// What the HTML report draws of each routed order, read from a replay's record: the position
// as the decision saw it (from the component's snapshot log lines), the parts its quantity
// was routed in, the decision in plain words, which log lines belong to which order, and the
// claims the working lists still hold at the end with the order block that frees each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Attribution.h"
#include "RunRecord.h"

namespace transpos {
namespace replay {

constexpr size_t kNoCall = static_cast<size_t>(-1);

// One position the decision looked at; numbers its log line lacks stay 0.
struct PositionView {
    std::wstring label;    // "position", or a spread leg's symbol
    std::wstring holding;  // A request code with its name: "4 AutoOpenClose"; a text quoted.
    std::wstring RequestCodeWords(const std::wstring& code);

    // "long" or "short": the position the order's side closes; empty for none
    std::wstring note;  // how the numbers were read, when not from the snapshot line
    int64_t openQty = 0, ydPosition = 0;
    int64_t closeWorking = 0, closeTWorking = 0, closeYWorking = 0;
    bool hasCovered = false;
    int64_t covered = 0, closeCoveredWorking = 0;
};

// One part of a routed order's quantity.
struct RoutedPart {
    enum class Kind {
        Order,    // the order itself, with what the decision wrote on it
        Child,    // a child order sent to the host as a new order
        Failed,   // a child sent to the host as a failed order
        Refused,  // the order left as it came: the component would not make its children
        NotSent   // a quantity no command carried: held back when the run ended, or never placed
    };
    Kind kind = Kind::Order;
    int64_t qty = 0;
    std::wstring effect;    // the position-effect code as written; empty: none
    std::wstring key;       // the order's LevelKey or the child's transfer key; empty: none
    size_t call = kNoCall;  // the command that carried it
    std::wstring how;       // how it went to the host, in plain words
    std::wstring legs;      // a spread part's legs: "buy 3 A, sell 3 B"; empty otherwise
};

// A spread order's leg: "A" (SymbolA, Side1) or "B" (SymbolB, Side2).
struct SpreadLegView {
    std::wstring name, symbol, side;
};

struct OrderView {
    size_t order = kNoOrder;
    std::wstring symbol, side, requestCode, requestedText;
    int64_t requested = 0;
    std::wstring holding;  // A request code with its name: "4 AutoOpenClose"; a text quoted.
    std::wstring RequestCodeWords(const std::wstring& code);

    // "long" or "short": what the order's side closes
    std::vector<SpreadLegView> legs;  // a spread's two legs; empty for other orders
    std::vector<PositionView> positions;
    std::vector<std::wstring> branches;  // the rules' lines that name the branch taken
    std::vector<std::wstring> decision;  // the same in plain words
    std::wstring refusal;                // why the component made no child; empty when it did
    std::vector<RoutedPart> parts;
    std::wstring answer;   // the host command that let the order go on; empty: none
    std::wstring outcome;  // one sentence: what became of the order's quantity
};

std::vector<OrderView> OrderViews(const RunRecord& run);

// For every call, the routed order its log line belongs to (kNoOrder for the others, and for
// calls that are not log lines).
std::vector<size_t> LogOwners(const RunRecord& run);

// For every call, how an order command reached the host, in plain words (a delayed child, a
// failed one); empty for the other calls.
std::vector<std::wstring> SendNotes(const RunRecord& run);

// A delayed transfer's log line of a routed order (kNoOrder when unknown) in plain words (""
// when the text is no such line).
std::wstring DelayLineWords(const RunRecord& run, size_t order, const std::wstring& logText);

// The value of "name=" in a log text (a name that does not end another one); false when absent.
bool LoggedNumber(const std::wstring& text, const std::wstring& name, int64_t& value);

// The decision's snapshot of an order from its log line
// "LevelKey=..., OpenQty=..., YdPosition=..., CloseWorkingOrders=..., ...": false when the
// line is of another order or another kind.
bool ReadSnapshotLine(const std::wstring& logText, const std::wstring& levelKey, PositionView& out);

// A line of the rules that names the branch taken, in plain words; the line itself when it
// is of a branch this tool does not know.
std::wstring BranchWords(const std::wstring& logText);

// The reason of the component's line "LevelKey=..., child order not made (REASON): order left
// unchanged" of this order; false when the text is no such line.
bool ReadRefusal(const std::wstring& logText, const std::wstring& levelKey, std::wstring& reason);

// A position effect as a person reads it: "close today", "open"; "unchanged" for a request
// code the decision left, "no position effect" for none.
std::wstring EffectWords(const std::wstring& code);

// A request code with its name: "4 AutoOpenClose"; a text quoted.
std::wstring RequestCodeWords(const std::wstring& code);

// "long" or "short": the position a close of this side takes ("B" or "1" closes a short, "S"
// or "2" a long); empty for any other side. A spread leg's side counts only as "B" or "S".
std::wstring Holding(const std::wstring& side, bool spreadLeg = false);

// The first value of a key in an order command text ("" when absent).
std::wstring CommandValue(const std::wstring& text, const std::wstring& key);

// One element a working list still holds at the end of the run.
struct HeldClaim {
    std::wstring account, symbol, list, key;
    int64_t qty = 0;
    bool covered = false;     // of the covered list, which no order block frees
    std::wstring owner;       // "order L1", "child U1 of order L1", or empty when unknown
    std::wstring orderBlock;  // the host's order-block text that frees it; empty for covered
};

// The claims of the total and covered lists of every position at the end, in position order.
std::vector<HeldClaim> HeldClaims(const RunRecord& run);

}  // namespace replay
}  // namespace transpos
