// The tests' way to the component's collaborators, for the component linked into the test
// executable (Load::Linked); each collaborator's own operations are public.
#pragma once

#include <string>
#include <vector>

#include "component/TransPositionManager.h"

namespace transpos {

class ComponentProbe {
public:
    explicit ComponentProbe(CTransPositionManager* c) : m_c(c) {}
    CTransPositionManager* operator->() const { return m_c; }

    CCloseWorkingLedger& Ledger() const { return m_c->m_ledger; }
    CDelayedTransfer& Delayed() const { return m_c->m_delayed; }
    CAccountBook& Book() const { return m_c->m_book; }

    DWORD MessageThreadID() const { return m_c->m_dwMsgThreadID; }
    long KeySeq() const { return m_c->m_keys.KeySeq(); }
    std::recursive_mutex& RollOverLock() { return m_c->m_mtxRollOver; }
    DWORD& UniKeyWaitMs() { return m_c->m_dwUniKeyWaitMs; }
    void PostOrderBlock(const std::wstring& text) { m_c->PostOrderBlock(text); }

    // A delay entry registered the way the decision registers one: next timer ID, the
    // DelayTransKey mapping first, then the maps, the timer and the immediate check.
    UINT StartDelay(IRecord& order, const std::wstring& levelKey, const std::wstring& command,
                    const std::vector<std::wstring>& pending, long delayMs,
                    const std::wstring& delayTransKey = L"") {
        std::lock_guard<std::recursive_mutex> lock(m_c->m_mtxRollOver);
        auto entry = std::make_unique<CDelayEntry>();
        entry->nID = Delayed().NextDelayTimerID();
        entry->strLevelKey = levelKey;
        entry->strCommand = command;
        for (const std::wstring& k : pending) entry->mapPending[k] = k;
        if (!delayTransKey.empty()) Delayed().MapDelayTransKey(delayTransKey, levelKey);
        UINT id = entry->nID;
        Delayed().StartDelayTimer(order, std::move(entry), delayMs);
        return id;
    }

private:
    CTransPositionManager* m_c;
};

}  // namespace transpos
