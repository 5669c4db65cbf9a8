// A replay scenario: the trading world to build in the record store, the host's settings,
// and the steps to play. Parsing checks the whole file before anything runs, so that a
// broken file is refused with one message that names the place.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace transpos {
namespace replay {

// A record field as it goes into the store: VT_BSTR, VT_I4 or VT_I8.
struct FieldValue {
    enum class Kind { Text, I4, I8 };
    Kind kind = Kind::Text;
    std::wstring text;
    int64_t number = 0;

    static FieldValue Text(const std::wstring& t) { return {Kind::Text, t, 0}; }
    static FieldValue I4(int32_t n) { return {Kind::I4, std::wstring(), n}; }
    static FieldValue I8(int64_t n) { return {Kind::I8, std::wstring(), n}; }
    bool operator==(const FieldValue& o) const {
        return kind == o.kind && (kind == Kind::Text ? text == o.text : number == o.number);
    }
    bool operator!=(const FieldValue& o) const { return !(*this == o); }
    // The value as a person reads it: texts unquoted, numbers in decimal.
    std::wstring Display() const;
};

// Fields in the order the file gives them.
using Fields = std::vector<std::pair<std::wstring, FieldValue>>;

// The field's value, or nullptr.
const FieldValue* FindField(const Fields& fields, const std::wstring& name);

struct AccountTopic {
    std::wstring topic;
    std::wstring entryPrefix = L"01";
    bool hasPermissions = false;
    Fields permissions;
    std::vector<Fields> records;
};

struct PositionCollection {
    std::wstring account;
    std::vector<Fields> records;
};

enum class UniKeyAnswer { Inline, Thread };

struct Step {
    enum class Kind { Order, Update, Position, OrderBlock, AccountsEvent, Wait };
    Kind kind = Kind::Wait;
    Fields fields;             // order: the record; update, position: the fields to set
    std::wstring levelKey;     // update
    size_t orderStep = 0;      // update: index of the step whose order it changes
    std::wstring account;      // position
    std::wstring symbol;       // position
    size_t positionIndex = 0;  // position: index of the record in its account's collection
    std::wstring text;         // orderblock
    uint32_t waitMs = 0;       // wait_ms
};

struct Scenario {
    std::wstring description;
    bool hasSystemName = false;
    std::wstring systemName;
    std::wstring keyPrefix;
    std::wstring uniKeyPrefix = L"U";
    UniKeyAnswer uniKeyAnswer = UniKeyAnswer::Inline;
    std::vector<AccountTopic> accounts;
    std::vector<PositionCollection> positions;
    std::vector<Step> steps;
    uint32_t settleMs = 200;
};

// Longest wait a scenario may ask for, in milliseconds.
constexpr uint32_t kMaxWaitMs = 600000;

// Parses and checks a scenario file's UTF-8 text. On failure returns false and sets error to
// "place: what is wrong", for example: steps[3]: unknown step "ordr".
bool ParseScenario(const std::string& utf8, Scenario& scenario, std::string& error);

// The LevelKey of an order step's record as text ("" when it has none).
std::wstring OrderLevelKey(const Step& step);

}  // namespace replay
}  // namespace transpos
