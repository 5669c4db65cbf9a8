#include "decision/DecisionRun.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "base/Arith.h"
#include "base/Format.h"
#include "decision/Rules.h"
#include "decision/Snapshot.h"
#include "decision/SpreadRules.h"
#include "decision/Symbol.h"
#include "ledger/CloseWorkingCount.h"
#include "ledger/PositionWalk.h"
#include "ledger/WorkingList.h"
#include "protocol/OrderCommandText.h"
#include "records/OrderInfoFields.h"
#include "base/LogTexts.h"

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

void SetOrderQuantities(IRecord& order, long handle, long qty) {
    order.SetField(handle, L"OrderQty", FieldValue::I4(qty));
    order.SetField(handle, L"LeavesQty", FieldValue::I4(qty));
    order.SetField(handle, L"SendQty", FieldValue::I4(qty));
}

}  // namespace

// What one outcome's actions leave to do once every child is made, and what an undo takes back.
struct CDecisionRun::Execution {
    explicit Execution(const DecisionContext& c) : ctx(c) {}
    const DecisionContext& ctx;
    long orderUpdate = -1;  // the update that the order's own actions opened
    bool updateOpen = false;
    std::wstring transKey;  // generated for this outcome, empty until made
    struct Oto {
        std::wstring key, prefix, groupID;
    };
    std::vector<Oto> oto;                // SendOtoManager calls
    std::vector<OpenChild> delayed;      // open children held back
    std::vector<IRecord*> keptChildren;  // child records held open
    std::vector<std::pair<std::wstring, std::unique_ptr<IRecord::KeptField>>> orderFields;  // as they came
    std::wstring failure;  // why a child could not be made
};

// One handler per action type: an action type without one does not compile. False ends the
// list (a child that cannot be made).
struct CDecisionRun::ActionVisitor {
    CDecisionRun& run;
    Execution& x;
    IRecord& order() const { return *x.ctx.pOrder; }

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
        run.m_s.delayed.KeepOrderRecord(x.ctx.dwCookie, x.ctx.levelKey);
        return true;
    }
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
        if (record) run.m_s.ledger.UpdatePositionWorking(*record, a.side, a.qty, x.ctx.levelKey, a.closeKind);
        return true;
    }
    bool operator()(const action::LedgerX& a) const {
        run.m_s.ledger.UpdatePositionWorkingX(*x.ctx.record, a.side, a.qty, a.todayQty, a.yesterdayQty,
                                              x.ctx.levelKey);
        return true;
    }
    bool operator()(const action::CoveredLedger& a) const {
        run.m_s.ledger.UpdateCoveredWorking(*x.ctx.record, a.qty, x.ctx.levelKey);
        return true;
    }
    bool operator()(const action::MakeChild& a) const { return run.MakeChildOrder(a, x); }
    bool operator()(const action::LogLine& a) const {
        run.WriteLog(a.text);
        return true;
    }
};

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

CDecisionRun::CDecisionRun(DecisionServices& services, IRecord& order, uint32_t cookie, DecisionKeys* keys)
    : m_s(services), m_order(order), m_dwCookie(cookie), m_keys(keys) {}

int CDecisionRun::RollOver() {
    IRecord& order = m_order;
    std::wstring symbol = order.GetString(L"Symbol");
    SymbolFields fields = SplitSymbol(symbol);
    std::wstring levelKey = order.GetString(L"LevelKey");
    long positionEffect = order.GetLong(L"PositionEffect", kMissing32);
    long oriPositionEffect = order.GetLong(L"OriPositionEffect", kMissing32);
    long dontTransPosition = order.GetLong(L"DontTransPosition", kMissing32);
    long delayTransPosition = order.GetLong(L"DelayTransPosition", kMissing32);
    std::wstring delayTransKey = order.GetString(L"DelayTransKey");
    long cancelCloseWorking = order.GetLong(L"CancelCloseWorking", kMissing32);
    long orderType = order.GetLong(L"OrderType", kMissing32);
    long synthetic = order.GetLong(L"Synthetic", kMissing32);

    // Held open before any gate, also for orders the decision then leaves alone.
    if (!delayTransKey.empty()) m_s.delayed.KeepOrderRecord(m_dwCookie, levelKey);

    std::wstring brokerID = order.GetString(L"BrokerID");
    std::wstring account = order.GetString(L"Account");
    // What the children's copy reads too, taken from here instead of read again.
    m_gateReads = {{L"Symbol", FieldValue::Text(symbol)},
                   {L"LevelKey", FieldValue::Text(levelKey)},
                   {L"OrderType", FieldValue::I4(static_cast<int32_t>(orderType))},
                   {L"BrokerID", FieldValue::Text(brokerID)},
                   {L"Account", FieldValue::Text(account)}};
    if (!m_s.book.FindAccount(brokerID, account)) return -1;
    bool flag =
        NeedUpdateWorking(synthetic, orderType, [&] { return m_s.book.IsCtpAdapter(brokerID, account); });
    std::wstring list = m_s.book.Permission(L"CloseTodayExchange");

    GateInput gate;
    gate.kind = fields.kind;
    gate.exchange = fields.exchange;
    gate.dontTransPosition = dontTransPosition;
    gate.positionEffect = positionEffect;
    gate.closeTodayList = list;
    long orderQty = 0, side = 0;
    std::wstring orderSymbol;
    // The order's quantity and side and the permissions are read at the fourth gate only.
    if (!IsStockKind(fields.kind) && dontTransPosition != 1 &&
        IsRollOverEffect(positionEffect, fields.exchange, list)) {
        orderQty = order.GetLong(L"OrderQty", kMissing32);
        std::wstring sideText = order.GetString(L"Side");
        side = SideFromText(sideText);
        m_gateReads[L"Side"] = FieldValue::Text(sideText);
        orderSymbol = symbol;
        if (m_s.book.Permissions()) {
            gate.transAutoPosition = m_s.book.Permission(L"TransAutoPosition");
            gate.transAutoPositionExg = m_s.book.Permission(L"TransAutoPositionExg");
        }
    }
    GateOutcome outcome = RollOverGate(gate);
    if (outcome == GateOutcome::NotForDecision) return -2;
    // Its key goes into every list it enters: one that would not read back as itself leaves
    // the order as it came.
    auto acceptsKey = [&] {
        if (IsWorkingListKey(levelKey)) return true;
        WriteLog(Format(L"LevelKey=%s cannot key a working list: position effect unchanged", levelKey));
        return false;
    };
    if (outcome == GateOutcome::LeftUnchanged) {
        if (NeedsCloseWorkingCheck(positionEffect, flag) && acceptsKey()) m_s.ledger.CheckCloseWorking(order);
        return -2;
    }
    if (!acceptsKey()) return -2;

    std::shared_ptr<IRecord> collection = m_s.ledger.PositionCollection(account);
    if (!collection) {
        WriteLog(L"No MorvexPosition : PositionEffect = 0");
        long handle = order.BeginUpdate();
        order.SetField(handle, L"PositionEffect", FieldValue::I4(0));
        order.EndUpdate(handle);
        return -2;
    }
    if (IsSpreadKind(fields.kind)) {
        ProcessSpreadRollOver(*collection);
        return -2;
    }

    Choice& c = m_choice;
    c.loaded = m_s.ledger.LoadPositions(*collection, -1);
    WriteLog(Format(L"Position Account=%s, RecCount=%d, NoDataCount=%d", account, c.loaded.records.size(),
                    c.loaded.noData));
    c.account = account;
    c.cancelCloseWorking = cancelCloseWorking;
    c.request.levelKey = levelKey;
    c.request.symbol = orderSymbol;
    c.request.orderQty = orderQty;
    c.request.positionEffect = positionEffect;
    c.request.side = side;
    c.request.exchange = ClassifyExchange(fields.exchange, list);
    c.request.needUpdateWorking = flag;
    // What every outcome's actions need of the order.
    c.base.pOrder = &order;
    c.base.dwCookie = m_dwCookie;
    c.base.levelKey = levelKey;
    c.ctx = c.base;
    c.ctx.oriPositionEffect = oriPositionEffect;
    c.ctx.delayTransPosition = delayTransPosition;
    c.ctx.side = side;
    c.ctx.needUpdateWorking = flag;
    c.loadedOk = true;
    // With keys to fetch between passes, the first pass only says how many the outcome needs:
    // the ledger mutex is then held once, by the pass that claims.
    ChooseAndDecide(m_keys ? Pass::CountKeys : Pass::Claim);
    return 1;
}

void CDecisionRun::DecideAgain() {
    if (m_choice.loadedOk) ChooseAndDecide(Pass::Claim);
}

void CDecisionRun::ChooseAndDecide(Pass pass) {
    Choice& c = m_choice;
    m_nKeysNeeded = 0;
    m_nKeyNext = 0;
    if (m_keys) m_keys->used = 0;
    // A pass that ends for want of keys leaves no line: the pass that decides logs its own.
    const size_t mark = m_s.host.CallOutMark();
    bool chosen = false;
    {
        // Decided and claimed in one hold: no other instance reads the lists between this read
        // and the last entry of the order. The writers take the mutex again, recursively. A pass
        // that only counts keys writes nothing and takes no hold: what it reads is decided
        // again under the hold.
        std::optional<CCloseWorkingLedger::DecisionHold> hold;
        if (pass == Pass::Claim) hold.emplace(m_s.ledger);
        for (size_t i = 0; i < c.loaded.records.size() && !chosen; ++i) {
            IRecord& record = *c.loaded.records[i]->record;
            const std::wstring& recordSymbol = c.loaded.records[i]->symbol;
            if (recordSymbol != c.request.symbol) continue;
            PositionSnapshot snapshot =
                SnapshotOf(m_s.ledger.ReadClaims(record, static_cast<int32_t>(c.request.side), recordSymbol,
                                                 c.cancelCloseWorking != 1),
                           c.cancelCloseWorking);
            if (!IsChosen(snapshot)) {
                WriteLog(PositionNotChosenLog(static_cast<int32_t>(i), c.account, snapshot));
                continue;
            }
            chosen = true;
            WriteLog(SnapshotReadLog(c.request.levelKey, snapshot));
            RaiseByLists([this](const std::wstring& line) { WriteLog(line); }, snapshot);
            WriteLog(SnapshotRaisedLog(c.request.levelKey, snapshot));
            ApplyCancelCloseWorking(snapshot, c.cancelCloseWorking);
            DecisionContext ctx = c.ctx;
            ctx.record = &record;
            DecisionActions actions = DecidePositionEffect(c.request, snapshot);
            if (pass == Pass::CountKeys)
                m_nKeysNeeded = KeysToFetch(actions, ctx);
            else
                ExecuteDecision(actions, ctx);
        }
    }
    if (pass == Pass::CountKeys) {
        m_s.host.DropCallOutsSince(mark);
        return;
    }
    if (m_nKeysNeeded > 0) {
        m_s.host.DropCallOutsSince(mark);
        return;
    }
    c.loaded.records.clear();
    c.loadedOk = false;
    if (!chosen) ExecuteDecision(NoPositionOutcome(c.request.levelKey, c.request.positionEffect), c.base);
}

void CDecisionRun::ProcessSpreadRollOver(IRecord& collection) {
    IRecord& order = m_order;
    WriteLog(logtext::kSpreadRollOver);
    SpreadRequest request;
    // Unused since the legs' own records are written, but still read: a spread order's
    // record-store calls stay as they were.
    order.GetString(L"Account");
    request.levelKey = order.GetString(L"LevelKey");
    std::wstring symbolA = order.GetString(L"SymbolA");
    std::wstring symbolB = order.GetString(L"SymbolB");
    request.orderQty = order.GetLong(L"OrderQty", kMissing32);
    long side = SideFromText(order.GetString(L"Side"));
    request.side1 = SpreadLegSide(order.GetString(L"Side1"));
    request.side2 = SpreadLegSide(order.GetString(L"Side2"));

    PositionEntryPtr legA, legB;
    m_s.ledger.WalkPositions(collection, -1, [&](const PositionEntryPtr& entry, long) {
        // A later record of the same symbol replaces an earlier one.
        if (entry->symbol == symbolA)
            legA = entry;
        else if (entry->symbol == symbolB)
            legB = entry;
        return legA && legB ? WalkStep::Stop : WalkStep::Next;
    });

    auto log = [this](const std::wstring& line) { WriteLog(line); };
    auto readLeg = [&](IRecord& record, long legSide, long listSide) {
        SpreadLeg leg = ReadSpreadLeg(legSide, record);
        AddSpreadCloseWorking(log, leg.list, listSide, leg.working);
        return leg;
    };
    // Both legs read and claimed in one hold of the ledger mutex.
    CloseWorkingGuard guard(m_s.ledger.Mutex());
    SpreadLeg a, b;
    if (legA && legB) {
        a = readLeg(*legA->record, request.side1, side);
        b = readLeg(*legB->record, request.side2, request.side2);
    }

    DecisionContext ctx;
    ctx.pOrder = &order;
    ctx.levelKey = request.levelKey;
    ctx.legA = legA ? legA->record.get() : nullptr;
    ctx.legB = legB ? legB->record.get() : nullptr;
    ExecuteDecision(DecideSpreadRollOver(request, a, b), ctx);
    legA.reset();
    legB.reset();
}

bool CDecisionRun::PrepareChildren(const DecisionActions& actions, Execution& x) {
    // Every child carries the order's own texts into its command text: one that would be
    // refused there refuses every child, before anything is written or asked of the host.
    // Read once: the check and every child's copy use this reading (the decision's own writes
    // touch none of these fields).
    if (!m_bOrderInfoRead) {
        m_orderInfo = ReadOrderInfo(*x.ctx.pOrder, m_gateReads);
        m_bOrderInfoRead = true;
    }
    OrderCommandFields fields = OrderCommandFieldsOf(m_orderInfo);
    if (const wchar_t* refused = RefusedCommandText(fields, L"NULL", 1)) {
        x.failure = Format(L"%s holds a separator", refused);
        return false;
    }
    for (const DecisionAction& a : actions) {
        auto* child = std::get_if<action::MakeChild>(&a);
        if (child && RowOf(child->kind).transKey != TransKeyAt::None &&
            HoldsCommandSeparator(m_s.keys.Prefix())) {
            x.failure = L"DelayTransKey holds a separator";
            return false;
        }
    }
    return true;
}

void CDecisionRun::UndoDecision(Execution& x, const CLedgerUndo& undo, size_t newOrdersBefore) {
    IRecord& order = *x.ctx.pOrder;
    long handle = order.BeginUpdate();
    for (const auto& f : x.orderFields) order.RestoreField(handle, f.first, *f.second);
    order.EndUpdate(handle);
    m_s.ledger.RestoreLists(undo);
    m_arNewOrders.resize(newOrdersBefore);
    x.delayed.clear();
    x.oto.clear();
    for (IRecord* child : x.keptChildren) m_s.delayed.RetireKeptRecord(child);
}

void CDecisionRun::CommitDecision(Execution& x) {
    for (const Execution::Oto& o : x.oto) m_s.host.SendOtoManager(o.key, o.prefix, o.groupID);
    for (const OpenChild& child : x.delayed) m_s.delayed.HoldOpenChild(*x.ctx.pOrder, child);
    x.oto.clear();
    x.delayed.clear();
}

void CDecisionRun::ExecuteDecision(const DecisionActions& actions, const DecisionContext& ctx) {
    Execution x(ctx);
    const bool children = std::any_of(actions.begin(), actions.end(), [](const DecisionAction& a) {
        return std::holds_alternative<action::MakeChild>(a);
    });
    if (children && !PrepareChildren(actions, x)) {
        WriteLog(Format(logtext::kChildNotMade, ctx.levelKey, x.failure));
        return;
    }
    if (children && !HasKeysFor(actions, ctx)) return;
    // The order's fields as they came, for an undo, once the children can be made.
    if (children)
        for (const wchar_t* name : {L"OrderQty", L"LeavesQty", L"SendQty", L"PositionEffect"})
            x.orderFields.emplace_back(name, x.ctx.pOrder->KeepField(name));
    // What an order with children writes is noted for an undo.
    const size_t newOrdersBefore = m_arNewOrders.size();
    CLedgerUndo undo;
    if (children) m_s.ledger.SetUndo(&undo);
    bool made = true;
    ActionVisitor visitor{*this, x};
    for (const DecisionAction& a : actions)
        if (!(made = std::visit(visitor, a))) break;
    m_s.ledger.SetUndo(nullptr);
    if (x.updateOpen) ctx.pOrder->EndUpdate(x.orderUpdate);
    if (made) {
        CommitDecision(x);
        return;
    }
    UndoDecision(x, undo, newOrdersBefore);
    WriteLog(Format(logtext::kChildNotMade, ctx.levelKey, x.failure));
}

size_t CDecisionRun::KeysOf(const DecisionActions& actions) {
    size_t needed = 0;
    for (const DecisionAction& a : actions)
        if (auto* child = std::get_if<action::MakeChild>(&a))
            if (RowOf(child->kind).key != ChildKeyFrom::Null) ++needed;
    return needed;
}

size_t CDecisionRun::KeysToFetch(const DecisionActions& actions, const DecisionContext& ctx) {
    if (!m_keys) return 0;
    const bool children = std::any_of(actions.begin(), actions.end(), [](const DecisionAction& a) {
        return std::holds_alternative<action::MakeChild>(a);
    });
    // Children that would be refused need no key: the pass that claims says why.
    Execution x(ctx);
    if (children && !PrepareChildren(actions, x)) return 0;
    const size_t needed = KeysOf(actions);
    return needed > m_keys->keys.size() && m_keys->failure.empty() ? needed : 0;
}

bool CDecisionRun::HasKeysFor(const DecisionActions& actions, const DecisionContext& ctx) {
    if (!m_keys) return true;
    const size_t needed = KeysOf(actions);
    if (needed <= m_keys->keys.size()) return true;
    if (m_keys->failure.empty()) {
        m_nKeysNeeded = needed;
        return false;
    }
    // The host gave no further key: the order stays as it came, as a child without a key leaves it.
    if (m_keys->failure == kNoUniqueKey)
        WriteLog(Format(L"LevelKey=%s, no unique key from the host within %d ms", ctx.levelKey,
                        static_cast<int>(m_s.host.UniKeyWaitMs())));
    WriteLog(Format(logtext::kChildNotMade, ctx.levelKey, m_keys->failure));
    return false;
}

std::wstring CDecisionRun::ChildKey(Execution& x) {
    std::wstring key;
    if (m_keys) {
        // Enough were fetched for the outcome (HasKeysFor), each already checked.
        if (m_nKeyNext < m_keys->keys.size()) {
            m_keys->used = m_nKeyNext + 1;
            return m_keys->keys[m_nKeyNext++];
        }
        x.failure = kNoUniqueKey;
        return std::wstring();
    }
    if (!m_s.host.GetUniKey(key)) {
        WriteLog(Format(L"LevelKey=%s, no unique key from the host within %d ms", x.ctx.levelKey,
                        static_cast<int>(m_s.host.UniKeyWaitMs())));
        x.failure = kNoUniqueKey;
        return std::wstring();
    }
    if (!IsWorkingListKey(key)) {
        x.failure = Format(L"unique key \"%s\" refused", key);
        return std::wstring();
    }
    return key;
}

std::wstring CDecisionRun::BuildCommand(ChildRecord child, const std::wstring& key, int delayed) {
    return BuildOrderCommand(std::move(child.record), child.written, key, delayed,
                             [this](const std::wstring& line) { WriteLog(line); });
}

bool CDecisionRun::MakeChildOrder(const action::MakeChild& made, Execution& x) {
    const ChildKindRow& row = RowOf(made.kind);
    const DecisionContext& ctx = x.ctx;
    const long qty = made.qty;
    if (row.transKey == TransKeyAt::BeforeCopy) x.transKey = m_s.keys.MakeTransKey();
    ChildRecord child;
    child.record = CopyOrderInfo(m_orderInfo, *ctx.pOrder, m_s.newRecord(), &child.written);
    RecordPtr& copy = child.record;
    if (!copy) {
        x.failure = L"copy failed";
        return false;
    }
    if (row.transKey == TransKeyAt::AfterCopy) x.transKey = m_s.keys.MakeTransKey();
    if (row.keptOpen) {
        // The copy's key as the store holds it (the copy gets only "OriLevelKey" written).
        std::wstring copyKey = copy->GetString(L"LevelKey");
        if (IRecord* kept = m_s.delayed.KeepOrderRecord(copy->GetGitCookie(), copyKey))
            x.keptChildren.push_back(kept);
    }

    long handle = copy->BeginUpdate();
    auto set = [&](const wchar_t* name, const FieldValue& value) {
        copy->SetField(handle, name, value);
        child.written[name] = value;
    };
    if (row.transKey == TransKeyAt::BeforeCopy) set(L"DelayTransKey", FieldValue::Text(x.transKey));
    set(L"OrderQty", FieldValue::I4(qty));
    set(L"LeavesQty", FieldValue::I4(qty));
    set(L"PositionEffect", FieldValue::I4(made.code));
    if (row.transKey == TransKeyAt::AfterCopy) set(L"DelayTransKey", FieldValue::Text(x.transKey));
    if (row.oriPositionEffect) set(L"OriPositionEffect", FieldValue::I4(ctx.oriPositionEffect));
    copy->EndUpdate(handle);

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
            m_s.ledger.UpdatePositionWorkingX(*ctx.record, 1, qty, -1, -1, key);
            m_s.ledger.UpdateCoveredWorking(*ctx.record, qty, key);
        } else if (row.ledger == ChildLedger::Close) {
            m_s.ledger.UpdatePositionWorking(*ctx.record, ctx.side, qty, key, 1);
        }
    }
    if (row.logLine) WriteLog(Format(row.logLine, qty));
    m_arNewOrders.push_back(text);
    return true;
}

bool CDecisionRun::SendOpenChild(ChildRecord child, Execution& x) {
    const DecisionContext& ctx = x.ctx;
    // The group as the copy holds it, from what was written into it.
    auto written = [&](const wchar_t* name) {
        auto it = child.written.find(name);
        return it == child.written.end() ? FieldValue() : it->second;
    };
    long groupType = ToLong(written(L"GroupType"), 0);
    FieldValue groupIDValue = written(L"GroupID");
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
        m_arNewOrders.push_back(text);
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
    std::wstring groupPrefix = ctx.pOrder->GetText(L"GroupPrefix");
    if (group) x.oto.push_back({key, groupPrefix, groupID});
    // Held once every child of the order is made; it waits for the order and for the child
    // that carries the generated key, if one came first.
    x.delayed.push_back({ctx.levelKey, text, x.transKey, ctx.delayTransPosition});
    return true;
}

}  // namespace transpos
