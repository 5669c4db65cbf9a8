// The children of an outcome: the kinds and what each writes, their copy of the order, the
// unique keys they carry and their command texts, and the open child held back.
#include <algorithm>
#include <variant>

#include "base/Arith.h"
#include "base/Format.h"
#include "base/LogTexts.h"
#include "decision/DecisionExecution.h"
#include "ledger/WorkingList.h"
#include "protocol/OrderCommandText.h"
#include "records/OrderInfoFields.h"

namespace transpos {

namespace {

using action::ChildKind;

// When the child's transfer key is generated: the covered child's before its copy is made
// (and written first), the NewOrder(1) child's after it (and written after its code).
enum class TransKeyAt { None, BeforeCopy, AfterCopy };
// The key its command text carries: "NULL", one from the host, or the open child's own way.
enum class ChildKeyFrom { Null, Host, OpenChild };
// What the child enters in the ledger, when the order's claims are recorded at all.
enum class ChildLedger { None, Close, Covered };

// What each child kind writes, the key its text carries and its ledger entry.
struct ChildKindRow {
    ChildKind kind;
    TransKeyAt transKey;
    bool keptOpen;           // held open like the order's own record
    bool oriPositionEffect;  // writes the order's "OriPositionEffect"
    ChildKeyFrom key;
    ChildLedger ledger;
    const wchar_t* logLine;  // after its ledger entry, before its text is queued; NULL for none
};

constexpr ChildKindRow kChildKinds[] = {
    {ChildKind::NewOrder5, TransKeyAt::None, false, true, ChildKeyFrom::Null, ChildLedger::None,
     L"CTP NewOrder(5):%ld"},
    {ChildKind::PreviousDay, TransKeyAt::None, false, true, ChildKeyFrom::Host, ChildLedger::Close, nullptr},
    {ChildKind::NewOrder1, TransKeyAt::AfterCopy, false, true, ChildKeyFrom::Host, ChildLedger::Close,
     L"CTP NewOrder(1):%ld"},
    {ChildKind::Open, TransKeyAt::None, false, true, ChildKeyFrom::OpenChild, ChildLedger::None, nullptr},
    {ChildKind::Covered, TransKeyAt::BeforeCopy, true, true, ChildKeyFrom::Host, ChildLedger::Covered,
     nullptr},
    {ChildKind::SpreadOpen, TransKeyAt::None, false, false, ChildKeyFrom::Null, ChildLedger::None,
     L"Spread RollOver NewOrder : %ld"},
};

// Why a child was not made when the host gave it no key in time.
const wchar_t kNoUniqueKey[] = L"no unique key";

const ChildKindRow& RowOf(ChildKind kind) {
    for (const ChildKindRow& row : kChildKinds)
        if (row.kind == kind) return row;
    return kChildKinds[0];
}

}  // namespace

void FetchUniqueKeys(HostPort& host, size_t needed, DecisionKeys& keys) {
    while (keys.keys.size() < needed && keys.failure.empty()) {
        std::wstring key;
        if (!host.GetUniKey(key))
            keys.failure = kNoUniqueKey;
        else if (!IsWorkingListKey(key) || HoldsCommandSeparator(key))
            // Refused before anything is written: a key a list or a command text cannot carry.
            keys.failure = Format(L"unique key \"%s\" refused", key);
        else
            keys.keys.push_back(key);
    }
}

bool CDecisionRun::PrepareChildren(const DecisionActions& actions, Execution& x) {
    // Every child carries the order's own texts into its command text: one that would be
    // refused there refuses every child, before anything is written or asked of the host.
    // Read once: the check and every child's copy use this reading (the decision's own writes
    // touch none of these fields).
    if (!m_orderInfoRead) {
        m_orderInfo = ReadOrderInfo(*x.ctx.order, m_facts.copyReads);
        m_orderInfoRead = true;
    }
    OrderCommandFields fields = OrderCommandFieldsOf(m_orderInfo);
    if (const wchar_t* refused = RefusedCommandText(fields, L"NULL", 1)) {
        x.failure = Format(L"%s holds a separator", refused);
        return false;
    }
    for (const DecisionAction& a : actions) {
        auto* child = std::get_if<action::MakeChild>(&a);
        if (child && RowOf(child->kind).transKey != TransKeyAt::None &&
            HoldsCommandSeparator(m_services.keys.Prefix())) {
            x.failure = L"DelayTransKey holds a separator";
            return false;
        }
    }
    return true;
}

size_t CDecisionRun::KeysOf(const DecisionActions& actions) {
    size_t needed = 0;
    for (const DecisionAction& a : actions)
        if (auto* child = std::get_if<action::MakeChild>(&a))
            if (RowOf(child->kind).key != ChildKeyFrom::Null) ++needed;
    return needed;
}

size_t CDecisionRun::KeysToFetch(const DecisionActions& actions, const DecisionContext& ctx) {
    const bool children = std::any_of(actions.begin(), actions.end(), [](const DecisionAction& a) {
        return std::holds_alternative<action::MakeChild>(a);
    });
    // Children that would be refused need no key: the pass that claims says why.
    Execution x(ctx);
    if (children && !PrepareChildren(actions, x)) return 0;
    const size_t needed = KeysOf(actions);
    return needed > m_keys.keys.size() && m_keys.failure.empty() ? needed : 0;
}

bool CDecisionRun::HasKeysFor(const DecisionActions& actions, const DecisionContext& ctx) {
    const size_t needed = KeysOf(actions);
    if (needed <= m_keys.keys.size()) return true;
    if (m_keys.failure.empty()) {
        m_keysNeeded = needed;
        return false;
    }
    // The host gave no further key: the order stays as it came, as a child without a key leaves it.
    if (m_keys.failure == kNoUniqueKey)
        WriteLog(Format(L"LevelKey=%s, no unique key from the host within %d ms", ctx.levelKey,
                        static_cast<int>(m_services.host.UniKeyWaitMs())));
    WriteLog(Format(logtext::kChildNotMade, ctx.levelKey, m_keys.failure));
    return false;
}

std::wstring CDecisionRun::ChildKey(Execution& x) {
    // The keys were fetched before the pass (HasKeysFor made sure of enough), each checked:
    // no key is ever asked of the host from inside a decision, where the ledger mutex is held.
    if (m_keyNext < m_keys.keys.size()) {
        m_keys.used = m_keyNext + 1;
        return m_keys.keys[m_keyNext++];
    }
    x.failure = kNoUniqueKey;
    return std::wstring();
}

std::wstring CDecisionRun::BuildCommand(ChildRecord child, const std::wstring& key, int delayed) {
    return BuildOrderCommand(std::move(child.record), child.written, key, delayed,
                             [this](const std::wstring& line) { WriteLog(line); });
}

bool CDecisionRun::MakeChildCopy(const action::MakeChild& made, Execution& x, ChildRecord& child) {
    const ChildKindRow& row = RowOf(made.kind);
    const DecisionContext& ctx = x.ctx;
    if (row.transKey == TransKeyAt::BeforeCopy) x.transKey = m_services.keys.MakeTransKey();
    child.record = CopyOrderInfo(m_orderInfo, *ctx.order, m_services.newRecord(), &child.written);
    RecordPtr& copy = child.record;
    if (!copy) {
        x.failure = L"copy failed";
        return false;
    }
    if (row.transKey == TransKeyAt::AfterCopy) x.transKey = m_services.keys.MakeTransKey();
    if (row.keptOpen) {
        // The copy's key as the store holds it (the copy gets only "OriLevelKey" written).
        std::wstring copyKey = copy->GetString(L"LevelKey");
        if (IRecord* kept = m_services.delayed.KeepOrderRecord(copy->GetGitCookie(), copyKey))
            x.keptChildren.push_back(kept);
    }

    long handle = copy->BeginUpdate();
    auto set = [&](const wchar_t* name, const FieldValue& value) {
        copy->SetField(handle, name, value);
        child.written[name] = value;
    };
    if (row.transKey == TransKeyAt::BeforeCopy) set(L"DelayTransKey", FieldValue::Text(x.transKey));
    set(L"OrderQty", FieldValue::I4(made.qty));
    set(L"LeavesQty", FieldValue::I4(made.qty));
    set(L"PositionEffect", FieldValue::I4(made.code));
    if (row.transKey == TransKeyAt::AfterCopy) set(L"DelayTransKey", FieldValue::Text(x.transKey));
    if (row.oriPositionEffect) set(L"OriPositionEffect", FieldValue::I4(ctx.oriPositionEffect));
    copy->EndUpdate(handle);
    return true;
}

bool CDecisionRun::MakeChildOrder(const action::MakeChild& made, Execution& x) {
    const ChildKindRow& row = RowOf(made.kind);
    const DecisionContext& ctx = x.ctx;
    const long qty = made.qty;
    ChildRecord child;
    if (!MakeChildCopy(made, x, child)) return false;
    if (row.key == ChildKeyFrom::OpenChild) {
        if (made.logNewOrder0) WriteLog(Format(L"CTP NewOrder(0):%ld", qty));
        return SendOpenChild(std::move(child), x);
    }
    std::wstring key = L"NULL";
    if (row.key == ChildKeyFrom::Host) {
        key = ChildKey(x);
        if (key.empty()) return false;
    }
    // The text is made before the ledger entry: a child whose text is refused is not made,
    // and its quantity must not stand in the ledger either.
    std::wstring text = BuildCommand(std::move(child), key, 0);
    if (text.empty()) {
        x.failure = L"command text refused";
        return false;
    }
    if (ctx.needUpdateWorking) {
        if (row.ledger == ChildLedger::Covered) {
            m_services.ledger.UpdatePositionWorkingX(*ctx.record, 1, qty, -1, -1, key);
            m_services.ledger.UpdateCoveredWorking(*ctx.record, qty, key);
        } else if (row.ledger == ChildLedger::Close) {
            m_services.ledger.UpdatePositionWorking(*ctx.record, ctx.side, qty, key, 1);
        }
    }
    if (row.logLine) WriteLog(Format(row.logLine, qty));
    m_newOrders.push_back(text);
    return true;
}

bool CDecisionRun::SendOpenChild(ChildRecord child, Execution& x) {
    const DecisionContext& ctx = x.ctx;
    // The group as the copy holds it, from what was written into it.
    long groupType = ToLong(FieldOf(child.written, L"GroupType"), 0);
    FieldValue groupIDValue = FieldOf(child.written, L"GroupID");
    std::wstring groupID = groupIDValue.Kind() == FieldKind::Text ? groupIDValue.AsText() : std::wstring();
    const bool group = groupType > 1 && !groupID.empty();
    if (ctx.delayTransPosition <= 0) {
        std::wstring groupPrefix = child.record->GetText(L"GroupPrefix");
        std::wstring key = ChildKey(x);
        if (key.empty()) return false;
        std::wstring text = BuildCommand(std::move(child), key, 0);
        if (text.empty()) {
            x.failure = L"command text refused";
            return false;
        }
        m_newOrders.push_back(text);
        if (group) x.oto.push_back({key, groupPrefix, groupID});
        return true;
    }
    std::wstring key = ChildKey(x);
    if (key.empty()) return false;
    std::wstring text = BuildCommand(std::move(child), key, 1);
    if (text.empty()) {
        x.failure = L"command text refused";
        return false;
    }
    std::wstring groupPrefix = ctx.order->GetText(L"GroupPrefix");
    if (group) x.oto.push_back({key, groupPrefix, groupID});
    // Held once every child of the order is made; it waits for the order and for the child
    // that carries the generated key, if one came first.
    x.delayed.push_back({ctx.levelKey, text, x.transKey, ctx.delayTransPosition});
    return true;
}

}  // namespace transpos
