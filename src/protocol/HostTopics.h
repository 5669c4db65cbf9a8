// The topic names of the host protocol, each spelled here only: the notifications the
// component subscribes and reads, the commands it sends, and the data topics whose
// record-store objects the host hands out.
#pragma once

namespace transpos {
namespace hosttopic {

// Notifications: a routed order (its record's cookie), an order block (its text), and the
// answer to a unique-key request (the key).
constexpr wchar_t kTransferPosition[] = L"TRADE.TRANSFER.POSITION";
constexpr wchar_t kTransferOrderBlock[] = L"TRADE.TRANSFER.ORDERBLOCK";
constexpr wchar_t kRtnUniKey[] = L"TRADE.RTNUNIKEY";

// Commands: go on with a routed order whose account was not found, go on with any other,
// ask for a unique key, hand a group's child over, send a new order, send a failed order.
constexpr wchar_t kPlaceNewOrder[] = L"TRADE.PLACENEWORDER";
constexpr wchar_t kChasePrice[] = L"TRADE.CHASE.PRICE";
constexpr wchar_t kGetUniKey[] = L"TRADE.GETUNIKEY";
constexpr wchar_t kOtoManager[] = L"TRADE.OTO.MANAGER";
constexpr wchar_t kNewOrder[] = L"TRADE.NEWORDER";
constexpr wchar_t kFailOrder[] = L"TRADE.FAILORDER";

// Data topics: the positions (one collection per account) and the accounts' topic list.
constexpr wchar_t kPositions[] = L"MorvexPosition";
constexpr wchar_t kAccounts[] = L"ACCOUNTS";

}  // namespace hosttopic
}  // namespace transpos
