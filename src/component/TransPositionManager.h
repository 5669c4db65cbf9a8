// The component object: the host creates it, connects its sink and drives it through
// OnState and OnMessage; every other subsystem works through its members.
#pragma once

#include <windows.h>
#include <ocidl.h>

#include <atomic>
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
#include "decision/DecisionAction.h"
#include "decision/TransKey.h"
#include "records/BaseData.h"
#include "timers/Timer.h"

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

struct CDelayEntry;

// What the decision's actions work on for one routed order.
struct DecisionContext {
    CBaseData* pOrder = nullptr;
    DWORD dwCookie = 0;
    std::wstring levelKey;
    std::wstring account;
    long oriPositionEffect = 0;
    long delayTransPosition = 0;
    long side = 0;
    bool needUpdateWorking = true;
    CBaseData* record = nullptr;  // the chosen position record
    CBaseData* legA = nullptr;    // the legs of a spread
    CBaseData* legB = nullptr;
    long legSideA = 0, legSideB = 0;
    long orderUpdate = -1;  // the update that the order's own actions opened
    std::wstring transKey;  // generated for this call, empty until made

    // All or nothing: what the order's children leave to do once every one of them is made,
    // and what an undo takes back.
    struct Oto {
        std::wstring key, prefix, groupID;
    };
    std::vector<Oto> oto;                                // SendOtoManager calls
    std::vector<std::pair<CDelayEntry*, long>> delayed;  // delay entries and their periods
    std::vector<CBaseData*> keptChildren;                // child records held open
    std::vector<std::pair<std::wstring, std::shared_ptr<Variant>>> orderFields;  // as they came
    std::wstring failure;  // why a child could not be made
};

// The working lists as they stood before one order's decision wrote them. The decision holds
// the ledger mutex throughout, so writing them back removes exactly what it entered.
struct CLedgerUndo {
    struct List {
        CBaseData* record;
        std::wstring field;
        std::wstring before;
    };
    std::vector<List> lists;
};

// One delayed open child: its timer, the order it belongs to, its command text and the
// keys of the orders whose outcome it still waits for.
struct CDelayEntry {
    UINT nID = 0;
    std::wstring strLevelKey;
    std::wstring strCommand;
    std::map<std::wstring, std::wstring> mapPending;
};

class CTransPositionManager final : public CBaseDataEventReceiver,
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
    HRESULT Fire_WriteLog(const std::wstring& text);

    void WriteLog(const std::wstring& text);
    CBaseData* OpenDataTopic(const std::wstring& topic, CBaseDataEventReceiver* receiver);
    // False when the host gave no key within m_dwUniKeyWaitMs; strKey is then empty.
    bool GetUniKey(std::wstring& strKey);
    void SendOtoManager(const std::wstring& strKey, const std::wstring& strPrefix,
                        const std::wstring& strGroupID);

    // Record-store events of the "ACCOUNTS" object and of kept order records.
    void OnBaseDataUpdate(CBaseData* pSource, long nHandle, std::wstring strKey) override;

    // Records: order copies, command texts, account lookup.
    CBaseData* CopyOrderInfo(CBaseData* pSource);
    std::wstring BuildOrderCommand(CBaseData* pOrder, const std::wstring& strKey, int nDelayed);
    CBaseData* FindAccount(const std::wstring& strBrokerID, const std::wstring& strAccount);

    // Replaceable for tests: how a text or the quit is posted to the message thread.
    using PfnPostThreadMessage = BOOL(WINAPI*)(DWORD, UINT, WPARAM, LPARAM);
    static PfnPostThreadMessage s_pfnPostThreadMessage;

private:
    friend class CInnerUnknown;
    friend class CTransPositionManagerItf;
    friend class ComponentProbe;  // the Windows tests' view of the inner operations

    explicit CTransPositionManager(IUnknown* outer);
    ~CTransPositionManager();
    HRESULT Construct();
    HRESULT FinalConstruct();
    void FinalRelease();

    HRESULT InternalQueryInterface(REFIID iid, void** out);
    ULONG InternalAddRef();
    ULONG InternalRelease();

    // Life cycle steps of OnState(1, n).
    void Start(const std::wstring& text);
    void StopFirstStep();
    void StopSecondStep();
    void MarkStopped();
    void CreateCloseWorkingMutex();

    // The transfer pipeline of one routed order, on the host's thread.
    void TransferPosition(DWORD dwCookie);
    // Hands an order-block text to the message thread.
    void PostOrderBlock(const std::wstring& text);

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

    // The "ACCOUNTS" topic list walked to learn each account's topic.
    void LearnAccountTopics(CBaseData* accounts);

    // Worker threads: the retire thread from construction to the first stop step, the
    // message thread from the start to the second stop step.
    static DWORD WINAPI RetireThreadProc(LPVOID param);
    static DWORD WINAPI MessageThreadProc(LPVOID param);
    void RetireLoop();
    void MessageLoop();
    // The next order-block text for the message thread; FALSE when none waits (quit tells
    // whether the thread is to end).
    bool NextOrderBlock(std::wstring& text, bool& quit);
    void StartRetireThread();
    void StartMessageThread();
    void StopMessageThread();
    void StopRetireThread();

    // The close-working ledger.
    CBaseData* PositionStore();  // m_pPosition, opened once on first need
    // The account's position collection, owned by the caller; NULL when it has none.
    CBaseData* PositionCollection(const std::wstring& account);
    // A quantity of 0 or less never enters a list: logged, true to stop the writer.
    bool RefuseNonPositive(const std::wstring& levelKey, long qty);
    // Keeps a list's text as it stood before the running decision first wrote it.
    void NoteLedgerUndo(CBaseData* record, const wchar_t* field, const std::wstring& before);
    void UpdatePositionWorking(CBaseData* position, long side, long qty, const std::wstring& levelKey,
                               const std::wstring& account, long positionEffect);
    void UpdatePositionWorkingX(CBaseData* position, long side, long qty, long todayQty, long yesterdayQty,
                                const std::wstring& levelKey, const std::wstring& account);
    void UpdateCoveredWorking(CBaseData* position, long qty, const std::wstring& levelKey,
                              const std::wstring& account);
    void CheckCloseWorking(CBaseData* order);
    void HandleOrderBlock(const std::wstring& text);
    void RemoveCloseWorking(const std::wstring& account, const std::wstring& symbol,
                            const std::wstring& levelKey, long side);

    // Timers, send queues and the delayed transfer.
    static void OnDelayTimer(UINT nID, void* param);
    void OnTimer(UINT nID);
    void SendDelayedNewOrder(std::wstring text);
    void QueueNewOrders(const std::vector<std::wstring>& texts);
    void CheckDelayTransfer(CBaseData* order);
    // The next delay timer ID, 6001 to 8000 and round again.
    UINT NextDelayTimerID();
    // Enters a filled delay entry into both maps, starts its timer and checks the order at once.
    void StartDelayTimer(CBaseData* pOrder, CDelayEntry* entry, long delayMs);
    // Frees every delay entry (the object is going away).
    void FreeDelayEntries();
    // Holds a record open with this object as its event receiver, for the delayed transfer.
    CBaseData* KeepOrderRecord(DWORD dwCookie);

    // The position-effect decision.
    int RollOver(CBaseData* pOrder, DWORD dwCookie);
    void ProcessSpreadRollOver(CBaseData* pOrder, CBaseData* collection);
    void LogRecord(const std::wstring& caption, CBaseData* pRecord);
    std::wstring GetCloseTodayExchange();
    bool IsCtpAdapter(const std::wstring& brokerID, const std::wstring& account);
    bool NeedUpdateWorking(const std::wstring& brokerID, const std::wstring& account, long orderType,
                           long synthetic);
    // Carries out the decision's actions on the order, the position records, the ledger and
    // the host, in their order.
    void ExecuteDecision(const DecisionActions& actions, DecisionContext& ctx);
    // False, with ctx.failure, when the child cannot be made.
    bool MakeChildOrder(const action::MakeChild& child, DecisionContext& ctx);
    bool SendOpenChild(CBaseData* child, DecisionContext& ctx);
    // What can be checked before the first write of an order with children; false (with
    // ctx.failure) when no child of the order could be made.
    bool PrepareChildren(const DecisionActions& actions, DecisionContext& ctx);
    // The order's own fields, lists, texts and held records as they were before its actions.
    void UndoDecision(DecisionContext& ctx, const CLedgerUndo& undo, size_t newOrdersBefore);
    // Every child made: the delayed ones' timers started, the group calls made.
    void CommitDecision(DecisionContext& ctx);
    // A key for a child, checked; empty (with ctx.failure) when it cannot key one.
    std::wstring ChildKey(DecisionContext& ctx);
    std::wstring MakeTransKey();

    // Members of the component, in the order the life cycle relies on.
    CTimer m_timer;
    std::wstring m_strKeyPrefix;
    CBaseData* m_pPermissions = nullptr;
    CBaseData* m_pPosition = nullptr;
    std::mutex m_csPosition;  // opens m_pPosition once when two threads need it at once
    std::recursive_mutex m_mtxRollOver;
    std::vector<std::wstring> m_arNewOrders;
    std::vector<std::wstring> m_arSendNewOrders;
    std::vector<std::wstring> m_arSendFailOrders;
    std::recursive_mutex m_mtxSendOrders;
    UniqueHandle m_hStopEvent;
    UniqueHandle m_hRetireThread;
    std::recursive_mutex m_mtxRetiredData;
    std::vector<CBaseData*> m_arRetiredData;
    std::recursive_mutex m_mtxKeptData;
    std::vector<CBaseData*> m_arKeptData;
    std::map<std::wstring, CDelayEntry*> m_mapDelayByLevelKey;
    std::map<std::wstring, CDelayEntry*> m_mapDelayByTimerID;
    std::map<std::wstring, std::wstring> m_mapDelayTransKey;
    long m_nDelayTimerID = 6000;
    long m_nKeySeq = 1;
    uint32_t m_nKeyTag = NewTransKeyTag();  // the digits every transfer key of this instance carries
    HANDLE m_hUniKeyEvent = nullptr;
    std::recursive_mutex m_mtxUniKey;
    std::wstring m_strUniKey;
    std::mutex m_csUniKeyText;  // the key text is written by one thread and read by another
    // Other instances wait on the ledger mutex while this one waits for a key: bounded.
    DWORD m_dwUniKeyWaitMs = 5000;
    CLedgerUndo* m_pLedgerUndo = nullptr;  // the running decision's, on the pipeline's thread
    std::unique_ptr<CCloseWorkingMutex> m_pCloseWorkingMutex;
    DWORD m_dwMsgThreadID = 0;
    UniqueHandle m_hMsgThread;
    std::mutex m_csMsgThread;  // a post and the quit never cross; guards the three below
    // Texts whose post failed, handled by the message thread in their turn; its wake-up
    // event; and a quit whose post failed.
    std::deque<std::wstring> m_arOrderBlocks;
    UniqueHandle m_hOrderBlockEvent;
    bool m_bMsgQuit = false;
    // Read by record events without a lock; used by orders under m_mtxRollOver.
    std::atomic<CBaseData*> m_pAccounts{nullptr};
    std::mutex m_csAccountTopic;
    std::map<std::wstring, std::wstring> m_mapAccountTopic;
    // OnState(1, n) runs one call at a time; outermost, and no thread it waits for takes it.
    std::recursive_mutex m_mtxLifeCycle;
    // From a stop step to the next start (under m_mtxRollOver): orders keep no record open.
    bool m_bStopped = false;
};

}  // namespace transpos
