// The decision's entry: the order read, its gates, the position chosen, the rules run.
#include "base/Arith.h"
#include "base/Format.h"
#include "component/TransPositionManager.h"
#include "decision/Rules.h"
#include "decision/Snapshot.h"
#include "decision/Symbol.h"
#include "ledger/CloseWorkingCount.h"
#include "ledger/PositionWalk.h"
#include "ledger/WorkingList.h"

namespace transpos {

std::wstring CTransPositionManager::GetCloseTodayExchange() {
    return m_pPermissions ? m_pPermissions->GetString(L"CloseTodayExchange") : std::wstring();
}

// FindAccount hands over a record that has to be deleted here, so the adapter name is copied out
// first. An account that is not found counts as not CTP.
bool CTransPositionManager::IsCtpAdapter(const std::wstring& brokerID, const std::wstring& account) {
    CBaseData* record = FindAccount(brokerID, account);
    if (!record) return false;
    std::wstring adapter = record->GetString(L"Adapter");
    delete record;
    return adapter == L"CTP";
}

// The transpos:: prefix is needed: inside the class the bare name finds this member, not the free
// function. The account lookup is passed as a lambda, so it runs only if the free function asks
// for the adapter.
bool CTransPositionManager::NeedUpdateWorking(const std::wstring& brokerID, const std::wstring& account,
                                              long orderType, long synthetic) {
    return transpos::NeedUpdateWorking(synthetic, orderType, [&] { return IsCtpAdapter(brokerID, account); });
}

// Gates come first, then the position search, then the actions. The account record, the collection
// and the walked records are raw pointers deleted by hand, so an added return has to free whatever
// is held by then. The order is not deleted here.
int CTransPositionManager::RollOver(CBaseData* pOrder, DWORD dwCookie) {
    std::wstring symbol = pOrder->GetString(L"Symbol");
    SymbolFields fields = SplitSymbol(symbol);
    std::wstring levelKey = pOrder->GetString(L"LevelKey");
    // An absent number reads as kMissing32, so it is not mistaken for 0, which is the code for
    // open.
    long positionEffect = pOrder->GetLong(L"PositionEffect", kMissing32);
    long oriPositionEffect = pOrder->GetLong(L"OriPositionEffect", kMissing32);
    long dontTransPosition = pOrder->GetLong(L"DontTransPosition", kMissing32);
    long delayTransPosition = pOrder->GetLong(L"DelayTransPosition", kMissing32);
    std::wstring delayTransKey = pOrder->GetString(L"DelayTransKey");
    long cancelCloseWorking = pOrder->GetLong(L"CancelCloseWorking", kMissing32);
    long orderType = pOrder->GetLong(L"OrderType", kMissing32);
    long synthetic = pOrder->GetLong(L"Synthetic", kMissing32);

    // Held open before any gate, also for orders the decision then leaves alone.
    if (!delayTransKey.empty()) KeepOrderRecord(dwCookie);

    std::wstring brokerID = pOrder->GetString(L"BrokerID");
    std::wstring account = pOrder->GetString(L"Account");
    // Looked up to establish that the account exists; no field of it is read here, yet each later
    // exit has to delete it.
    CBaseData* accountRecord = FindAccount(brokerID, account);
    if (!accountRecord) return -1;
    bool flag = NeedUpdateWorking(brokerID, account, orderType, synthetic);
    // Read once, so that the gate and ClassifyExchange below judge the exchange by the same list.
    std::wstring list = GetCloseTodayExchange();

    GateInput gate;
    gate.kind = fields.kind;
    gate.exchange = fields.exchange;
    gate.dontTransPosition = dontTransPosition;
    gate.positionEffect = positionEffect;
    gate.closeTodayList = list;
    long orderQty = 0, side = 0;
    std::wstring orderSymbol;
    // The order's quantity, side and symbol and the permissions are read at the fourth gate only.
    if (!IsStockKind(fields.kind) && dontTransPosition != 1 &&
        IsRollOverEffect(positionEffect, fields.exchange, list)) {
        orderQty = pOrder->GetLong(L"OrderQty", kMissing32);
        side = SideFromText(pOrder->GetString(L"Side"));
        orderSymbol = pOrder->GetString(L"Symbol");
        if (m_pPermissions) {
            gate.transAutoPosition = m_pPermissions->GetString(L"TransAutoPosition");
            gate.transAutoPositionExg = m_pPermissions->GetString(L"TransAutoPositionExg");
        }
    }
    GateOutcome outcome = RollOverGate(gate);
    if (outcome == GateOutcome::NotForDecision) {
        delete accountRecord;
        return -2;
    }
    // Its key goes into every list it enters: one that would not read back as itself leaves
    // the order as it came.
    auto acceptsKey = [&] {
        if (IsWorkingListKey(levelKey)) return true;
        WriteLog(Format(L"LevelKey=%s cannot key a working list: position effect unchanged", levelKey));
        return false;
    };
    if (outcome == GateOutcome::LeftUnchanged) {
        // The key is tested last, so here the refusal is logged only for an order that needed the
        // check.
        if (NeedsCloseWorkingCheck(positionEffect, flag) && acceptsKey()) CheckCloseWorking(pOrder);
        delete accountRecord;
        return -2;
    }
    if (!acceptsKey()) {
        delete accountRecord;
        return -2;
    }

    CBaseData* collection = PositionCollection(account);
    if (!collection) {
        // With no collection there is no position to close against, so the order becomes an
        // opening one, code 0, without running the rules.
        WriteLog(L"No MorvexPosition : PositionEffect = 0");
        long handle = pOrder->BeginUpdate();
        pOrder->SetField(handle, L"PositionEffect", Variant::I4(0).Get());
        pOrder->EndUpdate(handle);
        delete accountRecord;
        return -2;
    }
    if (IsSpreadKind(fields.kind)) {
        ProcessSpreadRollOver(pOrder, collection);
        delete collection;
        delete accountRecord;
        return -2;
    }

    std::vector<CBaseData*> loaded;
    // The records are kept past the walk because ctx.record later points at one of them; they are
    // deleted after the locked block, once ExecuteDecision has returned.
    int noData = WalkPositionCollection(collection, -1, [&](CBaseData* record, long) {
        record->GetGitCookie();
        loaded.push_back(record);
        return WalkStep::Next;
    });
    WriteLog(Format(L"Position Account=%s, RecCount=%d, NoDataCount=%d", account, loaded.size(), noData));

    // What every outcome's actions need of the order.
    DecisionContext base;
    base.pOrder = pOrder;
    base.dwCookie = dwCookie;
    base.levelKey = levelKey;
    base.account = account;

    bool chosen = false;
    {
        // Decided and claimed in one hold: no other instance reads the lists between this read
        // and the last entry of the order. The writers take the mutex again, recursively.
        CloseWorkingGuard guard(m_pCloseWorkingMutex.get());
        // The first matching record that is chosen ends the search, so at most one position serves
        // an order, and the sequence of the collection decides when several would do.
        for (size_t i = 0; i < loaded.size() && !chosen; ++i) {
            CBaseData* record = loaded[i];
            std::wstring recordSymbol = record->GetString(L"Symbol");
            if (recordSymbol != orderSymbol) continue;
            // Unlike the order's fields, an absent number in a position record reads as 0.
            PositionSnapshot snapshot = ReadPositionSnapshot(
                side, recordSymbol, [&](const wchar_t* name) { return record->GetLong(name, 0); },
                [&](const wchar_t* name) { return record->GetString(name); }, cancelCloseWorking);
            if (!IsChosen(snapshot)) {
                WriteLog(PositionNotChosenLog(static_cast<int32_t>(i), account, snapshot));
                continue;
            }
            // Set before the rules run: even when they return no action the order counts as
            // decided, and NoPositionOutcome below is skipped.
            chosen = true;
            WriteLog(SnapshotReadLog(levelKey, snapshot));
            // The counts have to be raised from the working lists before the rules run, because
            // the rules subtract them to find what is free: an openQty of 10 with
            // closeWorkingOrders at 3 leaves 7 to close.
            AddCloseWorking([this](const std::wstring& line) { WriteLog(line); }, snapshot.totalList,
                            snapshot.yesterdayList, snapshot.todayList, snapshot.side,
                            snapshot.closeWorkingOrders, snapshot.closeTWorkingOrders,
                            snapshot.closeYWorkingOrders, snapshot.coveredList, snapshot.closeCoveredWorking);
            WriteLog(SnapshotRaisedLog(levelKey, snapshot));
            // Comes after the second log line, so that line shows the counts before
            // CancelCloseWorking is applied; the rules see them after it.
            ApplyCancelCloseWorking(snapshot, cancelCloseWorking);

            RuleRequest request;
            request.levelKey = levelKey;
            request.symbol = orderSymbol;
            request.orderQty = orderQty;
            request.positionEffect = positionEffect;
            request.side = side;
            request.exchange = ClassifyExchange(fields.exchange, list);
            request.needUpdateWorking = flag;

            DecisionContext ctx = base;
            ctx.oriPositionEffect = oriPositionEffect;
            ctx.delayTransPosition = delayTransPosition;
            ctx.side = side;
            ctx.needUpdateWorking = flag;
            ctx.record = record;
            ExecuteDecision(DecidePositionEffect(request, snapshot), ctx);
        }
    }
    for (CBaseData* record : loaded) delete record;

    // Needs no guard: this outcome holds code changes, log lines or an empty update, and no ledger
    // action.
    if (!chosen) ExecuteDecision(NoPositionOutcome(levelKey, positionEffect), base);
    delete collection;
    delete accountRecord;
    return 1;
}

void CTransPositionManager::LogRecord(const std::wstring& caption, CBaseData* pRecord) {
    // A result that is not text is dropped without a line, caption included.
    Variant text = pRecord->GetData(11, Variant::I4(4).Get());
    if (text.IsText()) WriteLog(caption + L"   " + text.AsText());
}

}  // namespace transpos
