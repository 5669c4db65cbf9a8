// Whether an order that ended with ExecType 8 is still being chased, so that the open child
// waiting for it stays: decided from the order's "ChasePrice" text alone.
#pragma once

#include <string>

namespace transpos {

// The text is split at every "|" (empty fields count, a missing one is empty). The chase
// goes on unless field 0 is "A", field 2 is "-11" or "-12", or field 1 is "0"; an empty text
// is no chase. Comparisons are exact.
bool ChaseContinues(const std::wstring& chasePrice);

}  // namespace transpos
