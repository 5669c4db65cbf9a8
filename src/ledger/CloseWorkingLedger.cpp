/*
 * Enters the quantities of close orders into text lists on the position records, and takes them
 * out again when an order block names them. The two side writers and the covered writer append an
 * element under the order's LevelKey; they write the list, while the store's own working count
 * stays as it is. Inside a DecisionHold they start from the claims that ReadClaims kept and keep
 * those in step with what they write. The ledger mutex spans a writer's read and write, whereas
 * m_csPosition guards just the pointer to the store. RestoreLists puts back the texts noted for
 * undo.
 */
#include "ledger/CloseWorkingLedger.h"

#include <algorithm>

#include "base/Arith.h"
#include "base/Format.h"
#include "base/LogTexts.h"
#include "protocol/OrderBlockText.h"
#include "ledger/PositionFields.h"
#include "ledger/PositionWalk.h"
#include "ledger/WorkingList.h"
#include "records/OrderCodes.h"

namespace transpos {

namespace {

// One list of one side as read before the write, and what the write makes of it.
struct ListState {
    int32_t field = 0;     // the record store's working count
    std::wstring text;     // the list as read
    int32_t counter = 0;   // for the log line only
    std::wstring written;  // the new text; empty when the list was not touched
};

// What both side writers read from the position before they write it.
struct PositionRead {
    std::wstring symbol;
    int32_t open = 0, yd = 0;
    ListState total, today, yesterday;
};

PositionRead ReadPosition(IRecord& position, const PositionSideFields* side) {
    PositionRead r;
    r.symbol = position.GetString(L"Symbol");
    // Both sides are read, in the record's order, before the side is picked.
    int32_t sumLong = position.GetLong(kSellSideFields.open, kMissing32);
    int32_t sumShort = position.GetLong(kBuySideFields.open, kMissing32);
    int32_t ydLong = position.GetLong(kSellSideFields.yd, kMissing32);
    int32_t ydShort = position.GetLong(kBuySideFields.yd, kMissing32);
    // A missing working count reads as 0 because the writers add to it. The open and previous-day
    // quantities are just logged, so they keep kMissing32 as the sign of a gap.
    int32_t buyW = position.GetLong(kBuySideFields.working, 0),
            sellW = position.GetLong(kSellSideFields.working, 0);
    int32_t buyT = position.GetLong(kBuySideFields.workingT, 0),
            sellT = position.GetLong(kSellSideFields.workingT, 0);
    int32_t buyY = position.GetLong(kBuySideFields.workingY, 0),
            sellY = position.GetLong(kSellSideFields.workingY, 0);
    std::wstring buyWL = position.GetString(kBuySideFields.list),
                 sellWL = position.GetString(kSellSideFields.list);
    std::wstring buyTL = position.GetString(kBuySideFields.listT),
                 sellTL = position.GetString(kSellSideFields.listT);
    std::wstring buyYL = position.GetString(kBuySideFields.listY),
                 sellYL = position.GetString(kSellSideFields.listY);
    // Without a known side the result carries the symbol alone, with zero quantities and empty
    // lists.
    if (!side) return r;
    // Compared by address: a pointer to a copy of the buy names would be taken for the sell side.
    bool buy = side == &kBuySideFields;
    // A buy closes a short position and a sell a long one, hence the crossed names.
    r.open = buy ? sumShort : sumLong;
    r.yd = buy ? ydShort : ydLong;
    // The counter starts as the count that was read, so a list that is not written still logs its
    // real count.
    r.total = ListState{buy ? buyW : sellW, buy ? buyWL : sellWL, buy ? buyW : sellW, L""};
    r.today = ListState{buy ? buyT : sellT, buy ? buyTL : sellTL, buy ? buyT : sellT, L""};
    r.yesterday = ListState{buy ? buyY : sellY, buy ? buyYL : sellYL, buy ? buyY : sellY, L""};
    return r;
}

// The same from the claims the decision read in this hold. A quantity it read as 0 may be a
// field the record lacks, which the writers log as their own default: only that one is read.
PositionRead ReadPosition(IRecord& position, const PositionSideFields& side, const PositionClaims& c) {
    PositionRead r;
    r.symbol = c.symbol;
    r.open = c.open != 0 ? c.open : position.GetLong(side.open, kMissing32);
    r.yd = c.yd != 0 ? c.yd : position.GetLong(side.yd, kMissing32);
    // A decision that ignores working closes skips the total count, and then c.working does not
    // hold the record's value. The entry's counter needs the real one, so it is read here.
    int32_t working = c.totalCountRead ? c.working : position.GetLong(side.working, 0);
    r.total = ListState{working, c.list, working, L""};
    r.today = ListState{c.workingT, c.listT, c.workingT, L""};
    r.yesterday = ListState{c.workingY, c.listY, c.workingY, L""};
    return r;
}

// The two lines both side writers end with, each under the writer's own name. A position
// without a known side logs zero counts.
std::wstring CountsLine(const wchar_t* writer, const std::wstring& levelKey, const PositionRead& r,
                        bool sided) {
    return Format(logtext::kWriterCounts, writer, levelKey, r.symbol, sided ? r.open : 0, sided ? r.yd : 0,
                  sided ? r.total.counter : 0, sided ? r.today.counter : 0, sided ? r.yesterday.counter : 0);
}

std::wstring ListsLine(const wchar_t* writer, const PositionRead& r) {
    // A list that was not written prints as empty, even if the record holds text in it.
    return Format(L"%s : W => %s !! WT => %s !! WY => %s ", writer, r.total.written, r.today.written,
                  r.yesterday.written);
}

}  // namespace

// The opener is just stored; the store is opened by the first PositionStore call that needs it.
CCloseWorkingLedger::CCloseWorkingLedger(StoreOpener openStore, LogFn log)
    : m_openStore(std::move(openStore)), m_log(std::move(log)) {}

void CCloseWorkingLedger::SetMutex(std::unique_ptr<LedgerMutex> mutex) {
    // The first mutex stays for good, so guards that refer to it keep a valid object. A later one
    // is dropped.
    if (!m_pCloseWorkingMutex) m_pCloseWorkingMutex = std::move(mutex);
}

IRecord* CCloseWorkingLedger::PositionStore() {
    {
        std::lock_guard<std::mutex> lock(m_csPosition);
        // With no opener the result is null, which callers take as having no positions.
        if (m_pPosition || !m_openStore) return m_pPosition.get();
    }
    // Opening it asks the host, which may come back into the component: without the lock.
    // Two threads that need it first may both open it; the first one kept stays.
    RecordPtr opened = m_openStore();
    std::lock_guard<std::mutex> lock(m_csPosition);
    // Checked again, as another thread may have stored its own while the lock was free. The losing
    // store is released on return, after the lock, because opened was declared before it. A failed
    // opening leaves the pointer null, so the next call tries again.
    if (!m_pPosition) m_pPosition = std::move(opened);
    return m_pPosition.get();
}

std::shared_ptr<IRecord> CCloseWorkingLedger::PositionCollection(const std::wstring& account) {
    IRecord* store = PositionStore();
    return store ? m_decisionCollections.Find(*store, account) : nullptr;
}

void CCloseWorkingLedger::ClosePositionStore() {
    // Both caches were filled from the store, so they are emptied before it goes. A later
    // PositionStore call opens it anew.
    m_decisionCollections.Clear();
    m_blockCollections.Clear();
    std::lock_guard<std::mutex> lock(m_csPosition);
    m_pPosition.reset();
}

// Takes the ledger mutex first and then marks the hold, so m_bHolding and m_heldClaims change
// under the mutex. The writers called within the hold take the same mutex again, so it has to let
// its owner re-enter.
CCloseWorkingLedger::DecisionHold::DecisionHold(CCloseWorkingLedger& ledger)
    : m_ledger(ledger), m_guard(ledger.Mutex()) {
    m_ledger.m_bHolding = true;
}

CCloseWorkingLedger::DecisionHold::~DecisionHold() {
    // The body runs before m_guard is destroyed, so the kept claims are gone before another thread
    // can get the mutex.
    m_ledger.m_bHolding = false;
    m_ledger.m_heldClaims.clear();
}

// Outside a hold this is a plain read. Inside one a copy is kept under the record's address, so
// that the writers need not read the same fields again.
PositionClaims CCloseWorkingLedger::ReadClaims(IRecord& position, int32_t side, const std::wstring& symbol,
                                               bool readTotalCount) {
    PositionClaims claims = ReadPositionClaims(position, side, symbol, readTotalCount);
    if (m_bHolding) {
        // A second read of the same record replaces the first, so there is one entry per record,
        // and it has the side that was read last.
        if (PositionClaims* held = HeldClaims(&position))
            *held = claims;
        else
            m_heldClaims.emplace_back(&position, claims);
    }
    return claims;
}

// The result points into m_heldClaims and so must not be used after the hold ends. Outside a hold
// it is null, which sends the writers to the record itself.
PositionClaims* CCloseWorkingLedger::HeldClaims(IRecord* record) {
    if (!m_bHolding) return nullptr;
    for (auto& held : m_heldClaims)
        if (held.first == record) return &held.second;
    return nullptr;
}

// Brings the kept claims up to date after a write. Without it a second write in the same hold
// would append to the old text and lose the first element.
void CCloseWorkingLedger::NoteHeldList(IRecord* record, const wchar_t* field, const std::wstring& text) {
    PositionClaims* c = HeldClaims(record);
    if (!c) return;
    // Made a string so that the comparisons below go by text and not by pointer.
    const std::wstring name = field;
    if (name == kCoveredFields.list) c->coveredList = text;
    // The claims carry the lists of one side. A write to the other side changes nothing here, and
    // WriteSideLists reads that side from the record.
    if (const PositionSideFields* f = PositionSide(c->side)) {
        if (name == f->list) c->list = text;
        if (name == f->listT) c->listT = text;
        if (name == f->listY) c->listY = text;
    }
}

bool CCloseWorkingLedger::RefuseNonPositive(const std::wstring& levelKey, long qty) {
    // This also stops an order without a quantity, since CheckCloseWorking passes kMissing32, a
    // negative number, for it.
    if (qty > 0) return false;
    m_log(Format(L"LevelKey=%s, quantity %d cannot enter a working list", levelKey, qty));
    return true;
}

void CCloseWorkingLedger::NoteLedgerUndo(IRecord* record, const wchar_t* field, const std::wstring& before) {
    // Texts are noted just while an undo object is set. The note keeps the bare record pointer, so
    // the record has to live until RestoreLists has run.
    if (!m_pLedgerUndo) return;
    for (CLedgerUndo::List& l : m_pLedgerUndo->lists)
        if (l.record == record && l.field == field) return;  // the first text read is the one to restore
    m_pLedgerUndo->lists.push_back({record, field, before});
}

// The frame shared by both side writers: it takes the mutex, refuses a bad quantity, reads the
// position, and runs enterLists inside a single update. enterLists picks the lists and computes
// their texts, and passes them to write. For an unknown side the update stays empty, but both log
// lines still appear.
template <typename EnterLists>
void CCloseWorkingLedger::WriteSideLists(IRecord& position, long side, long qty, const std::wstring& levelKey,
                                         const wchar_t* writer, EnterLists enterLists) {
    CloseWorkingGuard guard(Mutex());
    if (RefuseNonPositive(levelKey, qty)) return;
    const PositionSideFields* names = PositionSide(side);
    const PositionClaims* held = HeldClaims(&position);
    // The kept claims serve just for the side they were read for; otherwise the quantities and
    // lists of the wrong side would be used.
    PositionRead r = names && held && held->side == side ? ReadPosition(position, *names, *held)
                                                         : ReadPosition(position, names);
    long handle = position.BeginUpdate();
    if (names) {
        auto write = [&](ListState& list, const wchar_t* name, std::wstring text, int32_t counter) {
            // Noted while list.text still has the text from before the write, which is what an
            // undo needs.
            NoteLedgerUndo(&position, name, list.text);
            // The counter goes to the log line and no further: the field set below is the list.
            list.counter = counter;
            list.written = std::move(text);
            position.SetField(handle, name, FieldValue::Text(list.written));
            NoteHeldList(&position, name, list.written);
        };
        enterLists(r, *names, write);
    }
    position.EndUpdate(handle);
    m_log(CountsLine(writer, levelKey, r, names != nullptr));
    m_log(ListsLine(writer, r));
}

// Enters one order under its position effect: the total list takes it whatever the code, and codes
// 1 and 3 add it to the yesterday list, code 2 to the today list. Entering the same order twice
// leaves one element.
void CCloseWorkingLedger::UpdatePositionWorking(IRecord& position, long side, long qty,
                                                const std::wstring& levelKey, long positionEffect) {
    WriteSideLists(position, side, qty, levelKey, logtext::kUpdatePositionWorking,
                   [&](PositionRead& r, const PositionSideFields& names, auto& write) {
                       // An element already there with this key and quantity is not entered twice.
                       auto enter = [&](ListState& list, const wchar_t* name) {
                           // With a count of 5, a list that sums to 3 and a quantity of 2, the
                           // counter is 10. If the element was already there, its 2 is part of the
                           // 3, so the quantity comes off again and the counter is 8.
                           int64_t counter = static_cast<int64_t>(list.field) + qty;
                           if (!list.text.empty()) counter += WorkingListSum(list.text);
                           WorkingListAppendResult appended =
                               WorkingListAppendUnique(list.text, levelKey, qty);
                           if (!appended.appended) counter -= qty;
                           write(list, name, appended.text, Clamp32(counter));
                       };
                       enter(r.total, names.list);
                       if (positionEffect == 1 || positionEffect == 3) enter(r.yesterday, names.listY);
                       if (positionEffect == 2) enter(r.today, names.listT);
                   });
}

// Enters an order whose quantity the caller has split by day. With 10 in all, 4 of today and 6 of
// yesterday, the total list gets 10, the yesterday list 6 and the today list 4. A part of 0 leaves
// its list untouched.
void CCloseWorkingLedger::UpdatePositionWorkingX(IRecord& position, long side, long qty, long todayQty,
                                                 long yesterdayQty, const std::wstring& levelKey) {
    WriteSideLists(position, side, qty, levelKey, L"UpdatePositionWorkingX",
                   [&](PositionRead& r, const PositionSideFields& names, auto& write) {
                       // Appends without looking for an equal element, so a repeated call enters
                       // the order again. The logged counter is the store's count plus this part,
                       // without the elements already in the list.
                       auto enter = [&](ListState& list, const wchar_t* name, long part) {
                           write(list, name, WorkingListAppend(list.text, levelKey, part),
                                 SatAdd(list.field, part));
                       };
                       enter(r.total, names.list, qty);
                       if (yesterdayQty > 0) enter(r.yesterday, names.listY, yesterdayQty);
                       if (todayQty > 0) enter(r.today, names.listT, todayQty);
                   });
}

// Enters a quantity into the covered list, which stands apart from the side lists and needs no
// side.
void CCloseWorkingLedger::UpdateCoveredWorking(IRecord& position, long qty, const std::wstring& levelKey) {
    CloseWorkingGuard guard(Mutex());
    if (RefuseNonPositive(levelKey, qty)) return;
    std::wstring symbol, list;
    int32_t covered = 0, working = 0;
    // No check of the side here, unlike in WriteSideLists: the covered fields are the same for
    // both sides.
    if (const PositionClaims* held = HeldClaims(&position)) {
        symbol = held->symbol;
        covered = held->covered;
        working = held->coveredWorking;
        list = held->coveredList;
    } else {
        symbol = position.GetString(L"Symbol");
        covered = position.GetLong(kCoveredFields.position, 0);
        working = position.GetLong(kCoveredFields.working, 0);
        list = position.GetString(kCoveredFields.list);
    }
    // The old text is noted before the update, and the new one goes into the kept claims after it,
    // so a later entry in this hold appends to it.
    NoteLedgerUndo(&position, kCoveredFields.list, list);
    long handle = position.BeginUpdate();
    int32_t counter = SatAdd(working, qty);
    std::wstring written = WorkingListAppend(list, levelKey, qty);
    position.SetField(handle, kCoveredFields.list, FieldValue::Text(written));
    position.EndUpdate(handle);
    NoteHeldList(&position, kCoveredFields.list, written);
    m_log(
        Format(L"UpdateCoveredWorking LevelKey=%s, SymbolID=%s, CoveredPosition=%d, CoveredWorking=%d, "
               L"CloseCoveredWorking=%s",
               levelKey, symbol, covered, counter, written));
}

// Enters a close order on the first record of its symbol whose open quantity differs from its
// working count. If the account has no collection or no record fits, nothing is entered.
void CCloseWorkingLedger::CheckCloseWorking(IRecord& order) {
    std::wstring levelKey = order.GetString(L"LevelKey");
    std::wstring account = order.GetString(L"Account");
    long qty = order.GetLong(L"OrderQty", kMissing32);
    long positionEffect = order.GetLong(L"PositionEffect", kMissing32);
    long side = SideFromText(order.GetString(L"Side"));
    std::wstring symbol = order.GetString(L"Symbol");

    std::shared_ptr<IRecord> collection = PositionCollection(account);
    if (!collection) return;
    // The records are loaded before the mutex is taken, which keeps the time it is held short.
    LoadedPositions loaded = LoadPositions(*collection, 5);

    // The counts compared and the entry made in one hold of the ledger mutex.
    CloseWorkingGuard guard(Mutex());
    for (const PositionEntryPtr& entry : loaded.records) {
        IRecord* record = entry->record.get();
        const std::wstring& recordSymbol = entry->symbol;
        // Both sides are read, in this order, before the side is picked.
        long sumLong = record->GetLong(kSellSideFields.open, kMissing32);
        long sumShort = record->GetLong(kBuySideFields.open, kMissing32);
        long buyW = record->GetLong(kBuySideFields.working, kMissing32);
        long buyT = record->GetLong(kBuySideFields.workingT, kMissing32);
        long buyY = record->GetLong(kBuySideFields.workingY, kMissing32);
        long sellW = record->GetLong(kSellSideFields.working, kMissing32);
        long sellT = record->GetLong(kSellSideFields.workingT, kMissing32);
        long sellY = record->GetLong(kSellSideFields.workingY, kMissing32);
        long open = 0, w = 0, t = 0, y = 0;
        if (side == 1) {
            open = sumShort, w = buyW, t = buyT, y = buyY;
        } else if (side == 2) {
            open = sumLong, w = sellW, t = sellT, y = sellY;
        }
        if (recordSymbol != symbol) continue;
        // This also passes over an unknown side, where both are 0, and a record that lacks both
        // fields, where both are kMissing32.
        if (open == w) {
            m_log(
                Format(L"OpenQty==CloseWorkingOrders -- OrdSide = %d; OpenQty = %d; CloseWorkingOrders = %d; "
                       L"CloseTWorkingOrders = %d; CloseYWorkingOrders = %d",
                       side, open, w, t, y));
            continue;
        }
        // Takes the mutex a second time within the guard above. The order goes on one record, so
        // the loop ends after it.
        UpdatePositionWorking(*record, side, qty, levelKey, positionEffect);
        break;
    }
    // Released by hand while the mutex is held. The guard was declared last, so at the end of the
    // scope it would go first and the records after it.
    loaded.records.clear();
    collection.reset();
}

// Carries out the removals in the order of the text. Each one takes and frees the mutex by itself,
// so other ledger work can run in between.
void CCloseWorkingLedger::HandleOrderBlock(const std::wstring& text) {
    for (const OrderBlockRemoval& r : SplitOrderBlockText(text))
        RemoveCloseWorking(r.account, r.symbol, r.levelKey, r.side);
}

// Takes an order's elements out of the side's three lists on all records of the symbol. It finds
// the records through m_blockCollections, a cache separate from the one PositionCollection uses.
void CCloseWorkingLedger::RemoveCloseWorking(const std::wstring& account, const std::wstring& symbol,
                                             const std::wstring& levelKey, long side) {
    IRecord* store = PositionStore();
    std::shared_ptr<IRecord> collection = store ? m_blockCollections.Find(*store, account) : nullptr;
    if (!collection) return;
    // Every record of the symbol: the order's elements leave whichever record carries them.
    std::vector<PositionEntryPtr> records;
    m_blockCollections.Walk(*collection, -1, [&](const PositionEntryPtr& entry, long) {
        if (entry->symbol == symbol) records.push_back(entry);
        return WalkStep::Next;
    });
    collection.reset();
    if (records.empty()) return;
    CloseWorkingGuard guard(Mutex());
    // Total, previous-day and today lists, in this order.
    const PositionSideFields* f = PositionSide(side);
    // An unknown side has no list names, so nothing is removed.
    if (!f) {
        records.clear();
        return;
    }
    const wchar_t* names[3] = {f->list, f->listY, f->listT};
    for (const PositionEntryPtr& entry : records) {
        IRecord* record = entry->record.get();
        WorkingListRemoveResult results[3];
        bool any = false;
        for (int i = 0; i < 3; ++i) {
            // All three lists are worked out before an update is opened, so a record without the
            // key is not touched at all. A key found in the total and today lists leads to two
            // fields being written, and the yesterday list stays as it is.
            results[i] = WorkingListRemoveKey(record->GetText(names[i]), levelKey);
            any = any || results[i].changed;
        }
        if (!any) continue;
        long handle = record->BeginUpdate();
        for (int i = 0; i < 3; ++i)
            if (results[i].changed) record->SetField(handle, names[i], FieldValue::Text(results[i].text));
        record->EndUpdate(handle);
    }
    // The records go while the mutex is still held, as they always have.
    records.clear();
}

// Puts back the texts noted by NoteLedgerUndo. The records are gathered first, in the order they
// were noted, so that the lists of one record go back in a single update.
void CCloseWorkingLedger::RestoreLists(const CLedgerUndo& undo) {
    CloseWorkingGuard guard(Mutex());
    std::vector<IRecord*> records;
    for (const CLedgerUndo::List& l : undo.lists)
        if (std::find(records.begin(), records.end(), l.record) == records.end()) records.push_back(l.record);
    for (IRecord* record : records) {
        long h = record->BeginUpdate();
        for (const CLedgerUndo::List& l : undo.lists)
            if (l.record == record) {
                // The whole earlier text is written, not one element taken out, so whatever was
                // added to the field since the note goes as well.
                record->SetField(h, l.field, FieldValue::Text(l.before));
                // A further write in the same hold then starts from the restored text and not from
                // the one just undone.
                NoteHeldList(record, l.field.c_str(), l.before);
            }
        record->EndUpdate(h);
    }
}

}  // namespace transpos
