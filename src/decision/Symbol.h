// Symbols and exchange classes: what an order's and a position's "Symbol" says. Pure
// functions of texts.
#pragma once

#include <cstdint>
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

// An option of the two stock exchanges (".O.SSE." or ".O.SZSE." in the symbol).
bool IsStockOption(const std::wstring& symbol);
// A stock-exchange call option (also ".C." in the symbol).
bool IsStockOptionCall(const std::wstring& symbol);
// Whether the covered split applies: a buy of stock-exchange call options.
inline bool IsCoveredClose(const std::wstring& symbol, int32_t side) {
    return side == 1 && IsStockOptionCall(symbol);
}

}  // namespace transpos
