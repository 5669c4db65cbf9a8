// The position-effect rules: a completed position snapshot and the order's request in, the
// ordered actions that give the order its position effect out.
#pragma once

#include <cstdint>
#include <string>

#include "decision/DecisionAction.h"
#include "decision/Snapshot.h"
#include "decision/Symbol.h"

namespace transpos {

struct RuleRequest {
    std::wstring levelKey;
    std::wstring symbol;  // the order's "Symbol"
    int32_t orderQty = 0;
    int32_t positionEffect = 0;
    int32_t side = 0;
    ExchangeClass exchange;
    bool needUpdateWorking = true;  // false: no ledger action for the chosen record
};

// Runs the rule that the request code and the exchange class select on the snapshot after
// AddCloseWorking and "CancelCloseWorking". Quantities are computed in 64 bits. An order whose
// "OrderQty" is missing or not positive is not rewritten: its only action is a log line.
DecisionActions DecidePositionEffect(const RuleRequest& request, const PositionSnapshot& snapshot);

// When no position record was chosen: code 4 and 5 open (with their log lines), 6 closes, any
// other code gets an update with no field.
DecisionActions NoPositionOutcome(const std::wstring& levelKey, int32_t positionEffect);

// The line of an order whose quantity the rules do not work on.
std::wstring NotPositiveQtyLog(const std::wstring& levelKey, int32_t orderQty);

}  // namespace transpos
