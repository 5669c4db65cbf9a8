#include "ReportCompare.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "base/Text.h"

namespace transpos {
namespace replay {

using Json = nlohmann::json;

namespace {

bool IsWordChar(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

// A key of the component's own making: its key prefix followed by digits only, and no text
// the scenario itself gives.
bool IsGeneratedKey(const std::string& v, const std::string& prefix, const std::set<std::string>& given) {
    if (v.size() <= prefix.size() || v.compare(0, prefix.size(), prefix) != 0) return false;
    for (size_t i = prefix.size(); i < v.size(); ++i)
        if (v[i] < '0' || v[i] > '9') return false;
    return given.count(v) == 0;
}

std::string ReplaceTokens(std::string s, const std::vector<std::pair<std::string, std::string>>& marks) {
    for (const auto& m : marks) {
        size_t at = 0;
        while ((at = s.find(m.first, at)) != std::string::npos) {
            size_t end = at + m.first.size();
            bool whole = (at == 0 || !IsWordChar(s[at - 1])) && (end == s.size() || !IsWordChar(s[end]));
            if (!whole) {
                at = end;
                continue;
            }
            s.replace(at, m.first.size(), m.second);
            at += m.second.size();
        }
    }
    return s;
}

void ReplaceAll(Json& v, const std::vector<std::pair<std::string, std::string>>& marks) {
    if (v.is_string()) {
        v = ReplaceTokens(v.get<std::string>(), marks);
    } else if (v.is_array() || v.is_object()) {
        for (auto& child : v) ReplaceAll(child, marks);
    }
}

std::set<std::string> GivenTexts(const Scenario& scenario) {
    std::set<std::string> given;
    for (const Step& step : scenario.steps)
        for (const auto& f : step.fields)
            if (f.second.kind == FieldValue::Kind::Text) given.insert(ToUtf8(f.second.text));
    return given;
}

void Normalise(Json& report, const Scenario& scenario) {
    if (!report.is_object()) return;
    const std::string prefix = ToUtf8(scenario.keyPrefix);
    const std::set<std::string> given = GivenTexts(scenario);
    std::vector<std::string> keys;
    auto note = [&](const Json& v) {
        if (!v.is_string()) return;
        std::string s = v.get<std::string>();
        if (IsGeneratedKey(s, prefix, given) && std::find(keys.begin(), keys.end(), s) == keys.end())
            keys.push_back(s);
    };
    if (report.contains("commands") && report["commands"].is_array()) {
        for (Json& c : report["commands"]) {
            if (!c.is_object()) continue;
            std::string topic = c.value("topic", "");
            if ((topic == "TRADE.CHASE.PRICE" || topic == "TRADE.PLACENEWORDER") && c.contains("value") &&
                c["value"].is_number())
                c["value"] = "<cookie>";
            if (c.contains("pairs") && c["pairs"].is_array())
                for (const Json& p : c["pairs"])
                    if (p.is_array() && p.size() == 2 && p[0] == "DelayTransKey") note(p[1]);
        }
    }
    if (report.contains("orders") && report["orders"].is_array())
        for (const Json& o : report["orders"])
            if (o.is_object() && o.contains("after") && o["after"].is_object() &&
                o["after"].contains("DelayTransKey"))
                note(o["after"]["DelayTransKey"]);
    std::vector<std::pair<std::string, std::string>> marks;
    for (size_t i = 0; i < keys.size(); ++i)
        marks.emplace_back(keys[i], "<transkey " + std::to_string(i + 1) + ">");
    // Longer keys first, so that no key is replaced inside a longer one.
    std::stable_sort(marks.begin(), marks.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    ReplaceAll(report, marks);
}

bool Parse(const std::string& text, Json& out) {
    out = Json::parse(text, nullptr, false);
    return !out.is_discarded();
}

}  // namespace

std::string NormaliseReport(const std::string& report, const Scenario& scenario) {
    Json j;
    if (!Parse(report, j)) return report;
    Normalise(j, scenario);
    return j.dump(2) + "\n";
}

std::string CompareReports(const std::string& expected, const std::string& actual, const Scenario& scenario) {
    Json e, a;
    if (!Parse(expected, e)) return "the expected report is not JSON";
    if (!Parse(actual, a)) return "the actual report is not JSON";
    Normalise(e, scenario);
    Normalise(a, scenario);
    if (e == a) return std::string();
    std::string out;
    size_t shown = 0;
    for (const Json& op : Json::diff(e, a)) {
        if (++shown > 30) {
            out += "...\n";
            break;
        }
        const std::string path = op.value("path", "");
        const std::string kind = op.value("op", "");
        try {
            Json::json_pointer ptr(path);
            if (kind == "replace")
                out += path + ": expected " + e.at(ptr).dump() + ", got " + a.at(ptr).dump() + "\n";
            else if (kind == "add")
                out += path + ": not expected, got " + op.value("value", Json()).dump() + "\n";
            else if (kind == "remove")
                out += path + ": missing, expected " + e.at(ptr).dump() + "\n";
            else
                out += op.dump() + "\n";
        } catch (const Json::exception&) {
            out += op.dump() + "\n";
        }
    }
    return out;
}

}  // namespace replay
}  // namespace transpos
