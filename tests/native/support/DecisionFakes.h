// The host, the delayed transfer and the ledger mutex as the native tests see them: each call
// goes into the test's call list, beside the records' calls, so that their order shows.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "RecordFake.h"
#include "protocol/HostPort.h"
#include "ledger/LedgerMutex.h"
#include "timers/DelayPort.h"

namespace transpos {
namespace fake {

class Mutex final : public LedgerMutex {
public:
    explicit Mutex(CallList& calls) : m_calls(calls) {}
    void Lock() override {
        m_calls.push_back(L"mutex.Lock");
        ++depth;
    }
    void Unlock() override {
        m_calls.push_back(L"mutex.Unlock");
        --depth;
    }
    // Back at 0 once Lock and Unlock balance; an Unlock too many takes it below 0. Nothing blocks
    // here.
    int depth = 0;

private:
    CallList& m_calls;
};

class Host final : public HostPort {
public:
    explicit Host(CallList& calls) : m_calls(calls) {}
    void WriteLog(const std::wstring& text) override {
        logs.push_back(text);
        m_calls.push_back(L"host.WriteLog(" + text + L")");
    }
    // The next key of keys; none left: no key within the wait.
    bool GetUniKey(std::wstring& key) override {
        m_calls.push_back(L"host.GetUniKey");
        key.clear();
        if (keys.empty()) return false;
        key = keys.front();
        keys.pop_front();
        return true;
    }
    unsigned UniKeyWaitMs() const override { return 5000; }
    void SendOtoManager(const std::wstring& key, const std::wstring& prefix,
                        const std::wstring& groupID) override {
        m_calls.push_back(L"host.SendOtoManager(" + key + L";" + prefix + groupID + L")");
    }
    void SendNewOrder(const std::wstring& text) override {
        m_calls.push_back(L"host.SendNewOrder(" + text + L")");
    }
    void HoldOwner() override { ++holds; }
    bool LetOwnerGo() override {
        --holds;
        return false;
    }
    int holds = 0;
    void SendFailOrder(const std::wstring& text) override {
        m_calls.push_back(L"host.SendFailOrder(" + text + L")");
    }

    std::deque<std::wstring> keys;
    std::vector<std::wstring> logs;

private:
    CallList& m_calls;
};

// Kept records are clients of the store's records, as the delayed transfer's are.
class Delay final : public DelayPort {
public:
    explicit Delay(Store& store) : m_store(store) {}
    IRecord* KeepOrderRecord(uint32_t cookie, const std::wstring& levelKey) override {
        m_store.Calls().push_back(L"delay.KeepOrderRecord(" + levelKey + L")");
        std::shared_ptr<RecordData> data = m_store.ByCookie(cookie);
        if (!data) return nullptr;
        kept.push_back(m_store.Open(data));
        return kept.back().get();
    }
    void RetireKeptRecord(IRecord* record) override {
        m_store.Calls().push_back(L"delay.RetireKeptRecord");
        for (auto it = kept.begin(); it != kept.end(); ++it)
            if (it->get() == record) {
                kept.erase(it);
                ++retired;
                break;
            }
    }
    unsigned HoldOpenChild(IRecord&, const OpenChild& child) override {
        m_store.Calls().push_back(L"delay.HoldOpenChild(" + std::to_wstring(child.delayMs) + L")");
        held.push_back(child);
        return ++m_id;
    }

    std::vector<std::unique_ptr<FakeRecord>> kept;
    std::vector<OpenChild> held;
    int retired = 0;

private:
    Store& m_store;
    unsigned m_id = 6000;
};

}  // namespace fake
}  // namespace transpos
