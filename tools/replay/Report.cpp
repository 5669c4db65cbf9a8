/*
 * Turns a finished replay run into one of two texts, a JSON tree or lines for a person to read.
 * Both ways first ask Attribution for the owner of each host call, a list parallel to run.calls,
 * and for the call indexes that belong to each routed order. The JSON way builds an ordered tree,
 * masks the keys in it and prints it last. The text way collects wide strings and converts them to
 * UTF-8 once, at the end.
 */
#include "Report.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "Attribution.h"
#include "ReportMask.h"
#include "base/Text.h"
#include "protocol/HostTopics.h"

namespace transpos {
namespace replay {

using Json = nlohmann::ordered_json;

// A const at namespace scope is local to its source file by default; the extern declaration in
// Report.h, included above, gives this one external linkage, which ReportCompare.cpp relies on.
const wchar_t* const kWorkingLists[7] = {
    L"LevelKeyCloseWorkingBuyOrders",  L"LevelKeyCloseTWorkingBuyOrders",  L"LevelKeyCloseYWorkingBuyOrders",
    L"LevelKeyCloseWorkingSellOrders", L"LevelKeyCloseTWorkingSellOrders", L"LevelKeyCloseYWorkingSellOrders",
    L"LevelKeyCloseWorkingCovered",
};

namespace {

// Keeps the kind visible: the text 1 is written in quotes and the number 1 bare, so a change of
// kind alone still shows as a difference.
Json ValueJson(const FieldValue& v) {
    if (v.kind == FieldValue::Kind::Text) return Json(ToUtf8(v.text));
    return Json(v.number);
}

// Starts from Json::object() because a default Json would print as null when there are no fields.
// The ordered Json type keeps the fields in their own order.
Json FieldsJson(const Fields& fields) {
    Json out = Json::object();
    for (const auto& f : fields) out[ToUtf8(f.first)] = ValueJson(f.second);
    return out;
}

Json CommandJson(const HostCallRecord& c) {
    Json out = Json::object();
    out["topic"] = ToUtf8(c.topic);
    out["a"] = c.a;
    out["b"] = c.b;
    out["text"] = ToUtf8(c.text);
    // The value key is written in every case, as null when there is neither a number nor a text,
    // so each command has it.
    switch (c.value) {
        case HostCallRecord::Value::I4:
            out["value"] = c.valueI4;
            break;
        case HostCallRecord::Value::Text:
            out["value"] = ToUtf8(c.valueText);
            break;
        default:
            out["value"] = nullptr;
            break;
    }
    // Pairs are two-item arrays and not members of an object, so repeated keys and their order
    // survive the split.
    if (IsOrderCommand(c.topic)) {
        Json pairs = Json::array();
        for (const auto& p : CommandPairs(c.text))
            pairs.push_back(Json::array({ToUtf8(p.first), ToUtf8(p.second)}));
        out["pairs"] = pairs;
    }
    return out;
}

// Null counts as plain too. Pretty uses this to decide whether a list may stay on one line.
bool IsScalar(const Json& v) { return !v.is_array() && !v.is_object(); }

// A value's JSON text; a text that is not valid UTF-8 gets replacement characters.
std::string Dump(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Indented like dump(2), except that a list of plain values (a KEY=VALUE pair) stays on
// one line, so that a command's pairs read one to a line.
void Pretty(const Json& v, int depth, std::string& out) {
    // At depth 0 the members get two spaces and the closing bracket none; at depth 1 it is four
    // and two. The opening bracket gets no indent, as the caller has already written what stands
    // before it.
    const std::string inner(static_cast<size_t>(depth + 1) * 2, ' '),
        outer(static_cast<size_t>(depth) * 2, ' ');
    if (v.is_object() && !v.empty()) {
        out += "{\n";
        size_t i = 0;
        for (auto it = v.begin(); it != v.end(); ++it) {
            // The key goes through Dump as a JSON value, so that quotes and control characters in
            // it are escaped.
            out += inner + Dump(Json(it.key())) + ": ";
            Pretty(it.value(), depth + 1, out);
            out += ++i < v.size() ? ",\n" : "\n";
        }
        out += outer + "}";
    } else if (v.is_array() && !v.empty() && !std::all_of(v.begin(), v.end(), IsScalar)) {
        // Reached when at least one item is a list or object, as with the orders or a command's
        // pairs.
        out += "[\n";
        for (size_t i = 0; i < v.size(); ++i) {
            out += inner;
            Pretty(v[i], depth + 1, out);
            out += i + 1 < v.size() ? ",\n" : "\n";
        }
        out += outer + "]";
    } else if (v.is_array() && !v.empty()) {
        out += "[";
        for (size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + Dump(v[i]);
        out += "]";
    } else {
        // Plain values end here, and so do empty lists and objects, which the branches above turn
        // away: they print as [] and {}.
        out += Dump(v);
    }
}

}  // namespace

// owners[c] describes run.calls[c], and callsOf[i] holds the indexes c of the calls that belong to
// run.orders[i]. Both stay valid because run is not changed here.
std::string JsonReport(const RunRecord& run, const Scenario& scenario) {
    std::vector<CommandOwner> owners = AttributeCommands(run);
    const std::vector<std::vector<size_t>> callsOf = CallsByOrder(owners, run.orders.size());
    Json report = Json::object();
    Json orders = Json::array();
    for (size_t i = 0; i < run.orders.size(); ++i) {
        const RoutedOrder& o = run.orders[i];
        Json order = Json::object();
        order["step"] = o.step;
        order["LevelKey"] = ToUtf8(o.levelKey);
        order["before"] = FieldsJson(o.before);
        order["after"] = FieldsJson(o.after);
        // Stays null when no call answers the order, so the key is present either way. With
        // several answers the last one's topic would stand.
        order["answer"] = nullptr;
        for (size_t c : callsOf[i])
            if (owners[c].role == CommandOwner::Role::Answer) order["answer"] = ToUtf8(run.calls[c].topic);
        orders.push_back(order);
    }
    report["orders"] = orders;
    Json commands = Json::array(), subscriptions = Json::array(), log = Json::array();
    for (size_t i = 0; i < run.calls.size(); ++i) {
        const HostCallRecord& c = run.calls[i];
        // One pass sorts the calls into three lists. Each keeps the order of the run, but how a
        // log line lay relative to a command is not recorded. Calls with other ids are left out.
        switch (c.id) {
            case HostCallRecord::kSendCommand:
                commands.push_back(CommandJson(c));
                // The cookie is the store's number for the order record, which differs by
                // platform: the order it answers for is what the report keeps.
                if (owners[i].role == CommandOwner::Role::Answer) {
                    // Replaces the value CommandJson has just stored in the last command. An order
                    // without a LevelKey is named by its position counted from 1, so index 0 reads
                    // "order 1".
                    const RoutedOrder& o = run.orders[owners[i].order];
                    commands.back()["value"] =
                        "<cookie of " +
                        (o.levelKey.empty() ? "order " + std::to_string(owners[i].order + 1)
                                            : ToUtf8(o.levelKey)) +
                        ">";
                }
                break;
            case HostCallRecord::kSubscribeTopic:
                subscriptions.push_back(Json{{"kind", "topic"}, {"topic", ToUtf8(c.topic)}});
                break;
            case HostCallRecord::kSubscribeData:
                subscriptions.push_back(Json{{"kind", "data"}, {"topic", ToUtf8(c.topic)}, {"flag", c.a}});
                break;
            case HostCallRecord::kWriteLog:
                log.push_back(ToUtf8(c.topic));
                break;
            default:
                break;
        }
    }
    report["commands"] = commands;
    report["subscriptions"] = subscriptions;
    report["log"] = log;
    Json positions = Json::object();
    for (const PositionCollection& p : run.positions) {
        Json records = Json::array();
        for (const Fields& r : p.records) records.push_back(FieldsJson(r));
        positions[ToUtf8(p.account)] = records;
    }
    report["positions"] = positions;
    // Must run after the sections are in place and before Pretty, since it works on the tree and
    // not on the printed text.
    MarkTransKeys(report, scenario);
    std::string text;
    Pretty(report, 0, text);
    return text + "\n";
}

// ---- the readable report ----

namespace {

// Codes without a name, such as 7 to 10, give an empty string, and Effect then shows the bare
// code.
std::wstring EffectName(int64_t code) {
    switch (code) {
        case 0:
            return L"Open";
        case 1:
            return L"Close";
        case 2:
            return L"CloseToday";
        case 3:
            return L"CloseYesterday";
        case 4:
            return L"AutoOpenClose";
        case 5:
            return L"AutoCloseYesterday";
        case 6:
            return L"AutoClose";
        case 11:
            return L"CloseCovered";
        default:
            return L"";
    }
}

// Code 1 becomes "1 Close" and 7 stays "7". The numeric test keeps an empty code, or one with
// letters, from getting a name, whatever ParseDecimal64 returns for it.
std::wstring Effect(const std::wstring& code) {
    std::wstring name = EffectName(ParseDecimal64(code));
    bool numeric = !code.empty() && code.find_first_not_of(L"-0123456789") == std::wstring::npos;
    return numeric && !name.empty() ? code + L" " + name : code;
}

// A field has a kind, which this overload shows: the number 1 reads 1 Close, the text 1 reads "1"
// in quotes without a name.
std::wstring Effect(const FieldValue* v) {
    if (!v) return L"(none)";
    return v->kind == FieldValue::Kind::Text ? L"\"" + v->text + L"\"" : Effect(v->Display());
}

// An unknown side, an empty one included, is quoted so that the reader sees what was there.
std::wstring SideWord(const std::wstring& side) {
    if (side == L"B" || side == L"1") return L"buy";
    if (side == L"S" || side == L"2") return L"sell";
    return L"side \"" + side + L"\"";
}

// A missing field and one with an empty display give the same result; code that must tell them
// apart calls FindField itself.
std::wstring Text(const Fields& fields, const wchar_t* name) {
    const FieldValue* v = FindField(fields, name);
    return v ? v->Display() : std::wstring();
}

// Never cuts: a text as long as width or longer comes back whole, so a long topic shifts its line
// instead of losing characters.
std::wstring Pad(std::wstring s, size_t width) {
    if (s.size() < width) s.append(width - s.size(), L' ');
    return s;
}

// Side B, OrderQty 3, Symbol X and the number 1 as effect read "buy 3 X, PositionEffect 1 Close".
std::wstring Request(const Fields& order) {
    std::wstring line =
        SideWord(Text(order, L"Side")) + L" " + Text(order, L"OrderQty") + L" " + Text(order, L"Symbol");
    line += L", PositionEffect " + Effect(FindField(order, L"PositionEffect"));
    return line;
}

// Lists changed and new fields in the order of after, then the fields found only in before. An
// effect going from 0 to 1 reads "PositionEffect 0 Open -> 1 Close"; a new field has nothing left
// of the arrow.
std::wstring Written(const Fields& before, const Fields& after) {
    std::wstring out;
    auto add = [&out](const std::wstring& s) { out += (out.empty() ? L"" : L", ") + s; };
    for (const auto& f : after) {
        const FieldValue* old = FindField(before, f.first);
        if (old && *old == f.second) continue;
        bool effect = f.first == L"PositionEffect";
        std::wstring now = effect ? Effect(&f.second) : f.second.Display();
        add(f.first + L" " + (old ? (effect ? Effect(old) : old->Display()) + L" -> " : L"-> ") + now);
    }
    for (const auto& f : before)
        if (!FindField(after, f.first)) add(f.first + L" removed");
    return out.empty() ? L"nothing" : out;
}

// Takes the child from the command's own text. For each key the first value that is not empty
// counts, so an empty QTY followed by QTY=3 gives 3.
std::wstring Child(const HostCallRecord& c) {
    std::wstring side, qty, symbol, effect, key;
    for (const auto& p : CommandPairs(c.text)) {
        if (p.first == L"SIDE" && side.empty()) side = p.second;
        if (p.first == L"QTY" && qty.empty()) qty = p.second;
        if (p.first == L"SYMBOL" && symbol.empty()) symbol = p.second;
        if (p.first == L"POSITIONEFFECT" && effect.empty()) effect = p.second;
        if (p.first == L"TransPositionKey" && key.empty()) key = p.second;
    }
    std::wstring line = Pad(c.topic, 16) + L" " + SideWord(side) + L" " + qty + L" " + symbol;
    // Command text carries no kinds, so this is the string overload: an absent effect stays blank
    // here and does not read "(none)".
    line += L", PositionEffect " + Effect(effect);
    if (!key.empty()) line += L", key " + key;
    if (c.text.empty()) line = Pad(c.topic, 16) + L" (empty text)";
    return line;
}

// Outcomes without a case of their own get the last wording, so a value added to the enum reads as
// still waiting until it has its case.
std::wstring DelayText(const DelayedChild& d) {
    std::wstring t = L"open child held by timer " + std::to_wstring(d.timerId) + L": ";
    switch (d.outcome) {
        case DelayedChild::Outcome::TimerFired:
            return t + L"the timer fired and sent it";
        case DelayedChild::Outcome::EndedNew:
            return t + L"sent early, " + d.key + L" reached ExecType 3";
        case DelayedChild::Outcome::EndedFail:
            return t + L"sent as failed, " + d.key + L" reached ExecType " + std::to_wstring(d.execType);
        default:
            return t + L"still waiting at the stop, not sent";
    }
}

// The quotes tell the text 5 from the number 5, and an empty text from no value at all.
std::wstring Value(const HostCallRecord& c) {
    switch (c.value) {
        case HostCallRecord::Value::I4:
            return std::to_wstring(c.valueI4);
        case HostCallRecord::Value::Text:
            return L"\"" + c.valueText + L"\"";
        default:
            return L"(empty)";
    }
}

}  // namespace

std::string TextReport(const Scenario& scenario, const std::string& scenarioName, const RunRecord& run,
                       bool withLog) {
    std::vector<CommandOwner> owners = AttributeCommands(run);
    const std::vector<std::vector<size_t>> callsOf = CallsByOrder(owners, run.orders.size());
    std::vector<DelayedChild> delayed = DelayedChildren(run);
    // Holds pointers into delayed, which must not grow or go away while this is in use. A delayed
    // child whose order index lies outside run.orders is left out.
    std::vector<std::vector<const DelayedChild*>> delayedOf(run.orders.size());
    for (const DelayedChild& d : delayed)
        if (d.order < run.orders.size()) delayedOf[d.order].push_back(&d);
    std::wstring out;
    auto line = [&out](const std::wstring& s) { out += s + L"\n"; };

    line(L"Replay of " + FromUtf8(scenarioName));
    if (!scenario.description.empty()) line(L"  " + scenario.description);
    std::wstring setting =
        scenario.hasSystemName ? L"system name \"" + scenario.systemName + L"\"" : L"no system name";
    setting += L", key prefix \"" + scenario.keyPrefix + L"\", unique keys " + scenario.uniKeyPrefix +
               L"1, " + scenario.uniKeyPrefix + L"2, ... (" +
               (scenario.uniKeyAnswer == UniKeyAnswer::Inline ? L"inline" : L"from another thread") + L")";
    line(L"  " + setting);

    // Filled by both the loop over orders and the one over unowned commands, so the summary that
    // prints them has to come after both.
    size_t children = 0, fails = 0;
    for (size_t i = 0; i < run.orders.size(); ++i) {
        const RoutedOrder& o = run.orders[i];
        line(L"");
        line(L"Order " + (o.levelKey.empty() ? L"(no LevelKey)" : o.levelKey) + L" (step " +
             std::to_wstring(o.step) + L"): " + Request(o.before));
        line(L"  wrote   " + Written(o.before, o.after));
        std::wstring answer = L"none";
        // A pass of its own, so that the answer is printed above the children wherever its call
        // came in the run.
        for (size_t c : callsOf[i])
            if (owners[c].role == CommandOwner::Role::Answer) answer = run.calls[c].topic;
        line(L"  answer  " + answer);
        for (size_t c : callsOf[i]) {
            if (owners[c].role == CommandOwner::Role::Child) {
                line(L"  child   " + Child(run.calls[c]));
                // The conditional yields the counter itself, so the increment lands in children or
                // fails. Any child topic other than kNewOrder counts as a fail.
                ++(run.calls[c].topic == hosttopic::kNewOrder ? children : fails);
            } else if (owners[c].role == CommandOwner::Role::Oto) {
                line(L"  oto     " + run.calls[c].topic + L" " + Value(run.calls[c]));
            }
        }
        for (const DelayedChild* d : delayedOf[i]) line(L"  delay   " + DelayText(*d));
    }
    if (run.orders.empty()) {
        line(L"");
        line(L"No order was routed.");
    }

    // The heading waits for the first command that needs it, so a run without such commands shows
    // no empty section.
    bool otherHeader = false;
    for (size_t c = 0; c < run.calls.size(); ++c) {
        const HostCallRecord& call = run.calls[c];
        // Calls that an order owns were handled above; skipping them here keeps their children
        // from being counted twice.
        if (call.id != HostCallRecord::kSendCommand || owners[c].order != kNoOrder) continue;
        if (call.topic == hosttopic::kGetUniKey) continue;
        if (!otherHeader) {
            line(L"");
            line(L"Commands of no routed order");
            otherHeader = true;
        }
        if (owners[c].role == CommandOwner::Role::Child) {
            line(L"  " + Child(call));
            ++(call.topic == hosttopic::kNewOrder ? children : fails);
        } else {
            line(L"  " + Pad(call.topic, 16) + L" " + call.text + (call.text.empty() ? L"" : L" ") +
                 Value(call));
        }
    }

    line(L"");
    line(L"Working lists at the end");
    bool any = false;
    for (const PositionCollection& p : run.positions) {
        for (const Fields& r : p.records) {
            // Collected before printing, because the line with account and symbol is wanted only
            // if at least one list has content.
            std::vector<std::wstring> lists;
            for (const wchar_t* name : kWorkingLists) {
                const FieldValue* v = FindField(r, name);
                // The longest of the names has 31 characters, so padding to 34 lines the values
                // up.
                if (v && !v->Display().empty())
                    lists.push_back(L"    " + Pad(name, 34) + L" " + v->Display());
            }
            if (lists.empty()) continue;
            any = true;
            line(L"  " + p.account + L" " + Text(r, L"Symbol"));
            for (const std::wstring& l : lists) line(l);
        }
    }
    if (!any) line(L"  (none)");

    size_t logs = 0;
    for (const HostCallRecord& c : run.calls) logs += c.id == HostCallRecord::kWriteLog;
    line(L"");
    // Only 1 takes the singular, so none reads "0 orders".
    auto count = [](size_t n, const wchar_t* one, const wchar_t* many) {
        return std::to_wstring(n) + L" " + (n == 1 ? one : many);
    };
    line(count(run.orders.size(), L"order", L"orders") + L" routed, " + std::to_wstring(children) + L" " +
         hosttopic::kNewOrder + L" and " + std::to_wstring(fails) + L" " + hosttopic::kFailOrder +
         L" sent, " + count(logs, L"log line", L"log lines") + (withLog ? L":" : L" (--log shows them)"));
    if (withLog)
        for (const HostCallRecord& c : run.calls)
            if (c.id == HostCallRecord::kWriteLog) line(L"  " + c.topic);
    return ToUtf8(out);
}

}  // namespace replay
}  // namespace transpos
