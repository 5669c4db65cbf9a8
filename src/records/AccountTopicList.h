// The texts of the accounts object (hosttopic::kAccounts): its topic list and an account's
// topic name.
#pragma once

#include <string>
#include <vector>

namespace transpos {

// The topic names of the list text: entries split at ";" (runs count as one), each a
// two-character prefix and a name; an entry without a name is skipped.
std::vector<std::wstring> AccountTopicNames(const std::wstring& list);

// An account record's "AccountTopic" after its first "."; a text without "." stays whole.
std::wstring CutAccountTopic(const std::wstring& accountTopic);

}  // namespace transpos
