// The retire thread, which disconnects and deletes given-up record objects, and the
// message thread, which handles order blocks off the host's thread.
#include "base/Handle.h"
#include "component/TransPositionManager.h"

namespace transpos {

namespace {

const UINT WM_TRANSFER_ORDERBLOCK = WM_USER + 253;

struct MessageThreadStart {
    CTransPositionManager* self;
    HANDLE ready;
};

}  // namespace

DWORD WINAPI CTransPositionManager::RetireThreadProc(LPVOID param) {
    MtaScope mta;
    static_cast<CTransPositionManager*>(param)->RetireLoop();
    return 0;
}

void CTransPositionManager::RetireLoop() {
    while (WaitForSingleObject(m_hStopEvent, 10000) != WAIT_OBJECT_0) {
        std::vector<CBaseData*> retired;
        {
            std::lock_guard<std::recursive_mutex> lock(m_mtxRetiredData);
            retired.swap(m_arRetiredData);
        }
        for (CBaseData* p : retired) p->Disconnect();
        Sleep(500);
        for (CBaseData* p : retired) delete p;
    }
    WriteLog(L"1-1");
    WriteLog(L"1-2");
}

void CTransPositionManager::StopRetireThread() {
    if (m_hStopEvent) SetEvent(m_hStopEvent);
    if (m_hRetireThread) {
        WaitForSingleObject(m_hRetireThread, INFINITE);
        CloseHandle(m_hRetireThread);
        m_hRetireThread = nullptr;
    }
    if (m_hStopEvent) {
        CloseHandle(m_hStopEvent);
        m_hStopEvent = nullptr;
    }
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

void CTransPositionManager::MessageLoop() {
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (msg.message != WM_TRANSFER_ORDERBLOCK) continue;
        auto* text = reinterpret_cast<std::wstring*>(msg.wParam);
        HandleOrderBlock(*text);
        delete text;
    }
    // Texts posted after the quit are freed, never handled.
    while (PeekMessageW(&msg, nullptr, WM_TRANSFER_ORDERBLOCK, WM_TRANSFER_ORDERBLOCK, PM_REMOVE))
        delete reinterpret_cast<std::wstring*>(msg.wParam);
}

void CTransPositionManager::StartMessageThread() {
    if (m_hMsgThread) return;  // a repeated start keeps the running thread
    UniqueHandle ready(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!ready) return;
    MessageThreadStart start{this, ready.Get()};
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, MessageThreadProc, &start, 0, &id);
    if (!thread) return;
    HANDLE waits[2] = {ready.Get(), thread};
    WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    m_hMsgThread = thread;
    std::lock_guard<std::mutex> lock(m_csMsgThread);
    m_dwMsgThreadID = id;
}

void CTransPositionManager::StopMessageThread() {
    // No text is posted after the quit: each would be left behind when the thread ends.
    DWORD id;
    {
        std::lock_guard<std::mutex> lock(m_csMsgThread);
        id = m_dwMsgThreadID;
        if (id != 0) PostThreadMessageW(id, WM_QUIT, 0, 0);
        m_dwMsgThreadID = 0;
    }
    if (id != 0 && m_hMsgThread) {
        WaitForSingleObject(m_hMsgThread, INFINITE);
        CloseHandle(m_hMsgThread);
        m_hMsgThread = nullptr;
    }
}

void CTransPositionManager::PostOrderBlock(const std::wstring& text) {
    auto* copy = new std::wstring(text);
    std::lock_guard<std::mutex> lock(m_csMsgThread);
    if (m_dwMsgThreadID == 0 ||
        !PostThreadMessageW(m_dwMsgThreadID, WM_TRANSFER_ORDERBLOCK, reinterpret_cast<WPARAM>(copy), 0))
        delete copy;
}

}  // namespace transpos
