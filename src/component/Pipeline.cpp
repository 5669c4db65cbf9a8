// The road of one routed order through the decision.
#include "base/Arith.h"
#include "base/CallOutQueue.h"
#include "base/Format.h"
#include "base/LogTexts.h"
#include "component/TransPositionManager.h"
#include "protocol/HostCommands.h"
#include "records/RecordStoreContract.h"

namespace transpos {

// The order is decided and claimed under m_mtxRollOver and the ledger mutex with no call to
// the host between: the decision's lines are queued and go out once both are let go. The
// first pass counts the unique keys the outcome needs and writes nothing; the keys are asked
// for with no lock held and the position is chosen, decided and claimed with them in hand.
void CTransPositionManager::TransferPosition(DWORD dwCookie) {
    WriteLog(L"ParseOrderInfo");
    // Opening the position store may ask the host: done before any lock is taken.
    m_ledger.PositionStore();
    DecisionKeys keys;
    std::vector<std::wstring> arNewOrderInfo;
    std::unique_ptr<CBaseData> pOrder;
    std::unique_ptr<CDecisionRun> run;
    int nResult = 0;
    size_t needed = 0;
    {
        CCallOutQueue calls(static_cast<HostPort*>(this));
        std::lock_guard<std::recursive_mutex> lock(m_mtxRollOver);
        pOrder = CBaseData::FromGitCookie(dwCookie, nullptr);
        if (!pOrder) {
            WriteLog(Format(logtext::kNoOrderRecord, static_cast<int64_t>(dwCookie)));
            return;
        }
        run = std::make_unique<CDecisionRun>(m_services, *pOrder, dwCookie, keys);
        nResult = run->RollOver();
        // A first pass that needs no key is claimed at once, still under the pipeline lock.
        if (!run->Decided() && run->KeysNeeded() == 0) run->DecideAgain();
        needed = run->Decided() ? 0 : run->KeysNeeded();
        if (run->Decided()) EndDecision(*run, *pOrder, keys, arNewOrderInfo);
    }
    while (needed > 0) {
        FetchUniqueKeys(*this, needed, keys);
        CCallOutQueue calls(static_cast<HostPort*>(this));
        std::lock_guard<std::recursive_mutex> lock(m_mtxRollOver);
        run->DecideAgain();
        needed = run->Decided() ? 0 : run->KeysNeeded();
        if (run->Decided()) EndDecision(*run, *pOrder, keys, arNewOrderInfo);
    }
    run.reset();
    WriteLog(L"RollOver Unlock Done!");
    if (pOrder->GetLong(L"PositionEffect", kMissing32) == 6) {
        long handle = pOrder->BeginUpdate();
        pOrder->SetField(handle, L"PositionEffect", FieldValue::I4(1));
        pOrder->EndUpdate(handle);
    }
    pOrder.reset();
    Variant value = Variant::I4(static_cast<int32_t>(dwCookie));
    if (nResult == -1)
        Fire_SendCommand(hostcommand::kPlaceNewOrder, hostcommand::kPlaceNewOrderText, value.Ptr());
    else
        Fire_SendCommand(hostcommand::kChasePrice, L"", value.Ptr());
    if (!arNewOrderInfo.empty()) m_delayed.QueueNewOrders(arNewOrderInfo);
}

void CTransPositionManager::EndDecision(CDecisionRun& run, IRecord& order, const DecisionKeys& keys,
                                        std::vector<std::wstring>& arNewOrderInfo) {
    for (size_t i = keys.used; i < keys.keys.size(); ++i)
        WriteLog(Format(logtext::kUniKeyNotUsed, keys.keys[i]));
    LogRecord(L"RollOver End", order);
    if (!run.NewOrders().empty()) {
        arNewOrderInfo = run.NewOrders();
        WriteLog(Format(logtext::kHaveNewOrder, run.NewOrders().size(), arNewOrderInfo.size()));
    }
}

void CTransPositionManager::LogRecord(const std::wstring& caption, IRecord& record) {
    if (std::optional<std::wstring> text = record.QueryText(recordstore::kTextRecord))
        WriteLog(caption + L"   " + *text);
}

}  // namespace transpos
