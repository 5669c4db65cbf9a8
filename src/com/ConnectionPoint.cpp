#include "com/ConnectionPoint.h"

#include "com/Handle.h"

#include <new>

#include "com/GlobalInterfaceTable.h"
#include "com/SmallObject.h"

namespace transpos {

namespace {

// A snapshot enumerator; T is CONNECTDATA or IConnectionPoint*, each holding one reference.
template <typename IEnum, typename T>
class CSnapshotEnum final : public CSmallObject<IEnum> {
public:
    // The vector brings bare pointers; the references taken here are the enumerator's own, and its
    // destructor gives them back.
    explicit CSnapshotEnum(std::vector<T> items) : m_items(std::move(items)) {
        for (T& t : m_items) AddRefItem(t);
    }
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        return this->Answer(iid, out, {&__uuidof(IEnum)});
    }
    STDMETHODIMP Next(ULONG count, T* out, ULONG* fetched) override {
        // A caller asking for more than one item must pass fetched, since S_FALSE alone would not
        // tell how many entries were filled.
        if (!out || (count > 1 && !fetched)) return E_POINTER;
        ULONG n = 0;
        while (n < count && m_pos < m_items.size()) {
            out[n] = m_items[m_pos++];
            AddRefItem(out[n]);
            ++n;
        }
        if (fetched) *fetched = n;
        // With three items, Next(2) fills two and returns S_OK; a second Next(2) fills one and
        // returns S_FALSE.
        return n == count ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG count) override {
        size_t left = m_items.size() - m_pos;
        // Comparing with what is left, not adding to m_pos first, keeps a huge count from wrapping
        // past the end.
        if (count > left) {
            m_pos = m_items.size();
            return S_FALSE;
        }
        m_pos += count;
        return S_OK;
    }
    STDMETHODIMP Reset() override {
        m_pos = 0;
        return S_OK;
    }
    STDMETHODIMP Clone(IEnum** out) override {
        if (!out) return E_POINTER;
        // The constructor takes a second set of references for the copied items, so either
        // enumerator can be released first. The position is copied too: the clone goes on where
        // this one stands.
        auto* e = new (std::nothrow) CSnapshotEnum(m_items);
        if (!e) return E_OUTOFMEMORY;
        e->m_pos = m_pos;
        *out = e;
        return S_OK;
    }

private:
    ~CSnapshotEnum() override {
        for (T& t : m_items) ReleaseItem(t);
    }
    static void AddRefItem(CONNECTDATA& d) { d.pUnk->AddRef(); }
    static void ReleaseItem(CONNECTDATA& d) { d.pUnk->Release(); }
    static void AddRefItem(IConnectionPoint*& p) { p->AddRef(); }
    static void ReleaseItem(IConnectionPoint*& p) { p->Release(); }

    std::vector<T> m_items;
    size_t m_pos = 0;
};

}  // namespace

void CConnectionPoint::ReleaseSlot(Slot& slot) {
    if (slot.git) GlobalInterfaceTable()->RevokeInterfaceFromGlobal(slot.git);
    if (slot.mta) slot.mta->Release();
    slot.sink->Release();
}

CConnectionPoint::CConnectionPoint(IConnectionPointContainer* owner, ObjectLock& lock, REFIID iid,
                                   bool useGit)
    : m_owner(owner), m_lock(lock), m_iid(iid), m_useGit(useGit) {}

// Takes the owner's lock through m_lock, so that lock must still exist when the point is
// destroyed.
CConnectionPoint::~CConnectionPoint() { UnadviseAll(); }

STDMETHODIMP CConnectionPoint::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IConnectionPoint) {
        *out = static_cast<IConnectionPoint*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP CConnectionPoint::GetConnectionInterface(IID* iid) {
    if (!iid) return E_POINTER;
    *iid = m_iid;
    return S_OK;
}

STDMETHODIMP CConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** out) {
    if (!out) return E_POINTER;
    *out = m_owner;
    // m_owner itself is not counted, as a reference from the point to its container would be a
    // cycle; the one added here belongs to the caller.
    m_owner->AddRef();
    return S_OK;
}

STDMETHODIMP CConnectionPoint::Advise(IUnknown* sink, DWORD* cookie) {
    if (!sink || !cookie) return E_POINTER;
    *cookie = 0;
    IUnknown* p = nullptr;
    HRESULT hr = sink->QueryInterface(m_iid, reinterpret_cast<void**>(&p));
    if (hr == E_NOINTERFACE) return CONNECT_E_CANNOTCONNECT;
    if (FAILED(hr)) return hr;
    if (!p) return CONNECT_E_CANNOTCONNECT;

    ObjectLockGuard guard(m_lock);
    size_t index = 0;
    while (index < m_slots.size() && m_slots[index].sink) ++index;
    if (index == m_slots.size()) {
        try {
            m_slots.resize(m_slots.empty() ? 4 : m_slots.size() * 2);
        } catch (const std::bad_alloc&) {
            p->Release();
            return CONNECT_E_ADVISELIMIT;
        }
    }
    DWORD git = 0;
    if (m_useGit) {
        IGlobalInterfaceTable* table = GlobalInterfaceTable();
        if (!table || FAILED(table->RegisterInterfaceInGlobal(p, IID_IUnknown, &git)) || git == 0) {
            p->Release();
            return CONNECT_E_ADVISELIMIT;
        }
    }
    m_slots[index].sink = p;
    m_slots[index].git = git;
    // Advised from the multithreaded apartment, the pointer is the one its threads use.
    if (InMultithreadedApartment()) {
        p->AddRef();
        m_slots[index].mta = p;
    }
    *cookie = static_cast<DWORD>(index + 1);
    return S_OK;
}

STDMETHODIMP CConnectionPoint::Unadvise(DWORD cookie) {
    Slot taken;
    {
        ObjectLockGuard guard(m_lock);
        if (cookie == 0 || cookie > m_slots.size() || !m_slots[cookie - 1].sink)
            return CONNECT_E_NOCONNECTION;
        taken = m_slots[cookie - 1];
        m_slots[cookie - 1] = Slot();
    }
    ReleaseSlot(taken);
    return S_OK;
}

STDMETHODIMP CConnectionPoint::EnumConnections(IEnumConnections** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    std::vector<CONNECTDATA> items;
    {
        ObjectLockGuard guard(m_lock);
        // Cookies follow the slot index, not the position in the list: with slots 0 and 2 in use,
        // the entries carry cookies 1 and 3.
        for (size_t i = 0; i < m_slots.size(); ++i)
            if (m_slots[i].sink) items.push_back(CONNECTDATA{m_slots[i].sink, static_cast<DWORD>(i + 1)});
        // The snapshot takes its references while the slots cannot change.
        auto* e = new (std::nothrow) CSnapshotEnum<IEnumConnections, CONNECTDATA>(std::move(items));
        if (!e) return E_OUTOFMEMORY;
        *out = e;
    }
    return S_OK;
}

size_t CConnectionPoint::SlotCount() {
    ObjectLockGuard guard(m_lock);
    return m_slots.size();
}

ComPtr<IUnknown> CConnectionPoint::SinkAt(size_t index) {
    ComPtr<IUnknown> sink;
    ObjectLockGuard guard(m_lock);
    if (index >= m_slots.size() || !m_slots[index].sink) return sink;
    // Every thread of ours is in the multithreaded apartment: the sink is resolved for it once
    // per connection. A caller in another apartment (a host thread calling us directly) takes
    // it from the table each time. The reference taken under the lock keeps the sink alive
    // across an Unadvise that races the call.
    Slot& slot = m_slots[index];
    if (!slot.git) {
        sink = ComPtr<IUnknown>(slot.sink);
    } else if (!InMultithreadedApartment()) {
        GlobalInterfaceTable()->GetInterfaceFromGlobal(slot.git, IID_IUnknown, sink.ReceiveVoid());
    } else {
        if (!slot.mta)
            GlobalInterfaceTable()->GetInterfaceFromGlobal(slot.git, IID_IUnknown,
                                                           reinterpret_cast<void**>(&slot.mta));
        sink = ComPtr<IUnknown>(slot.mta);
    }
    return sink;
}

void CConnectionPoint::UnadviseAll() {
    std::vector<Slot> taken;
    {
        ObjectLockGuard guard(m_lock);
        taken.swap(m_slots);
    }
    for (Slot& s : taken) {
        if (s.sink) ReleaseSlot(s);
    }
}

HRESULT CreateConnectionPointEnum(const std::vector<IConnectionPoint*>& points, IEnumConnectionPoints** out) {
    if (!out) return E_POINTER;
    auto* e = new (std::nothrow) CSnapshotEnum<IEnumConnectionPoints, IConnectionPoint*>(points);
    if (!e) {
        *out = nullptr;
        return E_OUTOFMEMORY;
    }
    *out = e;
    return S_OK;
}

}  // namespace transpos
