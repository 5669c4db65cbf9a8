/*
 * Keeps a per-thread stack of queues linked through m_prev, searched by owner. Nested queues of
 * one owner share the outermost one's list, so flushing an inner queue makes no calls.
 */
#include "base/CallOutQueue.h"

namespace transpos {

namespace {

thread_local CCallOutQueue* t_pTop = nullptr;

}  // namespace

// m_outer is looked up before this queue becomes the top, or it would find itself.
CCallOutQueue::CCallOutQueue(const void* owner) : m_owner(owner), m_prev(t_pTop), m_outer(Active(owner)) {
    t_pTop = this;
}

void CCallOutQueue::Add(std::function<void()> call) {
    if (m_outer)
        m_outer->Add(std::move(call));
    else
        m_calls.push_back(std::move(call));
}

CCallOutQueue::~CCallOutQueue() { Flush(); }

void CCallOutQueue::Leave() {
    // The destructor flushes again after Flush or Discard; this makes the second pass harmless.
    if (!m_active) return;
    m_active = false;
    // Queues end in the reverse order they began; a flushed one is never the top again.
    if (t_pTop == this) t_pTop = m_prev;
}

size_t CCallOutQueue::Size() const { return m_outer ? m_outer->Size() : m_calls.size(); }

void CCallOutQueue::DropSince(size_t n) {
    if (m_outer) return m_outer->DropSince(n);
    if (n < m_calls.size()) m_calls.resize(n);
}

void CCallOutQueue::Flush() {
    Leave();
    std::vector<std::function<void()>> calls;
    // Emptied before the calls run, so none is made twice.
    calls.swap(m_calls);
    for (auto& call : calls) call();
}

void CCallOutQueue::Discard() {
    Leave();
    m_calls.clear();
}

CCallOutQueue* CCallOutQueue::Active(const void* owner) {
    for (CCallOutQueue* q = t_pTop; q; q = q->m_prev)
        if (q->m_owner == owner) return q;
    return nullptr;
}

}  // namespace transpos
