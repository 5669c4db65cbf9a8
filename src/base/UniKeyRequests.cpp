#include "base/UniKeyRequests.h"

#include <algorithm>

namespace transpos {

CUniKeyRequests::CUniKeyRequests(std::function<uint64_t()> now) : m_now(std::move(now)) {}

bool CUniKeyRequests::Begin(Request& request) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_closed) return false;
    request.afterLate = !m_owed.empty();
    m_waiting.push_back(&request);
    return true;
}

bool CUniKeyRequests::End(Request& request, std::chrono::milliseconds wait, std::wstring& key) {
    std::unique_lock<std::mutex> lock(m_mutex);
    auto leave = [&] {
        auto it = std::find(m_waiting.begin(), m_waiting.end(), &request);
        if (it != m_waiting.end()) m_waiting.erase(it);
    };
    if (!request.answered && m_hasSpare) {
        leave();
        m_hasSpare = false;
        key = m_spare;
        return true;
    }
    m_answered.wait_for(lock, wait, [&] { return request.answered || m_closed; });
    if (request.answered) {
        m_hasSpare = false;
        key = request.key;
        return true;
    }
    leave();
    // A request whose answer went to one owed before it means that the host lost that one:
    // nothing is owed any more, so that one lost answer costs no further key.
    if (request.afterLate)
        m_owed.clear();
    else if (!m_closed)
        m_owed.push_back(m_now());
    return false;
}

void CUniKeyRequests::Give(std::deque<Request*>::iterator waiting, const std::wstring& key) {
    Request* request = *waiting;
    m_waiting.erase(waiting);
    request->answered = true;
    request->key = key;
    m_answered.notify_all();
}

bool CUniKeyRequests::Answer(const std::wstring& key, const Request* inCall,
                             std::chrono::milliseconds owedFor) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const uint64_t now = m_now();
    while (!m_owed.empty() && now - m_owed.front() > static_cast<uint64_t>(owedFor.count()))
        m_owed.pop_front();
    auto own = std::find(m_waiting.begin(), m_waiting.end(), inCall);
    if (inCall && own != m_waiting.end()) {
        Give(own, key);
    } else if (!m_owed.empty()) {
        m_owed.pop_front();
        return true;
    } else if (!m_waiting.empty()) {
        Give(m_waiting.begin(), key);
    } else {
        m_spare = key;
        m_hasSpare = true;
    }
    return false;
}

void CUniKeyRequests::Close() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
    }
    m_answered.notify_all();
}

}  // namespace transpos
