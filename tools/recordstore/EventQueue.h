// The store's event thread: one FIFO queue, so the events of a record arrive in the
// order of its updates. The thread starts with the first event and enters the MTA.
#pragma once

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "com/ComPtr.h"

namespace transpos {

class CStoreRecord;

struct CStoreEvent {
    ComPtr<CStoreRecord> record;  // kept alive until the event is delivered
    DISPID id = 0;
    LONG value = 0;
    std::wstring key;
};

class CEventQueue {
public:
    CEventQueue() = default;
    CEventQueue(const CEventQueue&) = delete;
    CEventQueue& operator=(const CEventQueue&) = delete;

    void Post(CStoreEvent event);
    // Returns once every event posted before the call has been delivered.
    void Flush();
    // Delivers what is queued and ends the thread; a later Post starts a new one.
    void Stop();
    bool OnQueueThread() const { return GetCurrentThreadId() == m_dwThreadId; }

private:
    void Run();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<CStoreEvent> m_queue;
    uint64_t m_nPosted = 0;
    uint64_t m_nDelivered = 0;
    bool m_bStop = false;
    bool m_bRunning = false;  // the thread takes events; cleared by the thread as it ends
    std::thread m_thread;     // joined by Stop or by the Post that starts the next one
    std::atomic<DWORD> m_dwThreadId{0};
};

}  // namespace transpos
