/*
 * Reads a routed order and its account into one OrderFacts, in three stages that run in the order
 * written here. The first takes the order's own fields, the second finds the account and fills
 * most of the gate's input, and the third adds quantity, side and permissions for orders that can
 * still pass the gate. copyReads collects some of the values as they are read.
 */
#include "decision/OrderFacts.h"

#include "base/Arith.h"
#include "records/OrderCodes.h"

namespace transpos {

OrderFacts ReadOrderFacts(IRecord& order) {
    OrderFacts f;
    f.symbol = order.GetString(L"Symbol");
    f.symbolFields = SplitSymbol(f.symbol);
    f.levelKey = order.GetString(L"LevelKey");
    f.positionEffect = order.GetLong(L"PositionEffect", kMissing32);
    f.oriPositionEffect = order.GetLong(L"OriPositionEffect", kMissing32);
    f.dontTransPosition = order.GetLong(L"DontTransPosition", kMissing32);
    f.delayTransPosition = order.GetLong(L"DelayTransPosition", kMissing32);
    f.delayTransKey = order.GetString(L"DelayTransKey");
    f.cancelCloseWorking = order.GetLong(L"CancelCloseWorking", kMissing32);
    f.orderType = order.GetLong(L"OrderType", kMissing32);
    f.synthetic = order.GetLong(L"Synthetic", kMissing32);
    // Assigns the whole of copyReads, so the entries the later stages add by name must come after
    // it.
    f.copyReads = {{L"Symbol", FieldValue::Text(f.symbol)},
                   {L"LevelKey", FieldValue::Text(f.levelKey)},
                   {L"OrderType", FieldValue::I4(static_cast<int32_t>(f.orderType))}};
    return f;
}

bool ReadAccountFacts(IRecord& order, CAccountBook& book, OrderFacts& f) {
    f.brokerID = order.GetString(L"BrokerID");
    f.account = order.GetString(L"Account");
    f.copyReads[L"BrokerID"] = FieldValue::Text(f.brokerID);
    f.copyReads[L"Account"] = FieldValue::Text(f.account);
    // On false the gate's input and needUpdateWorking have not been filled, so the caller must
    // stop there.
    if (!book.FindAccount(f.brokerID, f.account)) return false;
    f.needUpdateWorking =
        NeedUpdateWorking(static_cast<int32_t>(f.synthetic), static_cast<int32_t>(f.orderType),
                          [&] { return book.IsCtpAdapter(f.brokerID, f.account); });
    f.gate.kind = f.symbolFields.kind;
    f.gate.exchange = f.symbolFields.exchange;
    f.gate.dontTransPosition = static_cast<int32_t>(f.dontTransPosition);
    f.gate.positionEffect = static_cast<int32_t>(f.positionEffect);
    // Read after the account lookups, since FindAccount replaces the permissions record that
    // Permission reads from.
    f.gate.closeTodayList = book.Permission(L"CloseTodayExchange");
    return true;
}

void ReadRollOverFacts(IRecord& order, CAccountBook& book, OrderFacts& f) {
    // Mirrors the first tests of RollOverGate and needs closeTodayList from ReadAccountFacts. The
    // two must change together: an order skipped here but passed by the gate would be decided
    // without its quantity, side and symbol.
    if (IsStockKind(f.symbolFields.kind) || f.dontTransPosition == 1 ||
        !IsRollOverEffect(static_cast<int32_t>(f.positionEffect), f.symbolFields.exchange,
                          f.gate.closeTodayList))
        return;
    f.orderQty = order.GetLong(L"OrderQty", kMissing32);
    std::wstring side = order.GetString(L"Side");
    f.side = SideFromText(side);
    f.copyReads[L"Side"] = FieldValue::Text(side);
    f.orderSymbol = f.symbol;
    // With no permissions record both texts stay empty, and the gate then lets only
    // AutoCloseYesterday through.
    if (book.Permissions()) {
        f.gate.transAutoPosition = book.Permission(L"TransAutoPosition");
        f.gate.transAutoPositionExg = book.Permission(L"TransAutoPositionExg");
    }
}

}  // namespace transpos
