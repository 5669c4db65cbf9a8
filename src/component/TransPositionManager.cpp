#include "component/TransPositionManager.h"

#include <new>

#include "com/Bstr.h"
#include "com/ComPtr.h"
#include "base/Format.h"
#include "protocol/HostCommands.h"
#include "protocol/HostTopics.h"
#include "protocol/ManagerCalls.h"

namespace transpos {

namespace {

// Type information of the host-facing interface, from the host's registered library.
ComPtr<ITypeInfo> HostTypeInfo() {
    ComPtr<ITypeLib> lib;
    ComPtr<ITypeInfo> info;
    if (SUCCEEDED(LoadRegTypeLib(LIBID_MorvexManagerLib, 1, 0, 0, lib.Receive())))
        lib->GetTypeInfoOfGuid(IID_IMorvexManager, info.Receive());
    return info;
}

// Type information of the component's own interface, from the library in this DLL.
ComPtr<ITypeInfo> OwnTypeInfo() {
    wchar_t path[MAX_PATH + 1] = {};
    GetModuleFileNameW(ThisModule(), path, MAX_PATH);
    ComPtr<ITypeLib> lib;
    ComPtr<ITypeInfo> info;
    if (SUCCEEDED(LoadTypeLibEx(path, REGKIND_NONE, lib.Receive())))
        lib->GetTypeInfoOfGuid(IID_ITransPositionManager, info.Receive());
    return info;
}

HRESULT TypeInfoOut(ComPtr<ITypeInfo> info, UINT index, ITypeInfo** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    if (!info) return TYPE_E_LIBNOTREGISTERED;
    *out = info.Detach();
    return S_OK;
}

}  // namespace

// ---- the component's own interface ----

STDMETHODIMP CTransPositionManagerItf::QueryInterface(REFIID iid, void** out) {
    return m_owner->QueryInterface(iid, out);
}
STDMETHODIMP_(ULONG) CTransPositionManagerItf::AddRef() { return m_owner->AddRef(); }
STDMETHODIMP_(ULONG) CTransPositionManagerItf::Release() { return m_owner->Release(); }
STDMETHODIMP CTransPositionManagerItf::GetTypeInfoCount(UINT* count) {
    if (!count) return E_POINTER;
    *count = 1;
    return S_OK;
}
STDMETHODIMP CTransPositionManagerItf::GetTypeInfo(UINT index, LCID, ITypeInfo** info) {
    return TypeInfoOut(OwnTypeInfo(), index, info);
}
STDMETHODIMP CTransPositionManagerItf::GetIDsOfNames(REFIID, LPOLESTR*, UINT count, LCID, DISPID* ids) {
    for (UINT i = 0; ids && i < count; ++i) ids[i] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
}
STDMETHODIMP CTransPositionManagerItf::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                              UINT*) {
    return DISP_E_MEMBERNOTFOUND;
}

// ---- aggregation ----

STDMETHODIMP CInnerUnknown::QueryInterface(REFIID iid, void** out) {
    return m_owner->InternalQueryInterface(iid, out);
}
STDMETHODIMP_(ULONG) CInnerUnknown::AddRef() { return m_owner->InternalAddRef(); }
STDMETHODIMP_(ULONG) CInnerUnknown::Release() { return m_owner->InternalRelease(); }

// ---- creation and identity ----

CTransPositionManager::CTransPositionManager(IUnknown* outer)
    : m_pOuter(nullptr),
      m_inner(this),
      m_itf(this),
      m_cpHost(this, m_objectLock, DIID_IMorvexManagerEvents, true),
      m_cpOwn(this, m_objectLock, DIID__ITransPositionManagerEvents, false),
      m_ledger([this] { return RecordPtr(OpenDataTopic(hosttopic::kPositions, nullptr)); },
               [this](const std::wstring& line) { WriteLog(line); }),
      m_delayed(*this, m_mtxRollOver),
      m_services{*this, m_delayed, m_ledger, m_book, m_keys, [this] { return RecordPtr(NewChildRecord()); }} {
    m_pOuter = outer ? outer : static_cast<IUnknown*>(&m_inner);
}

HRESULT CTransPositionManager::Construct() {
    StartRetireThread();
    return S_OK;
}

HRESULT CTransPositionManager::FinalConstruct() { return S_OK; }

HRESULT CTransPositionManager::CreateInstance(IUnknown* outer, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer && iid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    auto* obj = new (std::nothrow) CTransPositionManager(outer);
    if (!obj) return E_OUTOFMEMORY;
    HRESULT hr = obj->Construct();
    if (SUCCEEDED(hr)) hr = obj->m_objectLock.Init();
    if (SUCCEEDED(hr)) hr = obj->FinalConstruct();
    if (FAILED(hr)) {
        obj->m_ref = 0;
        obj->FinalRelease();
        delete obj;
        return hr;
    }
    // The creation reference is handed to the caller through the query.
    hr = obj->InternalQueryInterface(iid, out);
    obj->InternalRelease();
    return hr;
}

HRESULT CTransPositionManager::InternalQueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid == IID_IUnknown) {
        // Aggregated, the outer object's identity is the outer IUnknown and ours is the inner one.
        *out = m_pOuter == &m_inner ? static_cast<IUnknown*>(&m_itf) : static_cast<IUnknown*>(&m_inner);
    } else if (iid == IID_ITransPositionManager) {
        *out = static_cast<ITransPositionManager*>(&m_itf);
    } else if (iid == IID_IDispatch) {
        *out = static_cast<IDispatch*>(static_cast<IMorvexManager*>(this));
    } else if (iid == IID_IConnectionPointContainer) {
        *out = static_cast<IConnectionPointContainer*>(this);
    } else if (iid == IID_IMorvexManager) {
        *out = static_cast<IMorvexManager*>(this);
    } else {
        return E_NOINTERFACE;
    }
    static_cast<IUnknown*>(*out)->AddRef();
    return S_OK;
}

ULONG CTransPositionManager::InternalAddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_ref)); }

namespace {

// Work of ours on this thread that may call out (a timer's sends, a record's event, an order
// block, the retire thread's last lines). A last reference let go inside it must not run the
// release steps there, which wait for that work or are inside a record's own event: the
// object is destroyed once the work is done, on a thread of its own.
thread_local int t_nOwnWork = 0;
thread_local std::vector<CTransPositionManager*>* t_pReleasedInWork = nullptr;

}  // namespace

ULONG CTransPositionManager::InternalRelease() {
    LONG r = InterlockedDecrement(&m_ref);
    if (r == 0) {
        // Guard against the references that the release steps themselves may take and drop.
        m_ref = 1;
        if (t_nOwnWork > 0) {
            if (!t_pReleasedInWork) t_pReleasedInWork = new std::vector<CTransPositionManager*>();
            t_pReleasedInWork->push_back(this);
            return 0;
        }
        FinalRelease();
        delete this;
    }
    return static_cast<ULONG>(r);
}

bool CTransPositionManager::DestroyElsewhere() {
    HANDLE thread = CreateThread(nullptr, 0, DestroyThreadProc, this, 0, nullptr);
    if (!thread) return false;
    CloseHandle(thread);
    return true;
}

DWORD WINAPI CTransPositionManager::DestroyThreadProc(LPVOID param) {
    // The module stays loaded until this thread has left it.
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                       reinterpret_cast<LPCWSTR>(&CTransPositionManager::DestroyThreadProc), &module);
    {
        MtaScope mta;
        auto* self = static_cast<CTransPositionManager*>(param);
        self->FinalRelease();
        delete self;
    }
    if (module) FreeLibraryAndExitThread(module, 0);
    return 0;
}

void CTransPositionManager::HoldOwner() { ++t_nOwnWork; }

bool CTransPositionManager::LetOwnerGo() {
    if (--t_nOwnWork > 0 || !t_pReleasedInWork) return false;
    std::unique_ptr<std::vector<CTransPositionManager*>> released(t_pReleasedInWork);
    t_pReleasedInWork = nullptr;
    bool gone = false;
    for (CTransPositionManager* p : *released) {
        gone = gone || p == this;
        if (p->DestroyElsewhere()) continue;
        // No thread for it: torn down here, the work being done.
        p->FinalRelease();
        delete p;
    }
    return gone;
}

CTransPositionManager::~CTransPositionManager() {
    m_cpHost.UnadviseAll();
    m_cpOwn.UnadviseAll();
}

void CTransPositionManager::FinalRelease() {
    // The release runs the steps itself: a step asked for meanwhile, from a call out of a
    // thread it waits for, is dropped.
    {
        std::lock_guard<std::mutex> lock(m_csLifeCycle);
        m_dwLifeCycleRunner = GetCurrentThreadId();
    }
    // No timer callback may run on a half-destroyed object; none of our locks is held here.
    m_delayed.StopTimers();
    // A host that released without the stop calls leaves no thread or record behind.
    StopFirstStep();
    StopSecondStep();
    // The last event of a kept order, handled before its record went, may have started one.
    m_delayed.StopTimers();
    {
        std::lock_guard<std::recursive_mutex> lock(m_mtxRollOver);
        m_book.DropPermissions();
    }
    m_ledger.ClosePositionStore();
    // Any thread still waiting for a unique key goes on without one.
    m_uniKeys.Close();
    m_delayed.FreeDelayEntries();
    m_ledger.DropMutex();
    {
        std::lock_guard<std::mutex> lock(m_csRecordFactory);
        m_pRecordFactory.Reset();
    }
    std::lock_guard<std::mutex> lock(m_csLifeCycle);
    m_arLifeCycleSteps.clear();
    m_dwLifeCycleRunner = 0;
}

std::unique_ptr<CBaseData> CTransPositionManager::NewChildRecord() {
    // Looking the store's class up costs a dozen registry reads per record under Wine.
    if (!InMultithreadedApartment()) return CBaseData::NewStandalone();
    ComPtr<IClassFactory> factory;
    {
        std::lock_guard<std::mutex> lock(m_csRecordFactory);
        if (!m_bRecordFactoryLooked) {
            m_bRecordFactoryLooked = true;
            m_pRecordFactory = CBaseData::StoreClassFactory();
        }
        factory = m_pRecordFactory;
    }
    return CBaseData::NewStandalone(factory.Get());
}

// ---- IDispatch of IMorvexManager ----

STDMETHODIMP CTransPositionManager::GetTypeInfoCount(UINT* count) {
    if (!count) return E_POINTER;
    *count = 1;
    return S_OK;
}

STDMETHODIMP CTransPositionManager::GetTypeInfo(UINT index, LCID, ITypeInfo** info) {
    return TypeInfoOut(HostTypeInfo(), index, info);
}

STDMETHODIMP CTransPositionManager::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
    if (!names || !ids) return E_POINTER;
    ComPtr<ITypeInfo> info = HostTypeInfo();
    if (!info) return TYPE_E_LIBNOTREGISTERED;
    return info->GetIDsOfNames(names, count, ids);
}

STDMETHODIMP CTransPositionManager::Invoke(DISPID id, REFIID iid, LCID, WORD flags, DISPPARAMS* params,
                                           VARIANT* result, EXCEPINFO* excep, UINT* argErr) {
    if (iid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    ComPtr<ITypeInfo> info = HostTypeInfo();
    if (!info) return TYPE_E_LIBNOTREGISTERED;
    return DispInvoke(static_cast<IMorvexManager*>(this), info.Get(), id, flags, params, result, excep,
                      argErr);
}

// ---- connection points ----

STDMETHODIMP CTransPositionManager::EnumConnectionPoints(IEnumConnectionPoints** out) {
    return CreateConnectionPointEnum({&m_cpHost, &m_cpOwn}, out);
}

STDMETHODIMP CTransPositionManager::FindConnectionPoint(REFIID iid, IConnectionPoint** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    CConnectionPoint* cp = nullptr;
    if (iid == m_cpHost.Iid())
        cp = &m_cpHost;
    else if (iid == m_cpOwn.Iid())
        cp = &m_cpOwn;
    if (!cp) return CONNECT_E_NOCONNECTION;
    cp->AddRef();
    *out = cp;
    return S_OK;
}

// ---- life cycle ----

// Starts and stops from several host threads at once make and end each thing once: they
// are queued, and the thread that finds no runner runs them all, one after the other, with
// no lock held. A step asked for from inside one of them (on this thread or on a thread it
// waits for) takes effect once that step is done, before the runner returns.
STDMETHODIMP CTransPositionManager::OnState(long nKind, long nCode, BSTR bstrText) {
    if (nKind != managercall::kStateKind ||
        (nCode != managercall::kStart && nCode != managercall::kStopFirst &&
         nCode != managercall::kStopSecond))
        return S_OK;
    CallHold hold(this);
    {
        std::lock_guard<std::mutex> lock(m_csLifeCycle);
        m_arLifeCycleSteps.emplace_back(
            nCode, nCode == managercall::kStart ? Bstr::ToString(bstrText) : std::wstring());
        if (m_dwLifeCycleRunner != 0) return S_OK;
        m_dwLifeCycleRunner = GetCurrentThreadId();
    }
    RunLifeCycleSteps();
    return S_OK;
}

void CTransPositionManager::RunLifeCycleSteps() {
    for (;;) {
        std::pair<long, std::wstring> step;
        {
            std::lock_guard<std::mutex> lock(m_csLifeCycle);
            if (m_arLifeCycleSteps.empty()) {
                m_dwLifeCycleRunner = 0;
                return;
            }
            step = std::move(m_arLifeCycleSteps.front());
            m_arLifeCycleSteps.pop_front();
        }
        switch (step.first) {
            case managercall::kStart:
                Start(step.second);
                break;
            case managercall::kStopFirst:
                StopFirstStep();
                break;
            case managercall::kStopSecond:
                StopSecondStep();
                break;
            default:
                break;
        }
    }
}

void CTransPositionManager::Start(const std::wstring& text) {
    {
        std::lock_guard<std::recursive_mutex> lock(m_mtxRollOver);
        m_delayed.SetStopped(false);
        m_keys.SetPrefix(text);
    }
    Fire_SubscribeTopic(hosttopic::kTransferPosition);
    Fire_SubscribeTopic(hosttopic::kTransferOrderBlock);
    Fire_SubscribeTopic(hosttopic::kRtnUniKey);
    Fire_SubscribeData(hosttopic::kPositions, hostcommand::kSubscribeDataFlag);
    // A repeated start keeps the record-store objects it already has open.
    m_ledger.PositionStore();
    // After a stop the retire thread is gone; a restart runs it again.
    StartRetireThread();
    StartMessageThread();
    if (!m_book.HasAccounts()) m_book.SetAccounts(OpenDataTopic(hosttopic::kAccounts, this));
    CreateCloseWorkingMutex();
}

void CTransPositionManager::CreateCloseWorkingMutex() {
    if (m_ledger.HasMutex()) return;
    std::wstring name = CloseWorkingMutexName(ReadSystemName());
    auto mutex = std::make_unique<CCloseWorkingMutex>();
    bool named = mutex->Create(name);
    m_ledger.SetMutex(std::move(mutex));
    // Without the named mutex the ledger is still guarded within this process.
    WriteLog(Format(named ? L"Mutex CloseWorking : %s" : L"Mutex CloseWorking failed : %s", name));
}

// Orders that pass after a stop step keep no record open: the lists are final once the
// order in the pipeline, if any, has left m_mtxRollOver.
void CTransPositionManager::MarkStopped() {
    std::lock_guard<std::recursive_mutex> lock(m_mtxRollOver);
    m_delayed.SetStopped(true);
}

void CTransPositionManager::StopFirstStep() {
    MarkStopped();
    StopRetireThread();
    m_delayed.DisconnectAll();
}

void CTransPositionManager::StopSecondStep() {
    StopMessageThread();
    MarkStopped();
    // An order's account lookup walks the accounts object under m_mtxRollOver: it is taken
    // away only between orders, and released outside the lock, since releasing it waits for
    // its event handler, which may be waiting for m_mtxRollOver.
    RecordPtr accounts;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mtxRollOver);
        accounts = m_book.TakeAccounts();
    }
    m_delayed.ReleaseAll();
    accounts.reset();
}

}  // namespace transpos
