/*
 * Plays the host side of a manager component: it receives the component's calls through IDispatch
 * and acts on the manager in return. Invoke decodes a call, records it, fills the result, and then
 * runs the hooks that match, whose actions can call the manager, release it or run a function. Key
 * requests are answered from inside the call or by a delayed thread. One mutex guards the shared
 * state and is not held during calls into the manager or while actions run, because either may
 * come back into Invoke. Two condition variables let other threads wait for recorded calls and
 * finished hooks.
 */
#include "HostSimulator.h"

#include <new>

#include <ocidl.h>

#include "com/Bstr.h"
#include "com/Dispatch.h"
#include "base/Format.h"
#include "com/Handle.h"
#include "protocol/ManagerCalls.h"

namespace transpos {

ComPtr<CHostSimulator> CHostSimulator::Create() {
    return ComPtr<CHostSimulator>::Adopt(new CHostSimulator());
}

// Answer threads may still use this object's mutex and hook reports, so they must end before the
// members are destroyed.
CHostSimulator::~CHostSimulator() { JoinAnswerThreads(); }

STDMETHODIMP CHostSimulator::QueryInterface(REFIID iid, void** out) {
    return Answer(iid, out, {&IID_IDispatch, &DIID_IMorvexManagerEvents});
}

namespace {

// A missing argument and one of another type both give an empty string, so a recorded call can't
// tell them apart.
std::wstring ArgText(const DISPPARAMS* p, UINT i) {
    const VARIANT* v = InvokeArg(p, i);
    return v && v->vt == VT_BSTR ? Bstr::ToString(v->bstrVal) : std::wstring();
}

// Accepts exactly VT_I4 and converts nothing: a VT_I2 holding 5 reads as 0, as does a missing
// argument.
long ArgLong(const DISPPARAMS* p, UINT i) {
    const VARIANT* v = InvokeArg(p, i);
    return v && v->vt == VT_I4 ? v->lVal : 0;
}

}  // namespace

// An unknown id returns early and is neither recorded nor shown to hooks. For the others the
// return code, the cookie and the result are settled before hooks run, so a hook that changes
// these settings affects later calls, not this one.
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
            std::lock_guard<std::mutex> lock(m_mutex);
            auto it = m_dataObjects.find(call.topic);
            // The cookie stays 0 for an unregistered topic, and the result is then left as
            // VT_EMPTY.
            if (it != m_dataObjects.end()) cookie = it->second;
            break;
        }
        case hostsink::kSendCommand: {
            call.topic = ArgText(params, 0);
            call.a = ArgLong(params, 1);
            call.b = ArgLong(params, 2);
            call.text = ArgText(params, 3);
            const VARIANT* v = InvokeArg(params, 4);
            // The type is kept for every variant passed, but the value only for VT_I4 and VT_BSTR.
            if (v) {
                call.valueType = v->vt;
                if (v->vt == VT_I4) call.valueI4 = v->lVal;
                if (v->vt == VT_BSTR) call.valueText = Bstr::ToString(v->bstrVal);
            }
            askKey = call.topic == hosttopic::kGetUniKey;
            break;
        }
        default:
            return DISP_E_MEMBERNOTFOUND;
    }
    HRESULT hr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        hr = m_invokeResult;
    }
    // Recorded before anything the host does from inside the call.
    HostCall seen;
    std::vector<int> due;
    const bool hooked = Record(std::move(call), seen, due);
    if (result) {
        VariantInit(result);
        if (id == hostsink::kGetDataObject && cookie != 0) {
            result->vt = VT_I4;
            result->lVal = cookie;
        } else if (id == hostsink::kSubscribeData || id == hostsink::kSubscribeTopic) {
            result->vt = VT_I4;
            result->lVal = 0;
        }
    }
    if (hooked) RunHooks(due, seen, CallPhase::Called);
    if (askKey) AnswerUniKey();
    // The second phase exists for key requests alone. With a delayed answer it starts once the
    // thread is launched, so these hooks may run before the key has reached the manager. A hook
    // added during this call to a simulator that had none waits for the next request, since hooked
    // was decided in Record.
    if (askKey && hooked) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            due = DueHooks(seen, CallPhase::Answered);
        }
        RunHooks(due, seen, CallPhase::Answered);
    }
    return hr;
}

// Matching and storing happen under one lock, so the order of m_calls is also the order in which
// hooks count their matches. The seen and due outputs are filled only when it returns true.
bool CHostSimulator::Record(HostCall call, HostCall& seen, std::vector<int>& due) {
    bool hooked;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Without hooks no copy: the calls of a long run hold long log texts.
        hooked = !m_hooks.empty() || m_callHook;
        if (hooked) {
            // Must come before the move below, which empties call.
            due = DueHooks(call, CallPhase::Called);
            seen = call;
        }
        m_calls.push_back(std::move(call));
    }
    m_changed.notify_all();
    return hooked;
}

// The caller must hold m_mutex. Marking a hook as fired here, before its actions run, makes it
// fire once even if two threads match it together or its own action causes another matching call.
std::vector<int> CHostSimulator::DueHooks(const HostCall& call, CallPhase phase) {
    std::vector<int> due;
    const bool keyRequest = call.id == hostsink::kSendCommand && call.topic == hosttopic::kGetUniKey;
    for (size_t i = 0; i < m_hooks.size(); ++i) {
        HostHook& h = *m_hooks[i];
        const CallMatch& m = h.match;
        if (h.report.fired || m.id != call.id) continue;
        // Topic and text match as substrings, and an empty pattern matches everything.
        if (!m.topic.empty() && call.topic.find(m.topic) == std::wstring::npos) continue;
        if (!m.text.empty() && call.text.find(m.text) == std::wstring::npos) continue;
        // A key request is counted once, in the phase its hook waits for.
        if ((keyRequest && m.afterAnswer) != (phase == CallPhase::Answered)) continue;
        // With occurrence 3 the first two matches raise seen to 1 and 2 and are skipped, and the
        // third fires. An occurrence of 0 or 1 fires on the first match.
        if (++h.seen < m.occurrence) continue;
        h.report.fired = true;
        h.report.threadId = GetCurrentThreadId();
        due.push_back(static_cast<int>(i));
    }
    return due;
}

// Runs the due hooks in the order they were added, then the general call hook, which sees each
// hooked call whether or not a hook was due. Actions and function are copied under the lock and
// run outside it, as they may call back into this object.
void CHostSimulator::RunHooks(const std::vector<int>& due, const HostCall& call, CallPhase phase) {
    for (int id : due) {
        std::vector<HostAction> actions;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            actions = m_hooks[id]->actions;
        }
        for (const HostAction& a : actions) PerformFor(a, id);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Set only after the last action has returned, so fired without done means the hook is
            // still at work.
            m_hooks[id]->report.done = true;
        }
        m_hookDone.notify_all();
    }
    std::function<void(const HostCall&, CallPhase)> hook;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        hook = m_callHook;
    }
    if (hook) hook(call, phase);
}

namespace {

// A null value is sent as an empty variant. The strings stay owned by this function and are freed
// once the manager returns.
void Notify(IMorvexManager* manager, const wchar_t* topic, const std::wstring& text, VARIANT* value) {
    BSTR t = SysAllocString(topic);
    BSTR x = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    VARIANT empty;
    VariantInit(&empty);
    manager->OnMessage(t, managercall::kMessageUnused, managercall::kMessageUnused, x,
                       value ? value : &empty);
    SysFreeString(t);
    SysFreeString(x);
}

void RouteOrder(IMorvexManager* manager, long cookie) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = cookie;
    Notify(manager, hosttopic::kTransferPosition, L"", &v);
}

}  // namespace

HostAction HostAction::Route(long cookie) {
    HostAction a;
    a.kind = Kind::Route;
    a.cookie = cookie;
    return a;
}

// waitMs limits how long the calling thread waits, not how long the routed call may take.
HostAction HostAction::RouteElsewhere(long cookie, DWORD waitMs) {
    HostAction a;
    a.kind = Kind::RouteElsewhere;
    a.cookie = cookie;
    a.waitMs = waitMs;
    return a;
}

HostAction HostAction::OrderBlock(const std::wstring& text) {
    HostAction a;
    a.kind = Kind::OrderBlock;
    a.text = text;
    return a;
}

HostAction HostAction::Stop() {
    HostAction a;
    a.kind = Kind::Stop;
    return a;
}

// The prefix travels in text, the field OrderBlock uses too.
HostAction HostAction::Start(const std::wstring& prefix) {
    HostAction a;
    a.kind = Kind::Start;
    a.text = prefix;
    return a;
}

HostAction HostAction::Release() {
    HostAction a;
    a.kind = Kind::Release;
    return a;
}

HostAction HostAction::Run(std::function<void()> fn) {
    HostAction a;
    a.kind = Kind::Run;
    a.run = std::move(fn);
    return a;
}

// The returned id is the hook's index. Hooks are only appended here, so earlier ids stay valid.
int CHostSimulator::AddHook(const CallMatch& match, std::vector<HostAction> actions) {
    auto hook = std::make_unique<HostHook>();
    hook->match = match;
    hook->actions = std::move(actions);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hooks.push_back(std::move(hook));
    return static_cast<int>(m_hooks.size() - 1);
}

HookReport CHostSimulator::Hook(int id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return id >= 0 && static_cast<size_t>(id) < m_hooks.size() ? m_hooks[id]->report : HookReport();
}

// An unknown id returns false at once instead of waiting for the timeout. A hook that is already
// done returns true without waiting.
bool CHostSimulator::WaitHookDone(int id, DWORD timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (id < 0 || static_cast<size_t>(id) >= m_hooks.size()) return false;
    return m_hookDone.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                               [&] { return m_hooks[id]->report.done; });
}

void CHostSimulator::SetCallHook(std::function<void(const HostCall&, CallPhase)> hook) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_callHook = std::move(hook);
}

// Stores the connection cookie that ReleaseManager will unadvise; 0 means there is no connection
// to undo.
void CHostSimulator::TakeOver(DWORD sinkCookie) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sinkCookie = sinkCookie;
}

ComPtr<IMorvexManager> CHostSimulator::HeldManager() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_manager;
}

// The reference taken here ends with the statement, so the pointer is good only while something
// else holds the manager. HeldManager gives a reference to keep.
IMorvexManager* CHostSimulator::Manager() { return HeldManager().Get(); }

// Takes the manager and the cookie out under the lock, so a second call finds nothing and returns
// 0. The sink is disconnected before the last step, while the manager is still held.
ULONG CHostSimulator::ReleaseManager() {
    ComPtr<IMorvexManager> manager;
    DWORD cookie;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        manager = std::move(m_manager);
        cookie = m_sinkCookie;
        m_sinkCookie = 0;
    }
    if (!manager) return 0;
    if (cookie) {
        ComPtr<IConnectionPointContainer> container;
        ComPtr<IConnectionPoint> point;
        if (SUCCEEDED(manager.As(container)) &&
            SUCCEEDED(container->FindConnectionPoint(DIID_IMorvexManagerEvents, point.Receive())))
            point->Unadvise(cookie);
    }
    // Detach leaves the final Release to this line, which yields the remaining count. The
    // container and point references are already gone by now, but a reference held by a running
    // action or answer thread still counts.
    return manager.Detach()->Release();
}

void CHostSimulator::PerformFor(const HostAction& a, int hookId) {
    // Run and Release are handled before a manager reference is taken: Run needs no manager, and a
    // reference held here would keep the manager alive past its release.
    if (a.kind == HostAction::Kind::Run) {
        if (a.run) a.run();
        return;
    }
    if (a.kind == HostAction::Kind::Release) {
        ReleaseManager();
        return;
    }
    if (a.kind == HostAction::Kind::RouteElsewhere) {
        RouteElsewhere(a, hookId);
        return;
    }
    // A host holds a reference while it calls.
    ComPtr<IMorvexManager> manager = HeldManager();
    // Without a manager the action does nothing, yet its hook is still reported as done.
    if (!manager) return;
    switch (a.kind) {
        case HostAction::Kind::Route:
            RouteOrder(manager.Get(), a.cookie);
            break;
        case HostAction::Kind::OrderBlock:
            Notify(manager.Get(), hosttopic::kTransferOrderBlock, a.text, nullptr);
            break;
        case HostAction::Kind::Stop:
            manager->OnState(managercall::kStateKind, managercall::kStopFirst, nullptr);
            manager->OnState(managercall::kStateKind, managercall::kStopSecond, nullptr);
            break;
        case HostAction::Kind::Start: {
            BSTR text = SysAllocStringLen(a.text.data(), static_cast<UINT>(a.text.size()));
            manager->OnState(managercall::kStateKind, managercall::kStart, text);
            SysFreeString(text);
            break;
        }
        default:
            break;
    }
}

// Sends the order from a second thread while this one blocks, which shows whether the manager can
// serve it during the host call. If waitMs is 200 and the order takes 500 ms, nestedInTime is
// false, and nestedReturned turns true later with nestedMs near 500. A negative hookId writes no
// report.
void CHostSimulator::RouteElsewhere(const HostAction& a, int hookId) {
    ComPtr<IMorvexManager> manager = HeldManager();
    if (!manager) return;
    // Shared with the thread, so the event handle stays open for SetEvent even when the wait below
    // has timed out and this function has returned.
    std::shared_ptr<void> returned(CreateEventW(nullptr, TRUE, FALSE, nullptr), CloseHandle);
    const auto start = std::chrono::steady_clock::now();
    const long cookie = a.cookie;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_answerThreads.emplace_back([this, manager, cookie, returned, start, hookId]() {
            MtaScope mta;
            RouteOrder(manager.Get(), cookie);
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                            start);
            {
                // The report is written before the event is set, so a waiter that is in time finds
                // nestedReturned and nestedMs filled in.
                std::lock_guard<std::mutex> lock(m_mutex);
                if (hookId >= 0) {
                    m_hooks[hookId]->report.nestedReturned = true;
                    m_hooks[hookId]->report.nestedMs = static_cast<DWORD>(ms.count());
                }
            }
            SetEvent(returned.get());
        });
    }
    bool inTime = WaitForSingleObject(returned.get(), a.waitMs) == WAIT_OBJECT_0;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (hookId >= 0) m_hooks[hookId]->report.nestedInTime = inTime;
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
        // The number is used up even when no manager is there to get the key. With prefix K and
        // the sequence at 4, the next key is K5; mode None leaves the sequence alone.
        if (mode != UniKeyMode::None) key = Format(L"%s%d", m_keyPrefix, ++m_keySeq);
    }
    if (!manager || mode == UniKeyMode::None) return;
    // Captures its own manager reference and key, so a delayed answer still goes out after
    // ReleaseManager or a change of mode.
    auto send = [manager, key]() {
        BSTR topic = SysAllocString(hosttopic::kRtnUniKey);
        BSTR text = SysAllocStringLen(key.data(), static_cast<UINT>(key.size()));
        VARIANT empty;
        VariantInit(&empty);
        manager->OnMessage(topic, managercall::kMessageUnused, managercall::kMessageUnused, text, &empty);
        SysFreeString(topic);
        SysFreeString(text);
    };
    // Inline delivers the key on the calling thread, before the component's own Invoke call has
    // returned.
    if (mode == UniKeyMode::Inline) {
        send();
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answerThreads.emplace_back([send, delay]() {
        MtaScope mta;
        Sleep(delay);
        send();
    });
}

// Leaves the sink cookie untouched; that is set through TakeOver.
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
    // Invoke treats cookie 0 as no object, so storing 0 would equal having no entry.
    if (cookie == 0)
        m_dataObjects.erase(topic);
    else
        m_dataObjects[topic] = cookie;
}

void CHostSimulator::SetInvokeResult(HRESULT hr) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_invokeResult = hr;
}

// Returns a copy, so callers can walk it while new calls arrive.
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

// An empty topic selects every command; otherwise the topic must be equal, unlike the substring
// match of hooks.
std::vector<HostCall> CHostSimulator::Commands(const std::wstring& topic) {
    std::vector<HostCall> out;
    for (const HostCall& c : Calls())
        if (c.id == hostsink::kSendCommand && (topic.empty() || c.topic == topic)) out.push_back(c);
    return out;
}

// Drops only the recorded calls. Hooks keep their counts and reports, and the key sequence goes
// on.
void CHostSimulator::Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.clear();
}

// The predicate is tested at once, so calls recorded earlier count. It runs with m_mutex held and
// must use the vector it is given: calling Calls or Logs from it would lock the mutex twice.
bool CHostSimulator::WaitFor(const std::function<bool(const std::vector<HostCall>&)>& pred, DWORD timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return pred(m_calls); });
}

// Must not run on an answer thread, which can't join itself. The list is swapped out and joined
// without the lock, because a routing thread needs the mutex to write its report before it can
// end.
void CHostSimulator::JoinAnswerThreads() {
    // A thread joined may have started another one.
    for (;;) {
        std::vector<std::thread> threads;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            threads.swap(m_answerThreads);
        }
        if (threads.empty()) return;
        for (std::thread& t : threads) t.join();
    }
}

}  // namespace transpos
