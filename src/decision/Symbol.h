// Symbols, exchange classes and the tests that decide whether an order is the decision's to
// change. Pure functions of texts and numbers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "records/OrderCodes.h"

namespace transpos {

// The "Symbol" split at ".": runs of "." are one separator, leading "." are skipped, a missing
// field is empty. Field 0 is unused.
struct SymbolFields {
    std::wstring kind;      // field 1: "S" ends the decision, two or more characters is a spread
    std::wstring exchange;  // field 2
};
SymbolFields SplitSymbol(const std::wstring& symbol);

inline bool IsStockKind(const std::wstring& kind) { return kind == L"S"; }
inline bool IsSpreadKind(const std::wstring& kind) { return kind.size() >= 2; }

// The close-today list is the permission "CloseTodayExchange"; empty means SHFE and INE.
// A non-empty list holds an exchange that occurs in it as a substring.
bool IsCloseTodayExchange(const std::wstring& list, const std::wstring& exchange);
bool IsShfeOrIne(const std::wstring& exchange);
bool IsFuturesExchange(const std::wstring& exchange);

// The three exchange classes that steer the rules, computed once per order.
struct ExchangeClass {
    bool closeToday = false;
    bool shfeOrIne = false;
    bool futures = false;
};
ExchangeClass ClassifyExchange(const std::wstring& exchange, const std::wstring& closeTodayList);

// Code of a previous-day close: CloseYesterday on SHFE and INE, Close elsewhere.
inline int32_t YdCode(const ExchangeClass& c) {
    return c.shfeOrIne ? PositionEffect::CloseYesterday : PositionEffect::Close;
}
inline int32_t YdCode(const std::wstring& exchange) {
    return IsShfeOrIne(exchange) ? PositionEffect::CloseYesterday : PositionEffect::Close;
}

// Whether the request code is one the decision handles on that exchange.
bool IsRollOverEffect(int32_t positionEffect, const std::wstring& exchange, const std::wstring& list);

// An option of the two stock exchanges (".O.SSE." or ".O.SZSE." in the symbol).
bool IsStockOption(const std::wstring& symbol);
// A stock-exchange call option (also ".C." in the symbol).
bool IsStockOptionCall(const std::wstring& symbol);
// Whether the covered split applies: a buy of stock-exchange call options.
inline bool IsCoveredClose(const std::wstring& symbol, int32_t side) {
    return side == 1 && IsStockOptionCall(symbol);
}

// Permission tests on the texts of the account's permissions record; a missing record
// gives empty texts and so false.
inline bool IsTransAutoPosition(const std::wstring& transAutoPosition) { return transAutoPosition == L"1"; }
bool IsTransAutoPositionExg(const std::wstring& transAutoPositionExg, const std::wstring& exchange);

// Whether the decision records its routed closes in the ledger: false only when synthetic is
// not 1, orderType is 3, 4, 7 or 8 and the account's adapter is "CTP". isCtpAdapter is called
// only in that case: the lookup runs FindAccount, which replaces the current permissions record.
bool NeedUpdateWorking(int32_t synthetic, int32_t orderType, const std::function<bool()>& isCtpAdapter);

// Outcome of the gates that decide whether an order is the decision's.
enum class GateOutcome {
    NotForDecision,  // leave the order alone, return -2
    LeftUnchanged,   // "DontTransPosition" 1: only the close-working check, then return -2
    Decide,          // open the position collection and decide
};

struct GateInput {
    std::wstring kind;
    std::wstring exchange;
    int32_t dontTransPosition = 0;
    int32_t positionEffect = 0;
    std::wstring closeTodayList;
    std::wstring transAutoPosition;     // permission text
    std::wstring transAutoPositionExg;  // permission text
};
GateOutcome RollOverGate(const GateInput& in);

// For a LeftUnchanged order: whether CheckCloseWorking enters it into the ledger.
inline bool NeedsCloseWorkingCheck(int32_t positionEffect, bool needUpdateWorking) {
    return needUpdateWorking && IsCloseCode(positionEffect);
}

}  // namespace transpos
