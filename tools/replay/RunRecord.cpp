/*
 * Small text helpers for reading recorded host calls: they split order command texts into pairs,
 * recognise order topics and strip the log prefix.
 */
#include "RunRecord.h"

#include "base/LogTexts.h"
#include "base/Text.h"
#include "protocol/HostTopics.h"

namespace transpos {
namespace replay {

std::vector<std::pair<std::wstring, std::wstring>> CommandPairs(const std::wstring& text) {
    std::vector<std::pair<std::wstring, std::wstring>> pairs;
    if (text.empty()) return pairs;
    size_t start = 0;
    // "A=1,B,A=x=y" gives (A, 1), (B, empty) and (A, x=y), as only the first "=" of a piece
    // divides it. A trailing comma adds a pair with both sides empty.
    while (true) {
        size_t end = text.find(L',', start);
        std::wstring piece = text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
        size_t eq = piece.find(L'=');
        if (eq == std::wstring::npos)
            pairs.emplace_back(piece, std::wstring());
        else
            pairs.emplace_back(piece.substr(0, eq), piece.substr(eq + 1));
        if (end == std::wstring::npos) break;
        start = end + 1;
    }
    return pairs;
}

bool IsOrderCommand(const std::wstring& topic) {
    return topic == hosttopic::kNewOrder || topic == hosttopic::kFailOrder;
}

std::wstring LogText(const std::wstring& line) {
    static const std::wstring kPrefix = logtext::kLinePrefix;
    return line.compare(0, kPrefix.size(), kPrefix) == 0 ? line.substr(kPrefix.size()) : line;
}

}  // namespace replay
}  // namespace transpos
