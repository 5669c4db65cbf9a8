// The retire thread and the message thread.
#include "component/TransPositionManager.h"

namespace transpos {

void CTransPositionManager::PostOrderBlock(const std::wstring&) {}

}  // namespace transpos
