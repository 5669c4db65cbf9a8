/*
 * Holds named fields, topics, children and table entries, answers queries on them, and tells
 * connected sinks about changes. Values set during an update wait in a list under its handle;
 * ending the update merges them into the visible fields and then queues or delivers the event.
 * Queries copy what they need under the record's lock and return other records as Global Interface
 * Table cookies, registered on first use. Sinks are called with no record lock held. Three
 * separate locks guard the data, the cookie and the sink list, and they must be initialized by
 * Init before the record is used, which is why records are made through Create.
 */
#include "StoreRecord.h"

#include <new>

#include "RecordStore.h"
#include "StoreValues.h"
#include "com/Bstr.h"
#include "com/Dispatch.h"
#include "com/GlobalInterfaceTable.h"
#include "records/RecordStoreContract.h"

namespace transpos {

using namespace recordstore;

// ---- event point ----

CRecordEventPoint::CRecordEventPoint(IConnectionPointContainer* owner, ObjectLock& lock)
    : CConnectionPoint(owner, lock, DIID__IMVDataRecordEvents, false) {}

STDMETHODIMP CRecordEventPoint::Advise(IUnknown* sink, DWORD* cookie) {
    HRESULT hr = CConnectionPoint::Advise(sink, cookie);
    // Counted only on success, so the store's total goes up and down in step with the sinks really
    // held.
    if (SUCCEEDED(hr)) CRecordStore::Instance().ConnectionsChanged(1);
    return hr;
}

STDMETHODIMP CRecordEventPoint::Unadvise(DWORD cookie) {
    HRESULT hr = CConnectionPoint::Unadvise(cookie);
    if (SUCCEEDED(hr)) CRecordStore::Instance().ConnectionsChanged(-1);
    return hr;
}

std::vector<ComPtr<IUnknown>> CRecordEventPoint::Sinks() {
    std::vector<ComPtr<IUnknown>> sinks;
    const size_t n = SlotCount();
    for (size_t i = 0; i < n; ++i) {
        ComPtr<IUnknown> sink = SinkAt(i);
        // Slots of sinks that have left can be empty: A, empty, C gives a list of A and C.
        if (sink) sinks.push_back(std::move(sink));
    }
    return sinks;
}

void CRecordEventPoint::DropAll() {
    // Counted before UnadviseAll, as nothing is left to count afterwards. With 3 sinks the store's
    // total drops by 3.
    const LONG n = static_cast<LONG>(Sinks().size());
    UnadviseAll();
    if (n) CRecordStore::Instance().ConnectionsChanged(-n);
}

// ---- life ----

CStoreRecord::CStoreRecord(const std::wstring& key) : m_point(this, m_pointLock), m_strKey(key) {
    // Listed before Init runs. A record whose Init fails is still taken off the list, because its
    // release runs the destructor.
    CRecordStore::Instance().RecordCreated(this);
}

CStoreRecord::~CStoreRecord() {
    // Without Init the lock of the event point may not exist, and then no sink can have been added
    // either.
    if (m_bInit) m_point.DropAll();
    CRecordStore::Instance().RecordDestroyed(this);
}

HRESULT CStoreRecord::Init() {
    HRESULT hr;
    if (FAILED(hr = m_lock.Init()) || FAILED(hr = m_cookieLock.Init()) || FAILED(hr = m_pointLock.Init()))
        return hr;
    // Set once all three locks exist, and before the marshaler is made, so the destructor may use
    // the locks even if that last step fails.
    m_bInit = true;
    // With the free-threaded marshaler the Global Interface Table gives every thread this
    // very pointer, and the record interface needs no registered marshaling.
    return CoCreateFreeThreadedMarshaler(Identity(), m_pFtm.Receive());
}

HRESULT CStoreRecord::Create(const std::wstring& key, CStoreRecord** out) {
    *out = nullptr;
    CStoreRecord* record = new (std::nothrow) CStoreRecord(key);
    if (!record) return E_OUTOFMEMORY;
    HRESULT hr = record->Init();
    if (FAILED(hr)) {
        // Drops the creation reference, which destroys the half-made record.
        record->Release();
        return hr;
    }
    *out = record;
    return S_OK;
}

HRESULT CStoreRecord::CreateInstance(IUnknown* outer, REFIID iid, void** out) {
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    CStoreRecord* record = nullptr;
    HRESULT hr = Create(std::wstring(), &record);
    if (FAILED(hr)) return hr;
    // Adds the caller's reference; the release below drops the creation one. If the interface is
    // not supported, that release destroys the record.
    hr = record->QueryInterface(iid, out);
    record->Release();
    return hr;
}

bool CStoreRecord::TryAddRef() {
    // Exchanging 0 for 0 changes nothing and serves as an atomic read.
    LONG ref = InterlockedCompareExchange(&m_ref, 0, 0);
    while (ref > 0) {
        // Raises the count only if it is still what was read. If it was 2 and another thread made
        // it 3 meanwhile, seen is 3 and the loop tries 3 to 4. A count of zero is never raised,
        // since the destructor is already on its way.
        LONG seen = InterlockedCompareExchange(&m_ref, ref + 1, ref);
        if (seen == ref) return true;
        ref = seen;
    }
    return false;
}

STDMETHODIMP CStoreRecord::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // All three give one pointer. The class also has IUnknown under its connection point
    // interface, and the store's lookup works only if a query for IUnknown yields the pointer the
    // record was listed under.
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IMVDataRecord) {
        *out = static_cast<IMVDataRecord*>(this);
    } else if (iid == IID_IConnectionPointContainer) {
        *out = static_cast<IConnectionPointContainer*>(this);
    } else if (iid == IID_IMarshal) {
        // Returns directly, without the AddRef below: the marshaler was created with this record
        // as its outer object, so its query has already counted the reference here.
        return m_pFtm ? m_pFtm->QueryInterface(iid, out) : E_NOINTERFACE;
    } else if (iid == IID_IRecordStoreControl) {
        return CRecordStore::Instance().QueryInterface(iid, out);
    } else {
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

STDMETHODIMP_(ULONG) CStoreRecord::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_ref)); }

STDMETHODIMP_(ULONG) CStoreRecord::Release() {
    LONG ref = InterlockedDecrement(&m_ref);
    if (ref == 0) delete this;
    // Returned from the local copy, because the member is gone after delete.
    return static_cast<ULONG>(ref);
}

// ---- the record interface ----

STDMETHODIMP CStoreRecord::BeginUpdate(LONG* handle) {
    if (!handle) return E_POINTER;
    *handle = CRecordStore::Instance().NextHandle();
    ObjectLockGuard guard(m_lock);
    // Creates an empty list for the handle. An update that sets no field is therefore still valid
    // and fires its event. Handles come from one counter for the whole store, so a handle used on
    // another record is not found there.
    m_pending[*handle];
    return S_OK;
}

STDMETHODIMP CStoreRecord::SetValue(LONG handle, LONG /*mode: every mode sets the field*/, VARIANT name,
                                    VARIANT value) {
    std::wstring field;
    if (!ArgText(name, &field)) return E_INVALIDARG;
    Variant copy;
    // Follows VT_BYREF to the value itself, so nothing stored points into the caller's memory.
    HRESULT hr = VariantCopyInd(copy.Ptr(), &value);
    if (FAILED(hr)) return hr;
    ObjectLockGuard guard(m_lock);
    auto it = m_pending.find(handle);
    if (it == m_pending.end()) return E_INVALIDARG;
    // Goes to the pending list only, so readers keep seeing the old value until EndUpdate. Setting
    // a field twice in one update keeps the later value.
    Put(it->second, field, std::move(copy));
    return S_OK;
}

STDMETHODIMP CStoreRecord::EndUpdate(LONG handle) {
    CRecordStore& store = CRecordStore::Instance();
    std::wstring key;
    bool sync = false;
    {
        ObjectLockGuard guard(m_lock);
        auto it = m_pending.find(handle);
        if (it == m_pending.end()) return E_INVALIDARG;
        for (auto& field : it->second) Put(m_fields, field.first, std::move(field.second));
        // The handle is used up; a second EndUpdate with it returns E_INVALIDARG.
        m_pending.erase(it);
        // After the merge, so a record without a key of its own can use the LevelKey set by this
        // very update.
        key = EventKey();
        sync = store.SyncEvents();
        // Queued under the record's lock, so its events keep the order of its updates.
        if (!sync) store.Events().Post(CStoreEvent{ComPtr<CStoreRecord>(this), kOnUpdate, handle, key});
    }
    // Outside the lock, so other threads can use the record while its sinks run.
    if (sync) Deliver(kOnUpdate, handle, key);
    return S_OK;
}

STDMETHODIMP CStoreRecord::GetData(LONG query, VARIANT argument, VARIANT* result) {
    if (!result) return E_POINTER;
    // Overwrites result without freeing an earlier value. From here each query either fills it or
    // leaves VT_EMPTY, and the call returns S_OK in both cases.
    VariantInit(result);
    switch (query) {
        case kQueryField:
            QueryField(argument, result);
            break;
        case kQueryEntry:
            QueryEntry(argument, false, result);
            break;
        case kQueryLockedEntry:
            QueryEntry(argument, true, result);
            break;
        case kQueryChild:
            QueryNamed(argument, false, result);
            break;
        case kQueryTopic:
            QueryNamed(argument, true, result);
            break;
        case kQueryText:
            QueryText(argument, result);
            break;
        default:
            break;  // unknown query: VT_EMPTY
    }
    return S_OK;
}

STDMETHODIMP CStoreRecord::Lock(LONG lock) {
    // Declared before the guard, so the snapshot's references are dropped after the lock is
    // released; one of them may be the last of a removed entry.
    std::vector<ComPtr<CStoreRecord>> released;
    ObjectLockGuard guard(m_lock);
    if (lock) {
        // Only the outermost lock takes the snapshot. For 1, 1, 0, 0 the count runs 1, 2, 1, 0:
        // the copy is made at the first call and dropped at the last. An unlock without a lock is
        // ignored.
        if (m_nLocks++ == 0) m_locked = m_entries;
    } else if (m_nLocks > 0 && --m_nLocks == 0) {
        released.swap(m_locked);
    }
    return S_OK;
}

STDMETHODIMP CStoreRecord::GetText(BSTR name, BSTR* text) {
    if (!text) return E_POINTER;
    std::wstring value;
    {
        ObjectLockGuard guard(m_lock);
        const VARIANT* field = Find(Bstr::ToString(name));
        // A missing field gives an empty string and S_OK, where QueryField gives VT_EMPTY.
        if (field) value = FieldText(*field);
    }
    *text = SysAllocStringLen(value.data(), static_cast<UINT>(value.size()));
    return *text ? S_OK : E_OUTOFMEMORY;
}

// ---- queries ----

void CStoreRecord::QueryField(const VARIANT& arg, VARIANT* result) {
    std::wstring name;
    if (!ArgText(arg, &name)) return;
    ObjectLockGuard guard(m_lock);
    const VARIANT* field = Find(name);
    // Copied under the lock, because field points into the list.
    if (field) VariantCopy(result, const_cast<VARIANT*>(field));
}

void CStoreRecord::QueryEntry(const VARIANT& arg, bool locked, VARIANT* result) {
    LONG index = 0;
    if (!ArgLong(arg, &index)) return;
    ComPtr<CStoreRecord> entry;
    {
        ObjectLockGuard guard(m_lock);
        // Without an open Lock the locked query reads the live table.
        const auto& table = locked && m_nLocks > 0 ? m_locked : m_entries;
        // The count includes entries that are set to fail their fetch.
        if (index == kCountIndex) {
            result->vt = VT_I4;
            result->lVal = static_cast<LONG>(table.size());
            return;
        }
        if (index < 0 || static_cast<size_t>(index) >= table.size()) return;
        entry = table[static_cast<size_t>(index)];
    }
    // After the range check and outside this record's lock. Each fetch of a failing entry uses up
    // one of its failures, through either entry query.
    if (!entry->ConsumeFetch()) return;
    ReturnCookie(std::move(entry), result);
}

void CStoreRecord::QueryNamed(const VARIANT& arg, bool topic, VARIANT* result) {
    std::wstring name;
    if (!ArgText(arg, &name)) return;
    ComPtr<CStoreRecord> found;
    {
        ObjectLockGuard guard(m_lock);
        if (topic) {
            // Topics and children are separate sets, so one name may exist in both. Names are
            // compared with case.
            for (const Topic& t : m_topics)
                if (t.name == name) found = t.record;
        } else {
            auto it = m_children.find(name);
            if (it != m_children.end()) found = it->second;
        }
    }
    // Fetch failures do not apply here; only entry queries consume them.
    if (found) ReturnCookie(std::move(found), result);
}

void CStoreRecord::QueryText(const VARIANT& arg, VARIANT* result) {
    LONG selector = 0;
    if (!ArgLong(arg, &selector)) return;
    std::wstring text;
    {
        ObjectLockGuard guard(m_lock);
        if (selector == kTextTopicList)
            text = TopicListText();
        else if (selector == kTextRecord)
            text = RecordText();
        else
            return;
    }
    result->bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    // The type is set only once the string exists, so a failed allocation reads as VT_EMPTY.
    if (result->bstrVal) result->vt = VT_BSTR;
}

void CStoreRecord::ReturnCookie(ComPtr<CStoreRecord> record, VARIANT* result) {
    DWORD cookie = record->Cookie();
    if (!cookie) return;
    result->vt = VT_I4;
    // Keeps the bits of the cookie: 0x80000001 is returned as a negative number and gives the same
    // cookie when cast back to DWORD.
    result->lVal = static_cast<LONG>(cookie);
}

bool CStoreRecord::ConsumeFetch() {
    LONG left = InterlockedCompareExchange(&m_nFetchFailures, 0, 0);
    while (left != 0) {
        // Negative counts are not used up, so the entry stays away until SetFetchFailures changes
        // it.
        if (left < 0) return false;  // never comes
        LONG seen = InterlockedCompareExchange(&m_nFetchFailures, left - 1, left);
        // This call used up one failure. With a count of 2, two fetches fail and the third
        // succeeds; if another thread changed the count first, the loop repeats with the new
        // value.
        if (seen == left) return false;
        left = seen;
    }
    return true;
}

// ---- fields and texts (under m_lock) ----

void CStoreRecord::Put(FieldList& fields, const std::wstring& name, Variant value) {
    // A field keeps its first place; an empty value reads as absent.
    for (auto& field : fields) {
        // The place matters because RecordText lists fields in this order. A field emptied and set
        // again returns to its old place.
        if (field.first != name) continue;
        field.second = std::move(value);
        return;
    }
    fields.emplace_back(name, std::move(value));
}

// The pointer leads into m_fields, so it may be used only while m_lock is held and the fields are
// unchanged.
const VARIANT* CStoreRecord::Find(const std::wstring& name) const {
    for (const auto& field : m_fields)
        if (field.first == name && field.second.Type() != VT_EMPTY) return &field.second.Get();
    return nullptr;
}

std::wstring CStoreRecord::EventKey() const {
    if (!m_strKey.empty()) return m_strKey;
    const VARIANT* levelKey = Find(L"LevelKey");
    return levelKey ? FieldText(*levelKey) : std::wstring();
}

std::wstring CStoreRecord::TopicListText() const {
    // The flag, not the text, decides, so an empty text set on purpose is returned as such.
    if (m_bTopicText) return m_strTopicText;
    std::wstring text;
    for (const Topic& t : m_topics) {
        // Topics T1 and T2, both with prefix 01, give 01T1;01T2.
        if (!text.empty()) text += L';';
        text += t.prefix + t.name;
    }
    return text;
}

std::wstring CStoreRecord::RecordText() const {
    std::wstring text;
    for (const auto& field : m_fields) {
        if (field.second.Type() == VT_EMPTY) continue;
        if (!text.empty()) text += L';';
        text += field.first + L"=" + FieldText(field.second.Get());
    }
    return text;
}

// ---- connection points ----

STDMETHODIMP CStoreRecord::EnumConnectionPoints(IEnumConnectionPoints** out) {
    return CreateConnectionPointEnum({&m_point}, out);
}

STDMETHODIMP CStoreRecord::FindConnectionPoint(REFIID iid, IConnectionPoint** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // The record has this one outgoing interface.
    if (iid != DIID__IMVDataRecordEvents) return CONNECT_E_NOCONNECTION;
    *out = &m_point;
    m_point.AddRef();
    return S_OK;
}

void CStoreRecord::Deliver(DISPID id, LONG value, const std::wstring& key) {
    // A snapshot with references: a sink unadvised meanwhile still lives through its call.
    std::vector<ComPtr<IUnknown>> sinks = m_point.Sinks();
    // Failures are passed over, so one sink that cannot be called does not keep the event from the
    // rest.
    for (const ComPtr<IUnknown>& sink : sinks) {
        ComPtr<IDispatch> disp;
        if (FAILED(sink.As(disp))) continue;
        Variant v = Variant::I4(value);
        // Only the update event carries a key as its second argument; for it, value is the update
        // handle.
        if (id == kOnUpdate) {
            Variant k = Variant::Text(key);
            InvokeMethod(disp.Get(), id, {v.Ptr(), k.Ptr()}, nullptr);
        } else {
            InvokeMethod(disp.Get(), id, {v.Ptr()}, nullptr);
        }
    }
}

// ---- building ----

ComPtr<CStoreRecord> CStoreRecord::PutTopic(const std::wstring& prefix, const std::wstring& name,
                                            const ComPtr<CStoreRecord>& topic) {
    ObjectLockGuard guard(m_lock);
    for (Topic& t : m_topics) {
        // A replaced topic keeps its position in the list and takes the new prefix. The old record
        // is returned so that the caller can revoke its cookies once this lock is released.
        if (t.name != name) continue;
        t.prefix = prefix;
        ComPtr<CStoreRecord> old = std::move(t.record);
        t.record = topic;
        return old;
    }
    m_topics.push_back(Topic{prefix, name, topic});
    return ComPtr<CStoreRecord>();
}

ComPtr<CStoreRecord> CStoreRecord::PutChild(const std::wstring& key, const ComPtr<CStoreRecord>& child) {
    ObjectLockGuard guard(m_lock);
    // Creates an empty slot for a new key, and then the returned pointer is empty too.
    ComPtr<CStoreRecord>& slot = m_children[key];
    ComPtr<CStoreRecord> old = std::move(slot);
    slot = child;
    return old;
}

void CStoreRecord::AppendEntry(const ComPtr<CStoreRecord>& entry) {
    ObjectLockGuard guard(m_lock);
    m_entries.push_back(entry);
}

ComPtr<CStoreRecord> CStoreRecord::RemoveEntry(size_t index) {
    ObjectLockGuard guard(m_lock);
    if (index >= m_entries.size()) return ComPtr<CStoreRecord>();
    ComPtr<CStoreRecord> old = std::move(m_entries[index]);
    // Later entries move down by one: after entry 0 is removed, the former entry 1 answers to
    // index 0. A snapshot under Lock holds its own references and keeps its numbering.
    m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(index));
    return old;
}

ComPtr<CStoreRecord> CStoreRecord::EntryAt(size_t index) {
    ObjectLockGuard guard(m_lock);
    return index < m_entries.size() ? m_entries[index] : ComPtr<CStoreRecord>();
}

void CStoreRecord::SetTopicListText(const wchar_t* text) {
    ObjectLockGuard guard(m_lock);
    // Null and an empty string differ: null brings back the generated list, an empty string
    // replaces it.
    m_bTopicText = text != nullptr;
    m_strTopicText = text ? text : L"";
}

void CStoreRecord::CollectTree(std::vector<ComPtr<CStoreRecord>>& out) {
    // The record itself comes first, then everything below it. The recursion ends because the
    // store attaches only newly made records, so none can be below itself.
    out.push_back(ComPtr<CStoreRecord>(this));
    std::vector<ComPtr<CStoreRecord>> below;
    {
        ObjectLockGuard guard(m_lock);
        for (const Topic& t : m_topics) below.push_back(t.record);
        for (const auto& c : m_children) below.push_back(c.second);
        below.insert(below.end(), m_entries.begin(), m_entries.end());
    }
    // Outside the guard, so the walk never holds the data locks of two records at once.
    for (const ComPtr<CStoreRecord>& r : below)
        if (r) r->CollectTree(out);
}

void CStoreRecord::ClearTopology() {
    // Taken out under the lock, let go outside it: a release may end a record.
    std::vector<Topic> topics;
    std::map<std::wstring, ComPtr<CStoreRecord>> children;
    std::vector<ComPtr<CStoreRecord>> entries, locked;
    std::map<LONG, FieldList> pending;
    {
        ObjectLockGuard guard(m_lock);
        topics.swap(m_topics);
        children.swap(m_children);
        entries.swap(m_entries);
        locked.swap(m_locked);
        // Open updates are dropped, and ending one afterwards returns E_INVALIDARG.
        pending.swap(m_pending);
        // Reset together with the snapshot, so an unlock that still follows is ignored.
        m_nLocks = 0;
        m_bTopicText = false;
        m_strTopicText.clear();
    }
    SetFetchFailures(0);
}

// ---- cookie ----

DWORD CStoreRecord::Cookie() {
    // Held during registration, so two threads asking at once get one cookie between them. It is a
    // lock of its own, which leaves fields and queries usable meanwhile.
    ObjectLockGuard guard(m_cookieLock);
    if (m_dwCookie) return m_dwCookie;
    IGlobalInterfaceTable* git = GlobalInterfaceTable();
    DWORD cookie = 0;
    // Zero means no cookie throughout this class. A failed registration is not remembered, so the
    // next call tries again.
    if (git && SUCCEEDED(git->RegisterInterfaceInGlobal(Identity(), IID_IMVDataRecord, &cookie)) && cookie) {
        m_dwCookie = cookie;
        CRecordStore::Instance().CookieRegistered();
    }
    return m_dwCookie;
}

DWORD CStoreRecord::TakeCookie() {
    ObjectLockGuard guard(m_cookieLock);
    DWORD cookie = m_dwCookie;
    // Whoever receives a nonzero cookie must revoke it and call CookieRevoked; the next caller
    // gets 0. A later Cookie registers the record anew.
    m_dwCookie = 0;
    return cookie;
}

}  // namespace transpos
