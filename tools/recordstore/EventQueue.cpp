#include "EventQueue.h"

#include <objbase.h>

#include "StoreRecord.h"
#include "com/ComModule.h"
#include "com/Handle.h"

namespace transpos {

void CEventQueue::Post(CStoreEvent event) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queue.push_back(std::move(event));
    ++m_nPosted;
    if (!m_bRunning) {
        // A thread that ended by itself is past its last use of the lock.
        if (m_thread.joinable()) {
            m_thread.join();
            ModuleUnlock();
        }
        // The running thread keeps the DLL loaded.
        ModuleLock();
        m_bRunning = true;
        m_thread = std::thread(&CEventQueue::Run, this);
    }
    m_changed.notify_all();
}

void CEventQueue::Flush() {
    if (OnQueueThread()) return;  // the thread would wait for itself
    std::unique_lock<std::mutex> lock(m_mutex);
    const uint64_t target = m_nPosted;
    m_changed.wait(lock, [&] { return m_nDelivered >= target; });
}

void CEventQueue::Stop() {
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_thread.joinable()) return;
        m_bStop = true;
        thread = std::move(m_thread);
        m_changed.notify_all();
    }
    thread.join();
    ModuleUnlock();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bStop = false;
}

void CEventQueue::Run() {
    MtaScope mta;
    m_dwThreadId = GetCurrentThreadId();
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [&] { return !m_queue.empty() || m_bStop; });
        if (m_queue.empty()) break;
        CStoreEvent event = std::move(m_queue.front());
        m_queue.pop_front();
        lock.unlock();
        event.record->Deliver(event.id, event.value, event.key);
        // The record is let go before the event counts as delivered.
        event.record.Reset();
        lock.lock();
        ++m_nDelivered;
        m_changed.notify_all();
    }
    m_bRunning = false;
    m_dwThreadId = 0;
}

}  // namespace transpos
