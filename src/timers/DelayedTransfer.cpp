// The two send queues with their timers, and the delayed transfer of open child orders.
#include "base/Arith.h"
#include "base/Format.h"
#include "component/TransPositionManager.h"
#include "timers/ChasePrice.h"

namespace transpos {

namespace {

const UINT kSendNewTimer = 888;
const UINT kSendFailTimer = 889;

}  // namespace

void CTransPositionManager::OnDelayTimer(UINT nID, void* param) {
    auto* self = static_cast<CTransPositionManager*>(param);
    self->m_timer.KillTimer(nID);
    self->OnTimer(nID);
}

void CTransPositionManager::OnTimer(UINT nID) {
    if (nID == kSendNewTimer || nID == kSendFailTimer) {
        std::vector<std::wstring> texts;
        {
            std::lock_guard<std::recursive_mutex> lock(m_mtxSendOrders);
            texts.swap(nID == kSendNewTimer ? m_arSendNewOrders : m_arSendFailOrders);
        }
        for (const std::wstring& text : texts) {
            Variant empty;
            if (nID == kSendNewTimer) {
                WriteLog(L"[Trans Position Send new order] " + text);
                Fire_SendCommand(L"TRADE.NEWORDER", 1, 2, text, empty.Ptr());
            } else {
                WriteLog(L"[Trans Position Send fail order] " + text);
                Fire_SendCommand(L"TRADE.FAILORDER", 1, 1, text, empty.Ptr());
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
        CDelayEntry* entry = it->second;
        // Only this entry's own registration: a newer entry of the same order keeps its own.
        auto byKey = m_mapDelayByLevelKey.find(entry->strLevelKey);
        if (byKey != m_mapDelayByLevelKey.end() && byKey->second == entry) m_mapDelayByLevelKey.erase(byKey);
        m_mapDelayByTimerID.erase(it);
        levelKey = entry->strLevelKey;
        command = entry->strCommand;
        delete entry;
    }
    WriteLog(Format(L"OnTimer. ID=%s, strLevelKey=%s.", idText, levelKey));
    SendDelayedNewOrder(command);
}

void CTransPositionManager::SendDelayedNewOrder(std::wstring text) {
    WriteLog(L"[Delay Trans Position Send new order] " + text);
    {
        std::lock_guard<std::recursive_mutex> lock(m_mtxSendOrders);
        m_arSendNewOrders.push_back(text);
    }
    // A running timer 888 sends this text with the rest of its queue.
    m_timer.SetTimer(kSendNewTimer, 10, OnDelayTimer, this);
}

void CTransPositionManager::QueueNewOrders(const std::vector<std::wstring>& texts) {
    size_t queued;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mtxSendOrders);
        m_arSendNewOrders.insert(m_arSendNewOrders.end(), texts.begin(), texts.end());
        queued = m_arSendNewOrders.size();
    }
    WriteLog(Format(L"SetTimer Send = %d", queued));
    m_timer.SetTimer(kSendNewTimer, 10, OnDelayTimer, this);
}

UINT CTransPositionManager::NextDelayTimerID() {
    std::lock_guard<std::recursive_mutex> lock(m_mtxRollOver);
    // An ID whose entry still waits is passed over: reusing it would cost that child.
    for (int tries = 0; tries < 2000; ++tries) {
        m_nDelayTimerID = m_nDelayTimerID + 1 > 8000 ? 6001 : m_nDelayTimerID + 1;
        if (m_mapDelayByTimerID.count(Format(L"%d", m_nDelayTimerID)) == 0) break;
    }
    return static_cast<UINT>(m_nDelayTimerID);
}

void CTransPositionManager::StartDelayTimer(CBaseData* pOrder, CDelayEntry* entry, long delayMs) {
    std::wstring idText = Format(L"%d", entry->nID);
    std::lock_guard<std::recursive_mutex> lock(m_mtxRollOver);
    // An entry already under this order's key stays under its timer ID; its timer keeps running.
    m_mapDelayByLevelKey[entry->strLevelKey] = entry;
    auto old = m_mapDelayByTimerID.find(idText);
    if (old != m_mapDelayByTimerID.end() && old->second != entry) {
        // Every ID is taken by a waiting entry: the oldest under this ID is sent now, as its
        // timer would have sent it, rather than lost.
        CDelayEntry* stale = old->second;
        auto byKey = m_mapDelayByLevelKey.find(stale->strLevelKey);
        if (byKey != m_mapDelayByLevelKey.end() && byKey->second == stale) m_mapDelayByLevelKey.erase(byKey);
        m_timer.KillTimer(stale->nID);
        SendDelayedNewOrder(stale->strCommand);
        delete stale;
    }
    m_mapDelayByTimerID[idText] = entry;
    m_timer.SetTimer(entry->nID, static_cast<UINT>(delayMs), OnDelayTimer, this);
    WriteLog(Format(L"DelayTransPosition TimerID:%ld", entry->nID));
    CheckDelayTransfer(pOrder);
}

void CTransPositionManager::FreeDelayEntries() {
    std::lock_guard<std::recursive_mutex> lock(m_mtxRollOver);
    for (auto& kv : m_mapDelayByTimerID) delete kv.second;
    m_mapDelayByTimerID.clear();
    m_mapDelayByLevelKey.clear();
    m_mapDelayTransKey.clear();
}

CBaseData* CTransPositionManager::KeepOrderRecord(DWORD dwCookie) {
    // After a stop step nothing would disconnect or delete it any more.
    std::lock_guard<std::recursive_mutex> rollOver(m_mtxRollOver);
    if (m_bStopped) return nullptr;
    CBaseData* kept = CBaseData::FromGitCookie(dwCookie, this);
    if (!kept) return nullptr;
    std::lock_guard<std::recursive_mutex> lock(m_mtxKeptData);
    m_arKeptData.push_back(kept);
    return kept;
}

void CTransPositionManager::CheckDelayTransfer(CBaseData* order) {
    long execType = order->GetLong(L"ExecType", kMissing32);
    if (execType != 3 && execType != 5 && execType != 8 && execType != 10) return;
    std::lock_guard<std::recursive_mutex> lock(m_mtxRollOver);
    bool keep = false;

    // Ending the transfer that waits for this order.
    std::wstring key = order->GetString(L"LevelKey");
    std::wstring delayTransKey;
    auto it = m_mapDelayByLevelKey.find(key);
    if (it == m_mapDelayByLevelKey.end()) {
        delayTransKey = order->GetString(L"DelayTransKey");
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
            if (execType == 8 && ChaseContinues(order->GetString(L"ChasePrice"))) {
                keep = true;
                WriteLog(Format(L"Keep DelayTransPosition TimerID(1):%ld, key:%s, ExecType:%ld", entry->nID,
                                key, execType));
            }
            if (!keep) {
                m_timer.KillTimer(entry->nID);
                m_mapDelayByLevelKey.erase(it);
                WriteLog(Format(L"Remove DelayTransPosition TimerID(1):%ld, key:%s, ExecType:%ld", entry->nID,
                                key, execType));
                m_mapDelayByTimerID.erase(Format(L"%d", entry->nID));
                if (execType == 3) {
                    SendDelayedNewOrder(entry->strCommand);
                } else {
                    {
                        std::lock_guard<std::recursive_mutex> send(m_mtxSendOrders);
                        m_arSendFailOrders.push_back(entry->strCommand);
                    }
                    m_timer.SetTimer(kSendFailTimer, 50, OnDelayTimer, this);
                }
                delete entry;
            }
        }
    }

    // The key of the kept records to retire.
    key = order->GetString(L"LevelKey");
    auto mapped = m_mapDelayTransKey.find(order->GetString(L"DelayTransKey"));
    if (mapped != m_mapDelayTransKey.end()) {
        key = mapped->second;
        m_mapDelayTransKey.erase(mapped);
    }
    if (keep) return;
    std::lock_guard<std::recursive_mutex> kept(m_mtxKeptData);
    for (size_t i = m_arKeptData.size(); i-- > 0;) {
        CBaseData* record = m_arKeptData[i];
        if (record->GetString(L"LevelKey") != key) continue;
        {
            std::lock_guard<std::recursive_mutex> retired(m_mtxRetiredData);
            m_arRetiredData.push_back(record);
        }
        m_arKeptData.erase(m_arKeptData.begin() + static_cast<long>(i));
    }
}

}  // namespace transpos
