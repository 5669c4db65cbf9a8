// The lock every instance on the machine takes around the working lists: a decision holds it
// from reading the lists to its last entry, the writers take it again inside.
#pragma once

namespace transpos {

// Recursive for the owning thread; waits without limit.
class LedgerMutex {
public:
    virtual ~LedgerMutex() = default;
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
};

// Holds a ledger mutex for a scope; without one (before the first start) it holds nothing.
class CloseWorkingGuard {
public:
    explicit CloseWorkingGuard(LedgerMutex* m) : m_m(m) {
        if (m_m) m_m->Lock();
    }
    ~CloseWorkingGuard() {
        if (m_m) m_m->Unlock();
    }
    CloseWorkingGuard(const CloseWorkingGuard&) = delete;
    CloseWorkingGuard& operator=(const CloseWorkingGuard&) = delete;

private:
    LedgerMutex* m_m;
};

}  // namespace transpos
