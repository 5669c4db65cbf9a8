// A strict JSON reader for the files users hand to the replay: every value keeps the line and
// column where it starts, and every refusal names its place (line, column and the path of
// keys and indexes to it). Stricter than the grammar where a silent choice would be worse:
// a key given twice in one object, nesting beyond a limit, and anything after the value
// (a NUL byte included) are refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace transpos {
namespace replay {

// Deepest nesting of lists and objects a file may have; scenarios need five levels.
constexpr size_t kMaxJsonDepth = 64;

struct JsonValue {
    enum class Type { Null, Boolean, Number, Text, List, Object };
    Type type = Type::Null;
    bool boolean = false;
    std::string text;  // a text's UTF-8, or a number as written
    std::vector<JsonValue> items;
    std::vector<std::pair<std::string, JsonValue>> members;  // in the file's order, keys unique
    size_t line = 1, column = 1;                             // where the value starts

    bool IsObject() const { return type == Type::Object; }
    bool IsList() const { return type == Type::List; }
    bool IsText() const { return type == Type::Text; }
    // A number written without fraction or exponent.
    bool IsInteger() const;
    // The integer when it is one that fits 64 bits.
    bool Integer64(int64_t& out) const;
    // The member's value, or nullptr.
    const JsonValue* Find(const std::string& key) const;
};

// Reads one JSON value that fills the whole text (white space around it allowed, and a UTF-8
// byte-order mark before it; CR, LF and CR LF each end a line of the places). On failure
// returns false and sets error to "PATH (line L, column C): what", where PATH is the path of
// keys and indexes to the place (for example steps[0].order; a key of other characters than
// letters, digits, "_" and "-" is quoted, ["a b"]), topName at the top; texts
// that break the grammar start with "not valid JSON: ".
bool ReadJson(const std::string& utf8, JsonValue& out, std::string& error,
              const std::string& topName = "scenario", size_t maxDepth = kMaxJsonDepth);

// The same, with the refusal's line and column apart from its text.
struct JsonRefusal {
    std::string text;
    size_t line = 0, column = 0;
};
bool ReadJson(const std::string& utf8, JsonValue& out, JsonRefusal& refusal,
              const std::string& topName = "scenario", size_t maxDepth = kMaxJsonDepth);

// The value written back as compact JSON (members in order, texts escaped where needed).
std::string WriteJson(const JsonValue& value);

}  // namespace replay
}  // namespace transpos
