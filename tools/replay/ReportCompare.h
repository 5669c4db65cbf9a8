// Comparison of two JSON reports of the same scenario, blind to what varies from run to
// run: the order cookies the host is answered with, and the transfer keys the component
// draws at random (its key prefix followed by digits).
#pragma once

#include <cstddef>
#include <string>

#include "Scenario.h"

namespace transpos {
namespace replay {

// The report with cookies and generated transfer keys replaced by stable marks; a text
// that is not a JSON report is returned unchanged.
std::string NormaliseReport(const std::string& report, const Scenario& scenario);

// Most differences CompareReports lists; a count of the rest follows them.
constexpr size_t kMaxDifferencesShown = 30;

// Empty when the two reports agree after normalising; else the differences, one per line:
// the place as a person reads it (order and field, command, log line, position and working
// list), the expected and the actual value, and the JSON-pointer path in brackets.
std::string CompareReports(const std::string& expected, const std::string& actual, const Scenario& scenario);

}  // namespace replay
}  // namespace transpos
