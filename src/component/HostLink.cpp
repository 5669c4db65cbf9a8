// Everything that passes between the component and the host apart from the life cycle.
#include "base/CallOutQueue.h"
#include "base/LogTexts.h"
#include "com/Bstr.h"
#include "com/Dispatch.h"
#include "base/Format.h"
#include "com/Variant.h"
#include "protocol/HostCommands.h"
#include "protocol/HostSinkContract.h"
#include "protocol/HostTopics.h"
#include "component/TransPositionManager.h"

namespace transpos {

namespace {

// A "long" result of the sink: its value when it is VT_I4, else 0.
void StoreLongResult(const VARIANT& v, long* result) {
    if (result) *result = v.vt == VT_I4 ? v.lVal : 0;
}

}  // namespace

// Calls the sinks in slot order, one after the other. The returned code is that of the last sink
// invoked: if the first fails and the second returns S_OK, the caller sees S_OK. With no sink to
// invoke it is S_OK as well, and lastResult is left untouched.
HRESULT CTransPositionManager::FireToSinks(DISPID id, std::initializer_list<VARIANT*> args,
                                           VARIANT* lastResult) {
    HRESULT hr = S_OK;
    // The count is taken once, so a slot added by a host call made inside the loop is not visited
    // in this round.
    size_t slots = m_cpHost.SlotCount();
    for (size_t i = 0; i < slots; ++i) {
        ComPtr<IUnknown> sink = m_cpHost.SinkAt(i);
        if (!sink) continue;
        ComPtr<IDispatch> disp;
        if (FAILED(sink.As(disp)) || !disp) continue;
        // A fresh variant for each sink, so one that returns nothing does not appear to repeat the
        // previous sink's answer.
        Variant result;
        hr = InvokeMethod(disp.Get(), id, args, result.Ptr());
        // Each sink's result overwrites the previous one's.
        if (lastResult) {
            // lastResult must already be an initialised variant, since its old content is freed
            // here.
            VariantClear(lastResult);
            VariantCopy(lastResult, result.Ptr());
        }
    }
    return hr;
}

HRESULT CTransPositionManager::Fire_SubscribeData(const std::wstring& topic, long flag, long* result) {
    Variant vTopic = Variant::Text(topic), vFlag = Variant::I4(flag), out;
    if (result) *result = 0;
    HRESULT hr = FireToSinks(hostsink::kSubscribeData, {vTopic.Ptr(), vFlag.Ptr()}, out.Ptr());
    StoreLongResult(out.Get(), result);
    return hr;
}

HRESULT CTransPositionManager::Fire_SubscribeTopic(const std::wstring& topic, long* result) {
    Variant vTopic = Variant::Text(topic), out;
    if (result) *result = 0;
    HRESULT hr = FireToSinks(hostsink::kSubscribeTopic, {vTopic.Ptr()}, out.Ptr());
    StoreLongResult(out.Get(), result);
    return hr;
}

// Unlike the subscribe calls, this does not zero result first, so the caller has to preset it, as
// OpenDataTopic does with 0.
HRESULT CTransPositionManager::Fire_GetDataObject(const std::wstring& topic, long* result) {
    Variant vTopic = Variant::Text(topic), out;
    HRESULT hr = FireToSinks(hostsink::kGetDataObject, {vTopic.Ptr()}, out.Ptr());
    // With no sink the caller's preset value stays.
    if (out.Type() != VT_EMPTY || m_cpHost.SlotCount() > 0) StoreLongResult(out.Get(), result);
    return hr;
}

// The last argument goes by reference, so a sink can write into the caller's variant. A null value
// is replaced by a local empty one, so the sink still gets a valid target.
HRESULT CTransPositionManager::Fire_SendCommand(const std::wstring& topic, long a, long b,
                                                const std::wstring& text, VARIANT* value, VARIANT* result) {
    Variant vTopic = Variant::Text(topic), vA = Variant::I4(a), vB = Variant::I4(b),
            vText = Variant::Text(text);
    Variant empty;
    // Only borrows the variant it points to, so it is not cleared afterwards.
    VARIANT byRef;
    VariantInit(&byRef);
    byRef.vt = VT_BYREF | VT_VARIANT;
    byRef.pvarVal = value ? value : empty.Ptr();
    return FireToSinks(hostsink::kSendCommand, {vTopic.Ptr(), vA.Ptr(), vB.Ptr(), vText.Ptr(), &byRef},
                       result);
}

HRESULT CTransPositionManager::Fire_SendCommand(const HostCommand& command, const std::wstring& text,
                                                VARIANT* value) {
    return Fire_SendCommand(command.topic, command.a, command.b, text, value);
}

HRESULT CTransPositionManager::Fire_WriteLog(const std::wstring& text) {
    Variant vText = Variant::Text(text);
    return FireToSinks(hostsink::kWriteLog, {vText.Ptr()}, nullptr);
}

void CTransPositionManager::WriteLog(const std::wstring& text) {
    std::wstring line = logtext::kLinePrefix + text;
    // With a queue active the line waits there, so no host call is made under the pipeline lock.
    // The lambda copies the line because it runs after this function has returned.
    if (CCallOutQueue* queue = CCallOutQueue::Active(static_cast<HostPort*>(this))) {
        queue->Add([this, line] { Fire_WriteLog(line); });
        return;
    }
    Fire_WriteLog(line);
}

// A position in the queue to hand to DropCallOutsSince later. With no queue active it is 0 and
// there is nothing to take back, since calls then go out at once.
size_t CTransPositionManager::CallOutMark() {
    CCallOutQueue* queue = CCallOutQueue::Active(static_cast<HostPort*>(this));
    return queue ? queue->Size() : 0;
}

void CTransPositionManager::DropCallOutsSince(size_t mark) {
    if (CCallOutQueue* queue = CCallOutQueue::Active(static_cast<HostPort*>(this))) queue->DropSince(mark);
}

// Topics other than these three are ignored and still answered with S_OK.
STDMETHODIMP CTransPositionManager::OnMessage(BSTR bstrTopic, long, long, BSTR bstrText, VARIANT* pvValue) {
    // The host may let its last reference go from inside any call this makes to it.
    CallHold hold(this);
    std::wstring topic = Bstr::ToString(bstrTopic);
    if (topic == hosttopic::kTransferPosition) {
        // The cookie travels as a signed 32-bit value: 0x80000001 arrives as -2147483647 and the
        // cast restores its bits. A value of another type starts no transfer.
        if (pvValue && pvValue->vt == VT_I4) TransferPosition(static_cast<DWORD>(pvValue->lVal));
    } else if (topic == hosttopic::kTransferOrderBlock) {
        PostOrderBlock(Bstr::ToString(bstrText));
    } else if (topic == hosttopic::kRtnUniKey) {
        OnUniKey(Bstr::ToString(bstrText));
    }
    return S_OK;
}

namespace {

// The unique-key request this thread is sending: an answer that comes
// on this thread from inside that call is that request's own.
thread_local void* t_pUniKeyCall = nullptr;

}  // namespace

// Which answer is whose is the requests' own rule (CUniKeyRequests).
void CTransPositionManager::OnUniKey(const std::wstring& key) {
    // Null when this thread is not inside a key request of its own.
    const auto* inCall = static_cast<const CUniKeyRequests::Request*>(t_pUniKeyCall);
    if (m_uniKeys.Answer(key, inCall, std::chrono::milliseconds(m_dwUniKeyWaitMs)))
        WriteLog(Format(logtext::kUniKeyLate, key));
}

// No lock is held across the request: the host may route an order, and ask for its key,
// from inside it.
bool CTransPositionManager::GetUniKey(std::wstring& strKey) {
    strKey.clear();
    CUniKeyRequests::Request request;
    if (!m_uniKeys.Begin(request)) return false;
    Variant empty;
    // Requests can nest on one thread. If request B is made inside the send of A, the pointer goes
    // from null to A, B, back to A and then null, so a later answer inside A's send is still
    // matched to A.
    void* outerCall = t_pUniKeyCall;
    t_pUniKeyCall = &request;
    // The key does not come back through this call's result but through OnMessage and OnUniKey,
    // during the send or later from another thread.
    Fire_SendCommand(hostcommand::kGetUniKey, L"", empty.Ptr());
    t_pUniKeyCall = outerCall;
    return m_uniKeys.End(request, std::chrono::milliseconds(m_dwUniKeyWaitMs), strKey);
}

// The text is formatted now, while the variant is built at the moment of sending, because the sink
// receives a reference to it.
void CTransPositionManager::SendOtoManager(const std::wstring& strKey, const std::wstring& strPrefix,
                                           const std::wstring& strGroupID) {
    std::wstring text = Format(hostcommand::kOtoManagerValue, strKey, strPrefix, strGroupID);
    auto send = [this, text] {
        Variant value = Variant::Text(text);
        Fire_SendCommand(hostcommand::kOtoManager, hostcommand::kOtoManagerText, value.Ptr());
    };
    if (CCallOutQueue* queue = CCallOutQueue::Active(static_cast<HostPort*>(this)))
        queue->Add(send);
    else
        send();
}

// Goes out at once even while a queue is active, unlike SendOtoManager.
void CTransPositionManager::SendNewOrder(const std::wstring& text) {
    Variant empty;
    Fire_SendCommand(hostcommand::kNewOrder, text, empty.Ptr());
}

void CTransPositionManager::SendFailOrder(const std::wstring& text) {
    Variant empty;
    Fire_SendCommand(hostcommand::kFailOrder, text, empty.Ptr());
}

}  // namespace transpos

namespace transpos {

// Asks the host synchronously, so it should not be called with the pipeline lock held. A null
// receiver is used where no events are wanted, as for the positions.
std::unique_ptr<CBaseData> CTransPositionManager::OpenDataTopic(const std::wstring& topic,
                                                                CBaseDataEventReceiver* receiver) {
    long cookie = 0;
    HRESULT hr = Fire_GetDataObject(topic, &cookie);
    // Cookie 0 means that no sink supplied an object. Success codes other than S_OK, such as
    // S_FALSE, also yield null.
    if (hr != S_OK || cookie == 0) return nullptr;
    return CBaseData::FromGitCookie(static_cast<DWORD>(cookie), receiver);
}

}  // namespace transpos
