// The order's position-effect codes and side texts, as every area reads them.
#pragma once

#include <cstdint>
#include <string>

namespace transpos {

// Values of the order field "PositionEffect": result codes and request codes.
namespace PositionEffect {
constexpr int32_t Open = 0;
constexpr int32_t Close = 1;
constexpr int32_t CloseToday = 2;
constexpr int32_t CloseYesterday = 3;
constexpr int32_t AutoOpenClose = 4;
constexpr int32_t AutoCloseYesterday = 5;
constexpr int32_t AutoClose = 6;
constexpr int32_t CloseCovered = 11;
}  // namespace PositionEffect

// A code whose remainder by 10 (sign kept) is 1, 2 or 3; so 11 counts, -1 does not.
bool IsCloseCode(int32_t positionEffect);

// "Side" of an order: "B" or "1" is 1 (buy), "S" or "2" is 2 (sell), anything else 0.
int32_t SideFromText(const std::wstring& text);
// "Side1"/"Side2" of a spread leg: only "B" (1) and "S" (2).
int32_t SpreadLegSide(const std::wstring& text);

}  // namespace transpos
