// Carrying out the decision: the order's own record rewritten, child orders made with their
// keys, ledger entries and command texts, open children sent at once or delayed.
#include <algorithm>

#include "base/Format.h"
#include "component/TransPositionManager.h"
#include "decision/TransKey.h"
#include "ledger/WorkingList.h"
#include "records/OrderCommandText.h"
#include "records/OrderInfoFields.h"

namespace transpos {

namespace {

// Turns the list of decided actions into record writes, ledger entries and child order texts.
// ExecuteDecision first lets PrepareChildren refuse the order or save its fields, then runs the
// actions in sequence, with MakeChildOrder and SendOpenChild building each child. Command texts
// gather in m_arNewOrders, while group messages and delay entries wait in the context. If every
// child is made, CommitDecision releases what waits; if one fails, UndoDecision takes back the
// order's fields, the ledger texts and the gathered children.
void SetOrderQuantities(CBaseData* order, long handle, long qty) {
    order->SetField(handle, L"OrderQty", Variant::I4(qty).Get());
    order->SetField(handle, L"LeavesQty", Variant::I4(qty).Get());
    order->SetField(handle, L"SendQty", Variant::I4(qty).Get());
}

}  // namespace

// The sequence number advances on every call, and UndoDecision does not turn it back, so a key
// made for an order that was undone is not made again from the same number.
std::wstring CTransPositionManager::MakeTransKey() {
    std::wstring key = TransKeyText(m_strKeyPrefix, m_nKeyTag, m_nKeySeq);
    m_nKeySeq += 1;
    return key;
}

// Runs before the first action and writes to no record. False means the order must be left as it
// is, with the reason in ctx.failure.
bool CTransPositionManager::PrepareChildren(const DecisionActions& actions, DecisionContext& ctx) {
    // Every child carries the order's own texts into its command text: one that would be
    // refused there refuses every child, before anything is written or asked of the host.
    FieldReader order = [&](const FieldRead& f) { return ctx.pOrder->Read(f); };
    OrderInfoValues inherited = ReadOrderInfo(order);
    // The command fields are read from the inherited values, not from the order again; a name
    // missing there reads as an empty value.
    OrderCommandFields fields = ReadOrderCommandFields([&](const FieldRead& f) {
        auto it = inherited.find(f.name);
        return it == inherited.end() ? FieldValue() : it->second;
    });
    if (const wchar_t* refused = RefusedCommandText(fields, L"NULL", 1)) {
        ctx.failure = Format(L"%s holds a separator", refused);
        return false;
    }
    for (const DecisionAction& a : actions) {
        auto* x = std::get_if<action::MakeChild>(&a);
        // Only these two kinds carry a key from MakeTransKey, so a separator in the prefix refuses
        // the order only when one of them is planned.
        bool generated =
            x && (x->kind == action::ChildKind::NewOrder1 || x->kind == action::ChildKind::Covered);
        if (generated && HoldsCommandSeparator(m_strKeyPrefix)) {
            ctx.failure = L"DelayTransKey holds a separator";
            return false;
        }
    }
    // These four are all the fields ExecuteDecision writes on the order itself. An action that
    // writes another one needs its name here, or the undo leaves the new value standing.
    for (const wchar_t* name : {L"OrderQty", L"LeavesQty", L"SendQty", L"PositionEffect"})
        ctx.orderFields.emplace_back(name, std::make_shared<Variant>(ctx.pOrder->GetValue(name)));
    return true;
}

// Expects that no update is open on the order and that no timer has started for ctx.delayed.
// newOrdersBefore is the length of m_arNewOrders before this order's first action.
void CTransPositionManager::UndoDecision(DecisionContext& ctx, const CLedgerUndo& undo,
                                         size_t newOrdersBefore) {
    long handle = ctx.pOrder->BeginUpdate();
    for (const auto& f : ctx.orderFields) ctx.pOrder->SetField(handle, f.first, f.second->Get());
    ctx.pOrder->EndUpdate(handle);
    {
        CloseWorkingGuard guard(m_pCloseWorkingMutex.get());
        std::vector<CBaseData*> records;
        for (const CLedgerUndo::List& l : undo.lists)
            if (std::find(records.begin(), records.end(), l.record) == records.end())
                records.push_back(l.record);
        // Lists are grouped by record so that each record gets one update: two lists of record A
        // and one of record B make two updates, not three.
        for (CBaseData* record : records) {
            long h = record->BeginUpdate();
            for (const CLedgerUndo::List& l : undo.lists)
                if (l.record == record) record->SetField(h, l.field, Variant::Text(l.before).Get());
            record->EndUpdate(h);
        }
    }
    // Only this order's texts are cut off: with 2 waiting before and 3 added, the first 2 stay.
    m_arNewOrders.resize(newOrdersBefore);
    for (auto& d : ctx.delayed) delete d.first;
    ctx.delayed.clear();
    ctx.oto.clear();
    if (!ctx.keptChildren.empty()) {
        std::lock_guard<std::recursive_mutex> kept(m_mtxKeptData);
        for (CBaseData* child : ctx.keptChildren) {
            auto it = std::find(m_arKeptData.begin(), m_arKeptData.end(), child);
            // A child that has already left the kept list is skipped. The others move to the
            // retired list and are not deleted here; m_mtxRetiredData is taken inside
            // m_mtxKeptData.
            if (it == m_arKeptData.end()) continue;
            m_arKeptData.erase(it);
            std::lock_guard<std::recursive_mutex> retired(m_mtxRetiredData);
            m_arRetiredData.push_back(child);
        }
    }
}

// Reached only when no child failed. The key mapping and the group messages come before the first
// timer starts. The delay entries are then handed to StartDelayTimer, so the list is cleared
// without deleting them.
void CTransPositionManager::CommitDecision(DecisionContext& ctx) {
    if (!ctx.delayed.empty() && !ctx.transKey.empty()) m_mapDelayTransKey[ctx.transKey] = ctx.levelKey;
    for (const DecisionContext::Oto& o : ctx.oto) SendOtoManager(o.key, o.prefix, o.groupID);
    for (auto& d : ctx.delayed) StartDelayTimer(ctx.pOrder, d.first, d.second);
    ctx.oto.clear();
    ctx.delayed.clear();
}

void CTransPositionManager::ExecuteDecision(const DecisionActions& actions, DecisionContext& ctx) {
    CBaseData* order = ctx.pOrder;
    const bool children = std::any_of(actions.begin(), actions.end(), [](const DecisionAction& a) {
        return std::holds_alternative<action::MakeChild>(a);
    });
    if (children && !PrepareChildren(actions, ctx)) {
        WriteLog(Format(L"LevelKey=%s, child order not made (%s): order left unchanged", ctx.levelKey,
                        ctx.failure));
        return;
    }
    // An order with children is routed all or nothing: what it writes is noted for an undo.
    const size_t newOrdersBefore = m_arNewOrders.size();
    CLedgerUndo undo;
    // The pointer refers to a local, so it must be null again before this method returns. It stays
    // null for an order without children, which has no child that could fail.
    if (children) m_pLedgerUndo = &undo;
    bool updateOpen = false, made = true;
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
            // This update stays open across several actions, and the handle in ctx.orderUpdate is
            // valid only until the matching end action.
            ctx.orderUpdate = order->BeginUpdate();
            updateOpen = true;
        } else if (auto* x = std::get_if<action::SetOrderQuantities>(&a)) {
            SetOrderQuantities(order, ctx.orderUpdate, x->qty);
        } else if (auto* x = std::get_if<action::SetOrderCode>(&a)) {
            order->SetField(ctx.orderUpdate, L"PositionEffect", Variant::I4(x->code).Get());
        } else if (std::holds_alternative<action::EndOrderUpdate>(a)) {
            order->EndUpdate(ctx.orderUpdate);
            updateOpen = false;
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
            // A failed child ends the loop, so the actions after it are not run.
            if (!(made = MakeChildOrder(*x, ctx))) break;
        } else if (auto* x = std::get_if<action::LogLine>(&a)) {
            WriteLog(x->text);
        }
    }
    m_pLedgerUndo = nullptr;
    // A break between the begin and end actions leaves the update open; it is closed here because
    // UndoDecision opens its own on the same record.
    if (updateOpen) order->EndUpdate(ctx.orderUpdate);
    if (made) {
        CommitDecision(ctx);
        return;
    }
    UndoDecision(ctx, undo, newOrdersBefore);
    WriteLog(
        Format(L"LevelKey=%s, child order not made (%s): order left unchanged", ctx.levelKey, ctx.failure));
}

// An empty result means failure, with the reason in ctx.failure. The host's key is also checked as
// a working list key, since the callers use it for ledger entries and command texts.
std::wstring CTransPositionManager::ChildKey(DecisionContext& ctx) {
    std::wstring key;
    if (!GetUniKey(key)) {
        WriteLog(Format(L"LevelKey=%s, no unique key from the host within %d ms", ctx.levelKey,
                        static_cast<int>(m_dwUniKeyWaitMs)));
        ctx.failure = L"no unique key";
        return std::wstring();
    }
    if (!IsWorkingListKey(key)) {
        ctx.failure = Format(L"unique key \"%s\" refused", key);
        return std::wstring();
    }
    return key;
}

// False leaves ctx.failure set and makes the caller undo the whole order. The copy is deleted here
// only while BuildOrderCommand has not yet been given it; after that call this method no longer
// touches it.
bool CTransPositionManager::MakeChildOrder(const action::MakeChild& child, DecisionContext& ctx) {
    using action::ChildKind;
    const long qty = child.qty;
    // A covered child takes its key before the copy and a NewOrder1 child after it, so a failed
    // copy uses up a sequence number only for the covered one. The key stays in ctx.transKey for
    // an open child made later in the same order.
    if (child.kind == ChildKind::Covered) ctx.transKey = MakeTransKey();
    CBaseData* copy = CopyOrderInfo(ctx.pOrder);
    if (!copy) {
        ctx.failure = L"copy failed";
        return false;
    }
    if (child.kind == ChildKind::NewOrder1) ctx.transKey = MakeTransKey();
    if (child.kind == ChildKind::Covered) {
        // The covered child's record is held open like the order's own.
        if (CBaseData* kept = KeepOrderRecord(copy->GetGitCookie())) ctx.keptChildren.push_back(kept);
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
            // No log line stands between the copy and the text, so the lines keep their order.
            std::wstring text = BuildOrderCommand(copy, L"NULL", 0);
            if (text.empty()) {
                ctx.failure = L"command text refused";
                return false;
            }
            WriteLog(child.kind == ChildKind::NewOrder5 ? Format(L"CTP NewOrder(5):%ld", qty)
                                                        : Format(L"Spread RollOver NewOrder : %ld", qty));
            m_arNewOrders.push_back(text);
            return true;
        }
        case ChildKind::Open:
            if (child.logNewOrder0) WriteLog(Format(L"CTP NewOrder(0):%ld", qty));
            return SendOpenChild(copy, ctx);
        case ChildKind::PreviousDay:
        case ChildKind::NewOrder1:
        case ChildKind::Covered: {
            std::wstring key = ChildKey(ctx);
            if (key.empty()) {
                delete copy;
                return false;
            }
            // The text is made before the ledger entry: a child whose text is refused is
            // not made, and its quantity must not stand in the ledger either.
            std::wstring text = BuildOrderCommand(copy, key, 0);
            if (text.empty()) {
                ctx.failure = L"command text refused";
                return false;
            }
            // The entries stand under the child's own key, unlike those of the ledger actions,
            // which use ctx.levelKey. A covered child is entered twice, in the position list and
            // in the covered list.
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
            return true;
        }
    }
    return true;
}

// Without a delay the text joins m_arNewOrders at once; otherwise it goes into a delay entry whose
// timer CommitDecision starts. Group messages wait in ctx.oto either way, so none is sent for an
// order that is undone.
bool CTransPositionManager::SendOpenChild(CBaseData* child, DecisionContext& ctx) {
    long groupType = child->GetLong(L"GroupType", 0);
    std::wstring groupID = child->GetString(L"GroupID");
    // A group needs both a type above 1 and an ID: type 2 with an ID counts, type 1 with an ID or
    // type 2 without one does not.
    const bool group = groupType > 1 && !groupID.empty();
    if (ctx.delayTransPosition <= 0) {
        // Read before the child goes to BuildOrderCommand, as the child is not used after that.
        std::wstring groupPrefix = child->GetText(L"GroupPrefix");
        std::wstring key = ChildKey(ctx);
        if (key.empty()) {
            delete child;
            return false;
        }
        std::wstring text = BuildOrderCommand(child, key, 0);
        if (text.empty()) {
            ctx.failure = L"command text refused";
            return false;
        }
        m_arNewOrders.push_back(text);
        if (group) ctx.oto.push_back({key, groupPrefix, groupID});
        return true;
    }
    auto* entry = new CDelayEntry();
    entry->nID = NextDelayTimerID();
    entry->strLevelKey = ctx.levelKey;
    std::wstring key = ChildKey(ctx);
    if (key.empty()) {
        delete child;
        delete entry;
        return false;
    }
    entry->strCommand = BuildOrderCommand(child, key, 1);
    if (entry->strCommand.empty()) {
        delete entry;
        ctx.failure = L"command text refused";
        return false;
    }
    entry->mapPending[ctx.levelKey] = ctx.levelKey;
    // With a NewOrder1 or covered child made earlier in the order, the entry has two pending keys,
    // the level key and that child's; without one, only the level key. Such a child must therefore
    // come before the open one in the action list.
    if (!ctx.transKey.empty()) entry->mapPending[ctx.transKey] = ctx.transKey;
    // The child has already been given to BuildOrderCommand, so the prefix is taken from the order
    // itself.
    std::wstring groupPrefix = ctx.pOrder->GetText(L"GroupPrefix");
    if (group) ctx.oto.push_back({key, groupPrefix, groupID});
    // The timer starts once every child of the order is made.
    ctx.delayed.emplace_back(entry, ctx.delayTransPosition);
    return true;
}

}  // namespace transpos
