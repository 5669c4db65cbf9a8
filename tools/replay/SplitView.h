// What the HTML report draws of each routed order, read from a replay's record: the position
// as the decision saw it (from the component's snapshot log lines), the parts its quantity
// was routed in, and which log lines belong to which order.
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
    std::wstring label;  // "position", or a spread leg's symbol
    std::wstring note;   // how the numbers were read, when not from the snapshot line
    int64_t openQty = 0, ydPosition = 0;
    int64_t closeWorking = 0, closeTWorking = 0, closeYWorking = 0;
    bool hasCovered = false;
    int64_t covered = 0, closeCoveredWorking = 0;
};

// One part of a routed order's quantity.
struct RoutedPart {
    enum class Kind { Order, Child, Failed, NotPlaced };
    Kind kind = Kind::Order;
    int64_t qty = 0;
    std::wstring effect;    // the position-effect code as written; empty: none
    std::wstring key;       // the order's LevelKey or the child's transfer key; empty: none
    size_t call = kNoCall;  // the command that carried it
    std::wstring how;       // how it went to the host
};

struct OrderView {
    size_t order = kNoOrder;
    std::wstring symbol, side, requestCode, requestedText;
    int64_t requested = 0;
    std::vector<PositionView> positions;
    std::vector<std::wstring> branches;  // the rules' lines that name the branch taken
    std::vector<RoutedPart> parts;
    std::wstring answer;  // the host command that let the order go on; empty: none
};

std::vector<OrderView> OrderViews(const RunRecord& run);

// For every call, the routed order its log line belongs to (kNoOrder for the others, and for
// calls that are not log lines).
std::vector<size_t> LogOwners(const RunRecord& run);

// For every call, how an order command reached the host ("sent by timer 888", a delayed or
// failed child); empty for the other calls.
std::vector<std::wstring> SendNotes(const RunRecord& run);

// The value of "name=" in a log text (a name that does not end another one); false when absent.
bool LoggedNumber(const std::wstring& text, const std::wstring& name, int64_t& value);

// The decision's snapshot of an order from its log line
// "LevelKey=..., OpenQty=..., YdPosition=..., CloseWorkingOrders=..., ...": false when the
// line is of another order or another kind.
bool ReadSnapshotLine(const std::wstring& logText, const std::wstring& levelKey, PositionView& out);

// The first value of a key in an order command text ("" when absent).
std::wstring CommandValue(const std::wstring& text, const std::wstring& key);

}  // namespace replay
}  // namespace transpos
