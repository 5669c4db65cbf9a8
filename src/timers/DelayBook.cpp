/*
 * Holds open child orders back until the order each one waits for ends or a timer fires, then
 * passes their command texts to the host. HoldOpenChild registers an entry; OnTimer ends it by
 * time, CheckDelayTransfer by an order's final state, whichever takes it out of the maps first.
 * Either way the text goes into a queue that timer 888 or 889 drains on a later firing. Order
 * records move one way, from the kept list to the retired list and out to the caller that deletes
 * them. Locks nest as m_mtxRollOver, m_mtxKeptData, m_mtxRetiredData; m_mtxSendOrders is held just
 * long enough to touch a queue.
 */
#include "timers/DelayBook.h"

#include <algorithm>
#include <iterator>

#include "base/Arith.h"
#include "base/CallOutQueue.h"
#include "base/Format.h"
#include "base/LogTexts.h"
#include "timers/ChasePrice.h"

namespace transpos {

namespace {

// The ExecType values that end a wait. DecideCheck treats them differently: 3 sends the child as a
// new order, 5 and 10 as a failed one, and 8 depends on the ChasePrice text.
bool IsFinalState(long execType) { return execType == 3 || execType == 5 || execType == 8 || execType == 10; }

}  // namespace

// Binds the references and calls none of them, so a class that is both the book and its ports can
// pass itself while it is being built. The referenced objects must outlive the book.
CDelayBook::CDelayBook(HostPort& host, std::recursive_mutex& rollOver, TimerPort& timers,
                       KeptRecordPort& records)
    : m_host(host), m_mtxRollOver(rollOver), m_timers(timers), m_records(records) {}

void CDelayBook::OnDelayTimer(unsigned nID) {
    // The sends call out: the host may let the object go from inside one of them. Nothing of
    // it is touched once the hold is let go.
    OwnerHold hold(m_host);
    // The kill comes before the work. A text queued during the sends asks for timer 888 again, and
    // SetTimer changes nothing while that ID runs; a kill after the work could then stop the timer
    // that text relies on.
    m_timers.KillTimer(nID);
    OnTimer(nID);
}

// Entry IDs run from 6001 to 8000, so they cannot collide with the queue timers 888 and 889.
void CDelayBook::OnTimer(unsigned nID) {
    if (nID == kSendNewTimer || nID == kSendFailTimer) {
        std::vector<std::wstring> texts;
        {
            std::lock_guard<std::recursive_mutex> lock(m_mtxSendOrders);
            // The swap takes the whole queue at once, so the host is called without the lock. A
            // text pushed during the sends lands in the emptied queue and waits for the next
            // firing.
            texts.swap(nID == kSendNewTimer ? m_arSendNewOrders : m_arSendFailOrders);
        }
        for (const std::wstring& text : texts) {
            if (nID == kSendNewTimer) {
                m_host.WriteLog(logtext::kSendNewOrder + text);
                m_host.SendNewOrder(text);
            } else {
                m_host.WriteLog(logtext::kSendFailOrder + text);
                m_host.SendFailOrder(text);
            }
        }
        return;
    }
    std::wstring idText = Format(L"%d", nID);
    std::unique_ptr<CDelayEntry> entry;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mtxRollOver);
        auto it = m_mapDelayByTimerID.find(idText);
        if (it == m_mapDelayByTimerID.end()) return;  // the transfer already ended
        // Ownership leaves the map before the erase, so the entry is still alive for the log line
        // and the send after the lock is released.
        entry = std::move(it->second);
        // Only this entry's own registration: a newer entry of the same order keeps its own.
        auto byKey = m_mapDelayByLevelKey.find(entry->strLevelKey);
        if (byKey != m_mapDelayByLevelKey.end() && byKey->second == entry.get())
            m_mapDelayByLevelKey.erase(byKey);
        m_mapDelayByTimerID.erase(it);
    }
    m_host.WriteLog(Format(logtext::kDelayTimerFired, idText, entry->strLevelKey));
    // The timeout sends the child as a new order, whatever keys are still in mapPending.
    SendDelayedNewOrder(entry->strCommand);
}

// Queues the text instead of calling SendNewOrder, because HoldOpenChild and CarryOut come here
// holding m_mtxRollOver. The push comes before SetTimer so that the firing finds the text.
void CDelayBook::SendDelayedNewOrder(std::wstring text) {
    m_host.WriteLog(logtext::kDelaySendNewOrder + text);
    {
        std::lock_guard<std::recursive_mutex> lock(m_mtxSendOrders);
        m_arSendNewOrders.push_back(text);
    }
    // A running timer 888 sends this text with the rest of its queue.
    m_timers.SetTimer(kSendNewTimer, 10);
}

void CDelayBook::QueueNewOrders(const std::vector<std::wstring>& texts) {
    size_t queued;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mtxSendOrders);
        m_arSendNewOrders.insert(m_arSendNewOrders.end(), texts.begin(), texts.end());
        // Counts texts that were already waiting too: 2 in the queue and 3 new ones log 5.
        queued = m_arSendNewOrders.size();
    }
    m_host.WriteLog(Format(L"SetTimer Send = %d", queued));
    m_timers.SetTimer(kSendNewTimer, 10);
}

// Under m_mtxRollOver.
unsigned CDelayBook::NextDelayTimerID() {
    // An ID whose entry still waits is passed over: reusing it would cost that child.
    for (int tries = 0; tries < 2000; ++tries) {
        // The counter starts at 6000, so the first ID is 6001, and 8000 is followed by 6001. That
        // makes 2000 IDs, and 2000 tries visit each once. If every one is taken, the last tried is
        // returned and HoldOpenChild clears its old entry.
        m_nDelayTimerID = m_nDelayTimerID + 1 > 8000 ? 6001 : m_nDelayTimerID + 1;
        if (m_mapDelayByTimerID.count(Format(L"%d", m_nDelayTimerID)) == 0) break;
    }
    return static_cast<unsigned>(m_nDelayTimerID);
}

// Registers the entry in the maps, starts its timer and then checks the order. The lock is
// recursive, so the nested calls can take it again. The entry may already have ended when its ID
// is returned.
unsigned CDelayBook::HoldOpenChild(IRecord& order, const OpenChild& child) {
    std::lock_guard<std::recursive_mutex> lock(m_mtxRollOver);
    auto entry = std::make_unique<CDelayEntry>();
    entry->nID = NextDelayTimerID();
    entry->strLevelKey = child.levelKey;
    entry->strCommand = child.command;
    // The map serves as a set, with the key stored as its own value. The entry can end by an
    // order's state once this set is empty.
    entry->mapPending[child.levelKey] = child.levelKey;
    if (!child.transKey.empty()) {
        // An order known only by the generated key finds the entry through its DelayTransKey.
        entry->mapPending[child.transKey] = child.transKey;
        // Must be in place before the check at the end of this method, which looks the order up
        // through this map.
        m_mapDelayTransKey[child.transKey] = child.levelKey;
    }
    std::wstring idText = Format(L"%d", entry->nID);
    // An entry already under this order's key stays under its timer ID; its timer keeps running.
    m_mapDelayByLevelKey[entry->strLevelKey] = entry.get();
    auto old = m_mapDelayByTimerID.find(idText);
    if (old != m_mapDelayByTimerID.end()) {
        // Every ID is taken by a waiting entry: the oldest under this ID is sent now, as its
        // timer would have sent it, rather than lost.
        std::unique_ptr<CDelayEntry> stale = std::move(old->second);
        auto byKey = m_mapDelayByLevelKey.find(stale->strLevelKey);
        // The new entry may have just been registered under the same LevelKey; the pointer
        // comparison keeps that registration.
        if (byKey != m_mapDelayByLevelKey.end() && byKey->second == stale.get())
            m_mapDelayByLevelKey.erase(byKey);
        // The new entry reuses this ID, and SetTimer does nothing while a timer of that ID runs,
        // so the old one is asked to stop first.
        m_timers.KillTimer(stale->nID);
        SendDelayedNewOrder(stale->strCommand);
    }
    // Copied out because the next line moves the entry into the map.
    const unsigned id = entry->nID;
    m_mapDelayByTimerID[idText] = std::move(entry);
    m_timers.SetTimer(id, static_cast<unsigned>(child.delayMs));
    m_host.WriteLog(Format(logtext::kDelayTimerSet, id));
    // The order may already be in a final state, with no later update to report it. The check runs
    // last because it may end the entry, and for that it needs the entry in both maps and its
    // timer set.
    CheckDelayTransfer(order);
    return id;
}

// The LevelKey map holds plain pointers to entries that the timer ID map owns, so it is cleared
// first. No timer is killed here; one that still fires finds no entry and returns.
void CDelayBook::FreeDelayEntries() {
    std::lock_guard<std::recursive_mutex> lock(m_mtxRollOver);
    m_mapDelayByLevelKey.clear();
    m_mapDelayByTimerID.clear();
    m_mapDelayTransKey.clear();
}

void CDelayBook::OnKeptRecordUpdate(IRecord& order) {
    // The check's lines go out once m_mtxRollOver is let go.
    CCallOutQueue calls(&m_host);
    {
        std::lock_guard<std::recursive_mutex> lock(m_mtxRollOver);
        CheckDelayTransfer(order);
    }
    calls.Flush();
}

void CDelayBook::CheckDelayTransfer(IRecord& order) {
    COrderState state;
    state.nExecType = order.GetLong(L"ExecType", kMissing32);
    if (!IsFinalState(state.nExecType)) return;
    state.strLevelKey = order.GetString(L"LevelKey");
    state.strDelayTransKey = order.GetString(L"DelayTransKey");
    state.strChasePrice = order.GetString(L"ChasePrice");
    std::lock_guard<std::recursive_mutex> lock(m_mtxRollOver);
    const CDelayCheck check = DecideCheck(state);
    CarryOut(check);
    // A chased order goes on, so its records stay open and its later updates still reach the book.
    // The other outcomes, including no entry found or keys still pending, retire the records.
    if (check.eEnd == CDelayCheck::EEnd::Kept) return;
    std::lock_guard<std::recursive_mutex> kept(m_mtxKeptData);
    Retire(check.strRetireKey, RecordsToRetire(check.strRetireKey));
}

// Works out the outcome without changing the maps or the entry; CarryOut applies it. Both must run
// under one hold of m_mtxRollOver, as the result carries a plain pointer to the entry.
CDelayBook::CDelayCheck CDelayBook::DecideCheck(const COrderState& order) const {
    CDelayCheck check;
    check.nExecType = order.nExecType;
    check.strKey = order.strLevelKey;
    check.strRetireKey = order.strLevelKey;
    auto mapped = m_mapDelayTransKey.find(order.strDelayTransKey);
    check.bDropMapping = mapped != m_mapDelayTransKey.end();
    check.strMapping = order.strDelayTransKey;
    auto it = m_mapDelayByLevelKey.find(order.strLevelKey);
    if (it == m_mapDelayByLevelKey.end()) {
        // Known to the maps by its DelayTransKey only: the mapping leads to the waiting order.
        check.strDelayTransKey = order.strDelayTransKey;
        if (check.bDropMapping) {
            check.strKey = mapped->second;
            it = m_mapDelayByLevelKey.find(check.strKey);
        }
    } else if (check.bDropMapping) {
        // The order waited for itself; its DelayTransKey names the order whose records go.
        check.strRetireKey = mapped->second;
    }
    if (it == m_mapDelayByLevelKey.end()) return check;
    check.pEntry = it->second;
    // Tried on a copy. For a child held with LevelKey L1 and transfer key T9, the end of order L1
    // leaves T9, so it waits. The end of order L2 whose DelayTransKey is T9 is led to L1 and
    // removes both keys, so the entry ends.
    std::map<std::wstring, std::wstring> pending = check.pEntry->mapPending;
    pending.erase(check.strKey);
    pending.erase(check.strDelayTransKey);
    if (!pending.empty()) {
        check.eEnd = CDelayCheck::EEnd::Waits;
    } else if (order.nExecType == 8 && ChaseContinues(order.strChasePrice)) {
        check.eEnd = CDelayCheck::EEnd::Kept;
        check.strLog = Format(logtext::kDelayKept, check.pEntry->nID, check.strKey, order.nExecType);
    } else {
        check.eEnd = order.nExecType == 3 ? CDelayCheck::EEnd::SendNew : CDelayCheck::EEnd::SendFail;
        check.strLog = Format(logtext::kDelayRemoved, check.pEntry->nID, check.strKey, order.nExecType);
    }
    return check;
}

void CDelayBook::CarryOut(const CDelayCheck& check) {
    if (check.bDropMapping) m_mapDelayTransKey.erase(check.strMapping);
    if (!check.pEntry) return;
    CDelayEntry& entry = *check.pEntry;
    entry.mapPending.erase(check.strKey);
    entry.mapPending.erase(check.strDelayTransKey);
    if (check.eEnd == CDelayCheck::EEnd::Waits) return;
    // The entry stays in both maps and its timer keeps running, so the child is still sent if
    // nothing else ends the wait.
    if (check.eEnd == CDelayCheck::EEnd::Kept) {
        m_host.WriteLog(check.strLog);
        return;
    }
    // A firing may already be waiting for m_mtxRollOver. It then finds the entry gone from the map
    // and sends nothing, so the child is not sent twice.
    m_timers.KillTimer(entry.nID);
    m_mapDelayByLevelKey.erase(check.strKey);
    m_host.WriteLog(check.strLog);
    auto owner = m_mapDelayByTimerID.find(Format(L"%d", entry.nID));
    // Keeps the entry alive until the method returns: the erase below would otherwise destroy it
    // while its strCommand is still to be read.
    std::unique_ptr<CDelayEntry> ended;
    if (owner != m_mapDelayByTimerID.end()) {
        ended = std::move(owner->second);
        m_mapDelayByTimerID.erase(owner);
    }
    if (check.eEnd == CDelayCheck::EEnd::SendNew) {
        SendDelayedNewOrder(entry.strCommand);
        return;
    }
    {
        std::lock_guard<std::recursive_mutex> send(m_mtxSendOrders);
        m_arSendFailOrders.push_back(entry.strCommand);
    }
    m_timers.SetTimer(kSendFailTimer, 50);
}

IRecord* CDelayBook::KeepOrderRecord(uint32_t cookie, const std::wstring& levelKey) {
    // After a stop step nothing would disconnect or release it any more.
    std::lock_guard<std::recursive_mutex> rollOver(m_mtxRollOver);
    if (m_bStopped) return nullptr;
    RecordPtr kept = m_records.OpenKept(cookie);
    if (!kept) return nullptr;
    std::lock_guard<std::recursive_mutex> lock(m_mtxKeptData);
    m_arKeptData.push_back({levelKey, std::move(kept), ++m_nKeptSeq});
    // List iterators stay valid while other elements come and go, which is what lets the index
    // store them.
    auto it = std::prev(m_arKeptData.end());
    if (levelKey.empty())
        m_arKeptWithoutKey.push_back(it);
    else
        m_mapKeptByLevelKey[levelKey].push_back(it);
    // The book keeps ownership. The caller may use the pointer only until the record is retired
    // and deleted.
    return it->pRecord.get();
}

void CDelayBook::MoveToRetired(KeptList::iterator kept) {
    std::lock_guard<std::recursive_mutex> retired(m_mtxRetiredData);
    // The record is handed on, not destroyed: this can run inside the record's own update, by way
    // of OnKeptRecordUpdate. The object keeps its address.
    m_arRetiredData.push_back(std::move(kept->pRecord));
    m_arKeptData.erase(kept);
}

// Returns copies of the iterators, because Retire erases the index vector they come from.
std::vector<CDelayBook::KeptList::iterator> CDelayBook::RecordsToRetire(const std::wstring& levelKey) {
    std::vector<KeptList::iterator> records;
    auto it = m_mapKeptByLevelKey.find(levelKey);
    if (it != m_mapKeptByLevelKey.end()) records = it->second;
    // A record kept without a key goes with the final state of the key it has now.
    for (KeptList::iterator kept : m_arKeptWithoutKey)
        if (kept->pRecord->GetString(L"LevelKey") == levelKey) records.push_back(kept);
    // Newest first, the order a walk of the whole list from its end meets them in.
    std::sort(records.begin(), records.end(),
              [](KeptList::iterator a, KeptList::iterator b) { return a->nSeq > b->nSeq; });
    return records;
}

void CDelayBook::Retire(const std::wstring& levelKey, const std::vector<KeptList::iterator>& records) {
    m_mapKeptByLevelKey.erase(levelKey);
    auto retiring = [&](KeptList::iterator kept) {
        return std::find(records.begin(), records.end(), kept) != records.end();
    };
    // Must run before the moves below, which erase the list elements and so invalidate the
    // iterators compared here.
    m_arKeptWithoutKey.erase(std::remove_if(m_arKeptWithoutKey.begin(), m_arKeptWithoutKey.end(), retiring),
                             m_arKeptWithoutKey.end());
    for (KeptList::iterator kept : records) MoveToRetired(kept);
}

void CDelayBook::Unindex(KeptList::iterator kept) {
    auto own = std::find(m_arKeptWithoutKey.begin(), m_arKeptWithoutKey.end(), kept);
    if (own != m_arKeptWithoutKey.end()) {
        m_arKeptWithoutKey.erase(own);
        return;
    }
    // Looks under the key given when the record was kept, since that is where KeepOrderRecord
    // filed it.
    auto ofKey = m_mapKeptByLevelKey.find(kept->strLevelKey);
    if (ofKey == m_mapKeptByLevelKey.end()) return;
    std::vector<KeptList::iterator>& v = ofKey->second;
    auto at = std::find(v.begin(), v.end(), kept);
    if (at != v.end()) v.erase(at);
    // An emptied vector is removed, so that ended keys do not pile up in the map.
    if (v.empty()) m_mapKeptByLevelKey.erase(ofKey);
}

void CDelayBook::RetireKeptRecord(IRecord* record) {
    std::lock_guard<std::recursive_mutex> lock(m_mtxKeptData);
    // An undo gives back the children it just kept: searched from the newest.
    auto found = std::find_if(m_arKeptData.rbegin(), m_arKeptData.rend(),
                              [&](const CKeptRecord& k) { return k.pRecord.get() == record; });
    // Records are matched by address without being read, so a pointer that is no longer in the
    // kept list is ignored.
    if (found == m_arKeptData.rend()) return;
    // base() of a reverse iterator points one past its element: for the newest record it is end(),
    // and one step back gives the record.
    KeptList::iterator kept = std::prev(found.base());
    Unindex(kept);
    MoveToRetired(kept);
}

std::vector<RecordPtr> CDelayBook::TakeRetired() {
    std::vector<RecordPtr> retired;
    std::lock_guard<std::recursive_mutex> lock(m_mtxRetiredData);
    retired.swap(m_arRetiredData);
    return retired;
}

// The lists are copied or emptied under their locks and worked on outside them: a record's
// event handler may be waiting for one of these locks while the client waits for it.
void CDelayBook::DisconnectAll() {
    // The lists still own these records, so they must not be deleted until the loop below is done.
    std::vector<IRecord*> records;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mtxKeptData);
        std::lock_guard<std::recursive_mutex> lockRetired(m_mtxRetiredData);
        for (auto& k : m_arKeptData) records.push_back(k.pRecord.get());
        for (auto& p : m_arRetiredData) records.push_back(p.get());
    }
    for (IRecord* p : records) m_records.Disconnect(*p);
}

std::vector<RecordPtr> CDelayBook::TakeAllRecords() {
    KeptList kept;
    std::vector<RecordPtr> records;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mtxKeptData);
        std::lock_guard<std::recursive_mutex> lockRetired(m_mtxRetiredData);
        kept.swap(m_arKeptData);
        // The iterators in both indexes now point into the local list, which dies with this call,
        // so they are cleared under the same lock.
        m_mapKeptByLevelKey.clear();
        m_arKeptWithoutKey.clear();
        records.swap(m_arRetiredData);
    }
    std::vector<RecordPtr> all;
    all.reserve(kept.size() + records.size());
    for (CKeptRecord& k : kept) all.push_back(std::move(k.pRecord));
    for (RecordPtr& p : records) all.push_back(std::move(p));
    return all;
}

size_t CDelayBook::KeptCount() const {
    std::lock_guard<std::recursive_mutex> lock(m_mtxKeptData);
    return m_arKeptData.size();
}

size_t CDelayBook::RetiredCount() const {
    std::lock_guard<std::recursive_mutex> lock(m_mtxRetiredData);
    return m_arRetiredData.size();
}

size_t CDelayBook::DelayEntries() const {
    std::lock_guard<std::recursive_mutex> lock(m_mtxRollOver);
    // Counts the owning map. Two children waiting on one LevelKey count as 2 here but share one
    // place in the LevelKey map.
    return m_mapDelayByTimerID.size();
}

size_t CDelayBook::QueuedNewOrders() const {
    std::lock_guard<std::recursive_mutex> lock(m_mtxSendOrders);
    // Texts that a running drain has already swapped out are not counted.
    return m_arSendNewOrders.size();
}

std::vector<std::wstring> CDelayBook::PendingKeys(const std::wstring& levelKey) const {
    std::lock_guard<std::recursive_mutex> lock(m_mtxRollOver);
    std::vector<std::wstring> keys;
    auto it = m_mapDelayByLevelKey.find(levelKey);
    if (it != m_mapDelayByLevelKey.end())
        for (auto& kv : it->second->mapPending) keys.push_back(kv.first);
    return keys;
}

std::wstring CDelayBook::DelayTransKeyTarget(const std::wstring& delayTransKey) const {
    std::lock_guard<std::recursive_mutex> lock(m_mtxRollOver);
    auto it = m_mapDelayTransKey.find(delayTransKey);
    return it == m_mapDelayTransKey.end() ? std::wstring() : it->second;
}

}  // namespace transpos
