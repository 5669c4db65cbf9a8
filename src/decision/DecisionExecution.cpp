// The execution of one outcome's actions, in list order, with its undo and its commit.
#include <algorithm>
#include <variant>

#include "base/Format.h"
#include "base/LogTexts.h"
#include "decision/DecisionExecution.h"

namespace transpos {

namespace {

// The caller must have opened the update that handle names. All three quantities get the same qty,
// so a rewritten order shows nothing as already filled.
void SetOrderQuantities(IRecord& order, long handle, long qty) {
    order.SetField(handle, L"OrderQty", FieldValue::I4(qty));
    order.SetField(handle, L"LeavesQty", FieldValue::I4(qty));
    order.SetField(handle, L"SendQty", FieldValue::I4(qty));
}

}  // namespace

// One handler per action type: an action type without one does not compile. False ends the
// list (a child that cannot be made).
struct CDecisionRun::ActionVisitor {
    CDecisionRun& run;
    Execution& x;
    IRecord& order() const { return *x.ctx.order; }

    // Opens and closes an update of its own and leaves x.orderUpdate alone, so it does not depend
    // on a BeginOrderUpdate earlier in the list.
    bool operator()(const action::RewriteOrder& a) const {
        long handle = order().BeginUpdate();
        SetOrderQuantities(order(), handle, a.qty);
        order().SetField(handle, L"PositionEffect", FieldValue::I4(a.code));
        order().EndUpdate(handle);
        return true;
    }
    bool operator()(const action::SetCode& a) const {
        long handle = order().BeginUpdate();
        order().SetField(handle, L"PositionEffect", FieldValue::I4(a.code));
        order().EndUpdate(handle);
        return true;
    }
    bool operator()(const action::KeepOrderRecord&) const {
        run.m_services.delayed.KeepOrderRecord(x.ctx.cookie, x.ctx.levelKey);
        return true;
    }
    // Later SetOrderQuantities and SetOrderCode actions write through this handle until
    // EndOrderUpdate. updateOpen lets ExecuteDecision close the update when the list stops in
    // between.
    bool operator()(const action::BeginOrderUpdate&) const {
        x.orderUpdate = order().BeginUpdate();
        x.updateOpen = true;
        return true;
    }
    bool operator()(const action::SetOrderQuantities& a) const {
        SetOrderQuantities(order(), x.orderUpdate, a.qty);
        return true;
    }
    bool operator()(const action::SetOrderCode& a) const {
        order().SetField(x.orderUpdate, L"PositionEffect", FieldValue::I4(a.code));
        return true;
    }
    bool operator()(const action::EndOrderUpdate&) const {
        order().EndUpdate(x.orderUpdate);
        x.updateOpen = false;
        return true;
    }
    bool operator()(const action::Ledger& a) const {
        IRecord* record = a.record == action::LedgerRecord::LegA   ? x.ctx.legA
                          : a.record == action::LedgerRecord::LegB ? x.ctx.legB
                                                                   : x.ctx.record;
        // A spread leg whose position was not found is null here. Its entry is skipped and the
        // list goes on.
        if (record)
            run.m_services.ledger.UpdatePositionWorking(*record, a.side, a.qty, x.ctx.levelKey, a.closeKind);
        return true;
    }
    // Uses ctx.record without a test, as CoveredLedger does, so lists with these actions need a
    // context whose position was chosen.
    bool operator()(const action::LedgerX& a) const {
        run.m_services.ledger.UpdatePositionWorkingX(*x.ctx.record, a.side, a.qty, a.todayQty, a.yesterdayQty,
                                                     x.ctx.levelKey);
        return true;
    }
    bool operator()(const action::CoveredLedger& a) const {
        run.m_services.ledger.UpdateCoveredWorking(*x.ctx.record, a.qty, x.ctx.levelKey);
        return true;
    }
    // The one handler that can return false, and so the one that can lead to an undo.
    bool operator()(const action::MakeChild& a) const { return run.MakeChildOrder(a, x); }
    bool operator()(const action::LogLine& a) const {
        run.WriteLog(a.text);
        return true;
    }
};

void CDecisionRun::ExecuteDecision(const DecisionActions& actions, const DecisionContext& ctx) {
    Execution x(ctx);
    const bool children = std::any_of(actions.begin(), actions.end(), [](const DecisionAction& a) {
        return std::holds_alternative<action::MakeChild>(a);
    });
    // This and the key check come before the first write, so both can return with nothing to take
    // back.
    if (children && !PrepareChildren(actions, x)) {
        WriteLog(Format(logtext::kChildNotMade, ctx.levelKey, x.failure));
        return;
    }
    if (children && !HasKeysFor(actions, ctx)) return;
    // The order's fields as they came, for an undo, once the children can be made.
    if (children)
        for (const wchar_t* name : {L"OrderQty", L"LeavesQty", L"SendQty", L"PositionEffect"})
            x.orderFields.emplace_back(name, x.ctx.order->KeepField(name));
    // What an order with children writes is noted for an undo.
    const size_t newOrdersBefore = m_newOrders.size();
    CLedgerUndo undo;
    // Without children no handler returns false, so made stays true and neither the ledger's undo
    // nor the kept order fields are needed.
    if (children) m_services.ledger.SetUndo(&undo);
    bool made = true;
    ActionVisitor visitor{*this, x};
    for (const DecisionAction& a : actions)
        if (!(made = std::visit(visitor, a))) break;
    // Detached on success and failure alike, because undo is a local and the ledger must not point
    // to it after the return.
    m_services.ledger.SetUndo(nullptr);
    // A child that fails between BeginOrderUpdate and EndOrderUpdate leaves the order's update
    // open. It is closed before UndoDecision opens another one.
    if (x.updateOpen) ctx.order->EndUpdate(x.orderUpdate);
    if (made) {
        CommitDecision(x);
        return;
    }
    UndoDecision(x, undo, newOrdersBefore);
    WriteLog(Format(logtext::kChildNotMade, ctx.levelKey, x.failure));
}

// Takes back an outcome whose child failed: the order's fields, the ledger's lists, the command
// texts and the kept child records. The host calls and held children were only queued in x, so
// clearing them is enough.
void CDecisionRun::UndoDecision(Execution& x, const CLedgerUndo& undo, size_t newOrdersBefore) {
    IRecord& order = *x.ctx.order;
    long handle = order.BeginUpdate();
    for (const auto& f : x.orderFields) order.RestoreField(handle, f.first, *f.second);
    order.EndUpdate(handle);
    m_services.ledger.RestoreLists(undo);
    // Drops only this outcome's texts: with 2 before it and 1 added before the failure, the size
    // goes from 3 back to 2.
    m_newOrders.resize(newOrdersBefore);
    x.delayed.clear();
    x.oto.clear();
    for (IRecord* child : x.keptChildren) m_services.delayed.RetireKeptRecord(child);
}

// Runs only once the whole list has succeeded. These calls go out to the host and the delay port,
// and UndoDecision has no step to reverse them, so they wait until no child can fail any more.
void CDecisionRun::CommitDecision(Execution& x) {
    for (const Execution::Oto& o : x.oto) m_services.host.SendOtoManager(o.key, o.prefix, o.groupID);
    for (const OpenChild& child : x.delayed) m_services.delayed.HoldOpenChild(*x.ctx.order, child);
    x.oto.clear();
    x.delayed.clear();
}

}  // namespace transpos
