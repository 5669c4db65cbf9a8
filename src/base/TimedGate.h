// A gate that starts open: Take waits until it is open, or until the wait runs out, and
// closes it; Give opens it again, from whichever thread. It behaves as an auto-reset event
// made signalled, without the kernel object: a record client that receives events makes one
// for every record it keeps, and under Wine each event object and each wait on it costs a
// round trip to the server.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace transpos {

class TimedGate {
public:
    TimedGate() = default;
    TimedGate(const TimedGate&) = delete;
    TimedGate& operator=(const TimedGate&) = delete;

    // False when the wait ran out; the gate is then as it was.
    bool Take(std::chrono::milliseconds wait) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_opened.wait_for(lock, wait, [this] { return m_open; })) return false;
        m_open = false;
        return true;
    }

    // Opening an open gate leaves it open: one Take passes, as with an event set twice.
    void Give() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_open = true;
        }
        m_opened.notify_one();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_opened;
    bool m_open = true;
};

}  // namespace transpos
