// The road of one routed order through the decision.
#include "records/RecordStoreContract.h"
#include "base/LogTexts.h"
#include "base/Arith.h"
#include "base/Format.h"
#include "component/TransPositionManager.h"

namespace transpos {

// Takes a routed order from its cookie through the decision and back to the host. The decision
// runs under m_mtxRollOver, and the child order texts are copied out before the lock is dropped,
// so both host commands are fired without it. A cookie that yields no record ends the run with no
// command sent.
void CTransPositionManager::TransferPosition(DWORD dwCookie) {
    WriteLog(L"ParseOrderInfo");
    std::vector<std::wstring> arNewOrderInfo;
    int nResult;
    std::unique_ptr<CBaseData> pOrder;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mtxRollOver);
        pOrder = CBaseData::FromGitCookie(dwCookie, nullptr);
        if (!pOrder) return;
        CDecisionRun run(m_services, *pOrder, dwCookie);
        nResult = run.RollOver();
        LogRecord(L"RollOver End", *pOrder);
        if (!run.NewOrders().empty()) {
            arNewOrderInfo = run.NewOrders();
            WriteLog(Format(logtext::kHaveNewOrder, run.NewOrders().size(), arNewOrderInfo.size()));
        }
    }
    WriteLog(L"RollOver Unlock Done!");
    if (pOrder->GetLong(L"PositionEffect", kMissing32) == 6) {
        long handle = pOrder->BeginUpdate();
        pOrder->SetField(handle, L"PositionEffect", FieldValue::I4(1));
        pOrder->EndUpdate(handle);
    }
    // The record object is let go before the cookie is handed back to the host.
    pOrder.reset();
    Variant value = Variant::I4(static_cast<int32_t>(dwCookie));
    if (nResult == -1)
        Fire_SendCommand(L"TRADE.PLACENEWORDER", 1, 1, L"X", value.Ptr());
    else
        Fire_SendCommand(L"TRADE.CHASE.PRICE", 1, 1, L"", value.Ptr());
    // Child orders are queued only after the order's own command has been fired, so they never
    // precede it.
    if (!arNewOrderInfo.empty()) m_delayed.QueueNewOrders(arNewOrderInfo);
}

void CTransPositionManager::LogRecord(const std::wstring& caption, IRecord& record) {
    if (std::optional<std::wstring> text = record.QueryText(recordstore::kTextRecord))
        WriteLog(caption + L"   " + *text);
}

}  // namespace transpos
