// What the position-effect decision asks the component to do, in the order given. The rules
// compute the list; the component carries out each action on the order, the position record,
// the ledger and the host, in list order, and never reorders or skips one.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace transpos {
namespace action {

// One update on the order: "OrderQty", "LeavesQty", "SendQty" = qty, then "PositionEffect" = code.
struct RewriteOrder {
    int32_t qty;
    int32_t code;
};

// One update on the order with "PositionEffect" only.
struct SetCode {
    int32_t code;
};

// The order's record held open by the delayed transfer, for its events, under the order's key.
struct KeepOrderRecord {};

// An update on the order that stays open across the actions up to EndOrderUpdate; the two
// Set actions between them write into it. Children made in between are copied while it is open.
struct BeginOrderUpdate {};
// "OrderQty", "LeavesQty", "SendQty" = qty in the open update.
struct SetOrderQuantities {
    int32_t qty;
};
// "PositionEffect" = code in the open update.
struct SetOrderCode {
    int32_t code;
};
struct EndOrderUpdate {};

// Which position record a ledger action writes.
enum class LedgerRecord { Chosen, LegA, LegB };

// UpdatePositionWorking(record, side, qty, LevelKey, closeKind): the order's claim on the record.
struct Ledger {
    LedgerRecord record;
    int32_t side;
    int32_t qty;
    int32_t closeKind;
};

// UpdatePositionWorkingX(chosen record, side, qty, todayQty, yesterdayQty, LevelKey).
struct LedgerX {
    int32_t side;
    int32_t qty;
    int32_t todayQty;
    int32_t yesterdayQty;
};

// UpdateCoveredWorking(chosen record, qty, LevelKey).
struct CoveredLedger {
    int32_t qty;
};

enum class ChildKind { NewOrder5, PreviousDay, NewOrder1, Open, Covered, SpreadOpen };

// A child order of qty with "PositionEffect" code, made as the child table of its kind says
// (copy, fields, key, its own ledger entries, log lines, send or delay). A child that cannot be
// made (no copy, no key, a refused text) ends the list, and everything the list wrote is taken
// back: the order is routed all or nothing.
struct MakeChild {
    ChildKind kind;
    int32_t qty;
    int32_t code;
    bool logNewOrder0 = false;  // an open child that logs "CTP NewOrder(0):%ld"
};

// A log line of the decision, without the component's prefix.
struct LogLine {
    std::wstring text;
};

inline bool operator==(const RewriteOrder& a, const RewriteOrder& b) {
    return a.qty == b.qty && a.code == b.code;
}
inline bool operator==(const SetCode& a, const SetCode& b) { return a.code == b.code; }
inline bool operator==(const KeepOrderRecord&, const KeepOrderRecord&) { return true; }
inline bool operator==(const BeginOrderUpdate&, const BeginOrderUpdate&) { return true; }
inline bool operator==(const SetOrderQuantities& a, const SetOrderQuantities& b) { return a.qty == b.qty; }
inline bool operator==(const SetOrderCode& a, const SetOrderCode& b) { return a.code == b.code; }
inline bool operator==(const EndOrderUpdate&, const EndOrderUpdate&) { return true; }
inline bool operator==(const Ledger& a, const Ledger& b) {
    return a.record == b.record && a.side == b.side && a.qty == b.qty && a.closeKind == b.closeKind;
}
inline bool operator==(const LedgerX& a, const LedgerX& b) {
    return a.side == b.side && a.qty == b.qty && a.todayQty == b.todayQty && a.yesterdayQty == b.yesterdayQty;
}
inline bool operator==(const CoveredLedger& a, const CoveredLedger& b) { return a.qty == b.qty; }
inline bool operator==(const MakeChild& a, const MakeChild& b) {
    return a.kind == b.kind && a.qty == b.qty && a.code == b.code && a.logNewOrder0 == b.logNewOrder0;
}
inline bool operator==(const LogLine& a, const LogLine& b) { return a.text == b.text; }

}  // namespace action

using DecisionAction =
    std::variant<action::RewriteOrder, action::SetCode, action::KeepOrderRecord, action::BeginOrderUpdate,
                 action::SetOrderQuantities, action::SetOrderCode, action::EndOrderUpdate, action::Ledger,
                 action::LedgerX, action::CoveredLedger, action::MakeChild, action::LogLine>;
using DecisionActions = std::vector<DecisionAction>;

// A readable form of an action, for reports and test failures.
inline std::wstring Describe(const DecisionAction& a) {
    using std::to_wstring;
    struct Visitor {
        std::wstring operator()(const action::RewriteOrder& x) const {
            return L"RewriteOrder(" + to_wstring(x.qty) + L", " + to_wstring(x.code) + L")";
        }
        std::wstring operator()(const action::SetCode& x) const {
            return L"SetCode(" + to_wstring(x.code) + L")";
        }
        std::wstring operator()(const action::KeepOrderRecord&) const { return L"KeepOrderRecord"; }
        std::wstring operator()(const action::BeginOrderUpdate&) const { return L"BeginOrderUpdate"; }
        std::wstring operator()(const action::SetOrderQuantities& x) const {
            return L"SetOrderQuantities(" + to_wstring(x.qty) + L")";
        }
        std::wstring operator()(const action::SetOrderCode& x) const {
            return L"SetOrderCode(" + to_wstring(x.code) + L")";
        }
        std::wstring operator()(const action::EndOrderUpdate&) const { return L"EndOrderUpdate"; }
        std::wstring operator()(const action::Ledger& x) const {
            static const wchar_t* const kRecord[] = {L"chosen", L"legA", L"legB"};
            return L"Ledger(" + std::wstring(kRecord[static_cast<int>(x.record)]) + L", side " +
                   to_wstring(x.side) + L", " + to_wstring(x.qty) + L", kind " + to_wstring(x.closeKind) +
                   L")";
        }
        std::wstring operator()(const action::LedgerX& x) const {
            return L"LedgerX(side " + to_wstring(x.side) + L", " + to_wstring(x.qty) + L", today " +
                   to_wstring(x.todayQty) + L", yesterday " + to_wstring(x.yesterdayQty) + L")";
        }
        std::wstring operator()(const action::CoveredLedger& x) const {
            return L"CoveredLedger(" + to_wstring(x.qty) + L")";
        }
        std::wstring operator()(const action::MakeChild& x) const {
            static const wchar_t* const kKind[] = {L"NewOrder5", L"PreviousDay", L"NewOrder1",
                                                   L"Open",      L"Covered",     L"SpreadOpen"};
            return L"MakeChild(" + std::wstring(kKind[static_cast<int>(x.kind)]) + L", " + to_wstring(x.qty) +
                   L", " + to_wstring(x.code) + (x.logNewOrder0 ? L", logged" : L"") + L")";
        }
        std::wstring operator()(const action::LogLine& x) const { return L"LogLine(\"" + x.text + L"\")"; }
    };
    return std::visit(Visitor{}, a);
}

}  // namespace transpos
