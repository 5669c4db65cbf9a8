/*
 * Compares two JSON reports and words each difference for a person. Both are parsed and normalised
 * alike, so that marked values do not count as differences, and then compared as trees; only
 * unequal trees are turned into a JSON patch. The path of each patch operation is split and looked
 * up in the reports to name the order, command or position. Json is the key-sorted type here,
 * unlike in Report.cpp, so the order of members does not matter.
 */
#include "ReportCompare.h"

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "Report.h"
#include "ReportMask.h"
#include "base/Text.h"
#include "protocol/HostTopics.h"

namespace transpos {
namespace replay {

using Json = nlohmann::json;

namespace {

// The cookie the host is answered with, as a number (a report written before the reports
// marked it) or as the report's mark "<cookie of ...>".
bool IsCookie(const Json& v) {
    return v.is_number() || (v.is_string() && v.get<std::string>().rfind("<cookie", 0) == 0);
}

// Works in place. A value under the two topics tested here changes only if it looks like a cookie:
// 17 and a mark naming an order become the same text, while null or another text stays and can
// still differ.
void Normalise(Json& report, const Scenario& scenario) {
    if (!report.is_object()) return;
    if (report.contains("commands") && report["commands"].is_array()) {
        for (Json& c : report["commands"]) {
            if (!c.is_object()) continue;
            std::string topic = c.value("topic", "");
            if ((topic == ToUtf8(hosttopic::kChasePrice) || topic == ToUtf8(hosttopic::kPlaceNewOrder)) &&
                c.contains("value") && IsCookie(c["value"]))
                c["value"] = "<cookie>";
        }
    }
    MarkTransKeys(report, scenario);
}

// The pieces of a JSON pointer, unescaped.
std::vector<std::string> PointerParts(const std::string& path) {
    // The path /orders/0/after/a~1b gives orders, 0, after and a/b; an empty path gives no parts.
    std::vector<std::string> parts;
    size_t at = 0;
    while (at < path.size() && path[at] == '/') {
        size_t end = path.find('/', at + 1);
        std::string part = path.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
        // Stepping past each replaced character keeps it from being decoded twice: ~01 becomes ~1
        // and not a slash.
        for (size_t i = 0; (i = part.find('~', i)) != std::string::npos; ++i)
            part.replace(i, 2, i + 1 < part.size() && part[i + 1] == '0' ? "~" : "/");
        parts.push_back(part);
        if (end == std::string::npos) break;
        at = end;
    }
    return parts;
}

// The element at report[section][index] of whichever report has it.
const Json* Element(const Json& e, const Json& a, const std::string& section, const std::string& index) {
    // The actual report comes first, so it names an element that both have; the expected one
    // serves for what the actual lacks. In an object, as in positions, the index is the key.
    for (const Json* r : {&a, &e}) {
        if (!r->contains(section)) continue;
        const Json& list = (*r)[section];
        if (list.is_array()) {
            size_t i = static_cast<size_t>(std::strtoul(index.c_str(), nullptr, 10));
            if (i < list.size()) return &list[i];
        } else if (list.is_object() && list.contains(index)) {
            return &list[index];
        }
    }
    return nullptr;
}

std::string Number(const std::string& index) {
    return std::to_string(std::strtoul(index.c_str(), nullptr, 10) + 1);
}

// A missing element or key gives an empty string. Values other than texts are dumped, so a step of
// 2 reads 2.
std::string TextOf(const Json* v, const char* key) {
    if (!v || !v->is_object() || !v->contains(key)) return "";
    const Json& x = (*v)[key];
    return x.is_string() ? x.get<std::string>() : x.dump();
}

bool IsWorkingList(const std::string& field) {
    for (const wchar_t* list : kWorkingLists)
        if (ToUtf8(list) == field) return true;
    return false;
}

// Where a difference lies, as a person reads it: the order, command, log line or position.
std::string Place(const Json& e, const Json& a, const std::string& path) {
    const std::vector<std::string> p = PointerParts(path);
    // A single part names a whole section and none the root; the lookup below needs p[1].
    if (p.size() < 2) return p.empty() ? "the report" : p[0];
    auto rest = [&](size_t from) {
        std::string r;
        for (size_t i = from; i < p.size(); ++i) r += " " + p[i];
        return r;
    };
    const Json* element = Element(e, a, p[0], p[1]);
    if (p[0] == "orders") {
        std::string key = TextOf(element, "LevelKey");
        std::string place =
            "order " + (key.empty() ? "(no LevelKey)" : key) + " (step " + TextOf(element, "step") + ")";
        // For LevelKey K1 and step 2, /orders/0/after/Side reads "order K1 (step 2), after field
        // Side".
        if (p.size() >= 4 && (p[2] == "before" || p[2] == "after"))
            return place + ", " + p[2] + " field " + p[3];
        return place + (p.size() > 2 ? "," + rest(2) : "");
    }
    if (p[0] == "commands")
        return "command " + Number(p[1]) + " " + TextOf(element, "topic") +
               (p.size() > 2 ? "," + rest(2) : "");
    if (p[0] == "log") return "log line " + Number(p[1]);
    if (p[0] == "subscriptions") return "subscription " + Number(p[1]) + (p.size() > 2 ? "," + rest(2) : "");
    if (p[0] == "positions") {
        std::string place = "position of account " + p[1];
        if (p.size() >= 3) {
            // Positions nest one level deeper: Element finds the account's records, then p[2]
            // picks one. Without a symbol the index stands in, as [0].
            const Json* records = Element(e, a, "positions", p[1]);
            const Json* record = nullptr;
            size_t i = static_cast<size_t>(std::strtoul(p[2].c_str(), nullptr, 10));
            if (records && records->is_array() && i < records->size()) record = &(*records)[i];
            const std::string symbol = TextOf(record, "Symbol");
            place += " " + (symbol.empty() ? "[" + p[2] + "]" : symbol);
        }
        if (p.size() >= 4) place += (IsWorkingList(p[3]) ? ", working list " : ", field ") + p[3];
        return place;
    }
    return p[0] + rest(1);
}

// With exceptions turned off, a syntax error yields a discarded value, which is reported as false.
bool Parse(const std::string& text, Json& out) {
    out = Json::parse(text, nullptr, false);
    return !out.is_discarded();
}

}  // namespace

// Text that does not parse comes back unchanged. Otherwise the keys come out sorted and in dump's
// layout, not in the one JsonReport writes.
std::string NormaliseReport(const std::string& report, const Scenario& scenario) {
    Json j;
    if (!Parse(report, j)) return report;
    Normalise(j, scenario);
    return j.dump(2) + "\n";
}

// An empty result means equal. Text that is not JSON gives a message, so it cannot pass for a
// match.
std::string CompareReports(const std::string& expected, const std::string& actual, const Scenario& scenario) {
    Json e, a;
    if (!Parse(expected, e)) return "the expected report is not JSON";
    if (!Parse(actual, a)) return "the actual report is not JSON";
    Normalise(e, scenario);
    Normalise(a, scenario);
    if (e == a) return std::string();
    std::string out;
    size_t shown = 0;
    // Lists are compared index by index, so an item inserted early shows as replacements from
    // there on plus an addition at the end.
    const Json diff = Json::diff(e, a);
    for (const Json& op : diff) {
        if (++shown > kMaxDifferencesShown) {
            out += "... and " + std::to_string(diff.size() - kMaxDifferencesShown) + " more\n";
            break;
        }
        const std::string path = op.value("path", "");
        const std::string kind = op.value("op", "");
        // Each branch builds its text before appending it, so a failed lookup leaves no half line
        // in out, and the raw operation is printed instead.
        try {
            Json::json_pointer ptr(path);
            const std::string place = Place(e, a, path);
            if (kind == "replace")
                out += place + ": expected " + e.at(ptr).dump() + ", actual " + a.at(ptr).dump();
            else if (kind == "add")
                out += place + ": not expected, actual " + op.value("value", Json()).dump();
            else if (kind == "remove")
                out += place + ": missing, expected " + e.at(ptr).dump();
            else
                out += op.dump();
            out += "  [" + path + "]\n";
        } catch (const Json::exception&) {
            out += op.dump() + "\n";
        }
    }
    return out;
}

}  // namespace replay
}  // namespace transpos
