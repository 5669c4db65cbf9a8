// One record object of the store: its fields, its pending updates, the topics, children
// and entries it holds, its cookie in the Global Interface Table and its event point.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <ocidl.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "MVData.h"
#include "com/ComModule.h"
#include "com/ComPtr.h"
#include "com/ConnectionPoint.h"
#include "com/ObjectLock.h"
#include "com/Variant.h"

namespace transpos {

// The record's event point; keeps the store's count of connections.
class CRecordEventPoint final : public CConnectionPoint {
public:
    CRecordEventPoint(IConnectionPointContainer* owner, ObjectLock& lock);
    STDMETHODIMP Advise(IUnknown* sink, DWORD* cookie) override;
    STDMETHODIMP Unadvise(DWORD cookie) override;
    // The sinks of this moment, each with a reference of its own.
    std::vector<ComPtr<IUnknown>> Sinks();
    // Drops every connection (the record is going away).
    void DropAll();
};

class CStoreRecord final : public IMVDataRecord, public IConnectionPointContainer {
public:
    // A new record with one reference, which the caller owns.
    static HRESULT Create(const std::wstring& key, CStoreRecord** out);
    // The class factory's creation: an empty standalone record.
    static HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out);

    IUnknown* Identity() { return static_cast<IMVDataRecord*>(this); }
    // A reference, unless the record is already on its way out.
    bool TryAddRef();

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    STDMETHODIMP GetTypeInfoCount(UINT* count) override;
    STDMETHODIMP GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
    STDMETHODIMP GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
    STDMETHODIMP Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* excep, UINT* argErr) override;

    STDMETHODIMP BeginUpdate(LONG* handle) override;
    STDMETHODIMP SetValue(LONG handle, LONG mode, VARIANT name, VARIANT value) override;
    STDMETHODIMP EndUpdate(LONG handle) override;
    STDMETHODIMP GetData(LONG query, VARIANT argument, VARIANT* result) override;
    STDMETHODIMP Lock(LONG lock) override;
    STDMETHODIMP GetText(BSTR name, BSTR* text) override;

    STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints** out) override;
    STDMETHODIMP FindConnectionPoint(REFIID iid, IConnectionPoint** out) override;

    // Building, for the control interface. Each returns the record it replaced or removed.
    ComPtr<CStoreRecord> PutTopic(const std::wstring& prefix, const std::wstring& name,
                                  const ComPtr<CStoreRecord>& topic);
    ComPtr<CStoreRecord> PutChild(const std::wstring& key, const ComPtr<CStoreRecord>& child);
    void AppendEntry(const ComPtr<CStoreRecord>& entry);
    ComPtr<CStoreRecord> RemoveEntry(size_t index);
    ComPtr<CStoreRecord> EntryAt(size_t index);
    void SetTopicListText(const wchar_t* text);
    void SetFetchFailures(LONG count) { InterlockedExchange(&m_nFetchFailures, count); }
    // Adds this record and every record below it.
    void CollectTree(std::vector<ComPtr<CStoreRecord>>& out);
    // Drops topics, children, entries, the locked table, pending updates and lag.
    void ClearTopology();

    // The cached cookie, registered on first need; 0 when the table refuses.
    DWORD Cookie();
    // Gives the cookie up (0 when none); the caller revokes it.
    DWORD TakeCookie();

    // Fires one event to a snapshot of the sinks, on the calling thread.
    void Deliver(DISPID id, LONG value, const std::wstring& key);

private:
    explicit CStoreRecord(const std::wstring& key);
    ~CStoreRecord();
    HRESULT Init();

    using FieldList = std::vector<std::pair<std::wstring, Variant>>;
    static void Put(FieldList& fields, const std::wstring& name, Variant value);
    const VARIANT* Find(const std::wstring& name) const;  // under m_lock
    std::wstring EventKey() const;                        // under m_lock
    std::wstring TopicListText() const;                   // under m_lock
    std::wstring RecordText() const;                      // under m_lock
    void QueryField(const VARIANT& arg, VARIANT* result);
    void QueryEntry(const VARIANT& arg, bool locked, VARIANT* result);
    void QueryNamed(const VARIANT& arg, bool topic, VARIANT* result);
    void QueryText(const VARIANT& arg, VARIANT* result);
    // Whether this fetch of the record as an entry may succeed; counts a failed one down.
    bool ConsumeFetch();
    static void ReturnCookie(ComPtr<CStoreRecord> record, VARIANT* result);

    struct Topic {
        std::wstring prefix;
        std::wstring name;
        ComPtr<CStoreRecord> record;
    };

    LONG m_ref = 1;
    bool m_bInit = false;     // the locks exist
    ComPtr<IUnknown> m_pFtm;  // aggregated free-threaded marshaler
    ObjectLock m_lock;        // everything below except the cookie
    ObjectLock m_cookieLock;
    ObjectLock m_pointLock;
    CRecordEventPoint m_point;
    const std::wstring m_strKey;
    FieldList m_fields;
    std::map<LONG, FieldList> m_pending;
    std::vector<Topic> m_topics;
    bool m_bTopicText = false;
    std::wstring m_strTopicText;
    std::map<std::wstring, ComPtr<CStoreRecord>> m_children;
    std::vector<ComPtr<CStoreRecord>> m_entries;
    std::vector<ComPtr<CStoreRecord>> m_locked;  // the table held by Lock(1)
    LONG m_nLocks = 0;
    LONG m_nFetchFailures = 0;
    DWORD m_dwCookie = 0;
    ModuleLockHolder m_moduleLock;
};

}  // namespace transpos
