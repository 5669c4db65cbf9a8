#include "decision/DecisionRun.h"

#include <optional>

#include "base/Format.h"
#include "decision/Rules.h"
#include "decision/Snapshot.h"
#include "decision/SpreadRules.h"
#include "decision/Gates.h"
#include "decision/OrderFacts.h"
#include "ledger/CloseWorkingCount.h"
#include "ledger/CloseWorkingLedger.h"
#include "protocol/HostPort.h"
#include "timers/DelayPort.h"
#include "ledger/WorkingList.h"
#include "protocol/OrderCommandText.h"
#include "base/LogTexts.h"

namespace transpos {

CDecisionRun::CDecisionRun(DecisionServices& services, IRecord& order, uint32_t cookie, DecisionKeys& keys)
    : m_services(services), m_order(order), m_cookie(cookie), m_keys(keys) {}

void CDecisionRun::WriteLog(const std::wstring& text) { m_services.host.WriteLog(text); }

int CDecisionRun::RollOver() {
    OrderFacts& f = m_facts;
    f = ReadOrderFacts(m_order);
    // Held open before any gate, also for orders the decision then leaves alone.
    if (!f.delayTransKey.empty()) m_services.delayed.KeepOrderRecord(m_cookie, f.levelKey);
    if (!ReadAccountFacts(m_order, m_services.book, f)) return -1;
    ReadRollOverFacts(m_order, m_services.book, f);
    GateOutcome outcome = RollOverGate(f.gate);
    if (outcome == GateOutcome::NotForDecision) return -2;
    if (outcome == GateOutcome::LeftUnchanged) {
        if (NeedsCloseWorkingCheck(static_cast<int32_t>(f.positionEffect), f.needUpdateWorking) &&
            AcceptsKey(f.levelKey))
            m_services.ledger.CheckCloseWorking(m_order);
        return -2;
    }
    if (!AcceptsKey(f.levelKey)) return -2;
    std::shared_ptr<IRecord> collection = m_services.ledger.PositionCollection(f.account);
    if (!collection) {
        WriteLog(L"No MorvexPosition : PositionEffect = 0");
        long handle = m_order.BeginUpdate();
        m_order.SetField(handle, L"PositionEffect", FieldValue::I4(0));
        m_order.EndUpdate(handle);
        return -2;
    }
    if (IsSpreadKind(f.symbolFields.kind)) {
        ProcessSpreadRollOver(*collection);
        return -2;
    }
    LoadChoice(*collection);
    // The first pass only says how many keys the outcome needs, with no hold of the ledger
    // mutex; the pass that claims holds it once.
    ChooseAndDecide(Pass::CountKeys);
    return 1;
}

bool CDecisionRun::AcceptsKey(const std::wstring& levelKey) {
    // Its key goes into every list it enters: one that would not read back as itself leaves
    // the order as it came.
    if (IsWorkingListKey(levelKey)) return true;
    WriteLog(Format(L"LevelKey=%s cannot key a working list: position effect unchanged", levelKey));
    return false;
}

void CDecisionRun::LoadChoice(IRecord& collection) {
    const OrderFacts& f = m_facts;
    Choice& c = m_choice;
    // Only the order's symbol is chosen from: the other records are counted, not kept.
    c.loaded = m_services.ledger.LoadPositions(collection, -1, &f.orderSymbol);
    WriteLog(Format(L"Position Account=%s, RecCount=%d, NoDataCount=%d", f.account, c.loaded.count,
                    c.loaded.noData));
    c.account = f.account;
    c.cancelCloseWorking = f.cancelCloseWorking;
    c.request.levelKey = f.levelKey;
    c.request.symbol = f.orderSymbol;
    c.request.orderQty = f.orderQty;
    c.request.positionEffect = f.positionEffect;
    c.request.side = f.side;
    c.request.exchange = ClassifyExchange(f.symbolFields.exchange, f.gate.closeTodayList);
    c.request.needUpdateWorking = f.needUpdateWorking;
    // What every outcome's actions need of the order.
    c.base.order = &m_order;
    c.base.cookie = m_cookie;
    c.base.levelKey = f.levelKey;
    c.ctx = c.base;
    c.ctx.oriPositionEffect = f.oriPositionEffect;
    c.ctx.delayTransPosition = f.delayTransPosition;
    c.ctx.side = f.side;
    c.ctx.needUpdateWorking = f.needUpdateWorking;
    c.loadedOk = true;
}

void CDecisionRun::DecideAgain() {
    if (m_choice.loadedOk) ChooseAndDecide(Pass::Claim);
}

void CDecisionRun::ChooseAndDecide(Pass pass) {
    Choice& c = m_choice;
    m_keysNeeded = 0;
    m_keyNext = 0;
    m_keys.used = 0;
    // A pass that ends for want of keys leaves no line: the pass that decides logs its own.
    const size_t mark = m_services.host.CallOutMark();
    bool chosen = false;
    {
        // Decided and claimed in one hold: no other instance reads the lists between this read
        // and the last entry of the order. The writers take the mutex again, recursively. A pass
        // that only counts keys writes nothing and takes no hold: what it reads is decided
        // again under the hold.
        std::optional<CCloseWorkingLedger::DecisionHold> hold;
        if (pass == Pass::Claim) hold.emplace(m_services.ledger);
        for (size_t i = 0; i < c.loaded.records.size() && !chosen; ++i) {
            IRecord& record = *c.loaded.records[i]->record;
            const std::wstring& recordSymbol = c.loaded.records[i]->symbol;
            if (recordSymbol != c.request.symbol) continue;
            PositionSnapshot snapshot =
                SnapshotOf(m_services.ledger.ReadClaims(record, static_cast<int32_t>(c.request.side),
                                                        recordSymbol, c.cancelCloseWorking != 1),
                           c.cancelCloseWorking);
            if (!IsChosen(snapshot)) {
                WriteLog(PositionNotChosenLog(static_cast<int32_t>(c.loaded.places[i]), c.account, snapshot));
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
                m_keysNeeded = KeysToFetch(actions, ctx);
            else
                ExecuteDecision(actions, ctx);
        }
    }
    if (pass == Pass::CountKeys) {
        m_services.host.DropCallOutsSince(mark);
        return;
    }
    if (m_keysNeeded > 0) {
        m_services.host.DropCallOutsSince(mark);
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
    m_services.ledger.WalkPositions(collection, -1, [&](const PositionEntryPtr& entry, long) {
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
    CloseWorkingGuard guard(m_services.ledger.Mutex());
    SpreadLeg a, b;
    if (legA && legB) {
        a = readLeg(*legA->record, request.side1, side);
        b = readLeg(*legB->record, request.side2, request.side2);
    }

    DecisionContext ctx;
    ctx.order = &order;
    ctx.levelKey = request.levelKey;
    ctx.legA = legA ? legA->record.get() : nullptr;
    ctx.legB = legB ? legB->record.get() : nullptr;
    ExecuteDecision(DecideSpreadRollOver(request, a, b), ctx);
    legA.reset();
    legB.reset();
}

}  // namespace transpos
