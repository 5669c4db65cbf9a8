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

    // An open child held the way the decision holds one; the order is checked at once.
    UINT StartDelay(IRecord& order, const std::wstring& levelKey, const std::wstring& command, long delayMs,
                    const std::wstring& delayTransKey = L"") {
        std::lock_guard<std::recursive_mutex> lock(m_c->m_mtxRollOver);
        return Delayed().HoldOpenChild(order, {levelKey, command, delayTransKey, delayMs});
    }
    // The retire thread started again with rounds of this length.
    void SetRetirePeriod(DWORD ms) {
        m_c->StopRetireThread();
        m_c->m_dwRetirePeriodMs = ms;
        m_c->StartRetireThread();
    }

private:
    CTransPositionManager* m_c;
};

}  // namespace transpos
