// The object lock of a COM object: a critical section whose creation can fail.
#pragma once

#include <windows.h>

namespace transpos {

// A lock in two steps: construction cannot fail, and Init reports whether the critical section
// could be made. Init must succeed before the first Lock; the destructor deletes only what Init
// made.
class ObjectLock {
public:
    ObjectLock() = default;
    ObjectLock(const ObjectLock&) = delete;
    ObjectLock& operator=(const ObjectLock&) = delete;
    ~ObjectLock() {
        if (m_init) DeleteCriticalSection(&m_cs);
    }
    HRESULT Init() {
        // A repeated call must not initialize a critical section that may be in use.
        if (m_init) return S_OK;
        if (!InitializeCriticalSectionAndSpinCount(&m_cs, 0)) return HRESULT_FROM_WIN32(GetLastError());
        m_init = true;
        return S_OK;
    }
    void Lock() { EnterCriticalSection(&m_cs); }
    void Unlock() { LeaveCriticalSection(&m_cs); }

private:
    CRITICAL_SECTION m_cs;
    bool m_init = false;
};

// Holds the lock for a scope, early returns included. Guards may nest on one thread, since a
// critical section is recursive.
class ObjectLockGuard {
public:
    explicit ObjectLockGuard(ObjectLock& l) : m_l(l) { m_l.Lock(); }
    ~ObjectLockGuard() { m_l.Unlock(); }
    ObjectLockGuard(const ObjectLockGuard&) = delete;
    ObjectLockGuard& operator=(const ObjectLockGuard&) = delete;

private:
    ObjectLock& m_l;
};

}  // namespace transpos
