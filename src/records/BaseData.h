// The client of one record object of the record store: creates or attaches it, calls its
// methods by DISPID, converts field values, hands it between threads through the Global
// Interface Table, and forwards its events to a receiver.
#pragma once

#include <windows.h>
#include <ocidl.h>
#include <oleauto.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "com/ComPtr.h"
#include "com/Handle.h"
#include "com/Variant.h"
#include "records/FieldValue.h"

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

class CBaseData {
public:
    CBaseData();
    ~CBaseData();
    CBaseData(const CBaseData&) = delete;
    CBaseData& operator=(const CBaseData&) = delete;

    // Connection.
    BOOL Create(CBaseDataEventReceiver* receiver, IDispatch* dispatch);
    static CBaseData* FromGitCookie(DWORD cookie, CBaseDataEventReceiver* receiver);
    BOOL LoadComponent(ComPtr<IDispatch>& driver);
    DWORD GetGitCookie();
    void Disconnect();

    // Record-store methods; defaults when not connected.
    long BeginUpdate();
    void SetValue(long handle, long mode, const VARIANT& name, const VARIANT& value);
    // SetValue with mode 3 and the name as a VT_BSTR, as every writer calls it.
    void SetField(long handle, const std::wstring& name, const VARIANT& value);
    void EndUpdate(long handle);
    Variant GetData(long query, const VARIANT& argument);
    void Lock(long lock);
    std::wstring GetText(const std::wstring& name);

    // Field getters through query 3.
    Variant GetValue(const std::wstring& name);
    std::wstring GetString(const std::wstring& name);
    long GetLong(const std::wstring& name, long def);
    int64_t GetInt64(const std::wstring& name, int64_t def);
    // One field read with the getter its kind names (for the portable field tables).
    FieldValue Read(const FieldRead& field);

    // Navigation: new clients that the caller owns, or NULL.
    long GetCount();
    // The count as the account walks ask it: 0 unless a positive VT_I4; m_nCount stays.
    long RecordCount();
    CBaseData* GetAt(long index, CBaseDataEventReceiver* receiver);
    CBaseData* GetByKey(const std::wstring& key, CBaseDataEventReceiver* receiver);
    CBaseData* GetByName(const std::wstring& name, CBaseDataEventReceiver* receiver);

    bool IsConnected() const { return static_cast<bool>(m_pDispatch); }

private:
    friend class CBaseDataEventSink;
    void OnUpdate(long handle, const std::wstring& key);
    void OnReplace(long value);
    void Unadvise();
    CBaseData* FromCookieResult(const Variant& result, CBaseDataEventReceiver* receiver);

    std::atomic<CBaseDataEventReceiver*> m_pReceiver{nullptr};
    // Declared first, so freed last: the record object may come from this module.
    UniqueModule m_hComponent;
    ComPtr<IDispatch> m_pDispatch;
    std::atomic<DWORD> m_dwAdviseCookie{0};
    DWORD m_dwGitCookie = 0;
    std::atomic<long> m_nUpdateHandle{-999};
    long m_nCount = -1;
    UniqueHandle m_hLock;
    // The sink the record object calls; it outlives this client while the store holds it.
    CBaseDataEventSink* m_pSink = nullptr;
};

}  // namespace transpos
