/*
 * Plays the host end of the manager's event interface: Invoke turns each call it recognises into a
 * HostCall, appends it to a shared list and wakes waiting tests. A TRADE.GETUNIKEY command also
 * triggers an answer through the manager's OnMessage, on the calling thread or on a delayed one.
 * One mutex guards the list, the settings and the answer threads, and it is released before
 * calling the manager or joining threads, because either may lead back into Invoke. Tests set the
 * manager before expecting keys.
 */
#include "HostSimulator.h"

#include <new>

#include "com/Bstr.h"
#include "com/Dispatch.h"
#include "base/Format.h"
#include "com/Handle.h"

namespace transpos {

ComPtr<CHostSimulator> CHostSimulator::Create() {
    return ComPtr<CHostSimulator>::Adopt(new CHostSimulator());
}

// A std::thread destroyed while still joinable ends the process, so the answer threads are joined
// before the members go.
CHostSimulator::~CHostSimulator() { JoinAnswerThreads(); }

STDMETHODIMP CHostSimulator::QueryInterface(REFIID iid, void** out) {
    return Answer(iid, out, {&IID_IDispatch, &DIID_IMorvexManagerEvents});
}

namespace {

// A missing argument or one of another type reads as empty text here, and as 0 in ArgLong, so a
// malformed call is still recorded.
std::wstring ArgText(const DISPPARAMS* p, UINT i) {
    const VARIANT* v = InvokeArg(p, i);
    return v && v->vt == VT_BSTR ? Bstr::ToString(v->bstrVal) : std::wstring();
}

long ArgLong(const DISPPARAMS* p, UINT i) {
    const VARIANT* v = InvokeArg(p, i);
    return v && v->vt == VT_I4 ? v->lVal : 0;
}

}  // namespace

STDMETHODIMP CHostSimulator::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result,
                                    EXCEPINFO*, UINT*) {
    HostCall call;
    call.id = id;
    call.threadId = GetCurrentThreadId();
    call.when = std::chrono::steady_clock::now();
    long cookie = 0;
    bool askKey = false;
    switch (id) {
        case hostsink::kSubscribeData:
            call.topic = ArgText(params, 0);
            call.a = ArgLong(params, 1);
            break;
        case hostsink::kSubscribeTopic:
        case hostsink::kWriteLog:
            call.topic = ArgText(params, 0);
            break;
        case hostsink::kGetDataObject: {
            call.topic = ArgText(params, 0);
            // The lock ends with this case's braces; the mutex is not recursive and is taken again
            // below.
            std::lock_guard<std::mutex> lock(m_mutex);
            auto it = m_dataObjects.find(call.topic);
            if (it != m_dataObjects.end()) cookie = it->second;
            break;
        }
        case hostsink::kSendCommand: {
            call.topic = ArgText(params, 0);
            call.a = ArgLong(params, 1);
            call.b = ArgLong(params, 2);
            call.text = ArgText(params, 3);
            const VARIANT* v = InvokeArg(params, 4);
            if (v) {
                call.valueType = v->vt;
                if (v->vt == VT_I4) call.valueI4 = v->lVal;
                if (v->vt == VT_BSTR) call.valueText = Bstr::ToString(v->bstrVal);
            }
            askKey = call.topic == L"TRADE.GETUNIKEY";
            break;
        }
        default:
            // Returns before Record, so an unknown id leaves no trace in the call list.
            return DISP_E_MEMBERNOTFOUND;
    }
    HRESULT hr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        hr = m_invokeResult;
    }
    // Recorded before the key is answered, so the request precedes any calls the manager makes in
    // response.
    Record(std::move(call));
    if (result) {
        // The result stays VT_EMPTY for a topic without a cookie, and for commands and logs.
        VariantInit(result);
        if (id == hostsink::kGetDataObject && cookie != 0) {
            result->vt = VT_I4;
            result->lVal = cookie;
        } else if (id == hostsink::kSubscribeData || id == hostsink::kSubscribeTopic) {
            result->vt = VT_I4;
            result->lVal = 0;
        }
    }
    // Runs even when the configured result is a failure code.
    if (askKey) AnswerUniKey();
    return hr;
}

void CHostSimulator::Record(HostCall call) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(std::move(call));
    }
    m_changed.notify_all();
}

void CHostSimulator::AnswerUniKey() {
    ComPtr<IMorvexManager> manager;
    std::wstring key;
    UniKeyMode mode;
    DWORD delay;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        mode = m_mode;
        delay = m_delayMs;
        manager = m_manager;
        // With prefix U the first keys are U1 and U2; neither Clear nor a mode change restarts the
        // sequence.
        if (mode != UniKeyMode::None) key = Format(L"%s%d", m_keyPrefix, ++m_keySeq);
    }
    if (!manager || mode == UniKeyMode::None) return;
    // Captures copies, so the manager reference and key outlive this call and later setter changes
    // do not affect an answer under way.
    auto send = [manager, key]() {
        BSTR topic = SysAllocString(L"TRADE.RTNUNIKEY");
        BSTR text = SysAllocStringLen(key.data(), static_cast<UINT>(key.size()));
        VARIANT empty;
        VariantInit(&empty);
        manager->OnMessage(topic, 0, 0, text, &empty);
        SysFreeString(topic);
        SysFreeString(text);
    };
    if (mode == UniKeyMode::Inline) {
        send();
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answerThreads.emplace_back([send, delay]() {
        // The new thread enters its COM apartment before it touches the manager.
        MtaScope mta;
        Sleep(delay);
        send();
    });
}

void CHostSimulator::SetManager(IMorvexManager* manager) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_manager = ComPtr<IMorvexManager>(manager);
}

void CHostSimulator::SetUniKeyMode(UniKeyMode mode, DWORD delayMs, const std::wstring& prefix) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_mode = mode;
    m_delayMs = delayMs;
    m_keyPrefix = prefix;
}

void CHostSimulator::SetDataObject(const std::wstring& topic, long cookie) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (cookie == 0)
        m_dataObjects.erase(topic);
    else
        m_dataObjects[topic] = cookie;
}

void CHostSimulator::SetInvokeResult(HRESULT hr) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_invokeResult = hr;
}

std::vector<HostCall> CHostSimulator::Calls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

std::vector<std::wstring> CHostSimulator::Logs() {
    std::vector<std::wstring> logs;
    for (const HostCall& c : Calls())
        if (c.id == hostsink::kWriteLog) logs.push_back(c.topic);
    return logs;
}

std::vector<HostCall> CHostSimulator::Commands(const std::wstring& topic) {
    std::vector<HostCall> out;
    // An empty topic matches every command.
    for (const HostCall& c : Calls())
        if (c.id == hostsink::kSendCommand && (topic.empty() || c.topic == topic)) out.push_back(c);
    return out;
}

void CHostSimulator::Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.clear();
}

bool CHostSimulator::WaitFor(const std::function<bool(const std::vector<HostCall>&)>& pred, DWORD timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate is tested before the first wait, so calls already recorded count. It runs with
    // the mutex held and must use only the list it is given; calling Calls() from it would
    // deadlock.
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return pred(m_calls); });
}

void CHostSimulator::JoinAnswerThreads() {
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Taking the threads out under the lock lets the joins run without it; an answer still in
        // progress may need the mutex to record a call.
        threads.swap(m_answerThreads);
    }
    for (std::thread& t : threads) t.join();
}

}  // namespace transpos
