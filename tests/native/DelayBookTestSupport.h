// What the native delay book tests share: a book on fake timers, fake kept records and a
// fake host, all noting their calls in one list, and order records to drive it with.
#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DecisionFakes.h"
#include "DelayFakes.h"
#include "RecordFake.h"
#include "timers/DelayBook.h"

namespace transpos {
namespace test {

using Calls = std::vector<std::wstring>;
using Data = std::shared_ptr<fake::RecordData>;

constexpr long kLongDelay = 60000;  // a delay timer that the tests never let fire

struct BookWorld {
    fake::Store store;
    fake::Host host{store.Calls()};
    fake::Timers timers{store.Calls()};
    fake::KeptRecords records{store};
    std::recursive_mutex rollOver;
    CDelayBook book{host, rollOver, timers, records};

    BookWorld() {
        timers.fire = [this](unsigned id) { book.OnDelayTimer(id); };
    }

    // An order record of the key (its name in the call list); not kept.
    Data Order(const std::wstring& levelKey, const std::wstring& delayTransKey = L"") {
        Data order = store.Make(levelKey.empty() ? L"order" : levelKey);
        order->fields[L"LevelKey"] = FieldValue::Text(levelKey);
        if (!delayTransKey.empty()) order->fields[L"DelayTransKey"] = FieldValue::Text(delayTransKey);
        return order;
    }
    // Kept as a routed order is, under the key it has now.
    IRecord* Keep(const Data& order) { return book.KeepOrderRecord(order->cookie, order->Text(L"LevelKey")); }
    Data KeptOrder(const std::wstring& levelKey, const std::wstring& delayTransKey = L"") {
        Data order = Order(levelKey, delayTransKey);
        Keep(order);
        return order;
    }
    // An open child held for the order as the decision holds one; it also waits for the order
    // of transKey when one is given. The order's state is checked at once.
    unsigned Delay(const Data& order, const std::wstring& command, long delayMs = kLongDelay,
                   const std::wstring& transKey = L"") {
        std::unique_ptr<fake::FakeRecord> client = store.Open(order);
        std::lock_guard<std::recursive_mutex> lock(rollOver);
        return book.HoldOpenChild(*client, {order->Text(L"LevelKey"), command, transKey, delayMs});
    }
    // A state change of the order, as its kept record reports it.
    void Event(const Data& order, long execType, const std::wstring& chasePrice = L"") {
        order->fields[L"ExecType"] = FieldValue::I4(execType);
        if (!chasePrice.empty()) order->fields[L"ChasePrice"] = FieldValue::Text(chasePrice);
        std::unique_ptr<fake::FakeRecord> client = store.Open(order);
        book.OnKeptRecordUpdate(*client);
    }

    // The calls that start with one of the prefixes, in order.
    Calls Of(std::initializer_list<const wchar_t*> prefixes) const { return store.CallsOf(prefixes); }
    // What reached the host as orders so far.
    Calls Sent() const { return Of({L"host.SendNewOrder", L"host.SendFailOrder"}); }
    bool Logged(const std::wstring& line) const {
        return std::find(host.logs.begin(), host.logs.end(), line) != host.logs.end();
    }
    // The lines logged after the first one that equals line; empty when it was not logged.
    Calls LogsAfter(const std::wstring& line) const {
        auto at = std::find(host.logs.begin(), host.logs.end(), line);
        return at == host.logs.end() ? Calls{} : Calls(at + 1, host.logs.end());
    }
};

}  // namespace test
}  // namespace transpos
