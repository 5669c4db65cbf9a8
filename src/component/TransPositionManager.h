// The component object: the host creates it, connects its sink and drives it through
// OnState and OnMessage. It owns one collaborator per area (the ledger, the delayed transfer,
// the account book, the transfer keys) and runs a decision per routed order; it is their host
// link, and keeps its COM identity, the life cycle and its two threads.
#pragma once

#include <windows.h>
#include <ocidl.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "MVTradeTransPositionManager.h"
#include "MorvexManager.h"
#include "com/ComModule.h"
#include "com/ConnectionPoint.h"
#include "com/Handle.h"
#include "com/ObjectLock.h"
#include "component/CloseWorkingMutex.h"
#include "decision/DecisionRun.h"
#include "protocol/HostCommands.h"
#include "protocol/HostPort.h"
#include "base/UniKeyRequests.h"
#include "decision/TransKey.h"
#include "ledger/CloseWorkingLedger.h"
#include "records/AccountBook.h"
#include "records/BaseData.h"
#include "timers/DelayedTransfer.h"

namespace transpos {

class CTransPositionManager;

// The component's own dual interface; kept apart so that its IDispatch (no methods)
// is not the host-facing one.
class CTransPositionManagerItf : public ITransPositionManager {
public:
    explicit CTransPositionManagerItf(CTransPositionManager* owner) : m_owner(owner) {}
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP GetTypeInfoCount(UINT* count) override;
    STDMETHODIMP GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
    STDMETHODIMP GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
    STDMETHODIMP Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* excep, UINT* argErr) override;

private:
    CTransPositionManager* m_owner;
};

// The non-delegating IUnknown that an aggregating outer object holds.
class CInnerUnknown : public IUnknown {
public:
    explicit CInnerUnknown(CTransPositionManager* owner) : m_owner(owner) {}
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

private:
    CTransPositionManager* m_owner;
};

class CTransPositionManager final : public CBaseDataEventReceiver,
                                    public HostPort,
                                    public IMorvexManager,
                                    public IConnectionPointContainer {
public:
    // Creation through the class factory, plain or aggregated.
    static HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out);

    // IUnknown: delegates to the outer object when aggregated.
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        return m_pOuter->QueryInterface(iid, out);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return m_pOuter->AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return m_pOuter->Release(); }

    // IDispatch of IMorvexManager, from the host's type library when it is registered.
    STDMETHODIMP GetTypeInfoCount(UINT* count) override;
    STDMETHODIMP GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
    STDMETHODIMP GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
    STDMETHODIMP Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* excep, UINT* argErr) override;

    // IMorvexManager
    STDMETHODIMP OnState(long nKind, long nCode, BSTR bstrText) override;
    STDMETHODIMP OnMessage(BSTR bstrTopic, long a, long b, BSTR bstrText, VARIANT* pvValue) override;

    // IConnectionPointContainer
    STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints** out) override;
    STDMETHODIMP FindConnectionPoint(REFIID iid, IConnectionPoint** out) override;

    // Calls into the host's sink (host link).
    HRESULT Fire_SubscribeData(const std::wstring& topic, long flag, long* result = nullptr);
    HRESULT Fire_SubscribeTopic(const std::wstring& topic, long* result = nullptr);
    HRESULT Fire_GetDataObject(const std::wstring& topic, long* result = nullptr);
    HRESULT Fire_SendCommand(const std::wstring& topic, long a, long b, const std::wstring& text,
                             VARIANT* value, VARIANT* result = nullptr);
    HRESULT Fire_SendCommand(const HostCommand& command, const std::wstring& text, VARIANT* value);
    HRESULT Fire_WriteLog(const std::wstring& text);

    // HostPort: what the collaborators say to the host.
    void WriteLog(const std::wstring& text) override;
    bool GetUniKey(std::wstring& strKey) override;
    unsigned UniKeyWaitMs() const override { return m_dwUniKeyWaitMs; }
    void SendOtoManager(const std::wstring& strKey, const std::wstring& strPrefix,
                        const std::wstring& strGroupID) override;
    void SendNewOrder(const std::wstring& text) override;
    void SendFailOrder(const std::wstring& text) override;
    void HoldOwner() override;
    bool LetOwnerGo() override;
    size_t CallOutMark() override;
    void DropCallOutsSince(size_t mark) override;

    // A data-topic object from the host, its events to receiver; NULL when the host gives none.
    std::unique_ptr<CBaseData> OpenDataTopic(const std::wstring& topic, CBaseDataEventReceiver* receiver);

    // Record-store events of the accounts object (hosttopic::kAccounts).
    void OnBaseDataUpdate(CBaseData* pSource, long nHandle, std::wstring strKey) override;

    // Replaceable for tests: how a text or the quit is posted to the message thread.
    using PfnPostThreadMessage = BOOL(WINAPI*)(DWORD, UINT, WPARAM, LPARAM);
    static PfnPostThreadMessage s_pfnPostThreadMessage;

private:
    friend class CInnerUnknown;
    friend class CTransPositionManagerItf;
    friend class ComponentProbe;  // the Windows tests reach the collaborators through it

    explicit CTransPositionManager(IUnknown* outer);
    ~CTransPositionManager();
    HRESULT Construct();
    HRESULT FinalConstruct();
    void FinalRelease();

    HRESULT InternalQueryInterface(REFIID iid, void** out);
    ULONG InternalAddRef();
    ULONG InternalRelease();
    // The last reference let go inside work of ours: destroyed on a thread of its own once
    // that work is done.
    bool DestroyElsewhere();
    static DWORD WINAPI DestroyThreadProc(LPVOID param);

    // A host call keeps the object alive until it returns, whatever the host lets go inside.
    class CallHold {
    public:
        explicit CallHold(CTransPositionManager* c) : m_c(c) { m_c->AddRef(); }
        ~CallHold() { m_c->Release(); }
        CallHold(const CallHold&) = delete;
        CallHold& operator=(const CallHold&) = delete;

    private:
        CTransPositionManager* m_c;
    };

    // Life cycle steps of OnState(1, n), run one at a time by one thread, the runner: a step
    // asked for while one runs is queued for it.
    void RunLifeCycleSteps();
    void Start(const std::wstring& text);
    void StopFirstStep();
    void StopSecondStep();
    void MarkStopped();
    void CreateCloseWorkingMutex();

    // The transfer pipeline of one routed order, on the host's thread.
    void TransferPosition(DWORD dwCookie);
    // Hands an order-block text to the message thread.
    void PostOrderBlock(const std::wstring& text);
    // The host's answer to a unique-key request (hosttopic::kRtnUniKey).
    void OnUniKey(const std::wstring& key);

    // One fire operation: every connected sink, the object lock held only for the fetch.
    HRESULT FireToSinks(DISPID id, std::initializer_list<VARIANT*> args, VARIANT* lastResult);

    // COM identity and plumbing.
    LONG m_ref = 1;
    IUnknown* m_pOuter;
    CInnerUnknown m_inner;
    CTransPositionManagerItf m_itf;
    ObjectLock m_objectLock;
    CConnectionPoint m_cpHost;  // IMorvexManagerEvents, sinks kept in the interface table
    CConnectionPoint m_cpOwn;   // _ITransPositionManagerEvents, never fired
    ModuleLockHolder m_moduleLock;

    // Worker threads: the retire thread from construction to the first stop step, the
    // message thread from the start to the second stop step.
    static DWORD WINAPI RetireThreadProc(LPVOID param);
    static DWORD WINAPI MessageThreadProc(LPVOID param);
    void RetireLoop();
    static constexpr DWORD kRetireCheckMs = 100;
    static constexpr size_t kRetireBacklog = 256;
    void MessageLoop();
    // The next order-block text for the message thread; FALSE when none waits (quit tells
    // whether the thread is to end).
    bool NextOrderBlock(std::wstring& text, bool& quit);
    void StartRetireThread();
    void StartMessageThread();
    void StopMessageThread();
    void StopRetireThread();

    // A child order's record: made by the store's class factory, resolved once for the
    // multithreaded apartment and kept until the release.
    std::unique_ptr<CBaseData> NewChildRecord();
    std::mutex m_csRecordFactory;
    ComPtr<IClassFactory> m_pRecordFactory;
    bool m_bRecordFactoryLooked = false;

    // A caption and the record's own text as one line.
    void LogRecord(const std::wstring& caption, IRecord& record);
    // The pipeline's lines once its decision is done, and the texts it made.
    void EndDecision(CDecisionRun& run, IRecord& order, const DecisionKeys& keys,
                     std::vector<std::wstring>& arNewOrderInfo);

    // Members of the component, in the order the life cycle relies on: the locks first, then
    // the collaborators that take them.
    std::recursive_mutex m_mtxRollOver;
    // The life cycle's queue of steps and its runner.
    std::mutex m_csLifeCycle;
    DWORD m_dwLifeCycleRunner = 0;
    std::deque<std::pair<long, std::wstring>> m_arLifeCycleSteps;
    CTransKeys m_keys;
    CAccountBook m_book;
    CCloseWorkingLedger m_ledger;
    CDelayedTransfer m_delayed;
    DecisionServices m_services;
    UniqueHandle m_hStopEvent;
    UniqueHandle m_hRetireThread;
    // How long the retire thread waits between rounds; set only while the thread is stopped.
    DWORD m_dwRetirePeriodMs = 10000;
    // The unique-key requests and the host's answers.
    CUniKeyRequests m_uniKeys{[] { return static_cast<uint64_t>(GetTickCount64()); }};
    // A routed order waits this long for each key: bounded.
    DWORD m_dwUniKeyWaitMs = 5000;
    DWORD m_dwMsgThreadID = 0;
    UniqueHandle m_hMsgThread;
    std::mutex m_csMsgThread;  // a post and the quit never cross; guards the three below
    // Texts whose post failed, handled by the message thread in their turn; its wake-up
    // event; and a quit whose post failed.
    std::deque<std::wstring> m_arOrderBlocks;
    UniqueHandle m_hOrderBlockEvent;
    bool m_bMsgQuit = false;
};

}  // namespace transpos
