/*
 * Builds and changes trees of records on behalf of a test or tool, and keeps track of every record
 * alive in the module. Callers pass in any interface of a record; it is resolved to the object
 * through a map of identities before anything is done with it. The map holds plain pointers
 * without references, so a record enters it in its constructor, leaves it in its destructor, and
 * is used only after a reference was won under the map's mutex. Records taken out of a tree are
 * handed back by their former parent, and their cookies are revoked after the parent's lock is
 * released. Updates post their own events to the queue kept here, while replace events go through
 * Fire.
 */
#include "RecordStore.h"

#include <objbase.h>

#include <new>
#include <vector>

#include "StoreRecord.h"
#include "com/ComModule.h"
#include "com/GlobalInterfaceTable.h"
#include "records/RecordStoreContract.h"

namespace transpos {

CRecordStore& CRecordStore::Instance() {
    // Left alive at process end: its event thread is gone by then and must not be joined.
    static CRecordStore* store = new CRecordStore();
    return *store;
}

STDMETHODIMP CRecordStore::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IRecordStoreControl) {
        *out = static_cast<IRecordStoreControl*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

// A reference to the control keeps the DLL loaded; the store itself lives on.
STDMETHODIMP_(ULONG) CRecordStore::AddRef() {
    // There is no count of the store's own, so both returned numbers are fixed. Only the module
    // lock count changes, and each AddRef needs its Release for the DLL to become unloadable.
    ModuleLock();
    return 2;
}

STDMETHODIMP_(ULONG) CRecordStore::Release() {
    ModuleUnlock();
    return 1;
}

// ---- the records ----

void CRecordStore::RecordCreated(CStoreRecord* record) {
    // Called from the record's constructor. The map takes no reference, so being listed does not
    // keep a record alive.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_records[record->Identity()] = record;
}

void CRecordStore::RecordDestroyed(CStoreRecord* record) {
    // Called from the destructor, when the count is already zero. The destructor waits here while
    // Find or Reset holds the mutex, so a pointer they see in the map is still valid memory.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_records.erase(record->Identity());
}

ComPtr<CStoreRecord> CRecordStore::Find(IUnknown* p) {
    ComPtr<CStoreRecord> found;
    if (!p) return found;
    ComPtr<IUnknown> identity;
    // Asking for IUnknown gives the same pointer whichever interface came in, as COM identity
    // demands. An object that is not a record of this store is simply not in the map.
    if (FAILED(p->QueryInterface(IID_IUnknown, identity.ReceiveVoid()))) return found;
    // Declared after identity, so the mutex is released before that reference is. A last release
    // would run RecordDestroyed, which takes this same non-recursive mutex.
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_records.find(identity.Get());
    // TryAddRef refuses a record whose count has reached zero but which is still listed. Adopt
    // takes over the reference just won.
    if (it != m_records.end() && it->second->TryAddRef()) found = ComPtr<CStoreRecord>::Adopt(it->second);
    return found;
}

HRESULT CRecordStore::NewRecord(LPCWSTR key, ComPtr<CStoreRecord>& record, IMVDataRecord** out) {
    if (out) *out = nullptr;
    CStoreRecord* r = nullptr;
    HRESULT hr = CStoreRecord::Create(key ? key : L"", &r);
    if (FAILED(hr)) return hr;
    // The creation reference goes to record; a caller who asked for out gets a second one of its
    // own.
    record = ComPtr<CStoreRecord>::Adopt(r);
    if (out) {
        *out = r;
        r->AddRef();
    }
    return S_OK;
}

void CRecordStore::RevokeTree(const ComPtr<CStoreRecord>& record) {
    // Empty when nothing was replaced, which is the usual case for PutTopic and PutChild.
    if (!record) return;
    std::vector<ComPtr<CStoreRecord>> tree;
    record->CollectTree(tree);
    IGlobalInterfaceTable* git = GlobalInterfaceTable();
    for (const ComPtr<CStoreRecord>& r : tree) {
        // Taking the cookie clears it in the record, so it is revoked and counted down once even
        // if two calls reach the same record. The table holds a reference for each registration,
        // so an unrevoked cookie would keep the record alive.
        DWORD cookie = r->TakeCookie();
        if (!cookie) continue;
        if (git) git->RevokeInterfaceFromGlobal(cookie);
        Instance().CookieRevoked();
    }
}

void CRecordStore::Fire(const ComPtr<CStoreRecord>& record, DISPID id, LONG value, const std::wstring& key) {
    if (m_bSync)
        record->Deliver(id, value, key);
    else
        m_events.Post(CStoreEvent{record, id, value, key});
}

// ---- building ----

STDMETHODIMP CRecordStore::CreateRecord(LPCWSTR key, IMVDataRecord** record) {
    // Required here, unlike in the other building calls: no parent would hold the record, so it
    // would end at once.
    if (!record) return E_POINTER;
    ComPtr<CStoreRecord> r;
    return NewRecord(key, r, record);
}

STDMETHODIMP CRecordStore::AddTopic(IUnknown* list, LPCWSTR prefix, LPCWSTR name, IMVDataRecord** topic) {
    ComPtr<CStoreRecord> parent = Find(list);
    if (!parent || !name || !*name) return E_INVALIDARG;
    ComPtr<CStoreRecord> r;
    // Made before the list is touched, so a failure leaves the old topic in place. The name also
    // becomes the record's event key.
    HRESULT hr = NewRecord(name, r, topic);
    if (FAILED(hr)) return hr;
    RevokeTree(parent->PutTopic(prefix ? prefix : L"", name, r));
    return S_OK;
}

STDMETHODIMP CRecordStore::AddChild(IUnknown* parent, LPCWSTR key, IMVDataRecord** child) {
    ComPtr<CStoreRecord> p = Find(parent);
    // An empty key is accepted here, while AddTopic refuses an empty name.
    if (!p || !key) return E_INVALIDARG;
    ComPtr<CStoreRecord> r;
    HRESULT hr = NewRecord(key, r, child);
    if (FAILED(hr)) return hr;
    RevokeTree(p->PutChild(key, r));
    return S_OK;
}

STDMETHODIMP CRecordStore::AppendEntry(IUnknown* table, LPCWSTR key, IMVDataRecord** entry) {
    ComPtr<CStoreRecord> t = Find(table);
    if (!t) return E_INVALIDARG;
    ComPtr<CStoreRecord> r;
    HRESULT hr = NewRecord(key, r, entry);
    if (FAILED(hr)) return hr;
    t->AppendEntry(r);
    return S_OK;
}

STDMETHODIMP CRecordStore::RemoveEntry(IUnknown* table, LONG index) {
    ComPtr<CStoreRecord> t = Find(table);
    if (!t || index < 0) return E_INVALIDARG;
    ComPtr<CStoreRecord> removed = t->RemoveEntry(static_cast<size_t>(index));
    // An index past the end comes back as an empty pointer.
    if (!removed) return E_INVALIDARG;
    RevokeTree(removed);
    return S_OK;
}

STDMETHODIMP CRecordStore::SetTopicListText(IUnknown* list, LPCWSTR text) {
    ComPtr<CStoreRecord> r = Find(list);
    if (!r) return E_INVALIDARG;
    r->SetTopicListText(text);
    return S_OK;
}

// ---- fields, events, cookies, lag ----

STDMETHODIMP CRecordStore::SetFields(IUnknown* record, ULONG count, const LPCWSTR* names,
                                     const VARIANT* values, LONG* handle) {
    ComPtr<CStoreRecord> r = Find(record);
    if (!r || (count && (!names || !values))) return E_INVALIDARG;
    LONG h = 0;
    HRESULT hr = r->BeginUpdate(&h);
    // Stops at the first failure, but the fields before it are still applied. If the second of 3
    // fields fails, the first is stored, the third is skipped, the update event fires, and the
    // second field's error is returned.
    for (ULONG i = 0; SUCCEEDED(hr) && i < count; ++i) {
        VARIANT name;
        VariantInit(&name);
        name.vt = VT_BSTR;
        name.bstrVal = SysAllocString(names[i]);
        hr = r->SetValue(h, recordstore::kSetByName, name, values[i]);
        VariantClear(&name);
    }
    // Ended also after a failed field, so the update does not stay open.
    HRESULT end = r->EndUpdate(h);
    if (handle) *handle = h;
    return FAILED(hr) ? hr : end;
}

STDMETHODIMP CRecordStore::FireReplace(IUnknown* record, LONG value) {
    ComPtr<CStoreRecord> r = Find(record);
    if (!r) return E_INVALIDARG;
    // The key stays empty because Deliver passes one on only for kOnUpdate.
    Fire(r, recordstore::kOnReplace, value, std::wstring());
    return S_OK;
}

DWORD STDMETHODCALLTYPE CRecordStore::CookieOf(IUnknown* record) {
    ComPtr<CStoreRecord> r = Find(record);
    // The first call registers the record, so asking for a cookie can itself raise
    // GitRegistrations by one.
    return r ? r->Cookie() : 0;
}

STDMETHODIMP CRecordStore::SetFetchFailures(IUnknown* table, LONG index, LONG count) {
    ComPtr<CStoreRecord> t = Find(table);
    // -1 is the one negative count with a meaning: the entry never comes.
    if (!t || index < 0 || count < -1) return E_INVALIDARG;
    ComPtr<CStoreRecord> entry = t->EntryAt(static_cast<size_t>(index));
    if (!entry) return E_INVALIDARG;
    entry->SetFetchFailures(count);
    return S_OK;
}

STDMETHODIMP CRecordStore::SetSyncEvents(BOOL sync) {
    // Events already queued arrive before any synchronous one.
    if (sync) m_events.Flush();
    m_bSync = sync != FALSE;
    return S_OK;
}

STDMETHODIMP CRecordStore::Flush() {
    // Called from a sink on the event thread this returns at once, without waiting.
    m_events.Flush();
    return S_OK;
}

// ---- counts and reset ----

LONG STDMETHODCALLTYPE CRecordStore::LiveRecords() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<LONG>(m_records.size());
}

LONG STDMETHODCALLTYPE CRecordStore::GitRegistrations() { return m_nCookies; }

LONG STDMETHODCALLTYPE CRecordStore::Connections() { return m_nConnections; }

STDMETHODIMP CRecordStore::Reset() {
    // Stop joins the event thread, which cannot join itself.
    if (m_events.OnQueueThread()) return RPC_E_WRONG_THREAD;
    // First, so that queued events are delivered while the trees still stand, and the references
    // they hold are gone before the records are cleared.
    m_events.Stop();
    m_bSync = false;
    std::vector<ComPtr<CStoreRecord>> records;
    {
        // Only the references are gathered under the mutex. The work below can end records, and
        // their destructors need the mutex.
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& r : m_records)
            if (r.second->TryAddRef()) records.push_back(ComPtr<CStoreRecord>::Adopt(r.second));
    }
    IGlobalInterfaceTable* git = GlobalInterfaceTable();
    for (const ComPtr<CStoreRecord>& r : records) {
        // No walk through the trees is needed, since the list already holds every live record.
        DWORD cookie = r->TakeCookie();
        if (cookie) {
            if (git) git->RevokeInterfaceFromGlobal(cookie);
            CookieRevoked();
        }
        // A record the caller still holds survives this with its fields and its sinks.
        r->ClearTopology();
    }
    return S_OK;
}

}  // namespace transpos
