// What the native decision tests share: an action printed as its description when a
// comparison fails, and the ends of the 32-bit range the rules saturate at.
#pragma once

#include <cstdint>
#include <ostream>

#include "base/Text.h"
#include "decision/DecisionAction.h"

namespace transpos {
namespace action {
inline void PrintTo(const DecisionAction& a, std::ostream* os) { *os << ToUtf8(Describe(a)); }
}  // namespace action

namespace test {
constexpr int32_t kMax = 2147483647;
constexpr int32_t kMin = -2147483647 - 1;
}  // namespace test
}  // namespace transpos
