// Entering routed close orders into a position's working lists, under the ledger mutex.
#include "base/Arith.h"
#include "base/Format.h"
#include "component/TransPositionManager.h"
#include "ledger/PositionFields.h"
#include "ledger/WorkingList.h"

namespace transpos {

namespace {

// One list of one side as read before the write, and what the write makes of it.
struct ListState {
    int32_t field = 0;     // the record store's working count
    std::wstring text;     // the list as read
    int32_t counter = 0;   // for the log line only
    std::wstring written;  // the new text; empty when the list was not touched
};

// What both writers read from the position before they choose the record to write.
struct PositionRead {
    std::wstring symbol;
    int32_t open = 0, yd = 0;
    ListState total, today, yesterday;
};

PositionRead ReadPosition(CBaseData* position, const PositionSideFields* side) {
    PositionRead r;
    r.symbol = position->GetString(L"Symbol");
    // Both sides are read, in the record's order, before the side is picked.
    int32_t sumLong = position->GetLong(L"SumLongQty", kMissing32);
    int32_t sumShort = position->GetLong(L"SumShortQty", kMissing32);
    int32_t ydLong = position->GetLong(L"YdLongQty", kMissing32);
    int32_t ydShort = position->GetLong(L"YdShortQty", kMissing32);
    int32_t buyW = position->GetLong(kBuySideFields.working, 0),
            sellW = position->GetLong(kSellSideFields.working, 0);
    int32_t buyT = position->GetLong(kBuySideFields.workingT, 0),
            sellT = position->GetLong(kSellSideFields.workingT, 0);
    int32_t buyY = position->GetLong(kBuySideFields.workingY, 0),
            sellY = position->GetLong(kSellSideFields.workingY, 0);
    std::wstring buyWL = position->GetString(kBuySideFields.list),
                 sellWL = position->GetString(kSellSideFields.list);
    std::wstring buyTL = position->GetString(kBuySideFields.listT),
                 sellTL = position->GetString(kSellSideFields.listT);
    std::wstring buyYL = position->GetString(kBuySideFields.listY),
                 sellYL = position->GetString(kSellSideFields.listY);
    if (!side) return r;
    bool buy = side == &kBuySideFields;
    r.open = buy ? sumShort : sumLong;
    r.yd = buy ? ydShort : ydLong;
    r.total = ListState{buy ? buyW : sellW, buy ? buyWL : sellWL, buy ? buyW : sellW, L""};
    r.today = ListState{buy ? buyT : sellT, buy ? buyTL : sellTL, buy ? buyT : sellT, L""};
    r.yesterday = ListState{buy ? buyY : sellY, buy ? buyYL : sellYL, buy ? buyY : sellY, L""};
    return r;
}

// The two lines both writers end with, each under the writer's own name. A position without
// a known side logs zero counts.
std::wstring CountsLine(const wchar_t* writer, const std::wstring& levelKey, const PositionRead& r,
                        bool sided) {
    return Format(
        L"%s LevelKey=%s, SymbolID=%s, OpenQty=%d, YdPosition=%d, "
        L"CloseWorkingOrders=%d, CloseTWorkingOrders=%d, CloseYWorkingOrders=%d",
        writer, levelKey, r.symbol, sided ? r.open : 0, sided ? r.yd : 0, sided ? r.total.counter : 0,
        sided ? r.today.counter : 0, sided ? r.yesterday.counter : 0);
}

std::wstring ListsLine(const wchar_t* writer, const PositionRead& r) {
    return Format(L"%s : W => %s !! WT => %s !! WY => %s ", writer, r.total.written, r.today.written,
                  r.yesterday.written);
}

}  // namespace

bool CTransPositionManager::RefuseNonPositive(const std::wstring& levelKey, long qty) {
    if (qty > 0) return false;
    WriteLog(Format(L"LevelKey=%s, quantity %d cannot enter a working list", levelKey, qty));
    return true;
}

void CTransPositionManager::NoteLedgerUndo(CBaseData* record, const wchar_t* field,
                                           const std::wstring& before) {
    if (!m_pLedgerUndo) return;
    for (CLedgerUndo::List& l : m_pLedgerUndo->lists)
        if (l.record == record && l.field == field) return;  // the first text read is the one to restore
    m_pLedgerUndo->lists.push_back({record, field, before});
}

void CTransPositionManager::UpdatePositionWorking(CBaseData* position, long side, long qty,
                                                  const std::wstring& levelKey, const std::wstring& account,
                                                  long positionEffect) {
    CloseWorkingGuard guard(m_pCloseWorkingMutex.get());
    if (RefuseNonPositive(levelKey, qty)) return;
    const PositionSideFields* names = PositionSide(side);
    PositionRead r = ReadPosition(position, names);
    // The record the decision chose is the one written, whatever the account: another
    // record of the same symbol must not carry this claim.
    (void)account;
    CBaseData* target = position;
    long handle = target->BeginUpdate();
    if (names) {
        auto enter = [&](ListState& list, const wchar_t* name) {
            NoteLedgerUndo(target, name, list.text);
            int64_t counter = static_cast<int64_t>(list.field) + qty;
            if (!list.text.empty()) counter += WorkingListSum(list.text);
            WorkingListAppendResult appended = WorkingListAppendUnique(list.text, levelKey, qty);
            if (!appended.appended) counter -= qty;
            list.counter = Clamp32(counter);
            list.written = appended.text;
            target->SetField(handle, name, Variant::Text(appended.text).Get());
        };
        enter(r.total, names->list);
        if (positionEffect == 1 || positionEffect == 3) enter(r.yesterday, names->listY);
        if (positionEffect == 2) enter(r.today, names->listT);
    }
    target->EndUpdate(handle);
    WriteLog(CountsLine(L"UpdatePositionWorking", levelKey, r, names != nullptr));
    WriteLog(ListsLine(L"UpdatePositionWorking", r));
}

void CTransPositionManager::UpdatePositionWorkingX(CBaseData* position, long side, long qty, long todayQty,
                                                   long yesterdayQty, const std::wstring& levelKey,
                                                   const std::wstring& account) {
    CloseWorkingGuard guard(m_pCloseWorkingMutex.get());
    if (RefuseNonPositive(levelKey, qty)) return;
    const PositionSideFields* names = PositionSide(side);
    PositionRead r = ReadPosition(position, names);
    (void)account;  // the chosen record is written, as by UpdatePositionWorking
    CBaseData* target = position;
    long handle = target->BeginUpdate();
    if (names) {
        auto enter = [&](ListState& list, const wchar_t* name, long part) {
            NoteLedgerUndo(target, name, list.text);
            list.counter = SatAdd(list.field, part);
            list.written = WorkingListAppend(list.text, levelKey, part);
            target->SetField(handle, name, Variant::Text(list.written).Get());
        };
        enter(r.total, names->list, qty);
        if (yesterdayQty > 0) enter(r.yesterday, names->listY, yesterdayQty);
        if (todayQty > 0) enter(r.today, names->listT, todayQty);
    }
    target->EndUpdate(handle);
    WriteLog(CountsLine(L"UpdatePositionWorkingX", levelKey, r, names != nullptr));
    WriteLog(ListsLine(L"UpdatePositionWorkingX", r));
}

void CTransPositionManager::UpdateCoveredWorking(CBaseData* position, long qty, const std::wstring& levelKey,
                                                 const std::wstring& account) {
    CloseWorkingGuard guard(m_pCloseWorkingMutex.get());
    if (RefuseNonPositive(levelKey, qty)) return;
    std::wstring symbol = position->GetString(L"Symbol");
    int32_t covered = position->GetLong(L"Covered", 0);
    int32_t working = position->GetLong(L"CloseCoveredWorking", 0);
    std::wstring list = position->GetString(L"LevelKeyCloseWorkingCovered");
    (void)account;  // the chosen record is written, as by UpdatePositionWorking
    CBaseData* target = position;
    NoteLedgerUndo(target, L"LevelKeyCloseWorkingCovered", list);
    long handle = target->BeginUpdate();
    int32_t counter = SatAdd(working, qty);
    std::wstring written = WorkingListAppend(list, levelKey, qty);
    target->SetField(handle, L"LevelKeyCloseWorkingCovered", Variant::Text(written).Get());
    target->EndUpdate(handle);
    WriteLog(
        Format(L"UpdateCoveredWorking LevelKey=%s, SymbolID=%s, CoveredPosition=%d, CoveredWorking=%d, "
               L"CloseCoveredWorking=%s",
               levelKey, symbol, covered, counter, written));
}

}  // namespace transpos
