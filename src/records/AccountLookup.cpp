// Finding an account's record and making its permissions record current.
#include "base/Format.h"
#include "component/TransPositionManager.h"
#include "records/AccountTopicList.h"

namespace transpos {

CBaseData* CTransPositionManager::FindAccount(const std::wstring& strBrokerID,
                                              const std::wstring& strAccount) {
    // Its callers hold m_mtxRollOver, so the stop cannot take it away meanwhile.
    CBaseData* accounts = m_pAccounts;
    if (!accounts) return nullptr;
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
        long count = topic->RecordCount();
        for (long i = 0; i < count; ++i) {
            CBaseData* record = topic->GetAt(i, nullptr);
            if (!record) continue;
            if (record->GetString(L"BrokerID") == strBrokerID &&
                record->GetString(L"Account") == strAccount) {
                delete m_pPermissions;
                m_pPermissions = topic->GetByKey(L"Permissions", nullptr);
                return record;
            }
            delete record;
        }
        return nullptr;
    };
    auto searchByName = [&](const std::wstring& name) -> CBaseData* {
        CBaseData* topic = accounts->GetByName(name, nullptr);
        if (!topic) return nullptr;
        CBaseData* found = search(topic);
        delete topic;
        return found;
    };

    // The map names the usual topic; a topic that no longer holds the account falls through.
    if (inMap) {
        if (CBaseData* found = searchByName(known)) return found;
    }
    Variant list = accounts->GetData(11, Variant::I4(16384).Get());
    if (!list.IsText()) return nullptr;
    for (const std::wstring& name : AccountTopicNames(list.AsText()))
        if (CBaseData* found = searchByName(name)) return found;
    return nullptr;
}

}  // namespace transpos
