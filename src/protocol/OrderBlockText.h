// The text of an order block notification: account|symbols|key|side code, where a spread
// names its legs as first^second and packs both sides into the code (12: buy, then sell).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace transpos {

// One removal of an order's elements from a position's working lists.
struct OrderBlockRemoval {
    std::wstring account;
    std::wstring symbol;
    std::wstring levelKey;
    int32_t side;
};

// The removals a notification text asks for, in the order they are to be made: one for a
// single symbol, two (first leg, then second leg) for a spread. Fields are split tolerantly,
// so an empty field moves the later ones forward; a missing field is the empty text and a
// code without digits is 0.
std::vector<OrderBlockRemoval> SplitOrderBlockText(const std::wstring& text);

}  // namespace transpos
