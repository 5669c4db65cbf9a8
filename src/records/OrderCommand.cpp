// The order command text of an order record.
#include "component/TransPositionManager.h"
#include "records/OrderCommandText.h"

namespace transpos {

std::wstring CTransPositionManager::BuildOrderCommand(CBaseData* pOrder, const std::wstring& strKey, int nDelayed) {
    OrderCommandFields fields = ReadOrderCommandFields([&](const FieldRead& f) { return pOrder->Read(f); });
    // The record is consumed: read, then gone before the text is made.
    delete pOrder;
    return BuildOrderCommandText(fields, strKey, nDelayed, [this](const std::wstring& line) { WriteLog(line); });
}

}  // namespace transpos
