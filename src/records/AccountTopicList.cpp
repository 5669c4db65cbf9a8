/*
 * Pulls topic names out of texts by position alone; the two prefix characters are dropped
 * unchecked.
 */
#include "records/AccountTopicList.h"

#include "base/Text.h"

namespace transpos {

std::vector<std::wstring> AccountTopicNames(const std::wstring& list) {
    std::vector<std::wstring> names;
    for (const std::wstring& entry : TolerantSplit(list, L';'))
        if (entry.size() > 2) names.push_back(entry.substr(2));
    return names;
}

// Cuts at the first dot, so "a.b.c" gives "b.c".
std::wstring CutAccountTopic(const std::wstring& accountTopic) {
    size_t dot = accountTopic.find(L'.');
    return dot == std::wstring::npos ? accountTopic : accountTopic.substr(dot + 1);
}

}  // namespace transpos
