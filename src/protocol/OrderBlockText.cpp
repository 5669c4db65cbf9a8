/*
 * Turns an order block's text into one removal, or two for a spread.
 */
#include "protocol/OrderBlockText.h"

#include "base/Text.h"

namespace transpos {

std::vector<OrderBlockRemoval> SplitOrderBlockText(const std::wstring& text) {
    std::vector<std::wstring> fields = TolerantSplit(text, L'|');
    auto field = [&fields](size_t n) { return n < fields.size() ? fields[n] : std::wstring(); };
    std::wstring account = field(0);
    std::wstring symbols = field(1);
    std::wstring key = field(2);
    int32_t code = ParseDecimal32(field(3));

    // Without "^" the code stays whole, so 12 is side 12; a spread's 12 gives sides 1 and 2, and
    // its 2 gives 0 and 2.
    if (!Contains(symbols, L"^")) return {{account, symbols, key, code}};
    // Truncating division: a negative code gives negative sides, which select no list.
    return {{account, TolerantField(symbols, L'^', 0), key, code / 10},
            {account, TolerantField(symbols, L'^', 1), key, code % 10}};
}

}  // namespace transpos
