// The tests' access to the component's inner operations and state, for the component
// linked into the test executable (Load::Linked).
#pragma once

#include <string>

#include "component/TransPositionManager.h"

namespace transpos {

class ComponentProbe {
public:
    explicit ComponentProbe(CTransPositionManager* c) : m_c(c) {}
    CTransPositionManager* operator->() const { return m_c; }

    // The topic learnt for an account key "%s:%s"; empty when none.
    std::wstring AccountTopic(const std::wstring& key) const {
        std::lock_guard<std::mutex> lock(m_c->m_csAccountTopic);
        auto it = m_c->m_mapAccountTopic.find(key);
        return it == m_c->m_mapAccountTopic.end() ? std::wstring() : it->second;
    }
    size_t AccountTopicCount() const {
        std::lock_guard<std::mutex> lock(m_c->m_csAccountTopic);
        return m_c->m_mapAccountTopic.size();
    }
    CBaseData* FindAccount(const std::wstring& broker, const std::wstring& account) {
        return m_c->FindAccount(broker, account);
    }
    CBaseData* Permissions() const { return m_c->m_pPermissions; }
    CBaseData* Position() const { return m_c->m_pPosition; }
    CBaseData* Accounts() const { return m_c->m_pAccounts; }
    CBaseData* CopyOrderInfo(CBaseData* source) { return m_c->CopyOrderInfo(source); }
    std::wstring BuildOrderCommand(CBaseData* order, const std::wstring& key, int delayed) {
        return m_c->BuildOrderCommand(order, key, delayed);
    }
    void UpdatePositionWorking(CBaseData* p, long side, long qty, const std::wstring& key,
                               const std::wstring& account, long pe) {
        m_c->UpdatePositionWorking(p, side, qty, key, account, pe);
    }
    void UpdatePositionWorkingX(CBaseData* p, long side, long qty, long today, long yesterday,
                                const std::wstring& key, const std::wstring& account) {
        m_c->UpdatePositionWorkingX(p, side, qty, today, yesterday, key, account);
    }
    void UpdateCoveredWorking(CBaseData* p, long qty, const std::wstring& key, const std::wstring& account) {
        m_c->UpdateCoveredWorking(p, qty, key, account);
    }
    void CheckCloseWorking(CBaseData* order) { m_c->CheckCloseWorking(order); }
    void RemoveCloseWorking(const std::wstring& account, const std::wstring& symbol, const std::wstring& key,
                            long side) {
        m_c->RemoveCloseWorking(account, symbol, key, side);
    }
    size_t KeptCount() const {
        std::lock_guard<std::recursive_mutex> lock(m_c->m_mtxKeptData);
        return m_c->m_arKeptData.size();
    }
    size_t RetiredCount() const {
        std::lock_guard<std::recursive_mutex> lock(m_c->m_mtxRetiredData);
        return m_c->m_arRetiredData.size();
    }
    size_t DelayEntries() const {
        std::lock_guard<std::recursive_mutex> lock(m_c->m_mtxRollOver);
        return m_c->m_mapDelayByTimerID.size();
    }
    long& DelayTimerID() { return m_c->m_nDelayTimerID; }
    DWORD MessageThreadID() const { return m_c->m_dwMsgThreadID; }
    CTimer& Timer() { return m_c->m_timer; }
    long KeySeq() const { return m_c->m_nKeySeq; }
    // Pending keys of the delay entry registered for a LevelKey; empty when there is none.
    std::vector<std::wstring> PendingKeys(const std::wstring& levelKey) const {
        std::lock_guard<std::recursive_mutex> lock(m_c->m_mtxRollOver);
        std::vector<std::wstring> keys;
        auto it = m_c->m_mapDelayByLevelKey.find(levelKey);
        if (it != m_c->m_mapDelayByLevelKey.end())
            for (auto& kv : it->second->mapPending) keys.push_back(kv.first);
        return keys;
    }
    std::wstring DelayTransKeyTarget(const std::wstring& delayTransKey) const {
        std::lock_guard<std::recursive_mutex> lock(m_c->m_mtxRollOver);
        auto it = m_c->m_mapDelayTransKey.find(delayTransKey);
        return it == m_c->m_mapDelayTransKey.end() ? std::wstring() : it->second;
    }
    size_t QueuedNewOrders() const {
        std::lock_guard<std::recursive_mutex> lock(m_c->m_mtxSendOrders);
        return m_c->m_arSendNewOrders.size();
    }
    void PostOrderBlock(const std::wstring& text) { m_c->PostOrderBlock(text); }
    // A delay entry registered the way the decision registers one: next timer ID, the
    // DelayTransKey mapping first, then the maps, the timer and the immediate check.
    UINT StartDelay(CBaseData* order, const std::wstring& levelKey, const std::wstring& command,
                    const std::vector<std::wstring>& pending, long delayMs,
                    const std::wstring& delayTransKey = L"") {
        std::lock_guard<std::recursive_mutex> lock(m_c->m_mtxRollOver);
        auto* entry = new CDelayEntry();
        entry->nID = m_c->NextDelayTimerID();
        entry->strLevelKey = levelKey;
        entry->strCommand = command;
        for (const std::wstring& k : pending) entry->mapPending[k] = k;
        if (!delayTransKey.empty()) m_c->m_mapDelayTransKey[delayTransKey] = levelKey;
        UINT id = entry->nID;
        m_c->StartDelayTimer(order, entry, delayMs);
        return id;
    }
    void KeepOrderRecord(DWORD cookie) { m_c->KeepOrderRecord(cookie); }
    void QueueNewOrders(const std::vector<std::wstring>& texts) { m_c->QueueNewOrders(texts); }
    // Its callers hold the roll-over lock; so does this.
    void CheckDelayTransfer(CBaseData* order) {
        std::lock_guard<std::recursive_mutex> lock(m_c->m_mtxRollOver);
        m_c->CheckDelayTransfer(order);
    }
    std::recursive_mutex& RollOverLock() { return m_c->m_mtxRollOver; }
    std::recursive_mutex& SendOrdersLock() { return m_c->m_mtxSendOrders; }
    DWORD& UniKeyWaitMs() { return m_c->m_dwUniKeyWaitMs; }
    // (more accessors go above this line, one small edit at a time)

private:
    CTransPositionManager* m_c;
};

}  // namespace transpos
