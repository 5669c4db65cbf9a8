// Quantity arithmetic that cannot overflow: record fields may hold the missing-value
// marker (the smallest 32-bit value), and sums of list quantities are unbounded.
#pragma once

#include <cstdint>
#include <limits>

namespace transpos {

constexpr int32_t kMissing32 = std::numeric_limits<int32_t>::min();
constexpr int64_t kMissing64 = std::numeric_limits<int64_t>::min();

// Clamps a wide value into the 32-bit range.
inline int32_t Clamp32(int64_t v) {
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

// a + b and a - b of 32-bit values, computed wide and clamped.
inline int32_t SatAdd(int32_t a, int64_t b) { return Clamp32(static_cast<int64_t>(a) + b); }
inline int32_t SatSub(int32_t a, int64_t b) { return Clamp32(static_cast<int64_t>(a) - b); }

}  // namespace transpos
