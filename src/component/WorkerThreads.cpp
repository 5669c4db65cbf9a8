// The retire thread, which disconnects and deletes given-up record objects, and the
// message thread, which handles order blocks off the host's thread.
#include <algorithm>
#include <memory>

#include "base/Format.h"
#include "base/LogTexts.h"
#include "com/Handle.h"
#include "component/TransPositionManager.h"

namespace transpos {

namespace {

const UINT WM_TRANSFER_ORDERBLOCK = WM_USER + 253;

struct MessageThreadStart {
    CTransPositionManager* self;
    HANDLE ready;
};

}  // namespace

CTransPositionManager::PfnPostThreadMessage CTransPositionManager::s_pfnPostThreadMessage =
    &::PostThreadMessageW;

DWORD WINAPI CTransPositionManager::RetireThreadProc(LPVOID param) {
    MtaScope mta;
    static_cast<CTransPositionManager*>(param)->RetireLoop();
    return 0;
}

void CTransPositionManager::RetireLoop() {
    // A pass every round, or sooner once many records wait: at a high order rate a whole
    // round's worth of given-up records is what the process's memory would peak at.
    auto wait = [this] {
        for (DWORD waited = 0; waited < m_dwRetirePeriodMs; waited += kRetireCheckMs) {
            if (WaitForSingleObject(m_hStopEvent.Get(),
                                    std::min(kRetireCheckMs, m_dwRetirePeriodMs - waited)) == WAIT_OBJECT_0)
                return false;
            if (m_delayed.RetiredCount() >= kRetireBacklog) return true;
        }
        return true;
    };
    while (wait()) {
        std::vector<RecordPtr> retired = m_delayed.TakeRetired();
        for (auto& p : retired) m_delayed.DisconnectRetired(*p);
        Sleep(500);
        retired.clear();
    }
    OwnerHold hold(*this);
    WriteLog(L"1-1");
    WriteLog(L"1-2");
}

void CTransPositionManager::StartRetireThread() {
    if (m_hRetireThread) return;
    m_hStopEvent.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!m_hStopEvent) return;
    // A failed start is not reported: the stop then has nothing to wait for.
    m_hRetireThread.Reset(CreateThread(nullptr, 0, RetireThreadProc, this, 0, nullptr));
}

void CTransPositionManager::StopRetireThread() {
    if (m_hStopEvent) SetEvent(m_hStopEvent.Get());
    if (m_hRetireThread) {
        // Asked from the thread's own last lines, it ends when they return.
        if (GetThreadId(m_hRetireThread.Get()) != GetCurrentThreadId())
            WaitForSingleObject(m_hRetireThread.Get(), INFINITE);
        m_hRetireThread.Reset();
    }
    m_hStopEvent.Reset();
}

DWORD WINAPI CTransPositionManager::MessageThreadProc(LPVOID param) {
    MtaScope mta;
    auto* start = static_cast<MessageThreadStart*>(param);
    CTransPositionManager* self = start->self;
    // The queue exists before the starter goes on, so nothing posted after the start is lost.
    MSG msg;
    PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    SetEvent(start->ready);
    self->MessageLoop();
    return 0;
}

// Posted texts come first, then those of our own queue, one at a time. The choice is made
// under m_csMsgThread, which every post holds: a text is queued only while the queue is not
// empty or its post failed, so the host's order holds across both.
bool CTransPositionManager::NextOrderBlock(std::wstring& text, bool& quit) {
    std::lock_guard<std::mutex> lock(m_csMsgThread);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            quit = true;
            break;
        }
        if (msg.message != WM_TRANSFER_ORDERBLOCK || !msg.wParam) continue;
        std::unique_ptr<std::wstring> posted(reinterpret_cast<std::wstring*>(msg.wParam));
        text = std::move(*posted);
        return true;
    }
    if (!m_arOrderBlocks.empty()) {
        text = std::move(m_arOrderBlocks.front());
        m_arOrderBlocks.pop_front();
        return true;
    }
    // The quit comes last: texts queued before it are still handled.
    if (m_bMsgQuit) quit = true;
    return false;
}

void CTransPositionManager::MessageLoop() {
    bool quit = false;
    std::wstring text;
    for (;;) {
        if (NextOrderBlock(text, quit)) {
            // The ledger may call out (the position store asked of the host).
            OwnerHold hold(*this);
            m_ledger.HandleOrderBlock(text);
            if (hold.Let()) return;  // the host let the object go from inside
            continue;
        }
        if (quit) break;
        HANDLE wake = m_hOrderBlockEvent.Get();
        MsgWaitForMultipleObjects(1, &wake, FALSE, INFINITE, QS_ALLPOSTMESSAGE);
    }
}

void CTransPositionManager::StartMessageThread() {
    if (m_hMsgThread && m_dwMsgThreadID != 0) return;  // a repeated start keeps the running thread
    // A thread told to quit from inside its own work is waited for before the next one.
    if (m_hMsgThread) {
        if (GetThreadId(m_hMsgThread.Get()) == GetCurrentThreadId()) return;
        WaitForSingleObject(m_hMsgThread.Get(), INFINITE);
        m_hMsgThread.Reset();
    }
    UniqueHandle ready(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    UniqueHandle wake(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!ready || !wake) return;
    {
        std::lock_guard<std::mutex> lock(m_csMsgThread);
        m_hOrderBlockEvent = std::move(wake);
        m_bMsgQuit = false;
    }
    MessageThreadStart start{this, ready.Get()};
    DWORD id = 0;
    UniqueHandle thread(CreateThread(nullptr, 0, MessageThreadProc, &start, 0, &id));
    if (!thread) return;
    HANDLE waits[2] = {ready.Get(), thread.Get()};
    WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    m_hMsgThread = std::move(thread);
    std::lock_guard<std::mutex> lock(m_csMsgThread);
    m_dwMsgThreadID = id;
}

void CTransPositionManager::StopMessageThread() {
    // No text is posted after the quit: each would be left behind when the thread ends.
    DWORD id;
    {
        std::lock_guard<std::mutex> lock(m_csMsgThread);
        id = m_dwMsgThreadID;
        if (id != 0 && !s_pfnPostThreadMessage(id, WM_QUIT, 0, 0)) {
            m_bMsgQuit = true;
            SetEvent(m_hOrderBlockEvent.Get());
        }
        m_dwMsgThreadID = 0;
    }
    // From inside the thread's own work (a stop asked in a call out it made) it ends when
    // that returns; the handle stays for the next start or the release to wait for.
    if (m_hMsgThread && GetThreadId(m_hMsgThread.Get()) != GetCurrentThreadId()) {
        WaitForSingleObject(m_hMsgThread.Get(), INFINITE);
        m_hMsgThread.Reset();
    }
}

void CTransPositionManager::PostOrderBlock(const std::wstring& text) {
    std::unique_lock<std::mutex> lock(m_csMsgThread);
    if (m_dwMsgThreadID == 0) {
        // No message thread. After a stop the ledger has its mutex and the block is applied
        // here; before the first start it waits in the queue for the thread of the start.
        if (m_ledger.HasMutex()) {
            lock.unlock();
            WriteLog(Format(logtext::kOrderBlockAfterStop, text));
            m_ledger.HandleOrderBlock(text);
            return;
        }
        m_arOrderBlocks.push_back(text);
        lock.unlock();
        WriteLog(Format(logtext::kOrderBlockBeforeStart, text));
        return;
    }
    // Behind a text that waits in our queue, later ones queue too; so does one whose post
    // fails (a full thread message queue), and the message thread is woken for it.
    if (m_arOrderBlocks.empty()) {
        auto copy = std::make_unique<std::wstring>(text);
        if (s_pfnPostThreadMessage(m_dwMsgThreadID, WM_TRANSFER_ORDERBLOCK,
                                   reinterpret_cast<WPARAM>(copy.get()), 0)) {
            copy.release();
            return;
        }
    }
    m_arOrderBlocks.push_back(text);
    SetEvent(m_hOrderBlockEvent.Get());
}

}  // namespace transpos
