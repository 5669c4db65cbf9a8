// The client of one record object of the record store: creates or attaches it, calls its
// methods by DISPID, converts field values, hands it between threads through the Global
// Interface Table, and forwards its events to a receiver.
#pragma once

#include <windows.h>
#include <ocidl.h>
#include <oleauto.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "com/ComPtr.h"
#include "com/Handle.h"
#include "base/TimedGate.h"
#include "com/Variant.h"
#include "records/FieldValue.h"
#include "records/Record.h"
#include "records/StoreFailures.h"

namespace transpos {

class CBaseData;
class CBaseDataEventSink;

// Receives the events of the record objects whose client names it.
class CBaseDataEventReceiver {
public:
    virtual ~CBaseDataEventReceiver() = default;
    virtual void OnBaseDataUpdate(CBaseData* pSource, long nHandle, std::wstring strKey);
    virtual void OnBaseDataReplace(CBaseData* pSource, long nValue);
};

class CBaseData final : public IRecord {
public:
    CBaseData();
    ~CBaseData() override;
    CBaseData(const CBaseData&) = delete;
    CBaseData& operator=(const CBaseData&) = delete;

    // Connection.
    BOOL Create(CBaseDataEventReceiver* receiver, IDispatch* dispatch);
    static std::unique_ptr<CBaseData> FromGitCookie(DWORD cookie, CBaseDataEventReceiver* receiver);
    // A standalone record of the record store, without events; NULL when none can be made.
    static std::unique_ptr<CBaseData> NewStandalone();
    // The same made by the store's class factory, which the caller resolved once and keeps;
    // NULL factory: as NewStandalone. The factory is the one NewStandalone's own lookup
    // finds (StoreClassFactory), so both make the same records.
    static std::unique_ptr<CBaseData> NewStandalone(IClassFactory* factory);
    // The store's class factory as NewStandalone finds the store by its ProgID; NULL where
    // the store is loaded from the host's own components folder (each client loads it then).
    static ComPtr<IClassFactory> StoreClassFactory();
    BOOL LoadComponent(ComPtr<IDispatch>& driver);
    uint32_t GetGitCookie() override;
    void Disconnect();

    // Record-store methods; defaults when not connected.
    long BeginUpdate() override;
    void SetValue(long handle, long mode, const VARIANT& name, const VARIANT& value);
    // SetValue with mode 3 and the name as a VT_BSTR, as every writer calls it.
    void SetField(long handle, const std::wstring& name, const VARIANT& value);
    void SetField(long handle, const std::wstring& name, const FieldValue& value) override;
    void RestoreField(long handle, const std::wstring& name, const KeptField& value) override;
    void EndUpdate(long handle) override;
    Variant GetData(long query, const VARIANT& argument);
    void Lock(long lock) override;
    std::wstring GetText(const std::wstring& name) override;
    std::optional<std::wstring> QueryText(long selector) override;

    // Field getters through query 3.
    Variant GetValue(const std::wstring& name);
    std::unique_ptr<KeptField> KeepField(const std::wstring& name) override;
    std::wstring GetString(const std::wstring& name) override;
    long GetLong(const std::wstring& name, long def) override;
    int64_t GetInt64(const std::wstring& name, int64_t def) override;

    // Navigation: new clients without events, or NULL.
    long GetCount();
    // The count as the account walks ask it: 0 unless a positive VT_I4; m_nCount stays.
    long RecordCount() override;
    RecordPtr GetAt(long index) override;
    RecordPtr GetByName(const std::wstring& name) override;
    long EntryCount() override;
    RecordLookup LookupAt(long index, std::optional<uint32_t> known, const ReplaceWatch& watch) override;
    RecordLookup LookupByKey(const std::wstring& key, std::optional<uint32_t> known,
                             const ReplaceWatch& watch) override;
    RecordLookup LookupByName(const std::wstring& name, std::optional<uint32_t> known,
                              const ReplaceWatch& watch) override;
    std::optional<uint32_t> EntryCookie(long index) override;
    RecordPtr Resolve(uint32_t cookie) override;

    bool IsConnected() const { return static_cast<bool>(m_pDispatch); }

    // The failed store calls of every client of this module, and their one hook.
    static StoreFailures& Failures();

private:
    friend class CBaseDataEventSink;
    void OnUpdate(long handle, const std::wstring& key);
    void OnReplace(long value);
    void Unadvise();
    static RecordPtr FromCookieResult(const Variant& result);
    // One navigation query's cookie, resolved unless it is known.
    static RecordLookup LookupResult(const Variant& result, std::optional<uint32_t> known,
                                     const ReplaceWatch& watch);
    // Whether GetAt may ask for entry index, after refreshing the count as it does.
    bool CountHolds(long index);

    std::atomic<CBaseDataEventReceiver*> m_pReceiver{nullptr};
    // Declared first, so freed last: the record object may come from this module.
    UniqueModule m_hComponent;
    ComPtr<IDispatch> m_pDispatch;
    std::atomic<DWORD> m_dwAdviseCookie{0};
    DWORD m_dwGitCookie = 0;
    std::atomic<long> m_nUpdateHandle{-999};
    long m_nCount = -1;
    // Held around a forwarded event and around giving the receiver up. A wait that runs
    // out goes on regardless, so that a stuck handler cannot hang a stop for good. It keeps
    // the name of the event it replaces; it is a gate of the process's own, not a handle.
    TimedGate m_hLock;
    static constexpr std::chrono::milliseconds kEventLockWait{3000};
    // The sink the record object calls; it outlives this client while the store holds it.
    CBaseDataEventSink* m_pSink = nullptr;
    // The receiver of a client made for a watch; given up with the sink before it goes.
    std::unique_ptr<CBaseDataEventReceiver> m_pOwnReceiver;
};

}  // namespace transpos
