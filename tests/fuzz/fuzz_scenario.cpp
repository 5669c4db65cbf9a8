// The replay's scenario reader with any bytes: every input is either taken or refused with a
// place (line and column, or the path of the field), nothing in between. What the JSON reader
// takes, written back and read again, is the same value, and a general JSON parser takes it too.
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "FuzzInput.h"
#include "JsonReader.h"
#include "Scenario.h"

using namespace transpos::replay;

namespace {

// A number beyond the range of a double: valid JSON, which a general parser may refuse.
bool HasHugeNumber(const JsonValue& v) {
    if (v.type == JsonValue::Type::Number) return std::isinf(std::strtod(v.text.c_str(), nullptr));
    for (const JsonValue& item : v.items)
        if (HasHugeNumber(item)) return true;
    for (const auto& m : v.members)
        if (HasHugeNumber(m.second)) return true;
    return false;
}

// The refusal's place lies in the text (or just after its end) and its message names it.
bool NamesItsPlace(const std::string& text, const JsonRefusal& r) {
    size_t lines = 1;
    for (size_t i = 0; i < text.size(); ++i)
        lines += text[i] == '\r' || (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'));
    const std::string where =
        " (line " + std::to_string(r.line) + ", column " + std::to_string(r.column) + "): ";
    return r.line >= 1 && r.line <= lines && r.column >= 1 && r.column <= text.size() + 1 &&
           r.text.find(where) != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    JsonValue value;
    JsonRefusal refusal;
    std::string error;
    if (ReadJson(text, value, refusal)) {
        FUZZ_CHECK(refusal.text.empty());
        const std::string written = WriteJson(value);
        JsonValue again;
        FUZZ_CHECK(ReadJson(written, again, error));
        FUZZ_CHECK(WriteJson(again) == written);
        FUZZ_CHECK(nlohmann::json::accept(text) || HasHugeNumber(value));
    } else {
        FUZZ_CHECK(NamesItsPlace(text, refusal));
    }

    Scenario scenario;
    std::string problem;
    if (ParseScenario(text, scenario, problem)) {
        FUZZ_CHECK(problem.empty());
        FUZZ_CHECK(refusal.text.empty());
    } else {
        // "place: what", the place never empty.
        const size_t colon = problem.find(": ");
        FUZZ_CHECK(colon != std::string::npos && colon > 0);
        FUZZ_CHECK(scenario.steps.empty() && scenario.accounts.empty() && scenario.positions.empty());
    }
    return 0;
}
