// The road of one routed order through the decision.
#include "base/Arith.h"
#include "base/Format.h"
#include "component/TransPositionManager.h"

namespace transpos {

void CTransPositionManager::TransferPosition(DWORD dwCookie) {
    WriteLog(L"ParseOrderInfo");
    std::vector<std::wstring> arNewOrderInfo;
    int nResult;
    CBaseData* pOrder;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mtxRollOver);
        m_arNewOrders.clear();
        pOrder = CBaseData::FromGitCookie(dwCookie, nullptr);
        if (!pOrder) return;
        nResult = RollOver(pOrder, dwCookie);
        LogRecord(L"RollOver End", pOrder);
        if (!m_arNewOrders.empty()) {
            arNewOrderInfo.insert(arNewOrderInfo.end(), m_arNewOrders.begin(), m_arNewOrders.end());
            WriteLog(Format(L"Have new Order! arNewOrders = %d, arNewOrderInfo = %d", m_arNewOrders.size(),
                            arNewOrderInfo.size()));
            m_arNewOrders.clear();
        }
    }
    WriteLog(L"RollOver Unlock Done!");
    if (pOrder->GetLong(L"PositionEffect", kMissing32) == 6) {
        long handle = pOrder->BeginUpdate();
        pOrder->SetField(handle, L"PositionEffect", Variant::I4(1).Get());
        pOrder->EndUpdate(handle);
    }
    delete pOrder;
    Variant value = Variant::I4(static_cast<int32_t>(dwCookie));
    if (nResult == -1)
        Fire_SendCommand(L"TRADE.PLACENEWORDER", 1, 1, L"X", value.Ptr());
    else
        Fire_SendCommand(L"TRADE.CHASE.PRICE", 1, 1, L"", value.Ptr());
    if (!arNewOrderInfo.empty()) QueueNewOrders(arNewOrderInfo);
}

}  // namespace transpos
