// The road of one routed order through the decision.
#include "component/TransPositionManager.h"

namespace transpos {

void CTransPositionManager::TransferPosition(DWORD) {}

}  // namespace transpos
