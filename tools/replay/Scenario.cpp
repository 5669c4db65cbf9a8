#include "Scenario.h"

#include <limits>
#include <nlohmann/json.hpp>

#include "base/Text.h"

namespace transpos {
namespace replay {

using Json = nlohmann::ordered_json;

std::wstring FieldValue::Display() const { return kind == Kind::Text ? text : std::to_wstring(number); }

const FieldValue* FindField(const Fields& fields, const std::wstring& name) {
    for (const auto& f : fields)
        if (f.first == name) return &f.second;
    return nullptr;
}

std::wstring OrderLevelKey(const Step& step) {
    const FieldValue* v = FindField(step.fields, L"LevelKey");
    return v ? v->Display() : std::wstring();
}

namespace {

// The first problem found ends the parse; it travels as this exception inside this file only.
struct Invalid {
    std::string message;
};

[[noreturn]] void Fail(const std::string& place, const std::string& what) {
    throw Invalid{place + ": " + what};
}

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }
std::string Quoted(const std::wstring& s) { return Quoted(ToUtf8(s)); }

const Json& ExpectObject(const Json& v, const std::string& place) {
    if (!v.is_object()) Fail(place, "expected an object");
    return v;
}

const Json& ExpectList(const Json& v, const std::string& place) {
    if (!v.is_array()) Fail(place, "expected a list");
    return v;
}

std::wstring ExpectText(const Json& v, const std::string& place) {
    if (!v.is_string()) Fail(place, "expected a text");
    return FromUtf8(v.get<std::string>());
}

uint32_t ExpectMilliseconds(const Json& v, const std::string& place) {
    const std::string what =
        "expected a whole number of milliseconds from 0 to " + std::to_string(kMaxWaitMs);
    if (!v.is_number_integer()) Fail(place, what);
    if (v.is_number_unsigned()) {
        uint64_t n = v.get<uint64_t>();
        if (n > kMaxWaitMs) Fail(place, what);
        return static_cast<uint32_t>(n);
    }
    int64_t n = v.get<int64_t>();
    if (n < 0 || n > kMaxWaitMs) Fail(place, what);
    return static_cast<uint32_t>(n);
}

void ExpectKnownKeys(const Json& object, const std::string& place, std::initializer_list<const char*> known) {
    for (auto it = object.begin(); it != object.end(); ++it) {
        bool found = false;
        for (const char* k : known) found = found || it.key() == k;
        if (!found) Fail(place, "unknown key " + Quoted(it.key()));
    }
}

const Json& Required(const Json& object, const char* key, const std::string& place) {
    auto it = object.find(key);
    if (it == object.end()) Fail(place, "missing " + Quoted(std::string(key)));
    return *it;
}

// An integer that fits 64 bits, or false.
bool Integer64(const Json& v, int64_t& out) {
    if (!v.is_number_integer()) return false;
    if (v.is_number_unsigned()) {
        uint64_t n = v.get<uint64_t>();
        if (n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
        out = static_cast<int64_t>(n);
        return true;
    }
    out = v.get<int64_t>();
    return true;
}

FieldValue ParseValue(const Json& v, const std::string& place) {
    static const char* const kWhat = "expected a text, an integer or {\"i8\": n}";
    if (v.is_string()) return FieldValue::Text(FromUtf8(v.get<std::string>()));
    int64_t n = 0;
    if (Integer64(v, n)) {
        if (n >= std::numeric_limits<int32_t>::min() && n <= std::numeric_limits<int32_t>::max())
            return FieldValue::I4(static_cast<int32_t>(n));
        return FieldValue::I8(n);
    }
    if (v.is_object() && v.size() == 1 && v.contains("i8") && Integer64(v["i8"], n)) return FieldValue::I8(n);
    Fail(place, kWhat);
}

Fields ParseFields(const Json& v, const std::string& place) {
    ExpectObject(v, place);
    Fields fields;
    for (auto it = v.begin(); it != v.end(); ++it) {
        if (it.key().empty()) Fail(place, "a field name must not be empty");
        fields.emplace_back(FromUtf8(it.key()), ParseValue(it.value(), place + "." + it.key()));
    }
    return fields;
}

std::vector<AccountTopic> ParseAccounts(const Json& v) {
    std::vector<AccountTopic> accounts;
    ExpectList(v, "accounts");
    for (size_t i = 0; i < v.size(); ++i) {
        const std::string place = "accounts[" + std::to_string(i) + "]";
        if (v[i].is_object() && v[i].contains("topic") && v[i]["topic"].is_string())
            for (const AccountTopic& earlier : accounts)
                if (ToUtf8(earlier.topic) == v[i]["topic"].get<std::string>())
                    Fail(place + ".topic", "topic " + Quoted(earlier.topic) + " is given twice");
        const Json& a = ExpectObject(v[i], place);
        ExpectKnownKeys(a, place, {"topic", "entry_prefix", "permissions", "records"});
        AccountTopic topic;
        topic.topic = ExpectText(Required(a, "topic", place), place + ".topic");
        if (topic.topic.empty()) Fail(place + ".topic", "expected a topic name");
        if (a.contains("entry_prefix")) {
            topic.entryPrefix = ExpectText(a["entry_prefix"], place + ".entry_prefix");
            if (topic.entryPrefix.size() != 2)
                Fail(place + ".entry_prefix", "expected a text of two characters");
        }
        if (a.contains("permissions")) {
            topic.hasPermissions = true;
            topic.permissions = ParseFields(a["permissions"], place + ".permissions");
        }
        if (a.contains("records")) {
            const Json& records = ExpectList(a["records"], place + ".records");
            for (size_t r = 0; r < records.size(); ++r)
                topic.records.push_back(
                    ParseFields(records[r], place + ".records[" + std::to_string(r) + "]"));
        }
        accounts.push_back(std::move(topic));
    }
    return accounts;
}

std::vector<PositionCollection> ParsePositions(const Json& v) {
    std::vector<PositionCollection> positions;
    ExpectObject(v, "positions");
    for (auto it = v.begin(); it != v.end(); ++it) {
        const std::string place = "positions." + it.key();
        if (it.key().empty()) Fail("positions", "an account must not be empty");
        PositionCollection c;
        c.account = FromUtf8(it.key());
        const Json& records = ExpectList(it.value(), place);
        for (size_t r = 0; r < records.size(); ++r)
            c.records.push_back(ParseFields(records[r], place + "[" + std::to_string(r) + "]"));
        positions.push_back(std::move(c));
    }
    return positions;
}

Step ParseStep(const Json& v, const std::string& place, const Scenario& s) {
    ExpectObject(v, place);
    static const char* const kSteps[] = {"order",      "update",         "position",
                                         "orderblock", "accounts_event", "wait_ms"};
    if (v.empty()) Fail(place, "expected one step");
    for (auto it = v.begin(); it != v.end(); ++it) {
        bool known = false;
        for (const char* k : kSteps) known = known || it.key() == k;
        if (!known) Fail(place, "unknown step " + Quoted(it.key()));
    }
    if (v.size() > 1) Fail(place, "expected one step, found " + std::to_string(v.size()));

    Step step;
    const std::string name = v.begin().key();
    const Json& body = v.begin().value();
    const std::string at = place + "." + name;
    if (name == "order") {
        step.kind = Step::Kind::Order;
        step.fields = ParseFields(body, at);
    } else if (name == "update") {
        step.kind = Step::Kind::Update;
        ExpectObject(body, at);
        ExpectKnownKeys(body, at, {"LevelKey", "fields"});
        step.levelKey = ExpectText(Required(body, "LevelKey", at), at + ".LevelKey");
        step.fields = ParseFields(Required(body, "fields", at), at + ".fields");
        bool found = false;
        for (size_t i = s.steps.size(); i-- > 0 && !found;) {
            if (s.steps[i].kind == Step::Kind::Order && OrderLevelKey(s.steps[i]) == step.levelKey) {
                step.orderStep = i;
                found = true;
            }
        }
        if (!found) Fail(at + ".LevelKey", "no earlier order with LevelKey " + Quoted(step.levelKey));
    } else if (name == "position") {
        step.kind = Step::Kind::Position;
        ExpectObject(body, at);
        ExpectKnownKeys(body, at, {"account", "Symbol", "fields"});
        step.account = ExpectText(Required(body, "account", at), at + ".account");
        step.symbol = ExpectText(Required(body, "Symbol", at), at + ".Symbol");
        step.fields = ParseFields(Required(body, "fields", at), at + ".fields");
        const PositionCollection* collection = nullptr;
        for (const auto& c : s.positions)
            if (c.account == step.account) collection = &c;
        if (!collection) Fail(at + ".account", "no positions of account " + Quoted(step.account));
        bool found = false;
        for (size_t i = 0; i < collection->records.size() && !found; ++i) {
            const FieldValue* symbol = FindField(collection->records[i], L"Symbol");
            if (symbol && symbol->kind == FieldValue::Kind::Text && symbol->text == step.symbol) {
                step.positionIndex = i;
                found = true;
            }
        }
        if (!found)
            Fail(at + ".Symbol",
                 "no position " + Quoted(step.symbol) + " in account " + Quoted(step.account));
    } else if (name == "orderblock") {
        step.kind = Step::Kind::OrderBlock;
        step.text = ExpectText(body, at);
    } else if (name == "accounts_event") {
        step.kind = Step::Kind::AccountsEvent;
        if (!body.is_object() || !body.empty()) Fail(at, "expected {}");
    } else {
        step.kind = Step::Kind::Wait;
        step.waitMs = ExpectMilliseconds(body, at);
    }
    return step;
}

void Parse(const Json& root, Scenario& s) {
    ExpectObject(root, "scenario");
    ExpectKnownKeys(root, "scenario",
                    {"description", "system_name", "key_prefix", "unique_keys", "accounts", "positions",
                     "steps", "settle_ms"});
    if (root.contains("description")) s.description = ExpectText(root["description"], "description");
    if (root.contains("system_name")) {
        s.hasSystemName = true;
        s.systemName = ExpectText(root["system_name"], "system_name");
    }
    if (root.contains("key_prefix")) s.keyPrefix = ExpectText(root["key_prefix"], "key_prefix");
    if (root.contains("unique_keys")) {
        const Json& u = ExpectObject(root["unique_keys"], "unique_keys");
        ExpectKnownKeys(u, "unique_keys", {"prefix", "mode"});
        if (u.contains("prefix")) s.uniKeyPrefix = ExpectText(u["prefix"], "unique_keys.prefix");
        if (u.contains("mode")) {
            std::wstring mode = ExpectText(u["mode"], "unique_keys.mode");
            if (mode == L"inline")
                s.uniKeyAnswer = UniKeyAnswer::Inline;
            else if (mode == L"thread")
                s.uniKeyAnswer = UniKeyAnswer::Thread;
            else
                Fail("unique_keys.mode", "expected \"inline\" or \"thread\"");
        }
    }
    if (root.contains("accounts")) s.accounts = ParseAccounts(root["accounts"]);
    if (root.contains("positions")) s.positions = ParsePositions(root["positions"]);
    const Json& steps = ExpectList(Required(root, "steps", "scenario"), "steps");
    for (size_t i = 0; i < steps.size(); ++i)
        s.steps.push_back(ParseStep(steps[i], "steps[" + std::to_string(i) + "]", s));
    if (root.contains("settle_ms")) s.settleMs = ExpectMilliseconds(root["settle_ms"], "settle_ms");
}

}  // namespace

bool ParseScenario(const std::string& utf8, Scenario& scenario, std::string& error) {
    scenario = Scenario();
    error.clear();
    Json root;
    try {
        root = Json::parse(utf8);
    } catch (const Json::parse_error& e) {
        // nlohmann's own text after its "[json.exception...]" tag names line and column.
        std::string what = e.what();
        size_t tag = what.find("] ");
        error = "not valid JSON: " + (tag == std::string::npos ? what : what.substr(tag + 2));
        return false;
    }
    try {
        Parse(root, scenario);
    } catch (const Invalid& e) {
        error = e.message;
        scenario = Scenario();
        return false;
    }
    return true;
}

}  // namespace replay
}  // namespace transpos
