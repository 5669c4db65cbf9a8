// The position store and an account's position collection.
#include "component/TransPositionManager.h"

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

}  // namespace transpos
