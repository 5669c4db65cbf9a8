// The replay's report as one self-contained HTML page (inline CSS and SVG, no script, nothing
// fetched): per routed order its request (long or short, a spread's legs), what became of it
// and the decision in plain words, a bar of the position the decision saw and a bar of the
// parts its quantity was routed in (failed, refused and unsent parts in colours of their
// own); a timeline of the host's commands; the working lists before and after the run with
// the order block that frees each claim still held; the log lines folded under each order.
#pragma once

#include <string>

#include "RunRecord.h"
#include "Scenario.h"

namespace transpos {
namespace replay {

// The page as UTF-8 text.
std::string HtmlReport(const Scenario& scenario, const std::string& scenarioName, const RunRecord& run);

// A text as HTML character data or attribute value (quoted with "), in UTF-8.
std::string HtmlEscape(const std::wstring& text);

}  // namespace replay
}  // namespace transpos
