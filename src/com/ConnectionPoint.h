// A connection point whose sink list can live in the Global Interface Table, so that
// any thread of the owner can reach a sink, and the container that offers such points.
#pragma once

#include <windows.h>
#include <ocidl.h>
#include <olectl.h>

#include <vector>

#include "com/ComPtr.h"
#include "com/ObjectLock.h"

namespace transpos {

class CConnectionPoint : public IConnectionPoint {
public:
    // owner: the container; its reference count is this point's. lock: the owner's object
    // lock, held only while one slot is read or changed. useGit: keep sinks in the table.
    CConnectionPoint(IConnectionPointContainer* owner, ObjectLock& lock, REFIID iid, bool useGit);
    ~CConnectionPoint();
    CConnectionPoint(const CConnectionPoint&) = delete;
    CConnectionPoint& operator=(const CConnectionPoint&) = delete;

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override { return m_owner->AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return m_owner->Release(); }

    STDMETHODIMP GetConnectionInterface(IID* iid) override;
    STDMETHODIMP GetConnectionPointContainer(IConnectionPointContainer** out) override;
    STDMETHODIMP Advise(IUnknown* sink, DWORD* cookie) override;
    STDMETHODIMP Unadvise(DWORD cookie) override;
    STDMETHODIMP EnumConnections(IEnumConnections** out) override;

    const IID& Iid() const { return m_iid; }
    // Number of slots, empty ones included; read once by every fire operation.
    size_t SlotCount();
    // The sink of one slot, usable on the calling thread; empty for an empty slot.
    ComPtr<IUnknown> SinkAt(size_t index);
    // Drops every connection (the owner is going away).
    void UnadviseAll();

private:
    struct Slot {
        IUnknown* sink = nullptr;  // counted reference
        DWORD git = 0;             // table cookie, 0 when not in the table
        // The sink as the multithreaded apartment reaches it, resolved once; counted.
        IUnknown* mta = nullptr;
    };
    static void ReleaseSlot(Slot& slot);
    IConnectionPointContainer* m_owner;
    ObjectLock& m_lock;
    IID m_iid;
    bool m_useGit;
    std::vector<Slot> m_slots;
};

// Enumerates a snapshot of connection points for IConnectionPointContainer.
HRESULT CreateConnectionPointEnum(const std::vector<IConnectionPoint*>& points, IEnumConnectionPoints** out);

}  // namespace transpos
