// Carrying out the decision: the order's own record rewritten, child orders made with their
// keys, ledger entries and command texts, open children sent at once or delayed.
#include "base/Format.h"
#include "component/TransPositionManager.h"
#include "decision/TransKey.h"

namespace transpos {

namespace {

void SetOrderQuantities(CBaseData* order, long handle, long qty) {
    order->SetField(handle, L"OrderQty", Variant::I4(qty).Get());
    order->SetField(handle, L"LeavesQty", Variant::I4(qty).Get());
    order->SetField(handle, L"SendQty", Variant::I4(qty).Get());
}

}  // namespace

std::wstring CTransPositionManager::MakeTransKey() {
    std::wstring key = TransKeyText(m_strKeyPrefix, m_nKeyTag, m_nKeySeq);
    m_nKeySeq += 1;
    return key;
}

void CTransPositionManager::ExecuteDecision(const DecisionActions& actions, DecisionContext& ctx) {
    CBaseData* order = ctx.pOrder;
    for (const DecisionAction& a : actions) {
        if (auto* x = std::get_if<action::RewriteOrder>(&a)) {
            long handle = order->BeginUpdate();
            SetOrderQuantities(order, handle, x->qty);
            order->SetField(handle, L"PositionEffect", Variant::I4(x->code).Get());
            order->EndUpdate(handle);
        } else if (auto* x = std::get_if<action::SetCode>(&a)) {
            long handle = order->BeginUpdate();
            order->SetField(handle, L"PositionEffect", Variant::I4(x->code).Get());
            order->EndUpdate(handle);
        } else if (std::holds_alternative<action::KeepOrderRecord>(a)) {
            KeepOrderRecord(ctx.dwCookie);
        } else if (std::holds_alternative<action::BeginOrderUpdate>(a)) {
            ctx.orderUpdate = order->BeginUpdate();
        } else if (auto* x = std::get_if<action::SetOrderQuantities>(&a)) {
            SetOrderQuantities(order, ctx.orderUpdate, x->qty);
        } else if (auto* x = std::get_if<action::SetOrderCode>(&a)) {
            order->SetField(ctx.orderUpdate, L"PositionEffect", Variant::I4(x->code).Get());
        } else if (std::holds_alternative<action::EndOrderUpdate>(a)) {
            order->EndUpdate(ctx.orderUpdate);
        } else if (auto* x = std::get_if<action::Ledger>(&a)) {
            CBaseData* record = x->record == action::LedgerRecord::LegA   ? ctx.legA
                                : x->record == action::LedgerRecord::LegB ? ctx.legB
                                                                          : ctx.record;
            if (record)
                UpdatePositionWorking(record, x->side, x->qty, ctx.levelKey, ctx.account, x->closeKind);
        } else if (auto* x = std::get_if<action::LedgerX>(&a)) {
            UpdatePositionWorkingX(ctx.record, x->side, x->qty, x->todayQty, x->yesterdayQty, ctx.levelKey,
                                   ctx.account);
        } else if (auto* x = std::get_if<action::CoveredLedger>(&a)) {
            UpdateCoveredWorking(ctx.record, x->qty, ctx.levelKey, ctx.account);
        } else if (auto* x = std::get_if<action::MakeChild>(&a)) {
            MakeChildOrder(*x, ctx);
        } else if (auto* x = std::get_if<action::LogLine>(&a)) {
            WriteLog(x->text);
        }
    }
}

void CTransPositionManager::MakeChildOrder(const action::MakeChild& child, DecisionContext& ctx) {
    using action::ChildKind;
    const long qty = child.qty;
    if (child.kind == ChildKind::Covered) ctx.transKey = MakeTransKey();
    CBaseData* copy = CopyOrderInfo(ctx.pOrder);
    if (!copy) return;  // no child: nothing of it is written, logged or recorded
    if (child.kind == ChildKind::NewOrder1) ctx.transKey = MakeTransKey();
    if (child.kind == ChildKind::Covered) {
        // The covered child's record is held open like the order's own.
        KeepOrderRecord(copy->GetGitCookie());
    }

    long handle = copy->BeginUpdate();
    if (child.kind == ChildKind::Covered)
        copy->SetField(handle, L"DelayTransKey", Variant::Text(ctx.transKey).Get());
    copy->SetField(handle, L"OrderQty", Variant::I4(qty).Get());
    copy->SetField(handle, L"LeavesQty", Variant::I4(qty).Get());
    copy->SetField(handle, L"PositionEffect", Variant::I4(child.code).Get());
    if (child.kind == ChildKind::NewOrder1)
        copy->SetField(handle, L"DelayTransKey", Variant::Text(ctx.transKey).Get());
    if (child.kind != ChildKind::SpreadOpen)
        copy->SetField(handle, L"OriPositionEffect", Variant::I4(ctx.oriPositionEffect).Get());
    copy->EndUpdate(handle);

    switch (child.kind) {
        case ChildKind::NewOrder5:
        case ChildKind::SpreadOpen: {
            // A child whose text is refused is not made: not even its line is logged. No log
            // line stands between the copy and the text, so the lines keep their order.
            std::wstring text = BuildOrderCommand(copy, L"NULL", 0);
            if (text.empty()) return;
            WriteLog(child.kind == ChildKind::NewOrder5 ? Format(L"CTP NewOrder(5):%ld", qty)
                                                        : Format(L"Spread RollOver NewOrder : %ld", qty));
            m_arNewOrders.push_back(text);
            return;
        }
        case ChildKind::Open:
            if (child.logNewOrder0) WriteLog(Format(L"CTP NewOrder(0):%ld", qty));
            SendOpenChild(copy, ctx);
            return;
        case ChildKind::PreviousDay:
        case ChildKind::NewOrder1:
        case ChildKind::Covered: {
            std::wstring key;
            GetUniKey(key);
            // The text is made before the ledger entry: a child whose text is refused is
            // not made, and its quantity must not stand in the ledger either.
            std::wstring text = BuildOrderCommand(copy, key, 0);
            if (text.empty()) {
                // A NewOrder(1) child not made leaves no key for a delayed open child to await.
                if (child.kind == ChildKind::NewOrder1) ctx.transKey.clear();
                return;
            }
            if (ctx.needUpdateWorking) {
                if (child.kind == ChildKind::Covered) {
                    UpdatePositionWorkingX(ctx.record, 1, qty, -1, -1, key, ctx.account);
                    UpdateCoveredWorking(ctx.record, qty, key, ctx.account);
                } else {
                    UpdatePositionWorking(ctx.record, ctx.side, qty, key, ctx.account, 1);
                }
            }
            if (child.kind == ChildKind::NewOrder1) WriteLog(Format(L"CTP NewOrder(1):%ld", qty));
            m_arNewOrders.push_back(text);
            return;
        }
    }
}

void CTransPositionManager::SendOpenChild(CBaseData* child, DecisionContext& ctx) {
    long groupType = child->GetLong(L"GroupType", 0);
    std::wstring groupID = child->GetString(L"GroupID");
    if (ctx.delayTransPosition <= 0) {
        std::wstring groupPrefix = child->GetText(L"GroupPrefix");
        std::wstring key;
        GetUniKey(key);
        std::wstring text = BuildOrderCommand(child, key, 0);
        if (text.empty()) return;
        m_arNewOrders.push_back(text);
        if (groupType > 1 && !groupID.empty()) SendOtoManager(key, groupPrefix, groupID);
        return;
    }
    auto* entry = new CDelayEntry();
    entry->nID = NextDelayTimerID();
    entry->strLevelKey = ctx.levelKey;
    std::wstring key;
    GetUniKey(key);
    entry->strCommand = BuildOrderCommand(child, key, 1);
    if (entry->strCommand.empty()) {
        delete entry;
        return;
    }
    entry->mapPending[ctx.levelKey] = ctx.levelKey;
    if (!ctx.transKey.empty()) {
        entry->mapPending[ctx.transKey] = ctx.transKey;
        m_mapDelayTransKey[ctx.transKey] = ctx.levelKey;
    }
    std::wstring groupPrefix = ctx.pOrder->GetText(L"GroupPrefix");
    if (groupType > 1 && !groupID.empty()) SendOtoManager(key, groupPrefix, groupID);
    StartDelayTimer(ctx.pOrder, entry, ctx.delayTransPosition);
}

}  // namespace transpos
