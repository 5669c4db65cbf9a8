/*
 * Turns two JSON reports of one scenario into a list of their differences. Each text passes
 * through Parse and then Normalise, which swaps order cookies and generated keys for fixed marks,
 * so that values drawn anew in each run do not count. Json::diff then yields a patch, and
 * CompareReports writes a line per operation: Place puts the pointer path into words by looking up
 * the element in the normalised reports, and the values come from those same reports or from the
 * operation. NormaliseReport runs the first half alone.
 */
#include "ReportCompare.h"

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "Report.h"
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
    // The size test demands at least one digit after the prefix: with prefix "TP", "TP123" passes
    // while "TP" and "TP12a" do not. It also means that no accepted key is empty, which
    // ReplaceTokens depends on.
    if (v.size() <= prefix.size() || v.compare(0, prefix.size(), prefix) != 0) return false;
    for (size_t i = prefix.size(); i < v.size(); ++i)
        if (v[i] < '0' || v[i] > '9') return false;
    return given.count(v) == 0;
}

// Replaces whole words only, one mark after the other over the whole text. The first text of a
// pair must not be empty, since find would then match without moving on and the loop would not
// end.
std::string ReplaceTokens(std::string s, const std::vector<std::pair<std::string, std::string>>& marks) {
    for (const auto& m : marks) {
        size_t at = 0;
        while ((at = s.find(m.first, at)) != std::string::npos) {
            size_t end = at + m.first.size();
            // A match counts only with no letter, digit or underscore on either side: "TP12" is
            // replaced in "key=TP12;" but left alone in "TP123" and "XTP12".
            bool whole = (at == 0 || !IsWordChar(s[at - 1])) && (end == s.size() || !IsWordChar(s[end]));
            if (!whole) {
                at = end;
                continue;
            }
            s.replace(at, m.first.size(), m.second);
            // The search goes on behind the inserted mark, so the mark's own text is not searched
            // again for the same key.
            at += m.second.size();
        }
    }
    return s;
}

// Walks arrays and objects down to their strings. For an object the loop visits the values, so
// member names stay as they are, and numbers are not touched.
void ReplaceAll(Json& v, const std::vector<std::pair<std::string, std::string>>& marks) {
    if (v.is_string()) {
        v = ReplaceTokens(v.get<std::string>(), marks);
    } else if (v.is_array() || v.is_object()) {
        for (auto& child : v) ReplaceAll(child, marks);
    }
}

// Only text fields of the steps count as given; IsGeneratedKey uses the set to keep a key that the
// scenario chose itself, even when it looks like a generated one.
std::set<std::string> GivenTexts(const Scenario& scenario) {
    std::set<std::string> given;
    for (const Step& step : scenario.steps)
        for (const auto& f : step.fields)
            if (f.second.kind == FieldValue::Kind::Text) given.insert(ToUtf8(f.second.text));
    return given;
}

// Works in two passes: the keys are first collected from the places where they are known to stand,
// then replaced in every string of the report, log lines included. Keys are numbered by first
// appearance, commands before orders, so two runs that drew different keys in the same order get
// the same marks.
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
            // Only a numeric value becomes the mark. If one run has a number here and the other a
            // text or nothing, that difference still shows.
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

// The pieces of a JSON pointer, unescaped.
std::vector<std::string> PointerParts(const std::string& path) {
    std::vector<std::string> parts;
    size_t at = 0;
    while (at < path.size() && path[at] == '/') {
        size_t end = path.find('/', at + 1);
        std::string part = path.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
        // Each escape is decoded once, as the search moves on past the character just written:
        // "~01" becomes "~1" and is not turned into "/" by a second look.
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
    // The actual report is asked first. The expected one serves for what the actual lacks, such as
    // an order at index 5 when the actual report has only five.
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

std::string TextOf(const Json* v, const char* key) {
    // An absent element or member gives an empty text, which Place uses to choose its fallback
    // wording. A member that is not a string comes out as JSON, so a step number 3 reads "3".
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
    // Builds the place from the pieces of the path: "/orders/0/after/OrderQty" reads "order K1
    // (step 2), after field OrderQty" if that order has LevelKey K1 and step 2. List positions of
    // commands, log lines and subscriptions are counted from one, while the step is shown as the
    // report holds it.
    const std::vector<std::string> p = PointerParts(path);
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
            // Positions are looked up by account first and by record index second. When the record
            // has no Symbol, or the index lies past the end of the list found, the index in
            // brackets stands in for the symbol.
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

bool Parse(const std::string& text, Json& out) {
    // With exceptions switched off, parse reports bad input through a discarded value, which is
    // what the callers' error returns rest on.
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
    const Json diff = Json::diff(e, a);
    for (const Json& op : diff) {
        // The count covers the whole patch: with 45 operations, 30 are written and the last line
        // says "... and 15 more".
        if (++shown > kMaxDifferencesShown) {
            out += "... and " + std::to_string(diff.size() - kMaxDifferencesShown) + " more\n";
            break;
        }
        const std::string path = op.value("path", "");
        const std::string kind = op.value("op", "");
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
            // A value that cannot be looked up by its path throws before anything has been
            // appended to out, so this raw form of the operation replaces the line and does not
            // follow half of one.
            out += op.dump() + "\n";
        }
    }
    return out;
}

}  // namespace replay
}  // namespace transpos
