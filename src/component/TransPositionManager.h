// The component object: the host creates it, connects its sink and drives it through
// OnState and OnMessage; every other subsystem works through its members.
#pragma once

#include <windows.h>
#include <ocidl.h>

#include <memory>
#include <mutex>
#include <string>

#include "MVTradeTransPositionManager.h"
#include "MorvexManager.h"
#include "base/ComModule.h"
#include "base/ConnectionPoint.h"
#include "base/ObjectLock.h"
#include "component/CloseWorkingMutex.h"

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

class CTransPositionManager final : public IMorvexManager, public IConnectionPointContainer {
public:
    // Creation through the class factory, plain or aggregated.
    static HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out);

    // IUnknown: delegates to the outer object when aggregated.
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override { return m_pOuter->QueryInterface(iid, out); }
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
    HRESULT Fire_SendCommand(const std::wstring& topic, long a, long b, const std::wstring& text, VARIANT* value,
                             VARIANT* result = nullptr);
    HRESULT Fire_WriteLog(const std::wstring& text);

    void WriteLog(const std::wstring& text);
    void GetUniKey(std::wstring& strKey);
    void SendOtoManager(const std::wstring& strKey, const std::wstring& strPrefix, const std::wstring& strGroupID);

private:
    friend class CInnerUnknown;
    friend class CTransPositionManagerItf;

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
    CConnectionPoint m_cpHost;   // IMorvexManagerEvents, sinks kept in the interface table
    CConnectionPoint m_cpOwn;    // _ITransPositionManagerEvents, never fired
    ModuleLockHolder m_moduleLock;

    // Members of the component.
    std::wstring m_strKeyPrefix;
    HANDLE m_hUniKeyEvent = nullptr;
    std::recursive_mutex m_mtxUniKey;
    std::wstring m_strUniKey;
    std::mutex m_csUniKeyText;  // the key text is written by one thread and read by another
    std::unique_ptr<CCloseWorkingMutex> m_pCloseWorkingMutex;
};

}  // namespace transpos
