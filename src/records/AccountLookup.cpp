// Finding an account's record and making its permissions record current.
#include "base/Format.h"
#include "base/Text.h"
#include "component/TransPositionManager.h"

namespace transpos {

namespace {

// The topic names of the "ACCOUNTS" list: entries split at ";", each a two-character
// prefix and a name; entries without a name are skipped.
std::vector<std::wstring> AccountTopicNames(CBaseData* accounts) {
    std::vector<std::wstring> names;
    Variant list = accounts->GetData(11, Variant::I4(16384).Get());
    if (!list.IsText()) return names;
    for (const std::wstring& entry : TolerantSplit(list.AsText(), L';'))
        if (entry.size() > 2) names.push_back(entry.substr(2));
    return names;
}

// The number of records of a topic, or 0 unless it answers with a positive VT_I4.
long TopicRecordCount(CBaseData* topic) {
    Variant count = topic->GetData(4, Variant::I4(-1).Get());
    return count.IsI4() && count.AsI4() > 0 ? count.AsI4() : 0;
}

}  // namespace

CBaseData* CTransPositionManager::FindAccount(const std::wstring& strBrokerID, const std::wstring& strAccount) {
    if (!m_pAccounts) return nullptr;
    std::wstring key = Format(L"%s:%s", strBrokerID, strAccount);
    std::wstring known;
    bool inMap = false;
    {
        std::lock_guard<std::mutex> lock(m_csAccountTopic);
        auto it = m_mapAccountTopic.find(key);
        if (it != m_mapAccountTopic.end()) {
            known = it->second;
            inMap = true;
        }
    }

    // One topic's records; a match makes the topic's permissions current and ends the lookup.
    auto search = [&](CBaseData* topic) -> CBaseData* {
        long count = TopicRecordCount(topic);
        for (long i = 0; i < count; ++i) {
            CBaseData* record = topic->GetAt(i, nullptr);
            if (!record) continue;
            if (record->GetString(L"BrokerID") == strBrokerID && record->GetString(L"Account") == strAccount) {
                delete m_pPermissions;
                m_pPermissions = topic->GetByKey(L"Permissions", nullptr);
                return record;
            }
            delete record;
        }
        return nullptr;
    };
    auto searchByName = [&](const std::wstring& name) -> CBaseData* {
        CBaseData* topic = m_pAccounts->GetByName(name, nullptr);
        if (!topic) return nullptr;
        CBaseData* found = search(topic);
        delete topic;
        return found;
    };

    // The map names the usual topic; a topic that no longer holds the account falls through.
    if (inMap) {
        if (CBaseData* found = searchByName(known)) return found;
    }
    for (const std::wstring& name : AccountTopicNames(m_pAccounts))
        if (CBaseData* found = searchByName(name)) return found;
    return nullptr;
}

}  // namespace transpos
