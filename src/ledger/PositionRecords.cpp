// Finding a position record of an account by its symbol.
#include "component/TransPositionManager.h"
#include "ledger/PositionWalk.h"

namespace transpos {

CBaseData* CTransPositionManager::PositionStore() {
    // The pipeline's thread and the message thread may both need it first; it is opened once.
    std::lock_guard<std::mutex> lock(m_csPosition);
    if (!m_pPosition) m_pPosition = OpenDataTopic(L"MorvexPosition", nullptr);
    return m_pPosition;
}

CBaseData* CTransPositionManager::PositionCollection(const std::wstring& account) {
    CBaseData* store = PositionStore();
    return store ? store->GetByKey(account, nullptr) : nullptr;
}

CBaseData* CTransPositionManager::FindPositionRecord(const std::wstring& account, const std::wstring& symbol,
                                                     bool* noCollection) {
    CBaseData* collection = PositionCollection(account);
    if (noCollection) *noCollection = collection == nullptr;
    if (!collection) return nullptr;
    CBaseData* found = nullptr;
    WalkPositionCollection(collection, 5, [&](CBaseData* record, long) {
        if (record->GetString(L"Symbol") == symbol) {
            record->GetGitCookie();
            found = record;
            return WalkStep::Stop;
        }
        delete record;
        return WalkStep::Next;
    });
    delete collection;
    return found;
}

}  // namespace transpos
