// Calls to the host held back while this thread holds a lock of ours: the host may come back
// into the component from inside any of them, so they are made once the locks are let go,
// in the order they were asked for.
#pragma once

#include <functional>
#include <vector>

namespace transpos {

class CCallOutQueue {
public:
    // From here on, the calls that owner's host link makes on this thread are queued.
    explicit CCallOutQueue(const void* owner);
    // Makes what is still queued.
    ~CCallOutQueue();
    CCallOutQueue(const CCallOutQueue&) = delete;
    CCallOutQueue& operator=(const CCallOutQueue&) = delete;

    // Stops queueing, then makes the queued calls in order (none of our locks may be held).
    void Flush();
    // Stops queueing and drops what was queued (a pass of the decision that is run again).
    void Discard();

    // The queue of this thread for owner's calls, or NULL when they go out at once.
    static CCallOutQueue* Active(const void* owner);
    void Add(std::function<void()> call);
    // How many calls are queued, and dropping those queued after the first n.
    size_t Size() const;
    void DropSince(size_t n);

private:
    void Leave();

    const void* m_owner;
    CCallOutQueue* m_prev;
    // A queue begun inside another of the same owner on this thread hands its calls to that
    // one: they go out when the outermost lets its locks go.
    CCallOutQueue* m_outer;
    bool m_active = true;
    std::vector<std::function<void()>> m_calls;
};

}  // namespace transpos
