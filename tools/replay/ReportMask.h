// What differs from run to run in a JSON report, given stable marks: the transfer keys the
// component draws at random (its key prefix followed by digits, in "DelayTransKey") become
// "<transkey N>", numbered in the order the report first names them, wherever they stand.
// The report writer marks them so that a regenerated expectation differs only where the
// behaviour does; the comparison marks them again, so that reports written before still
// compare, and the numbers keep the structure: one key stands in the same places on both sides.
#pragma once

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Scenario.h"
#include "base/Text.h"

namespace transpos {
namespace replay {

// The mark of the nth (from 1) generated transfer key.
std::string TransKeyMark(size_t n);

// Whether a text is a key of the component's own making: the key prefix followed by digits
// only, and no text the scenario itself gives.
bool IsGeneratedKey(const std::string& text, const std::string& prefix, const std::set<std::string>& given);

// The texts a scenario's steps give in their fields.
std::set<std::string> GivenTexts(const Scenario& scenario);

// Each whole-word occurrence of a mark's first text in s replaced by its second.
std::string ReplaceTokens(std::string s, const std::vector<std::pair<std::string, std::string>>& marks);

namespace detail {

template <class J>
void ReplaceAll(J& v, const std::vector<std::pair<std::string, std::string>>& marks) {
    if (v.is_string()) {
        v = ReplaceTokens(v.template get<std::string>(), marks);
    } else if (v.is_array() || v.is_object()) {
        for (auto& child : v) ReplaceAll(child, marks);
    }
}

}  // namespace detail

// Marks the generated transfer keys of a report (a nlohmann json or ordered_json object).
template <class J>
void MarkTransKeys(J& report, const Scenario& scenario) {
    if (!report.is_object()) return;
    const std::string prefix = ToUtf8(scenario.keyPrefix);
    const std::set<std::string> given = GivenTexts(scenario);
    std::vector<std::string> keys;
    auto note = [&](const J& v) {
        if (!v.is_string()) return;
        const std::string s = v.template get<std::string>();
        if (IsGeneratedKey(s, prefix, given) && std::find(keys.begin(), keys.end(), s) == keys.end())
            keys.push_back(s);
    };
    if (report.contains("commands") && report["commands"].is_array())
        for (const J& c : report["commands"])
            if (c.is_object() && c.contains("pairs") && c["pairs"].is_array())
                for (const J& p : c["pairs"])
                    if (p.is_array() && p.size() == 2 && p[0] == "DelayTransKey") note(p[1]);
    if (report.contains("orders") && report["orders"].is_array())
        for (const J& o : report["orders"])
            if (o.is_object() && o.contains("after") && o["after"].is_object() &&
                o["after"].contains("DelayTransKey"))
                note(o["after"]["DelayTransKey"]);
    std::vector<std::pair<std::string, std::string>> marks;
    for (size_t i = 0; i < keys.size(); ++i) marks.emplace_back(keys[i], TransKeyMark(i + 1));
    // Longer keys first, so that no key is replaced inside a longer one.
    std::stable_sort(marks.begin(), marks.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    detail::ReplaceAll(report, marks);
}

}  // namespace replay
}  // namespace transpos
