// The two send queues with their timers, and the delayed transfer of open child orders.
#include "timers/DelayedTransfer.h"

#include <algorithm>
#include <iterator>

#include "base/Arith.h"
#include "base/CallOutQueue.h"
#include "base/Format.h"
#include "timers/ChasePrice.h"
#include "base/LogTexts.h"

namespace transpos {

namespace {

const UINT kSendNewTimer = 888;
const UINT kSendFailTimer = 889;

}  // namespace

CDelayedTransfer::CDelayedTransfer(HostPort& host, std::recursive_mutex& rollOver)
    : m_host(host), m_mtxRollOver(rollOver) {}

CDelayedTransfer::~CDelayedTransfer() {
    m_timer.StopAll();
    FreeDelayEntries();
}

void CDelayedTransfer::OnDelayTimer(UINT nID, void* param) {
    auto* self = static_cast<CDelayedTransfer*>(param);
    // The sends call out: the host may let the object go from inside one of them. Nothing of
    // it is touched once the hold is let go.
    OwnerHold hold(self->m_host);
    self->m_timer.KillTimer(nID);
    self->OnTimer(nID);
}

void CDelayedTransfer::OnTimer(UINT nID) {
    if (nID == kSendNewTimer || nID == kSendFailTimer) {
        std::vector<std::wstring> texts;
        {
            std::lock_guard<std::recursive_mutex> lock(m_mtxSendOrders);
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
    std::wstring levelKey, command;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mtxRollOver);
        auto it = m_mapDelayByTimerID.find(idText);
        if (it == m_mapDelayByTimerID.end()) return;  // the transfer already ended
        std::unique_ptr<CDelayEntry> entry = std::move(it->second);
        // Only this entry's own registration: a newer entry of the same order keeps its own.
        auto byKey = m_mapDelayByLevelKey.find(entry->strLevelKey);
        if (byKey != m_mapDelayByLevelKey.end() && byKey->second == entry.get())
            m_mapDelayByLevelKey.erase(byKey);
        m_mapDelayByTimerID.erase(it);
        levelKey = entry->strLevelKey;
        command = entry->strCommand;
    }
    m_host.WriteLog(Format(logtext::kDelayTimerFired, idText, levelKey));
    SendDelayedNewOrder(command);
}

void CDelayedTransfer::SendDelayedNewOrder(std::wstring text) {
    m_host.WriteLog(logtext::kDelaySendNewOrder + text);
    {
        std::lock_guard<std::recursive_mutex> lock(m_mtxSendOrders);
        m_arSendNewOrders.push_back(text);
    }
    // A running timer 888 sends this text with the rest of its queue.
    m_timer.SetTimer(kSendNewTimer, 10, OnDelayTimer, this);
}

void CDelayedTransfer::QueueNewOrders(const std::vector<std::wstring>& texts) {
    size_t queued;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mtxSendOrders);
        m_arSendNewOrders.insert(m_arSendNewOrders.end(), texts.begin(), texts.end());
        queued = m_arSendNewOrders.size();
    }
    m_host.WriteLog(Format(L"SetTimer Send = %d", queued));
    m_timer.SetTimer(kSendNewTimer, 10, OnDelayTimer, this);
}

unsigned CDelayedTransfer::NextDelayTimerID() {
    std::lock_guard<std::recursive_mutex> lock(m_mtxRollOver);
    // An ID whose entry still waits is passed over: reusing it would cost that child.
    for (int tries = 0; tries < 2000; ++tries) {
        m_nDelayTimerID = m_nDelayTimerID + 1 > 8000 ? 6001 : m_nDelayTimerID + 1;
        if (m_mapDelayByTimerID.count(Format(L"%d", m_nDelayTimerID)) == 0) break;
    }
    return static_cast<unsigned>(m_nDelayTimerID);
}

void CDelayedTransfer::MapDelayTransKey(const std::wstring& transKey, const std::wstring& levelKey) {
    std::lock_guard<std::recursive_mutex> lock(m_mtxRollOver);
    m_mapDelayTransKey[transKey] = levelKey;
}

void CDelayedTransfer::StartDelayTimer(IRecord& order, std::unique_ptr<CDelayEntry> entry, long delayMs) {
    std::wstring idText = Format(L"%d", entry->nID);
    std::lock_guard<std::recursive_mutex> lock(m_mtxRollOver);
    // An entry already under this order's key stays under its timer ID; its timer keeps running.
    m_mapDelayByLevelKey[entry->strLevelKey] = entry.get();
    auto old = m_mapDelayByTimerID.find(idText);
    if (old != m_mapDelayByTimerID.end()) {
        // Every ID is taken by a waiting entry: the oldest under this ID is sent now, as its
        // timer would have sent it, rather than lost.
        std::unique_ptr<CDelayEntry> stale = std::move(old->second);
        auto byKey = m_mapDelayByLevelKey.find(stale->strLevelKey);
        if (byKey != m_mapDelayByLevelKey.end() && byKey->second == stale.get())
            m_mapDelayByLevelKey.erase(byKey);
        m_timer.KillTimer(stale->nID);
        SendDelayedNewOrder(stale->strCommand);
    }
    const unsigned id = entry->nID;
    m_mapDelayByTimerID[idText] = std::move(entry);
    m_timer.SetTimer(id, static_cast<UINT>(delayMs), OnDelayTimer, this);
    m_host.WriteLog(Format(logtext::kDelayTimerSet, id));
    CheckDelayTransfer(order);
}

void CDelayedTransfer::FreeDelayEntries() {
    std::lock_guard<std::recursive_mutex> lock(m_mtxRollOver);
    m_mapDelayByLevelKey.clear();
    m_mapDelayByTimerID.clear();
    m_mapDelayTransKey.clear();
}

IRecord* CDelayedTransfer::KeepOrderRecord(uint32_t cookie, const std::wstring& levelKey) {
    // After a stop step nothing would disconnect or release it any more.
    std::lock_guard<std::recursive_mutex> rollOver(m_mtxRollOver);
    if (m_bStopped) return nullptr;
    std::unique_ptr<CBaseData> kept = CBaseData::FromGitCookie(cookie, this);
    if (!kept) return nullptr;
    std::lock_guard<std::recursive_mutex> lock(m_mtxKeptData);
    m_arKeptData.push_back({levelKey, std::move(kept), ++m_nKeptSeq});
    auto it = std::prev(m_arKeptData.end());
    if (levelKey.empty())
        m_arKeptWithoutKey.push_back(it);
    else
        m_mapKeptByLevelKey[levelKey].push_back(it);
    return it->pRecord.get();
}

void CDelayedTransfer::Retire(KeptList::iterator kept) {
    std::lock_guard<std::recursive_mutex> retired(m_mtxRetiredData);
    m_arRetiredData.push_back(std::move(kept->pRecord));
    m_arKeptData.erase(kept);
}

void CDelayedTransfer::RetireKept(const std::wstring& levelKey) {
    std::vector<KeptList::iterator> ofKey;
    auto it = m_mapKeptByLevelKey.find(levelKey);
    if (it != m_mapKeptByLevelKey.end()) {
        ofKey = std::move(it->second);
        m_mapKeptByLevelKey.erase(it);
    }
    // A record kept without a key goes with the final state of the key it has now.
    for (auto kept = m_arKeptWithoutKey.begin(); kept != m_arKeptWithoutKey.end();) {
        if ((*kept)->pRecord->GetString(L"LevelKey") == levelKey) {
            ofKey.push_back(*kept);
            kept = m_arKeptWithoutKey.erase(kept);
        } else {
            ++kept;
        }
    }
    // Newest first, the order a walk of the whole list from its end meets them in.
    std::sort(ofKey.begin(), ofKey.end(),
              [](KeptList::iterator a, KeptList::iterator b) { return a->nSeq > b->nSeq; });
    for (KeptList::iterator kept : ofKey) Retire(kept);
}

void CDelayedTransfer::Unindex(KeptList::iterator kept) {
    auto own = std::find(m_arKeptWithoutKey.begin(), m_arKeptWithoutKey.end(), kept);
    if (own != m_arKeptWithoutKey.end()) {
        m_arKeptWithoutKey.erase(own);
        return;
    }
    auto ofKey = m_mapKeptByLevelKey.find(kept->strLevelKey);
    if (ofKey == m_mapKeptByLevelKey.end()) return;
    std::vector<KeptList::iterator>& v = ofKey->second;
    auto at = std::find(v.begin(), v.end(), kept);
    if (at != v.end()) v.erase(at);
    if (v.empty()) m_mapKeptByLevelKey.erase(ofKey);
}

void CDelayedTransfer::RetireKeptRecord(IRecord* record) {
    std::lock_guard<std::recursive_mutex> lock(m_mtxKeptData);
    // An undo gives back the children it just kept: searched from the newest.
    auto found = std::find_if(m_arKeptData.rbegin(), m_arKeptData.rend(),
                              [&](const CKeptRecord& k) { return k.pRecord.get() == record; });
    if (found == m_arKeptData.rend()) return;
    KeptList::iterator kept = std::prev(found.base());
    Unindex(kept);
    Retire(kept);
}

namespace {

// The kept record whose event this thread is handling: a stop asked from inside its lines
// must not delete it here, inside its own event.
thread_local CBaseData* t_pEventSource = nullptr;

// Deletes a record on a thread of its own: its client waits for the event in progress on
// the calling thread to return. Without a thread it is left alive rather than freed inside
// its event.
void DeleteElsewhere(std::unique_ptr<CBaseData> record) {
    auto proc = [](LPVOID param) -> DWORD {
        MtaScope mta;
        delete static_cast<CBaseData*>(param);
        return 0;
    };
    if (HANDLE thread = CreateThread(nullptr, 0, proc, record.get(), 0, nullptr)) {
        record.release();
        CloseHandle(thread);
        return;
    }
    record.release();
}

}  // namespace

void CDelayedTransfer::OnBaseDataUpdate(CBaseData* pSource, long, std::wstring) {
    OwnerHold hold(m_host);
    CBaseData* outerSource = t_pEventSource;
    t_pEventSource = pSource;
    // The check's lines go out once m_mtxRollOver is let go.
    CCallOutQueue calls(&m_host);
    {
        std::lock_guard<std::recursive_mutex> lock(m_mtxRollOver);
        CheckDelayTransfer(*pSource);
    }
    calls.Flush();
    t_pEventSource = outerSource;
}

void CDelayedTransfer::CheckDelayTransfer(IRecord& order) {
    long execType = order.GetLong(L"ExecType", kMissing32);
    if (execType != 3 && execType != 5 && execType != 8 && execType != 10) return;
    std::lock_guard<std::recursive_mutex> lock(m_mtxRollOver);
    bool keep = false;

    // Ending the transfer that waits for this order.
    std::wstring key = order.GetString(L"LevelKey");
    std::wstring delayTransKey;
    auto it = m_mapDelayByLevelKey.find(key);
    if (it == m_mapDelayByLevelKey.end()) {
        delayTransKey = order.GetString(L"DelayTransKey");
        auto mapped = m_mapDelayTransKey.find(delayTransKey);
        if (mapped != m_mapDelayTransKey.end()) {
            key = mapped->second;
            m_mapDelayTransKey.erase(mapped);
            it = m_mapDelayByLevelKey.find(key);
        }
    }
    if (it != m_mapDelayByLevelKey.end()) {
        CDelayEntry* entry = it->second;
        entry->mapPending.erase(key);
        entry->mapPending.erase(delayTransKey);
        if (entry->mapPending.empty()) {
            if (execType == 8 && ChaseContinues(order.GetString(L"ChasePrice"))) {
                keep = true;
                m_host.WriteLog(Format(logtext::kDelayKept, entry->nID, key, execType));
            }
            if (!keep) {
                m_timer.KillTimer(entry->nID);
                m_mapDelayByLevelKey.erase(it);
                m_host.WriteLog(Format(logtext::kDelayRemoved, entry->nID, key, execType));
                auto owner = m_mapDelayByTimerID.find(Format(L"%d", entry->nID));
                std::unique_ptr<CDelayEntry> ended;
                if (owner != m_mapDelayByTimerID.end()) {
                    ended = std::move(owner->second);
                    m_mapDelayByTimerID.erase(owner);
                }
                if (execType == 3) {
                    SendDelayedNewOrder(entry->strCommand);
                } else {
                    {
                        std::lock_guard<std::recursive_mutex> send(m_mtxSendOrders);
                        m_arSendFailOrders.push_back(entry->strCommand);
                    }
                    m_timer.SetTimer(kSendFailTimer, 50, OnDelayTimer, this);
                }
            }
        }
    }

    // The key of the kept records to retire.
    key = order.GetString(L"LevelKey");
    auto mapped = m_mapDelayTransKey.find(order.GetString(L"DelayTransKey"));
    if (mapped != m_mapDelayTransKey.end()) {
        key = mapped->second;
        m_mapDelayTransKey.erase(mapped);
    }
    if (keep) return;
    std::lock_guard<std::recursive_mutex> kept(m_mtxKeptData);
    RetireKept(key);
}

std::vector<std::unique_ptr<CBaseData>> CDelayedTransfer::TakeRetired() {
    std::vector<std::unique_ptr<CBaseData>> retired;
    std::lock_guard<std::recursive_mutex> lock(m_mtxRetiredData);
    retired.swap(m_arRetiredData);
    return retired;
}

// The lists are copied or emptied under their locks and worked on outside them: a record's
// event handler may be waiting for one of these locks while the client waits for it.
void CDelayedTransfer::DisconnectAll() {
    std::vector<CBaseData*> records;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mtxKeptData);
        std::lock_guard<std::recursive_mutex> lockRetired(m_mtxRetiredData);
        for (auto& k : m_arKeptData) records.push_back(k.pRecord.get());
        for (auto& p : m_arRetiredData) records.push_back(p.get());
    }
    // The record whose event this thread is in holds its own lock: it goes with its deletion.
    for (CBaseData* p : records)
        if (p != t_pEventSource) p->Disconnect();
}

void CDelayedTransfer::ReleaseAll() {
    KeptList kept;
    std::vector<std::unique_ptr<CBaseData>> retired;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mtxKeptData);
        std::lock_guard<std::recursive_mutex> lockRetired(m_mtxRetiredData);
        kept.swap(m_arKeptData);
        m_mapKeptByLevelKey.clear();
        m_arKeptWithoutKey.clear();
        retired.swap(m_arRetiredData);
    }
    for (auto& k : kept)
        if (k.pRecord.get() == t_pEventSource) DeleteElsewhere(std::move(k.pRecord));
    for (auto& p : retired)
        if (p.get() == t_pEventSource) DeleteElsewhere(std::move(p));
    kept.clear();
    retired.clear();
}

size_t CDelayedTransfer::KeptCount() const {
    std::lock_guard<std::recursive_mutex> lock(m_mtxKeptData);
    return m_arKeptData.size();
}

size_t CDelayedTransfer::RetiredCount() const {
    std::lock_guard<std::recursive_mutex> lock(m_mtxRetiredData);
    return m_arRetiredData.size();
}

size_t CDelayedTransfer::DelayEntries() const {
    std::lock_guard<std::recursive_mutex> lock(m_mtxRollOver);
    return m_mapDelayByTimerID.size();
}

size_t CDelayedTransfer::QueuedNewOrders() const {
    std::lock_guard<std::recursive_mutex> lock(m_mtxSendOrders);
    return m_arSendNewOrders.size();
}

std::vector<std::wstring> CDelayedTransfer::PendingKeys(const std::wstring& levelKey) const {
    std::lock_guard<std::recursive_mutex> lock(m_mtxRollOver);
    std::vector<std::wstring> keys;
    auto it = m_mapDelayByLevelKey.find(levelKey);
    if (it != m_mapDelayByLevelKey.end())
        for (auto& kv : it->second->mapPending) keys.push_back(kv.first);
    return keys;
}

std::wstring CDelayedTransfer::DelayTransKeyTarget(const std::wstring& delayTransKey) const {
    std::lock_guard<std::recursive_mutex> lock(m_mtxRollOver);
    auto it = m_mapDelayTransKey.find(delayTransKey);
    return it == m_mapDelayTransKey.end() ? std::wstring() : it->second;
}

}  // namespace transpos
