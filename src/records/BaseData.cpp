#include "records/BaseData.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>
#include <vector>

#include "MVData.h"
#include "com/Bstr.h"
#include "com/ComModule.h"
#include "com/Dispatch.h"
#include "com/GlobalInterfaceTable.h"
#include "base/Format.h"
#include "com/SmallObject.h"
#include "records/FieldValue.h"
#include "records/RecordStoreContract.h"
#include "records/StoreFailures.h"

namespace transpos {

void CBaseDataEventReceiver::OnBaseDataUpdate(CBaseData*, long, std::wstring) {}
void CBaseDataEventReceiver::OnBaseDataReplace(CBaseData*, long) {}

// The event sink advised on a record object. The record store may still hold and call it
// after the client is gone, so it is reference counted on its own and detached by the
// client, which waits for a handler in progress to return.
class CBaseDataEventSink final : public CDispatchObject<> {
public:
    explicit CBaseDataEventSink(CBaseData* owner) : m_owner(owner) {}

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, {&IID_IDispatch, &DIID__IMVDataRecordEvents});
    }
    // The arguments are read before Enter, so only the owner's handler counts as running. Once the
    // client has detached, an event is answered with S_OK and goes nowhere.
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                        UINT*) override {
        if (id != recordstore::kOnUpdate && id != recordstore::kOnReplace) return DISP_E_MEMBERNOTFOUND;
        long number = ArgLong(params, 0);
        std::wstring key = id == recordstore::kOnUpdate ? ArgText(params, 1) : std::wstring();
        CBaseData* owner = Enter();
        if (!owner) return S_OK;
        if (id == recordstore::kOnUpdate)
            owner->OnUpdate(number, key);
        else
            owner->OnReplace(number);
        Leave();
        return S_OK;
    }

    // After this no handler starts, and none is running except on the calling thread.
    void Detach() {
        // A handler may destroy its own client; waiting for the calling thread's own entry would
        // then never end.
        DWORD self = GetCurrentThreadId();
        std::unique_lock<std::mutex> lock(m_mutex);
        // Cleared under the mutex Enter uses: an event has either entered, and is waited for
        // below, or finds no owner.
        m_owner = nullptr;
        m_idle.wait(lock, [&] {
            return std::all_of(m_active.begin(), m_active.end(), [&](DWORD t) { return t == self; });
        });
    }

private:
    ~CBaseDataEventSink() override = default;

    // Each non-null result must be paired with Leave on the same thread, or Detach on another
    // thread waits forever.
    CBaseData* Enter() {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_owner) return nullptr;
        m_active.push_back(GetCurrentThreadId());
        return m_owner;
    }
    void Leave() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Removes a single entry, so a nested event on this thread leaves the outer one
            // counted.
            auto it = std::find(m_active.begin(), m_active.end(), GetCurrentThreadId());
            if (it != m_active.end()) m_active.erase(it);
        }
        m_idle.notify_all();
    }

    // A missing argument, or one that does not convert to a long, reads as 0.
    static long ArgLong(const DISPPARAMS* p, UINT i) {
        const VARIANT* v = InvokeArg(p, i);
        if (!v) return 0;
        VARIANT c;
        VariantInit(&c);
        // The conversion goes into c, so the caller's argument stays as it was despite the
        // const_cast.
        long r = SUCCEEDED(VariantChangeType(&c, const_cast<VARIANT*>(v), 0, VT_I4)) ? c.lVal : 0;
        VariantClear(&c);
        return r;
    }
    static std::wstring ArgText(const DISPPARAMS* p, UINT i) {
        const VARIANT* v = InvokeArg(p, i);
        if (!v) return std::wstring();
        VARIANT c;
        VariantInit(&c);
        std::wstring r;
        if (SUCCEEDED(VariantChangeType(&c, const_cast<VARIANT*>(v), 0, VT_BSTR)))
            r = Bstr::ToString(c.bstrVal);
        // Frees the converted BSTR, whose text has already been copied to r.
        VariantClear(&c);
        return r;
    }

    // Guards m_owner and m_active.
    std::mutex m_mutex;
    std::condition_variable m_idle;
    // Not owned; null once Detach has run.
    CBaseData* m_owner;
    // One thread id for each handler in progress, repeated when events nest on a thread.
    std::vector<DWORD> m_active;
};

namespace {

const wchar_t kProgID[] = L"MV_Data.BaseData.1";
// A component installed in the host's release folder loads the store from beside it.
const wchar_t kReleaseMarker[] = L"\\MorvexRelease\\";

// A store call's result, counted when it failed; the caller goes on as it did without it.
HRESULT Counted(StoreCall call, HRESULT hr) {
    if (FAILED(hr)) CBaseData::Failures().Record(call, static_cast<int32_t>(hr));
    return hr;
}

// VT_I4 and VT_I8 keep kinds of their own, while other integer types share one. SetField relies on
// this when it picks the type to write.
FieldValue ToFieldValue(const VARIANT& v) {
    switch (v.vt) {
        case VT_I4:
            return FieldValue::I4(v.lVal);
        case VT_I8:
            return FieldValue::I8(v.llVal);
        // Stores that hand a number over in another type still mean that number.
        case VT_I1:
            // The signedness of plain char is up to the compiler; with the cast, the byte 0xFF
            // reads as -1.
            return FieldValue::Integer(static_cast<signed char>(v.cVal));
        case VT_I2:
            return FieldValue::Integer(v.iVal);
        case VT_UI1:
            return FieldValue::Integer(v.bVal);
        case VT_UI2:
            return FieldValue::Integer(v.uiVal);
        case VT_UI4:
            return FieldValue::Integer(v.ulVal);
        // An unsigned 64-bit value can exceed the signed range, so it has its own conversion.
        case VT_UI8:
            return FieldValue::FromUnsigned(v.ullVal);
        case VT_R4:
            return FieldValue::FromReal(v.fltVal);
        case VT_R8:
            return FieldValue::FromReal(v.dblVal);
        case VT_BSTR:
            return FieldValue::Text(Bstr::ToString(v.bstrVal));
        case VT_EMPTY:
            return FieldValue();
        default:
            return FieldValue::Other();
    }
}

}  // namespace

CBaseData::CBaseData() = default;

StoreFailures& CBaseData::Failures() {
    static StoreFailures failures;
    return failures;
}

CBaseData::~CBaseData() {
    m_hLock.Take(kEventLockWait);
    m_pReceiver = nullptr;
    if (m_pDispatch) Unadvise();
    m_hLock.Give();
    // A handler still running returns before this client goes, however long it takes, and
    // before the record object it may still be reading is released.
    if (m_pSink) {
        m_pSink->Detach();
        m_pSink->Release();
        m_pSink = nullptr;
    }
    m_pDispatch.Reset();
    if (m_dwGitCookie) {
        Counted(StoreCall::GitRevoke, GlobalInterfaceTable()->RevokeInterfaceFromGlobal(m_dwGitCookie));
        m_dwGitCookie = 0;
    }
    m_hLock.Take(kEventLockWait);
    m_hLock.Give();
}

BOOL CBaseData::Create(CBaseDataEventReceiver* receiver, IDispatch* dispatch) {
    m_pReceiver = receiver;
    if (m_pDispatch) return TRUE;
    ComPtr<IDispatch> driver;
    if (dispatch) {
        driver = ComPtr<IDispatch>(dispatch);
    } else if (!LoadComponent(driver)) {
        CLSID clsid;
        if (SUCCEEDED(Counted(StoreCall::FindClass, CLSIDFromProgID(kProgID, &clsid))))
            Counted(StoreCall::CreateInstance, CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER,
                                                                IID_IDispatch, driver.ReceiveVoid()));
        if (!driver) return FALSE;
    }
    m_pDispatch = driver;
    m_dwAdviseCookie = 0;
    if (!m_pReceiver) return TRUE;

    if (!m_pSink) m_pSink = new (std::nothrow) CBaseDataEventSink(this);
    if (!m_pSink) return TRUE;
    for (int attempt = 0; attempt < 10; ++attempt) {
        ComPtr<IConnectionPointContainer> container;
        ComPtr<IConnectionPoint> point;
        DWORD cookie = 0;
        if (SUCCEEDED(Counted(StoreCall::QueryInterface, m_pDispatch.As(container))) &&
            SUCCEEDED(Counted(StoreCall::Advise,
                              container->FindConnectionPoint(DIID__IMVDataRecordEvents, point.Receive()))) &&
            SUCCEEDED(Counted(StoreCall::Advise, point->Advise(static_cast<IDispatch*>(m_pSink), &cookie))) &&
            cookie != 0) {
            m_dwAdviseCookie = cookie;
            break;
        }
        Sleep(100);
    }
    // Without an event connection the client still works, silently.
    return TRUE;
}

BOOL CBaseData::LoadComponent(ComPtr<IDispatch>& driver) {
    wchar_t self[MAX_PATH + 1] = {};
    GetModuleFileNameW(ThisModule(), self, 260);
    std::wstring path(self);
    const std::wstring marker = kReleaseMarker;
    size_t at = path.find(marker);
    if (at == std::wstring::npos) return FALSE;
    std::wstring file = Format(L"%s\\Components\\MV_DataBase64.dll", path.substr(0, at + marker.size()));

    wchar_t savedCurrent[256] = {}, savedDll[256] = {};
    GetCurrentDirectoryW(256, savedCurrent);
    GetDllDirectoryW(256, savedDll);
    size_t slash = file.rfind(L'\\');
    if (slash != std::wstring::npos) {
        // The component's own libraries are found beside it.
        std::wstring folder = file.substr(0, slash + 1);
        SetCurrentDirectoryW(folder.c_str());
        SetDllDirectoryW(folder.c_str());
    }

    BOOL result = FALSE;
    if (!m_hComponent) m_hComponent.Reset(LoadLibraryW(file.c_str()));
    if (m_hComponent) {
        using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
        auto get = reinterpret_cast<GetClassObjectFn>(
            reinterpret_cast<void (*)()>(GetProcAddress(m_hComponent.Get(), "DllGetClassObject")));
        ComPtr<IClassFactory> factory;
        if (get &&
            SUCCEEDED(Counted(StoreCall::FindClass,
                              get(CLSID_BaseData, IID_IClassFactory, factory.ReceiveVoid()))) &&
            factory) {
            ComPtr<IUnknown> instance;
            if (SUCCEEDED(
                    Counted(StoreCall::CreateInstance,
                            factory->CreateInstance(nullptr, IID_IMVDataRecord, instance.ReceiveVoid()))) &&
                instance) {
                ComPtr<IDispatch> disp;
                if (SUCCEEDED(Counted(StoreCall::QueryInterface, instance.As(disp))) && disp) {
                    driver = disp;
                    result = TRUE;
                }
            }
        }
    }
    SetCurrentDirectoryW(savedCurrent);
    SetDllDirectoryW(savedDll[0] ? savedDll : nullptr);
    return result;
}

std::unique_ptr<CBaseData> CBaseData::FromGitCookie(DWORD cookie, CBaseDataEventReceiver* receiver) {
    HRESULT hr = S_OK;
    IGlobalInterfaceTable* git = GlobalInterfaceTable(&hr);
    if (!git) {
        Counted(StoreCall::GitLookup, hr);
        return nullptr;
    }
    ComPtr<IDispatch> record;
    hr = Counted(StoreCall::GitLookup,
                 git->GetInterfaceFromGlobal(cookie, IID_IMVDataRecord, record.ReceiveVoid()));
    if (hr != S_OK || !record) return nullptr;
    std::unique_ptr<CBaseData> data(new (std::nothrow) CBaseData());
    if (!data || !data->Create(receiver, record.Get())) return nullptr;
    return data;
}

// With neither receiver nor object, Create opens a new record object and makes no event
// connection.
std::unique_ptr<CBaseData> CBaseData::NewStandalone() {
    std::unique_ptr<CBaseData> record(new (std::nothrow) CBaseData());
    if (!record || !record->Create(nullptr, nullptr)) return nullptr;
    return record;
}

std::unique_ptr<CBaseData> CBaseData::NewStandalone(IClassFactory* factory) {
    if (!factory) return NewStandalone();
    ComPtr<IDispatch> driver;
    if (FAILED(Counted(StoreCall::CreateInstance,
                       factory->CreateInstance(nullptr, IID_IDispatch, driver.ReceiveVoid()))) ||
        !driver)
        return nullptr;
    std::unique_ptr<CBaseData> record(new (std::nothrow) CBaseData());
    if (!record || !record->Create(nullptr, driver.Get())) return nullptr;
    return record;
}

ComPtr<IClassFactory> CBaseData::StoreClassFactory() {
    ComPtr<IClassFactory> factory;
    wchar_t self[MAX_PATH + 1] = {};
    GetModuleFileNameW(ThisModule(), self, 260);
    if (std::wstring(self).find(kReleaseMarker) != std::wstring::npos) return factory;
    CLSID clsid;
    if (SUCCEEDED(Counted(StoreCall::FindClass, CLSIDFromProgID(kProgID, &clsid))))
        Counted(StoreCall::FindClass, CoGetClassObject(clsid, CLSCTX_INPROC_SERVER, nullptr,
                                                       IID_IClassFactory, factory.ReceiveVoid()));
    return factory;
}

uint32_t CBaseData::GetGitCookie() {
    if (m_dwGitCookie) return m_dwGitCookie;
    HRESULT hr = S_OK;
    IGlobalInterfaceTable* git = GlobalInterfaceTable(&hr);
    if (!git) {
        Counted(StoreCall::GitRegister, hr);
        return 0;
    }
    ComPtr<IUnknown> record;
    if (m_pDispatch)
        Counted(StoreCall::QueryInterface, m_pDispatch.QueryTo(IID_IMVDataRecord, record.ReceiveVoid()));
    DWORD cookie = 0;
    if (FAILED(Counted(StoreCall::GitRegister,
                       git->RegisterInterfaceInGlobal(record.Get(), IID_IMVDataRecord, &cookie))))
        cookie = 0;
    m_dwGitCookie = cookie;
    return m_dwGitCookie;
}

void CBaseData::Unadvise() {
    DWORD cookie = m_dwAdviseCookie.exchange(0);
    if (!cookie || !m_pDispatch) return;
    ComPtr<IConnectionPointContainer> container;
    ComPtr<IConnectionPoint> point;
    if (SUCCEEDED(Counted(StoreCall::QueryInterface, m_pDispatch.As(container))) &&
        SUCCEEDED(Counted(StoreCall::Unadvise,
                          container->FindConnectionPoint(DIID__IMVDataRecordEvents, point.Receive()))))
        Counted(StoreCall::Unadvise, point->Unadvise(cookie));
}

// Ends the events while the record object stays open for reads and writes. The sink remains until
// the destructor.
void CBaseData::Disconnect() {
    m_hLock.Take(kEventLockWait);
    m_pReceiver = nullptr;
    Unadvise();
    m_hLock.Give();
}

// The receiver runs with the lock held, so it competes with Disconnect and the destructor. If
// BeginUpdate last returned 7, an event with handle 7 is dropped and one with 8 goes through.
void CBaseData::OnUpdate(long handle, const std::wstring& key) {
    m_hLock.Take(kEventLockWait);
    CBaseDataEventReceiver* receiver = m_pReceiver;
    // The update this client made itself comes back as an echo; it is not forwarded.
    if (m_dwAdviseCookie != 0 && receiver && handle != m_nUpdateHandle)
        receiver->OnBaseDataUpdate(this, handle, key);
    m_hLock.Give();
}

// Takes no lock and has no echo test; the destructor relies on Detach to wait for it.
void CBaseData::OnReplace(long value) {
    CBaseDataEventReceiver* receiver = m_pReceiver;
    if (receiver) receiver->OnBaseDataReplace(this, value);
}

long CBaseData::BeginUpdate() {
    if (!m_pDispatch) return -1;
    Variant result;
    Counted(StoreCall::BeginUpdate,
            InvokeMethod(m_pDispatch.Get(), recordstore::kBeginUpdate, {}, result.Ptr()));
    long handle = ToLong(ToFieldValue(result.Get()), -1);
    m_nUpdateHandle = handle;
    return handle;
}

void CBaseData::SetValue(long handle, long mode, const VARIANT& name, const VARIANT& value) {
    if (!m_pDispatch) return;
    Variant vHandle = Variant::I4(handle), vMode = Variant::I4(mode);
    Counted(StoreCall::SetValue, InvokeMethod(m_pDispatch.Get(), recordstore::kSetValue,
                                              {vHandle.Ptr(), vMode.Ptr(), const_cast<VARIANT*>(&name),
                                               const_cast<VARIANT*>(&value)},
                                              nullptr));
}

void CBaseData::SetField(long handle, const std::wstring& name, const VARIANT& value) {
    Variant vName = Variant::Text(name);
    SetValue(handle, recordstore::kSetByName, vName.Get(), value);
}

// The original type is not kept: a number that came as VT_I2 is written as VT_I8, and kinds
// outside the integers go as text. KeepField and RestoreField carry a value over with its type.
void CBaseData::SetField(long handle, const std::wstring& name, const FieldValue& value) {
    switch (value.Kind()) {
        case FieldKind::I4:
            SetField(handle, name, Variant::I4(static_cast<int32_t>(value.Int())).Get());
            break;
        case FieldKind::I8:
        case FieldKind::Integer:
            SetField(handle, name, Variant::I8(value.Int()).Get());
            break;
        default:
            SetField(handle, name, Variant::Text(value.AsText()).Get());
            break;
    }
}

namespace {

// A field's VARIANT as the store handed it over.
class KeptVariant final : public IRecord::KeptField {
public:
    explicit KeptVariant(Variant v) : value(std::move(v)) {}
    Variant value;
};

}  // namespace

void CBaseData::RestoreField(long handle, const std::wstring& name, const KeptField& value) {
    // A field the record did not have is left as the store holds it: the store takes no value
    // that says "none", only texts and 32- and 64-bit integers.
    const VARIANT& v = static_cast<const KeptVariant&>(value).value.Get();
    if (v.vt != VT_BSTR && v.vt != VT_I4 && v.vt != VT_I8) return;
    SetField(handle, name, v);
}

std::unique_ptr<IRecord::KeptField> CBaseData::KeepField(const std::wstring& name) {
    return std::make_unique<KeptVariant>(GetValue(name));
}

void CBaseData::EndUpdate(long handle) {
    if (!m_pDispatch) return;
    Variant vHandle = Variant::I4(handle);
    Counted(StoreCall::EndUpdate,
            InvokeMethod(m_pDispatch.Get(), recordstore::kEndUpdate, {vHandle.Ptr()}, nullptr));
}

Variant CBaseData::GetData(long query, const VARIANT& argument) {
    Variant result;
    if (!m_pDispatch) return result;
    // The argument goes over as it is: an [in] argument is the caller's, and the store only reads it.
    Variant vQuery = Variant::I4(query);
    Counted(StoreCall::GetData, InvokeMethod(m_pDispatch.Get(), recordstore::kGetData,
                                             {vQuery.Ptr(), const_cast<VARIANT*>(&argument)}, result.Ptr()));
    return result;
}

void CBaseData::Lock(long lock) {
    if (!m_pDispatch) return;
    Variant vLock = Variant::I4(lock);
    Counted(StoreCall::Lock, InvokeMethod(m_pDispatch.Get(), recordstore::kLock, {vLock.Ptr()}, nullptr));
}

std::wstring CBaseData::GetText(const std::wstring& name) {
    if (!m_pDispatch) return std::wstring();
    Variant vName = Variant::Text(name), result;
    Counted(StoreCall::GetText,
            InvokeMethod(m_pDispatch.Get(), recordstore::kGetText, {vName.Ptr()}, result.Ptr()));
    return result.IsText() ? result.AsText() : std::wstring();
}

std::optional<std::wstring> CBaseData::QueryText(long selector) {
    Variant text = GetData(recordstore::kQueryText, Variant::I4(selector).Get());
    // Keeps "no answer" apart from a text that is merely empty.
    if (!text.IsText()) return std::nullopt;
    return text.AsText();
}

Variant CBaseData::GetValue(const std::wstring& name) {
    return GetData(recordstore::kQueryField, Variant::Text(name).Get());
}

std::wstring CBaseData::GetString(const std::wstring& name) {
    if (!m_pDispatch) return std::wstring();
    Variant value = GetValue(name);
    // A text is taken as it is: the change to VT_BSTR would only copy it.
    if (value.IsText()) return value.AsText();
    Variant text;
    // A VT_I4 of 42 comes out as "42"; a value that cannot be converted gives an empty string.
    if (FAILED(VariantChangeType(text.Ptr(), value.Ptr(), 0, VT_BSTR))) return std::wstring();
    return text.AsText();
}

long CBaseData::GetLong(const std::wstring& name, long def) {
    if (!m_pDispatch) return def;
    return ToLong(ToFieldValue(GetValue(name).Get()), def);
}

int64_t CBaseData::GetInt64(const std::wstring& name, int64_t def) {
    if (!m_pDispatch) return def;
    return ToInt64(ToFieldValue(GetValue(name).Get()), def);
}

// Refreshes the count GetAt checks against. On a failed query it returns 0 but leaves the cached
// count alone.
long CBaseData::GetCount() {
    Variant result = GetData(recordstore::kQueryEntry, Variant::I4(recordstore::kCountIndex).Get());
    if (result.IsI4() && result.AsI4() >= 0) {
        m_nCount = result.AsI4();
        return m_nCount;
    }
    return 0;
}

// Asks the store afresh and does not touch the cached count.
long CBaseData::RecordCount() {
    Variant count = GetData(recordstore::kQueryEntry, Variant::I4(recordstore::kCountIndex).Get());
    return count.IsI4() && count.AsI4() > 0 ? count.AsI4() : 0;
}

RecordPtr CBaseData::FromCookieResult(const Variant& result) {
    if (!result.IsI4()) return nullptr;
    // A cookie above 0x7FFFFFFF arrives as a negative number, and the cast restores its bits. The
    // new client gets no events.
    return FromGitCookie(static_cast<DWORD>(result.AsI4()), nullptr);
}

bool CBaseData::CountHolds(long index) {
    if (index < 0) return false;  // -1 would ask for the count
    if (m_nCount < 0) GetCount();
    if (index >= m_nCount) {
        GetCount();
        if (index >= m_nCount) return false;
    }
    return true;
}

RecordPtr CBaseData::GetAt(long index) {
    if (!CountHolds(index)) return nullptr;
    for (int attempt = 0; attempt < 20; ++attempt) {
        RecordPtr entry = FromCookieResult(GetData(recordstore::kQueryEntry, Variant::I4(index).Get()));
        if (entry) return entry;
        Sleep(50);
    }
    return nullptr;
}

namespace {

// Sets a client's watch when the store says it replaced the record.
class ReplaceWatchReceiver final : public CBaseDataEventReceiver {
public:
    explicit ReplaceWatchReceiver(ReplaceWatch watch) : m_watch(std::move(watch)) {}
    void OnBaseDataReplace(CBaseData*, long) override { m_watch->store(true); }

private:
    ReplaceWatch m_watch;
};

}  // namespace

RecordLookup CBaseData::LookupResult(const Variant& result, std::optional<uint32_t> known,
                                     const ReplaceWatch& watch) {
    RecordLookup found;
    if (!result.IsI4()) return found;
    found.cookie = static_cast<uint32_t>(result.AsI4());
    if (known && *known == found.cookie) {
        found.same = true;
        return found;
    }
    if (!watch) {
        found.record = FromGitCookie(found.cookie, nullptr);
        return found;
    }
    auto receiver = std::make_unique<ReplaceWatchReceiver>(watch);
    std::unique_ptr<CBaseData> client = FromGitCookie(found.cookie, receiver.get());
    if (client) client->m_pOwnReceiver = std::move(receiver);
    found.record = std::move(client);
    return found;
}

RecordLookup CBaseData::LookupAt(long index, std::optional<uint32_t> known, const ReplaceWatch& watch) {
    if (!CountHolds(index)) return RecordLookup();
    for (int attempt = 0; attempt < 20; ++attempt) {
        RecordLookup found =
            LookupResult(GetData(recordstore::kQueryEntry, Variant::I4(index).Get()), known, watch);
        if (found.same || found.record) return found;
        Sleep(50);
    }
    return RecordLookup();
}

RecordLookup CBaseData::LookupByKey(const std::wstring& key, std::optional<uint32_t> known,
                                    const ReplaceWatch& watch) {
    return LookupResult(GetData(recordstore::kQueryChild, Variant::Text(key).Get()), known, watch);
}

RecordLookup CBaseData::LookupByName(const std::wstring& name, std::optional<uint32_t> known,
                                     const ReplaceWatch& watch) {
    return LookupResult(GetData(recordstore::kQueryTopic, Variant::Text(name).Get()), known, watch);
}

std::optional<uint32_t> CBaseData::EntryCookie(long index) {
    Variant result = GetData(recordstore::kQueryLockedEntry, Variant::I4(index).Get());
    if (!result.IsI4()) return std::nullopt;
    return static_cast<uint32_t>(result.AsI4());
}

RecordPtr CBaseData::Resolve(uint32_t cookie) { return FromGitCookie(cookie, nullptr); }

RecordPtr CBaseData::GetByName(const std::wstring& name) {
    return FromCookieResult(GetData(recordstore::kQueryTopic, Variant::Text(name).Get()));
}

long CBaseData::EntryCount() {
    Variant count = GetData(recordstore::kQueryLockedEntry, Variant::I4(recordstore::kCountIndex).Get());
    return count.IsI4() ? count.AsI4() : 0;
}

}  // namespace transpos
