// The delay book's two ports as the native tests drive them: timers on a clock the test moves
// by hand, and kept records that are clients of the fake store's records. Both note their
// calls in the test's call list, beside the host's and the records'.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "RecordFake.h"
#include "timers/DelayBookPorts.h"

namespace transpos {
namespace fake {

class Timers final : public TimerPort {
public:
    explicit Timers(CallList& calls) : m_calls(calls) {}

    bool SetTimer(unsigned id, unsigned periodMs) override {
        m_calls.push_back(L"timer.Set(" + std::to_wstring(id) + L", " + std::to_wstring(periodMs) + L")");
        if (m_running.count(id) != 0) return false;
        m_running[id] = {periodMs, now + periodMs, ++m_seq};
        return true;
    }
    void KillTimer(unsigned id) override {
        m_calls.push_back(L"timer.Kill(" + std::to_wstring(id) + L")");
        m_running.erase(id);
    }

    // Moves the clock on by ms. Every timer fires as it comes due, the earliest first (of two
    // due at once, the one set first), and again each period until it is killed.
    void Advance(unsigned long long ms) {
        const unsigned long long until = now + ms;
        for (;;) {
            auto next =
                std::min_element(m_running.begin(), m_running.end(), [](const auto& a, const auto& b) {
                    return a.second.due != b.second.due ? a.second.due < b.second.due
                                                        : a.second.seq < b.second.seq;
                });
            if (next == m_running.end() || next->second.due > until) break;
            const unsigned id = next->first;
            now = next->second.due;
            next->second.due += std::max(1u, next->second.period);
            m_calls.push_back(L"timer.Fire(" + std::to_wstring(id) + L")");
            fire(id);
        }
        now = until;
    }
    bool Running(unsigned id) const { return m_running.count(id) != 0; }
    // The period of a running timer; 0 when it is not running.
    unsigned Period(unsigned id) const {
        auto it = m_running.find(id);
        return it == m_running.end() ? 0 : it->second.period;
    }

    unsigned long long now = 0;
    std::function<void(unsigned)> fire;  // the book's OnDelayTimer

private:
    struct Due {
        unsigned period;
        unsigned long long due;
        unsigned long long seq;
    };
    CallList& m_calls;
    std::map<unsigned, Due> m_running;
    unsigned long long m_seq = 0;
};

class KeptRecords final : public KeptRecordPort {
public:
    explicit KeptRecords(Store& store) : m_store(store) {}

    RecordPtr OpenKept(uint32_t cookie) override {
        std::shared_ptr<RecordData> data = m_store.ByCookie(cookie);
        m_store.Calls().push_back(L"kept.Open(" + (data ? data->name : std::wstring()) + L")");
        if (!data) return nullptr;
        return m_store.Open(data);
    }
    void Disconnect(IRecord& kept) override {
        m_store.Calls().push_back(L"kept.Disconnect(" + static_cast<FakeRecord&>(kept).Data().name + L")");
    }

private:
    Store& m_store;
};

}  // namespace fake
}  // namespace transpos
