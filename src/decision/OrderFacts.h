// What the decision reads of a routed order, once and in the order it always has: the gates'
// inputs, the request the rules get, and the fields that the children's copy takes over too.
#pragma once

#include <string>

#include "decision/Gates.h"
#include "records/AccountBook.h"
#include "records/OrderInfoFields.h"
#include "records/Record.h"

namespace transpos {

struct OrderFacts {
    std::wstring symbol;
    SymbolFields symbolFields;
    std::wstring levelKey;
    long positionEffect = 0;
    long oriPositionEffect = 0;
    long dontTransPosition = 0;
    long delayTransPosition = 0;
    std::wstring delayTransKey;
    long cancelCloseWorking = 0;
    long orderType = 0;
    long synthetic = 0;
    std::wstring brokerID;
    std::wstring account;
    bool needUpdateWorking = true;
    GateInput gate;
    // Read at the fourth gate only: 0 and empty for an order that does not reach it.
    long orderQty = 0;
    long side = 0;
    std::wstring orderSymbol;
    // Every field above that the copy of a child reads the same way, by name.
    OrderInfoValues copyReads;
};

// The order's own fields, up to "Synthetic".
OrderFacts ReadOrderFacts(IRecord& order);
// "BrokerID" and "Account", then the account looked up; false when the book has none. Then
// whether its closes enter the ledger, and the close-today list.
bool ReadAccountFacts(IRecord& order, CAccountBook& book, OrderFacts& facts);
// The quantity, side and permissions, for an order the fourth gate may hand to the decision.
void ReadRollOverFacts(IRecord& order, CAccountBook& book, OrderFacts& facts);

}  // namespace transpos
