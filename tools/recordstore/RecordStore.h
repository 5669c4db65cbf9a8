// The store of one loaded copy of the DLL: every live record, the counts, the update
// handles, the event queue, and the control interface over them.
#pragma once

#include <windows.h>

#include <atomic>
#include <mutex>
#include <map>

#include "EventQueue.h"
#include "RecordStoreControl.h"
#include "com/ComPtr.h"

namespace transpos {

class CStoreRecord;

class CRecordStore final : public IRecordStoreControl {
public:
    // The one store of this module; never destroyed, so no thread is touched at unload.
    static CRecordStore& Instance();

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    STDMETHODIMP CreateRecord(LPCWSTR key, IMVDataRecord** record) override;
    STDMETHODIMP AddTopic(IUnknown* list, LPCWSTR prefix, LPCWSTR name, IMVDataRecord** topic) override;
    STDMETHODIMP AddChild(IUnknown* parent, LPCWSTR key, IMVDataRecord** child) override;
    STDMETHODIMP AppendEntry(IUnknown* table, LPCWSTR key, IMVDataRecord** entry) override;
    STDMETHODIMP RemoveEntry(IUnknown* table, LONG index) override;
    STDMETHODIMP SetTopicListText(IUnknown* list, LPCWSTR text) override;
    STDMETHODIMP SetFields(IUnknown* record, ULONG count, const LPCWSTR* names, const VARIANT* values,
                           LONG* handle) override;
    STDMETHODIMP FireReplace(IUnknown* record, LONG value) override;
    DWORD STDMETHODCALLTYPE CookieOf(IUnknown* record) override;
    STDMETHODIMP SetFetchFailures(IUnknown* table, LONG index, LONG count) override;
    STDMETHODIMP SetSyncEvents(BOOL sync) override;
    STDMETHODIMP Flush() override;
    LONG STDMETHODCALLTYPE LiveRecords() override;
    LONG STDMETHODCALLTYPE GitRegistrations() override;
    LONG STDMETHODCALLTYPE Connections() override;
    STDMETHODIMP Reset() override;

    // For the records.
    LONG NextHandle() { return ++m_nHandle; }
    void RecordCreated(CStoreRecord* record);
    void RecordDestroyed(CStoreRecord* record);
    void CookieRegistered() { ++m_nCookies; }
    void CookieRevoked() { --m_nCookies; }
    void ConnectionsChanged(LONG delta) { m_nConnections += delta; }
    // Queued, or delivered at once in synchronous mode.
    void Fire(const ComPtr<CStoreRecord>& record, DISPID id, LONG value, const std::wstring& key);
    bool SyncEvents() const { return m_bSync; }
    CEventQueue& Events() { return m_events; }
    // Revokes the cookies of a record that left the topology and of everything below it.
    static void RevokeTree(const ComPtr<CStoreRecord>& record);

private:
    CRecordStore() = default;
    ~CRecordStore() = default;
    // The record of this store behind any of its interfaces.
    ComPtr<CStoreRecord> Find(IUnknown* p);
    HRESULT NewRecord(LPCWSTR key, ComPtr<CStoreRecord>& record, IMVDataRecord** out);

    std::mutex m_mutex;                            // m_records
    std::map<IUnknown*, CStoreRecord*> m_records;  // by identity
    std::atomic<LONG> m_nHandle{0};
    std::atomic<LONG> m_nCookies{0};
    std::atomic<LONG> m_nConnections{0};
    std::atomic<bool> m_bSync{false};
    CEventQueue m_events;
};

}  // namespace transpos
