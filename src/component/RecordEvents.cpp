// Events of the record objects this component receives: the "ACCOUNTS" object and the
// order records kept for a delayed transfer.
#include "base/Format.h"
#include "records/AccountTopicList.h"
#include "component/TransPositionManager.h"

namespace transpos {

void CTransPositionManager::OnBaseDataUpdate(CBaseData* pSource, long, std::wstring) {
    if (pSource != m_pAccounts) {
        std::lock_guard<std::recursive_mutex> lock(m_mtxRollOver);
        CheckDelayTransfer(pSource);
        return;
    }
    LearnAccountTopics(pSource);
}

void CTransPositionManager::LearnAccountTopics(CBaseData* accounts) {
    Variant list = accounts->GetData(11, Variant::I4(16384).Get());
    if (!list.IsText()) return;
    for (const std::wstring& name : AccountTopicNames(list.AsText())) {
        CBaseData* topic = accounts->GetByName(name, nullptr);
        if (!topic) continue;
        long n = topic->RecordCount();
        for (long i = 0; i < n; ++i) {
            CBaseData* account = topic->GetAt(i, nullptr);
            if (!account) continue;
            std::wstring broker = account->GetString(L"BrokerID");
            std::wstring number = account->GetString(L"Account");
            std::wstring accountTopic = CutAccountTopic(account->GetString(L"AccountTopic"));
            {
                std::lock_guard<std::mutex> lock(m_csAccountTopic);
                m_mapAccountTopic[Format(L"%s:%s", broker, number)] = accountTopic;
            }
            delete account;
        }
        delete topic;
    }
}

}  // namespace transpos
