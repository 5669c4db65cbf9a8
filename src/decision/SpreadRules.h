// The spread rollover: both legs' free positions in, the order's position effect out.
#pragma once

#include <cstdint>
#include <string>

#include "decision/DecisionAction.h"
#include "decision/Snapshot.h"

namespace transpos {

// One leg of a spread as the decision sees it.
struct SpreadLeg {
    bool found = false;              // a position record with the leg's symbol was found
    bool quantitiesMissing = false;  // open or working was missing (-2147483648) on the record
    int32_t open = 0;
    int32_t working = 0;  // to be raised by AddSpreadCloseWorking before the decision
    std::wstring list;    // the leg's total list for its side
};

// Reads a found leg's record for its side ("Side1"/"Side2" as a number) while the ledger mutex
// is held: GetLong with the default -2147483648, GetString. Side 0 has nothing open, nothing
// working and an empty list.
SpreadLeg ReadSpreadLeg(int32_t legSide, IRecord& record);

struct SpreadRequest {
    std::wstring levelKey;
    int32_t orderQty = 0;
    int32_t side1 = 0;  // SpreadLegSide("Side1")
    int32_t side2 = 0;  // SpreadLegSide("Side2")
};

// Closes (code 1) what both legs allow and opens the rest as a child, or opens the whole order.
// Ledger actions name the leg and are emitted whatever NeedUpdateWorking says. Before calling,
// the COM layer raises each found leg's working with AddSpreadCloseWorking(leg.list, s,
// leg.working), where s is the order's "Side" for leg A and Side2 for leg B. A leg that is not
// found or has missing quantities has nothing free. An order whose "OrderQty" is missing or not
// positive is not rewritten: its only action is a log line.
DecisionActions DecideSpreadRollOver(const SpreadRequest& request, const SpreadLeg& legA,
                                     const SpreadLeg& legB);

}  // namespace transpos
