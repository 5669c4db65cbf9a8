/*
 * Turns the JSON tree that ReadJson builds into a Scenario and stops at the first problem it
 * meets. ParseScenario is the way in: it hands the root to Parse, which reads the top-level keys
 * in a fixed order through helpers that either return a checked value or throw Invalid. Each
 * helper is given the place it stands at and extends it on the way down, so a message can name the
 * exact spot. Positions must be read before the steps, and steps appended one at a time, because
 * ParseStep resolves names to indexes in what the scenario already holds.
 */
#include "Scenario.h"

#include <limits>

#include "JsonReader.h"
#include "base/Text.h"

namespace transpos {
namespace replay {

using Json = JsonValue;

// I4 and I8 both print from number, so the kind is lost here: I4 5, I8 5 and the text "5" all read
// "5". Use operator== where the kind matters.
std::wstring FieldValue::Display() const { return kind == Kind::Text ? text : std::to_wstring(number); }

// The match is exact, case included, and the first field of that name wins. The pointer reaches
// into fields, so it goes stale once that vector is changed or destroyed.
const FieldValue* FindField(const Fields& fields, const std::wstring& name) {
    for (const auto& f : fields)
        if (f.first == name) return &f.second;
    return nullptr;
}

// Goes through Display so that an order whose LevelKey is the number 7 can be found by an update
// that names "7". A missing field and an empty text give the same result.
std::wstring OrderLevelKey(const Step& step) {
    const FieldValue* v = FindField(step.fields, L"LevelKey");
    return v ? v->Display() : std::wstring();
}

namespace {

// The first problem found ends the parse; it travels as this exception inside this file only.
struct Invalid {
    std::string message;
};

// Being noreturn lets ParseValue end in a call to it without a return value. Call it only below
// the try block in ParseScenario, which is what turns the exception into an error text.
[[noreturn]] void Fail(const std::string& place, const std::string& what) {
    throw Invalid{place + ": " + what};
}

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }
std::string Quoted(const std::wstring& s) { return Quoted(ToUtf8(s)); }

// Hands back the same reference it was given, so a check can wrap an expression in place; the
// result lives as long as the JSON tree does.
const Json& ExpectObject(const Json& v, const std::string& place) {
    if (!v.IsObject()) Fail(place, "expected an object");
    return v;
}

const Json& ExpectList(const Json& v, const std::string& place) {
    if (!v.IsList()) Fail(place, "expected a list");
    return v;
}

// An empty text passes. Callers that need more, such as the topic name, test for it themselves.
std::wstring ExpectText(const Json& v, const std::string& place) {
    if (!v.IsText()) Fail(place, "expected a text");
    return FromUtf8(v.text);
}

uint32_t ExpectMilliseconds(const Json& v, const std::string& place) {
    const std::string what =
        "expected a whole number of milliseconds from 0 to " + std::to_string(kMaxWaitMs);
    int64_t n = 0;
    // The range is tested on the 64-bit number before the cast, so nothing can wrap: 0 and 600000
    // pass, -1 and 600001 are refused.
    if (!v.Integer64(n) || n < 0 || n > kMaxWaitMs) Fail(place, what);
    return static_cast<uint32_t>(n);
}

// Without this check a misspelt optional key would be ignored and its default used in silence.
// Keys that are absent are no concern here; Required deals with those.
void ExpectKnownKeys(const Json& object, const std::string& place, std::initializer_list<const char*> known) {
    for (const auto& m : object.members) {
        bool found = false;
        for (const char* k : known) found = found || m.first == k;
        if (!found) Fail(place, "unknown key " + Quoted(m.first));
    }
}

const Json& Required(const Json& object, const char* key, const std::string& place) {
    const Json* v = object.Find(key);
    if (!v) Fail(place, "missing " + Quoted(std::string(key)));
    return *v;
}

FieldValue ParseValue(const Json& v, const std::string& place) {
    static const char* const kWhat = "expected a text, an integer or {\"i8\": n}";
    if (v.IsText()) return FieldValue::Text(FromUtf8(v.text));
    int64_t n = 0;
    if (v.Integer64(n)) {
        // A plain integer takes the narrowest kind that holds it: 2147483647 becomes I4,
        // 2147483648 becomes I8.
        if (n >= std::numeric_limits<int32_t>::min() && n <= std::numeric_limits<int32_t>::max())
            return FieldValue::I4(static_cast<int32_t>(n));
        return FieldValue::I8(n);
    }
    // The explicit form forces I8 on a number that would fit I4, so {"i8": 5} and 5 give values
    // that compare unequal. An object with a second key is refused.
    if (v.IsObject() && v.members.size() == 1 && v.members[0].first == "i8" &&
        v.members[0].second.Integer64(n))
        return FieldValue::I8(n);
    Fail(place, kWhat);
}

Fields ParseFields(const Json& v, const std::string& place) {
    ExpectObject(v, place);
    Fields fields;
    for (const auto& m : v.members) {
        if (m.first.empty()) Fail(place, "a field name must not be empty");
        fields.emplace_back(FromUtf8(m.first), ParseValue(m.second, place + "." + m.first));
    }
    return fields;
}

std::vector<AccountTopic> ParseAccounts(const Json& v) {
    std::vector<AccountTopic> accounts;
    ExpectList(v, "accounts");
    for (size_t i = 0; i < v.items.size(); ++i) {
        const std::string place = "accounts[" + std::to_string(i) + "]";
        // Looks at the topic before the item is checked, so a repeated topic is reported ahead of
        // any other problem in the same item. An item that is no object gives nullptr here and is
        // refused by ExpectObject below.
        const Json* given = v.items[i].IsObject() ? v.items[i].Find("topic") : nullptr;
        if (given && given->IsText())
            for (const AccountTopic& earlier : accounts)
                if (ToUtf8(earlier.topic) == given->text)
                    Fail(place + ".topic", "topic " + Quoted(earlier.topic) + " is given twice");
        const Json& a = ExpectObject(v.items[i], place);
        ExpectKnownKeys(a, place, {"topic", "entry_prefix", "permissions", "records"});
        AccountTopic topic;
        topic.topic = ExpectText(Required(a, "topic", place), place + ".topic");
        if (topic.topic.empty()) Fail(place + ".topic", "expected a topic name");
        // Without the key the default from AccountTopic stays. The length is counted in wchar_t
        // units.
        if (const Json* prefix = a.Find("entry_prefix")) {
            topic.entryPrefix = ExpectText(*prefix, place + ".entry_prefix");
            if (topic.entryPrefix.size() != 2)
                Fail(place + ".entry_prefix", "expected a text of two characters");
        }
        // The flag is set even for an empty object, which keeps "no permissions given" apart from
        // "permissions without fields".
        if (const Json* permissions = a.Find("permissions")) {
            topic.hasPermissions = true;
            topic.permissions = ParseFields(*permissions, place + ".permissions");
        }
        if (const Json* list = a.Find("records")) {
            const Json& records = ExpectList(*list, place + ".records");
            for (size_t r = 0; r < records.items.size(); ++r)
                topic.records.push_back(
                    ParseFields(records.items[r], place + ".records[" + std::to_string(r) + "]"));
        }
        accounts.push_back(std::move(topic));
    }
    return accounts;
}

std::vector<PositionCollection> ParsePositions(const Json& v) {
    std::vector<PositionCollection> positions;
    ExpectObject(v, "positions");
    for (const auto& m : v.members) {
        const std::string place = "positions." + m.first;
        if (m.first.empty()) Fail("positions", "an account must not be empty");
        PositionCollection c;
        c.account = FromUtf8(m.first);
        // An empty list still creates the collection, so a position step on that account fails at
        // its Symbol and not at its account.
        const Json& records = ExpectList(m.second, place);
        for (size_t r = 0; r < records.items.size(); ++r)
            c.records.push_back(ParseFields(records.items[r], place + "[" + std::to_string(r) + "]"));
        positions.push_back(std::move(c));
    }
    return positions;
}

// s is the scenario as read so far: it must already hold all positions and exactly the steps
// before this one.
Step ParseStep(const Json& v, const std::string& place, const Scenario& s) {
    ExpectObject(v, place);
    static const char* const kSteps[] = {"order",      "update",         "position",
                                         "orderblock", "accounts_event", "wait_ms"};
    if (v.members.empty()) Fail(place, "expected one step");
    // Names are checked before the count, so a step holding "order" and "ordr" is reported as an
    // unknown step, not as two steps.
    for (const auto& m : v.members) {
        bool known = false;
        for (const char* k : kSteps) known = known || m.first == k;
        if (!known) Fail(place, "unknown step " + Quoted(m.first));
    }
    if (v.members.size() > 1) Fail(place, "expected one step, found " + std::to_string(v.members.size()));

    Step step;
    const std::string name = v.members[0].first;
    const Json& body = v.members[0].second;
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
        // Searches backwards so that the latest earlier order wins: with key A ordered in steps 0
        // and 2, an update in step 3 gets orderStep 2. The test i-- > 0 lets the unsigned index
        // reach 0 without wrapping below it.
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
        // Takes the first record whose Symbol is a text equal to the one asked for; a Symbol
        // stored as a number does not match, even if it would display alike.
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
        if (!body.IsObject() || !body.members.empty()) Fail(at, "expected {}");
    } else {
        // Only "wait_ms" can get here, because other names were refused above. A name added to
        // kSteps without a branch of its own would be read as a wait.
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
    if (const Json* v = root.Find("description")) s.description = ExpectText(*v, "description");
    if (const Json* v = root.Find("system_name")) {
        // Tells a system name given as empty text from one not given at all.
        s.hasSystemName = true;
        s.systemName = ExpectText(*v, "system_name");
    }
    if (const Json* v = root.Find("key_prefix")) s.keyPrefix = ExpectText(*v, "key_prefix");
    if (const Json* v = root.Find("unique_keys")) {
        const Json& u = ExpectObject(*v, "unique_keys");
        ExpectKnownKeys(u, "unique_keys", {"prefix", "mode"});
        if (const Json* prefix = u.Find("prefix")) s.uniKeyPrefix = ExpectText(*prefix, "unique_keys.prefix");
        if (const Json* m = u.Find("mode")) {
            std::wstring mode = ExpectText(*m, "unique_keys.mode");
            if (mode == L"inline")
                s.uniKeyAnswer = UniKeyAnswer::Inline;
            else if (mode == L"thread")
                s.uniKeyAnswer = UniKeyAnswer::Thread;
            else
                Fail("unique_keys.mode", "expected \"inline\" or \"thread\"");
        }
    }
    if (const Json* v = root.Find("accounts")) s.accounts = ParseAccounts(*v);
    if (const Json* v = root.Find("positions")) s.positions = ParsePositions(*v);
    // The list itself is required, but it may be empty.
    const Json& steps = ExpectList(Required(root, "steps", "scenario"), "steps");
    for (size_t i = 0; i < steps.items.size(); ++i)
        s.steps.push_back(ParseStep(steps.items[i], "steps[" + std::to_string(i) + "]", s));
    if (const Json* v = root.Find("settle_ms")) s.settleMs = ExpectMilliseconds(*v, "settle_ms");
}

}  // namespace

// The scenario is reset at the start and again after a failed check, so the caller gets either a
// complete scenario or a default one. When ReadJson fails, the error is the one it set.
bool ParseScenario(const std::string& utf8, Scenario& scenario, std::string& error) {
    scenario = Scenario();
    error.clear();
    Json root;
    if (!ReadJson(utf8, root, error)) return false;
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
