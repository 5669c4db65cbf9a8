// The host's side of the manager contract for tests, replay and benchmarks: a real sink
// reached through IDispatch that records every call, answers unique-key requests and
// hands out record-store objects for data topics. A host may call back into the component
// from inside any of the component's calls to it; hooks make it do so on the calling thread.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MorvexManager.h"
#include "com/ComPtr.h"
#include "com/SmallObject.h"
#include "protocol/HostSinkContract.h"
#include "protocol/HostTopics.h"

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
    Inline,  // the answer (hosttopic::kRtnUniKey) sent from inside the SendCommand call
    Thread,  // sent from another thread after a delay
    None,    // never answered (a test answers by hand)
};

// Which call of the component a hook waits for.
struct CallMatch {
    DISPID id = hostsink::kWriteLog;
    std::wstring topic;        // found in the command's topic or in the log text ("": any)
    std::wstring text;         // found in the command's text ("": any)
    int occurrence = 1;        // the Nth call that matches, counted from the hook's addition
    bool afterAnswer = false;  // a unique-key request: once the key has been sent, not before
};

// What the host does from inside the matched call, on the calling thread.
struct HostAction {
    enum class Kind {
        Route,           // hosttopic::kTransferPosition with the order's cookie
        RouteElsewhere,  // the same from a thread of the host's own, waited for up to waitMs
        OrderBlock,      // hosttopic::kTransferOrderBlock with text
        Stop,            // OnState(1, 4) then OnState(1, 5)
        Start,           // OnState(1, 1) with text as the key prefix
        Release,         // the host's last reference: unadvised, then released (see TakeOver)
        Run,             // the test's own code
    };
    Kind kind = Kind::Run;
    long cookie = 0;
    std::wstring text;
    DWORD waitMs = 2000;
    std::function<void()> run;

    static HostAction Route(long cookie);
    static HostAction RouteElsewhere(long cookie, DWORD waitMs = 2000);
    static HostAction OrderBlock(const std::wstring& text);
    static HostAction Stop();
    static HostAction Start(const std::wstring& prefix);
    static HostAction Release();
    static HostAction Run(std::function<void()> fn);
};

// What became of one hook.
struct HookReport {
    bool fired = false;  // its call came
    bool done = false;   // and every action of it returned
    DWORD threadId = 0;  // the thread of the call
    // RouteElsewhere: whether the route returned while the calling thread waited for it, and
    // how long it took (set when it returns, also after the wait).
    bool nestedInTime = false;
    bool nestedReturned = false;
    DWORD nestedMs = 0;
};

// Whether a sink call is the unique-key request before or after its answer was sent.
enum class CallPhase { Called, Answered };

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
    // Joins every answer thread and every thread a hook routed from, still running.
    void JoinAnswerThreads();

    // Runs actions, in order, on the thread of the matched call, after the call is recorded;
    // a hook fires once. Returns the hook's number for Hook().
    int AddHook(const CallMatch& match, std::vector<HostAction> actions);
    HookReport Hook(int id);
    bool WaitHookDone(int id, DWORD timeoutMs);
    // Called on the calling thread for every call after it is recorded (and for
    // a unique-key request once more after the answer was sent); empty: none.
    void SetCallHook(std::function<void(const HostCall&, CallPhase)> hook);

    // The test hands its reference to the component over: from now on the host's (see
    // SetManager) is the only one, and sinkCookie is its connection, for the release.
    void TakeOver(DWORD sinkCookie);
    // Unadvises the connection given to TakeOver and drops the host's reference; what the
    // last Release returned (0 when none was held).
    ULONG ReleaseManager();
    // The host's reference, borrowed (NULL once released).
    IMorvexManager* Manager();
    // What a hook action does, also for a test's own calls.
    void Perform(const HostAction& action) { PerformFor(action, -1); }

private:
    CHostSimulator() = default;
    ~CHostSimulator() override;
    void AnswerUniKey();
    // Records the call; when hooks are set, copies it to seen and tells which of them it fires.
    bool Record(HostCall call, HostCall& seen, std::vector<int>& due);
    // Under m_mutex: the hooks the call fires in this phase, marked fired.
    std::vector<int> DueHooks(const HostCall& call, CallPhase phase);
    void RunHooks(const std::vector<int>& due, const HostCall& call, CallPhase phase);
    // An action of hook hookId (-1: none).
    void PerformFor(const HostAction& action, int hookId);
    void RouteElsewhere(const HostAction& action, int hookId);
    ComPtr<IMorvexManager> HeldManager();

    struct HostHook {
        CallMatch match;
        std::vector<HostAction> actions;
        int seen = 0;
        HookReport report;
    };

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::condition_variable m_hookDone;
    std::vector<HostCall> m_calls;
    std::map<std::wstring, long> m_dataObjects;
    ComPtr<IMorvexManager> m_manager;
    UniKeyMode m_mode = UniKeyMode::Inline;
    DWORD m_delayMs = 20;
    std::wstring m_keyPrefix = L"U";
    long m_keySeq = 0;
    HRESULT m_invokeResult = S_OK;
    std::vector<std::thread> m_answerThreads;
    std::vector<std::unique_ptr<HostHook>> m_hooks;
    std::function<void(const HostCall&, CallPhase)> m_callHook;
    DWORD m_sinkCookie = 0;
};

}  // namespace transpos
