// The record store double's control interface, for tests and tools in the same process.
// It is not part of the record-store contract: a client of the store never sees it.
//
// QueryInterface for IID_IRecordStoreControl on any record object of the store hands out
// the store's one control object (its identity is the store's, not the record's).
// Records are passed in as any interface of a record of this store (IDispatch,
// IMVDataRecord, IUnknown); new records come out with a reference the caller releases.
//
// A typical fixture:
//   ComPtr<IRecordStoreControl> store;
//   OpenRecordStoreControl(store.Receive());
//   // accounts: the accounts object lists topics; a topic holds account entries and "Permissions"
//   store->CreateRecord(hosttopic::kAccounts, accounts.Receive());
//   store->AddTopic(accounts.Get(), L"01", L"T1", topic.Receive());
//   store->AppendEntry(topic.Get(), L"A1", account.Receive());
//   RecordFields().Text(L"BrokerID", L"B").Text(L"Account", L"A1").ApplyTo(store.Get(), account.Get());
//   store->AddChild(topic.Get(), L"Permissions", permissions.Receive());
//   // positions: one collection per account, its entries positions
//   store->CreateRecord(hosttopic::kPositions, positions.Receive());
//   store->AddChild(positions.Get(), L"A1", collection.Receive());
//   store->AppendEntry(collection.Get(), L"IF2409", position.Receive());
//   // an order, handed to the component as a cookie
//   store->CreateRecord(L"O1", order.Receive());
//   DWORD cookie = store->CookieOf(order.Get());
//   ... release every record and the component, then:
//   store->Reset();  // LiveRecords(), GitRegistrations() and Connections() are 0 again
//
// "OnUpdate" carries the record's key: the key given when the record was built (the
// child key, the topic name, the entry key), or for a record without one (such as a
// record made by CoCreateInstance) the text of its "LevelKey" field, else "".
#pragma once

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <unknwn.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "MVData.h"
#include "com/Variant.h"

// {0b3ec4ac-ace7-43f4-b1b2-1595a8b188ca}
static const IID IID_IRecordStoreControl = {
    0x0b3ec4ac, 0xace7, 0x43f4, {0xb1, 0xb2, 0x15, 0x95, 0xa8, 0xb1, 0x88, 0xca}};

struct IRecordStoreControl : public IUnknown {
    // A standalone record; key as above (may be empty or NULL).
    virtual HRESULT STDMETHODCALLTYPE CreateRecord(LPCWSTR key, IMVDataRecord** record) = 0;
    // A topic of a topic list: reached by kQueryTopic with name, listed by kQueryText with
    // kTextTopicList as prefix + name. A topic of the same name is replaced.
    virtual HRESULT STDMETHODCALLTYPE AddTopic(IUnknown* list, LPCWSTR prefix, LPCWSTR name,
                                               IMVDataRecord** topic) = 0;
    // A child reached by kQueryChild with key. A child of the same key is replaced.
    virtual HRESULT STDMETHODCALLTYPE AddChild(IUnknown* parent, LPCWSTR key, IMVDataRecord** child) = 0;
    // A new last entry of a table (kQueryEntry and kQueryLockedEntry).
    virtual HRESULT STDMETHODCALLTYPE AppendEntry(IUnknown* table, LPCWSTR key, IMVDataRecord** entry) = 0;
    // Removes entry index; its cookie is revoked. A walk under Lock(1) still sees it.
    virtual HRESULT STDMETHODCALLTYPE RemoveEntry(IUnknown* table, LONG index) = 0;
    // Replaces the topic list text (for malformed lists); NULL returns to prefix + name.
    virtual HRESULT STDMETHODCALLTYPE SetTopicListText(IUnknown* list, LPCWSTR text) = 0;

    // One BeginUpdate, a SetValue (mode 3) per field and EndUpdate, so "OnUpdate" fires.
    // handle (may be NULL) receives the update handle.
    virtual HRESULT STDMETHODCALLTYPE SetFields(IUnknown* record, ULONG count, const LPCWSTR* names,
                                                const VARIANT* values, LONG* handle) = 0;
    // Fires "OnReplace"(value) to the record's sinks.
    virtual HRESULT STDMETHODCALLTYPE FireReplace(IUnknown* record, LONG value) = 0;
    // The record's cookie in the Global Interface Table (the one the queries give); 0 on failure.
    virtual DWORD STDMETHODCALLTYPE CookieOf(IUnknown* record) = 0;
    // Entry index of table fails its next count fetches by either entry query (VT_EMPTY);
    // -1: it never comes; 0: it comes again. The setting travels with the entry.
    virtual HRESULT STDMETHODCALLTYPE SetFetchFailures(IUnknown* table, LONG index, LONG count) = 0;

    // TRUE: events are delivered inside EndUpdate on the caller's thread (queued ones first).
    virtual HRESULT STDMETHODCALLTYPE SetSyncEvents(BOOL sync) = 0;
    // Waits until every event queued so far has been delivered.
    virtual HRESULT STDMETHODCALLTYPE Flush() = 0;

    // Record objects alive (standalone ones included), cookies the store holds in the
    // Global Interface Table, sinks advised over all records.
    virtual LONG STDMETHODCALLTYPE LiveRecords() = 0;
    virtual LONG STDMETHODCALLTYPE GitRegistrations() = 0;
    virtual LONG STDMETHODCALLTYPE Connections() = 0;
    // Delivers queued events and ends the event thread, revokes every cookie, drops every
    // topic, child, entry and lag setting, and returns to queued delivery. Not from a sink.
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
};

#ifdef __CRT_UUID_DECL
__CRT_UUID_DECL(IRecordStoreControl, 0x0b3ec4ac, 0xace7, 0x43f4, 0xb1, 0xb2, 0x15, 0x95, 0xa8, 0xb1, 0x88,
                0xca)
#endif

// The control of the store registered for CLSID_BaseData (through a record made and
// released again).
inline HRESULT OpenRecordStoreControl(IRecordStoreControl** control) {
    if (!control) return E_POINTER;
    *control = nullptr;
    IUnknown* record = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_BaseData, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                  reinterpret_cast<void**>(&record));
    if (FAILED(hr)) return hr;
    hr = record->QueryInterface(IID_IRecordStoreControl, reinterpret_cast<void**>(control));
    record->Release();
    return hr;
}

// Fields for one SetFields call: RecordFields().Text(L"Symbol", L"IF").I4(L"SumLongQty", 5).
class RecordFields {
public:
    RecordFields() = default;
    RecordFields(const RecordFields&) = delete;
    RecordFields& operator=(const RecordFields&) = delete;

    RecordFields& Text(const std::wstring& name, const std::wstring& value) {
        return Add(name, transpos::Variant::Text(value));
    }
    RecordFields& I4(const std::wstring& name, int32_t value) {
        return Add(name, transpos::Variant::I4(value));
    }
    RecordFields& I8(const std::wstring& name, int64_t value) {
        return Add(name, transpos::Variant::I8(value));
    }
    // A value of any type, copied (for stores that hand numbers over in other types).
    RecordFields& Value(const std::wstring& name, const VARIANT& value) {
        return Add(name, transpos::Variant::Copy(value));
    }
    HRESULT ApplyTo(IRecordStoreControl* control, IUnknown* record, LONG* handle = nullptr) const {
        std::vector<LPCWSTR> names;
        for (const std::wstring& n : m_names) names.push_back(n.c_str());
        // Views of the values this object keeps owning; the store copies what it takes.
        std::vector<VARIANT> values;
        for (const transpos::Variant& v : m_values) values.push_back(v.Get());
        return control->SetFields(record, static_cast<ULONG>(names.size()), names.data(), values.data(),
                                  handle);
    }

private:
    RecordFields& Add(const std::wstring& name, transpos::Variant value) {
        m_names.push_back(name);
        m_values.push_back(std::move(value));
        return *this;
    }
    std::vector<std::wstring> m_names;
    std::vector<transpos::Variant> m_values;
};
