/*
 * Classifies symbols and exchanges by plain, case-sensitive text comparison, without any state.
 */
#include "decision/Symbol.h"

#include "base/Text.h"

namespace transpos {

SymbolFields SplitSymbol(const std::wstring& symbol) {
    return {TolerantField(symbol, L'.', 1), TolerantField(symbol, L'.', 2)};
}

bool IsCloseTodayExchange(const std::wstring& list, const std::wstring& exchange) {
    // A non-empty list replaces the default instead of adding to it: with the list "DCE", SHFE is
    // no longer a close-today exchange.
    if (!list.empty()) return Contains(list, exchange);
    return IsShfeOrIne(exchange);
}

bool IsShfeOrIne(const std::wstring& exchange) { return exchange == L"SHFE" || exchange == L"INE"; }

bool IsFuturesExchange(const std::wstring& exchange) {
    return exchange == L"CFFEX" || exchange == L"SHFE" || exchange == L"CZCE" || exchange == L"DCE" ||
           exchange == L"INE";
}

ExchangeClass ClassifyExchange(const std::wstring& exchange, const std::wstring& closeTodayList) {
    ExchangeClass c;
    c.closeToday = IsCloseTodayExchange(closeTodayList, exchange);
    // Independent of the list, so an SHFE order keeps CloseYesterday as its YdCode even when
    // closeToday is false.
    c.shfeOrIne = IsShfeOrIne(exchange);
    c.futures = IsFuturesExchange(exchange);
    return c;
}

bool IsStockOption(const std::wstring& symbol) {
    return Contains(symbol, L".O.SSE.") || Contains(symbol, L".O.SZSE.");
}

bool IsStockOptionCall(const std::wstring& symbol) {
    return IsStockOption(symbol) && Contains(symbol, L".C.");
}

}  // namespace transpos
