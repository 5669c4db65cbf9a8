// Events of the accounts object (hosttopic::kAccounts), which teach the account book each
// account's topic. The kept order records' events go to the delayed transfer.
#include "component/TransPositionManager.h"

namespace transpos {

void CTransPositionManager::OnBaseDataUpdate(CBaseData* pSource, long, std::wstring) {
    if (m_book.IsAccounts(pSource)) m_book.LearnAccountTopics(*pSource);
}

}  // namespace transpos
