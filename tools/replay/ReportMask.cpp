/*
 * Tells the transfer keys a run made up from the texts its scenario gave, and swaps found keys for
 * marks. GivenTexts supplies the exclusions that IsGeneratedKey checks, and ReplaceTokens does the
 * swapping.
 */
#include "ReportMask.h"

namespace transpos {
namespace replay {

namespace {

bool IsWordChar(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

}  // namespace

std::string TransKeyMark(size_t n) { return "<transkey " + std::to_string(n) + ">"; }

bool IsGeneratedKey(const std::string& v, const std::string& prefix, const std::set<std::string>& given) {
    // A text that is the prefix alone has no digits and is refused.
    if (v.size() <= prefix.size() || v.compare(0, prefix.size(), prefix) != 0) return false;
    for (size_t i = prefix.size(); i < v.size(); ++i)
        if (v[i] < '0' || v[i] > '9') return false;
    return given.count(v) == 0;
}

std::set<std::string> GivenTexts(const Scenario& scenario) {
    std::set<std::string> given;
    for (const Step& step : scenario.steps)
        for (const auto& f : step.fields)
            if (f.second.kind == FieldValue::Kind::Text) given.insert(ToUtf8(f.second.text));
    return given;
}

std::string ReplaceTokens(std::string s, const std::vector<std::pair<std::string, std::string>>& marks) {
    for (const auto& m : marks) {
        size_t at = 0;
        while ((at = s.find(m.first, at)) != std::string::npos) {
            size_t end = at + m.first.size();
            // Whole words only: K12 is replaced in "K=K12," but not in "K123", where a digit
            // follows.
            bool whole = (at == 0 || !IsWordChar(s[at - 1])) && (end == s.size() || !IsWordChar(s[end]));
            if (!whole) {
                at = end;
                continue;
            }
            s.replace(at, m.first.size(), m.second);
            // Goes on behind the inserted mark, so a mark is not searched for its own key.
            at += m.second.size();
        }
    }
    return s;
}

}  // namespace replay
}  // namespace transpos
