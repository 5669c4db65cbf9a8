// The two forms of a replay's report: JSON (--json) and the text a person reads.
#pragma once

#include <string>

#include "RunRecord.h"
#include "Scenario.h"

namespace transpos {
namespace replay {

// The JSON report as UTF-8 text: orders, commands, subscriptions, log, positions. What
// differs from run to run is written as a mark: the cookie the host is answered with as
// "<cookie of LEVELKEY>", the transfer keys the component draws as "<transkey N>"
// (ReportMask.h); the printed report and the page show the values themselves.
std::string JsonReport(const RunRecord& run, const Scenario& scenario);

// The readable report: each routed order with its request, what the component wrote on it,
// the host's answer and its child orders; then the working lists of every position that
// has any; with withLog the log lines too.
std::string TextReport(const Scenario& scenario, const std::string& scenarioName, const RunRecord& run,
                       bool withLog);

// The seven working lists of a position record, in the order they are shown.
extern const wchar_t* const kWorkingLists[7];

}  // namespace replay
}  // namespace transpos
