// The unique-key requests of one component and the host's answers (hosttopic::kRtnUniKey),
// which name no request: which answer is whose. No lock of it is held while a request's
// call goes out, so requests overlap and a host may answer from inside the call.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace transpos {

class CUniKeyRequests {
public:
    struct Request {
        bool answered = false;
        bool afterLate = false;  // answers were owed when it was made
        std::wstring key;
    };
    // now: milliseconds of a steady clock; the owed answers expire by it.
    explicit CUniKeyRequests(std::function<uint64_t()> now);

    // Registers a request before its call goes out, so that an answer from inside the call
    // is not missed; false once closed.
    bool Begin(Request& request);
    // After the call: its answer, an answer no request asked for, or up to wait for its own.
    // False when none came (its answer, should it come later, is then owed and dropped).
    bool End(Request& request, std::chrono::milliseconds wait, std::wstring& key);
    // An answer. inCall: the request whose call the answering thread is making, if any: the
    // answer is that request's. Otherwise it goes to the oldest request still waiting,
    // unless a request that gave up within owedFor is owed one: that answer is its, and
    // dropped (true); a host that lost an answer is owed nothing after that. An answer no
    // request asked for is kept for the next request.
    bool Answer(const std::wstring& key, const Request* inCall, std::chrono::milliseconds owedFor);
    // Any request still waiting goes on without a key; none is made any more.
    void Close();

private:
    void Give(std::deque<Request*>::iterator waiting, const std::wstring& key);

    std::function<uint64_t()> m_now;
    std::mutex m_mutex;
    std::condition_variable m_answered;
    std::deque<Request*> m_waiting;
    std::deque<uint64_t> m_owed;  // when each request that gave up did so
    std::wstring m_spare;
    bool m_hasSpare = false;
    bool m_closed = false;
};

}  // namespace transpos
