// The component's log texts that the replay tool reads back, each a whole format (or a
// prefix the logged text follows), so that the component writes from the same constant
// the replay reads with. The replay takes the pieces around the conversions with
// FormatPieces; field names inside the lines ("OpenQty=") are read by name.
#pragma once

namespace transpos {
namespace logtext {

// Every line the component writes to the host's log starts with this.
constexpr wchar_t kLinePrefix[] = L"<CTransPositionManager>";

// The pipeline's queues after an order came in.
constexpr wchar_t kHaveNewOrder[] = L"Have new Order! arNewOrders = %d, arNewOrderInfo = %d";

// A routed order whose cookie gives no record (nothing goes to the host for it).
constexpr wchar_t kNoOrderRecord[] = L"ParseOrderInfo : no order record for cookie %I64d";
// A unique key the decision asked for and then did not use (the position changed meanwhile).
constexpr wchar_t kUniKeyNotUsed[] = L"Unique key %s not used: the order needed fewer keys when decided";
// A unique key that came after its request had stopped waiting for it.
constexpr wchar_t kUniKeyLate[] = L"Unique key %s came after its request timed out: dropped";
// Order blocks that come while no message thread runs.
constexpr wchar_t kOrderBlockBeforeStart[] = L"Order block before the start, kept for it : %s";
constexpr wchar_t kOrderBlockAfterStop[] = L"Order block after the stop, applied at once : %s";

// A command text as the send thread hands it to the host (the text follows).
constexpr wchar_t kSendNewOrder[] = L"[Trans Position Send new order] ";
constexpr wchar_t kSendFailOrder[] = L"[Trans Position Send fail order] ";
// A held child's text queued by the delayed transfer (the text follows).
constexpr wchar_t kDelaySendNewOrder[] = L"[Delay Trans Position Send new order] ";

// The delayed transfer: a child held under a timer, the timer fired, and the kept
// record's order reaching an end (kept on, or removed with its child sent).
constexpr wchar_t kDelayTimerSet[] = L"DelayTransPosition TimerID:%ld";
constexpr wchar_t kDelayTimerFired[] = L"OnTimer. ID=%s, strLevelKey=%s.";
constexpr wchar_t kDelayKept[] = L"Keep DelayTransPosition TimerID(1):%ld, key:%s, ExecType:%ld";
constexpr wchar_t kDelayRemoved[] = L"Remove DelayTransPosition TimerID(1):%ld, key:%s, ExecType:%ld";

// A ledger writer's counts after it wrote, under the writer's name.
constexpr wchar_t kWriterCounts[] =
    L"%s LevelKey=%s, SymbolID=%s, OpenQty=%d, YdPosition=%d, "
    L"CloseWorkingOrders=%d, CloseTWorkingOrders=%d, CloseYWorkingOrders=%d";
constexpr wchar_t kUpdatePositionWorking[] = L"UpdatePositionWorking";

// The decision's snapshot of the chosen position: as read, then with the ledger's own lists.
constexpr wchar_t kSnapshotRead[] =
    L"LevelKey=%s, OpenQty=%d, YdPosition=%d, CloseWorkingOrders=%d, CloseTWorkingOrders=%d, "
    L"CloseYWorkingOrders=%d, CombLongPosition=%d, CombShortPosition=%d";
constexpr wchar_t kSnapshotRaised[] =
    L"LevelKey=%s, OpenQty=%d, YdPosition=%d, CloseWorkingOrders=%d, CloseTWorkingOrders=%d, "
    L"CloseYWorkingOrders=%d, CloseCoveredWorking=%d";
constexpr wchar_t kIsCovered[] = L"IsCovered : TdPosition=%d, CoveredPosition=%d ,CloseCoveredWorking=%d";
constexpr wchar_t kSpreadRollOver[] = L"ProcessSpreadRollOver";

// An order routed all or nothing whose child could not be made (the reason in parentheses).
constexpr wchar_t kChildNotMade[] = L"LevelKey=%s, child order not made (%s): order left unchanged";

// Every line that names the branch the rules took carries this.
constexpr wchar_t kBranchMark[] = L"PositionEffect = ";

}  // namespace logtext
}  // namespace transpos
