// The host's side of the manager contract for tests, replay and benchmarks: a real sink
// reached through IDispatch that records every call, answers unique-key requests and
// hands out record-store objects for data topics.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MorvexManager.h"
#include "com/ComPtr.h"
#include "com/SmallObject.h"
#include "component/HostSinkContract.h"

namespace transpos {

struct HostCall {
    DISPID id = 0;                 // one of hostsink::k...
    std::wstring topic;            // topic or log text
    long a = 0, b = 0;             // SendCommand's integers; SubscribeData's flag in a
    std::wstring text;             // SendCommand's text
    VARTYPE valueType = VT_EMPTY;  // SendCommand's value
    long valueI4 = 0;
    std::wstring valueText;
    DWORD threadId = 0;
    std::chrono::steady_clock::time_point when;
};

enum class UniKeyMode {
    Inline,  // "TRADE.RTNUNIKEY" sent from inside the SendCommand call
    Thread,  // sent from another thread after a delay
    None,    // never answered (a test answers by hand)
};

class CHostSimulator final : public CDispatchObject<> {
public:
    static ComPtr<CHostSimulator> Create();

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
    STDMETHODIMP Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* excep, UINT* argErr) override;

    // The component that unique keys are sent back to (held while a key is in flight).
    void SetManager(IMorvexManager* manager);
    void SetUniKeyMode(UniKeyMode mode, DWORD delayMs = 20, const std::wstring& prefix = L"U");
    // Cookie answered for GetDataObject(topic); 0 removes it.
    void SetDataObject(const std::wstring& topic, long cookie);
    // Every Invoke fails with this code after recording the call (S_OK: normal).
    void SetInvokeResult(HRESULT hr);

    std::vector<HostCall> Calls();
    std::vector<std::wstring> Logs();                                 // WriteLog texts
    std::vector<HostCall> Commands(const std::wstring& topic = L"");  // SendCommand calls
    void Clear();
    // Waits until pred holds over the calls, or the timeout passes; tells which.
    bool WaitFor(const std::function<bool(const std::vector<HostCall>&)>& pred, DWORD timeoutMs);
    // Joins every answer thread still running.
    void JoinAnswerThreads();

private:
    CHostSimulator() = default;
    ~CHostSimulator() override;
    void AnswerUniKey();
    void Record(HostCall call);

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<HostCall> m_calls;
    std::map<std::wstring, long> m_dataObjects;
    ComPtr<IMorvexManager> m_manager;
    UniKeyMode m_mode = UniKeyMode::Inline;
    DWORD m_delayMs = 20;
    std::wstring m_keyPrefix = L"U";
    long m_keySeq = 0;
    HRESULT m_invokeResult = S_OK;
    std::vector<std::thread> m_answerThreads;
};

}  // namespace transpos
