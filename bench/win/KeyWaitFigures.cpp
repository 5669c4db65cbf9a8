// Another instance's order while one instance waits for a slow unique key: two instances on
// one store with one system name, so that they share the ledger mutex. Instance A routes a
// sell of 2 against a long of 1 (its child opens under a host key), and its host answers the
// key 3 s after the request; meanwhile instance B routes plain closes of 1 against its own
// long, one at a time, each timed. The same orders of B are timed with A idle, in turns.
#include <windows.h>
#include <objbase.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Figures.h"
#include "Harness.h"
#include "HostFolder.h"
#include "HostWait.h"
#include "OrderWorld.h"
#include "base/Format.h"
#include "base/Text.h"
#include "com/Handle.h"
#include "protocol/HostTopics.h"
#include "protocol/ManagerCalls.h"

namespace transpos {
namespace bench {

namespace {

// The host answers A's key this long after the request; A waits up to its default 5000 ms,
// so the key comes and A's order ends as usual, its child sent.
const DWORD kKeyDelayMs = 3000;
// B's orders of one wait start no later than this after A's request, well before the key.
const double kWindowUs = 2500e3;
// B's orders are spread over the wait, alone as well, so that each window samples the
// machine over seconds rather than one burst of milliseconds.
const DWORD kPaceMs = 20;

// The ledger mutex's name as an instance logged it at its start; empty when it did not.
std::wstring MutexLine(CHostSimulator* host) {
    for (const std::wstring& line : test::StripPrefix(host->Logs()))
        if (line.rfind(L"Mutex CloseWorking", 0) == 0) return line;
    return std::wstring();
}

class KeyWait {
public:
    KeyWait() : m_b(test::Load::Dll) {
        // Both instances read the system name at their start; a settings file already there is
        // left as it is (they share its name all the same).
        std::unique_ptr<test::SystemSettings> settings;
        if (GetFileAttributesW(SettingsFilePath().c_str()) == INVALID_FILE_ATTRIBUTES)
            settings = std::make_unique<test::SystemSettings>(
                Format(L"TransposBench%d", static_cast<int>(GetCurrentProcessId())));
        m_w = std::make_unique<OrderWorld>(test::Load::Dll, 2, 1);
        m_b.Host()->SetDataObject(hosttopic::kAccounts,
                                  static_cast<long>(m_w->World().CookieOf(m_w->World().Accounts())));
        m_b.Host()->SetDataObject(hosttopic::kPositions,
                                  static_cast<long>(m_w->World().CookieOf(m_w->World().Positions())));
        m_b.Host()->SetUniKeyMode(UniKeyMode::Inline, 0, L"V");
        // B's long holds every order of a window: its sells are closes with no child.
        m_w->World().Set(m_w->FreePosition(1), RecordFields().I4(L"SumLongQty", 1000));
        m_b.Start(L"J");
        settings.reset();
        // B learns the accounts' topics as A did.
        m_w->World().Set(m_w->World().Accounts(), RecordFields().Text(L"Stamp", L"2"));
        m_w->Store()->Flush();
        std::wstring a = MutexLine(A()), b = MutexLine(m_b.Host());
        if (a.empty() || a != b || a.find(L"failed") != std::wstring::npos)
            Note("keywait: the instances do not share the ledger mutex: A \"" + ToUtf8(a) + "\", B \"" +
                 ToUtf8(b) + "\"");
        m_topic = SysAllocString(hosttopic::kTransferPosition);
        m_empty = SysAllocString(L"");
    }
    ~KeyWait() {
        m_b.Stop();
        m_b.Release();
        m_w.reset();
        SysFreeString(m_topic);
        SysFreeString(m_empty);
    }

    CHostSimulator* A() { return m_w->Host(); }

    // B's orders are made before they are timed, and checked after: nothing the harness does
    // to the store may wait for A while A waits for its key. Each sells 1 of B's long.
    std::vector<Order> MakeOrdersOfB(int n) {
        std::vector<Order> orders;
        for (int i = 0; i < n; ++i) {
            orders.push_back(m_w->NewOrder(1));
            m_w->World().Set(orders.back().record.Get(),
                             RecordFields().I4(L"OrderQty", 1).I4(L"LeavesQty", 1));
        }
        m_w->ResetLedger(1);
        m_w->Store()->Flush();
        m_b.Host()->Clear();
        return orders;
    }

    // One order of B routed, timed from the route to its return; endsAt receives the return.
    double RouteOfB(const Order& o, Clock::time_point* endsAt = nullptr) {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_I4;
        v.lVal = static_cast<LONG>(o.cookie);
        Clock::time_point t0 = Clock::now();
        m_b.Manager()->OnMessage(m_topic, managercall::kMessageUnused, managercall::kMessageUnused, m_empty,
                                 &v);
        Clock::time_point t1 = Clock::now();
        if (endsAt) *endsAt = t1;
        return MicrosBetween(t0, t1);
    }

    // Plain closes: the list holds each routed order's key, and nothing was asked of B's host.
    void EndOrdersOfB(std::vector<Order>& orders, size_t routed) {
        m_w->Store()->Flush();
        std::wstring list;
        for (size_t i = 0; i < routed; ++i) list += (i ? L"|" : L"") + orders[i].levelKey + L":1";
        if (m_w->World().Text(m_w->FreePosition(1), L"LevelKeyCloseWorkingSellOrders") != list ||
            !m_b.Host()->Commands(hosttopic::kGetUniKey).empty())
            ++m_wrongB;
        for (Order& o : orders) m_w->DropOrder(o);
    }

    void Alone(int n, Samples& s) {
        std::vector<Order> orders = MakeOrdersOfB(n);
        for (const Order& o : orders) {
            Sleep(kPaceMs);
            s.Add(RouteOfB(o));
        }
        EndOrdersOfB(orders, orders.size());
    }

    // A's keyed order on a thread of its own; B's orders while A waits for the key.
    void WhileAWaits(int n, Samples& s) {
        std::vector<Order> orders = MakeOrdersOfB(n);
        Order a = m_w->NewOrder(0);
        m_w->ResetLedger(0);
        m_w->Store()->Flush();
        A()->Clear();
        A()->SetUniKeyMode(UniKeyMode::Thread, kKeyDelayMs, L"U");
        Clock::time_point aEnd;
        std::thread routeA([&] {
            MtaScope mta;
            m_w->Route(a);
            aEnd = Clock::now();
        });
        Clock::time_point asked = Clock::now();
        bool waiting = A()->WaitFor(
            [&](const std::vector<HostCall>& calls) {
                for (const HostCall& c : calls)
                    if (c.id == hostsink::kSendCommand && c.topic == hosttopic::kGetUniKey) {
                        asked = c.when;
                        return true;
                    }
                return false;
            },
            5000);
        const Clock::time_point answered = asked + std::chrono::milliseconds(kKeyDelayMs);
        size_t routed = 0;
        while (waiting && routed < orders.size() && MicrosBetween(asked, Clock::now()) < kWindowUs) {
            Sleep(kPaceMs);
            Clock::time_point end;
            s.Add(RouteOfB(orders[routed++], &end));
            // Started during the wait: one held up until the key came counts with its delay.
            if (end >= answered) ++m_late;
        }
        routeA.join();
        if (!waiting) ++m_noKeyAsked;
        m_aOrderUs.Add(MicrosBetween(asked, aEnd));
        if (!WaitNewOrders(A(), 1)) ++m_noChild;
        A()->JoinAnswerThreads();
        m_w->Store()->Flush();
        m_w->DropOrder(a);
        EndOrdersOfB(orders, routed);
    }

    // A's path warmed with a key answered at once.
    void WarmA() {
        A()->SetUniKeyMode(UniKeyMode::Inline, 0, L"U");
        Order a = m_w->NewOrder(0);
        m_w->ResetLedger(0);
        m_w->Store()->Flush();
        m_w->Route(a);
        WaitNewOrders(A(), 1);
        m_w->Store()->Flush();
        m_w->DropOrder(a);
        A()->Clear();
    }

    void Notes() {
        if (m_wrongB) Note("keywait: " + std::to_string(m_wrongB) + " orders of B were not plain closes");
        if (m_noKeyAsked) Note("keywait: " + std::to_string(m_noKeyAsked) + " orders of A asked for no key");
        if (m_noChild) Note("keywait: " + std::to_string(m_noChild) + " orders of A sent no child");
        if (m_late)
            Note("keywait: " + std::to_string(m_late) +
                 " orders of B started while A waited and ended only after its key");
        Note("keywait: A's order took " + std::to_string(static_cast<int>(m_aOrderUs.Median() / 1000)) +
             " ms from its key request (median), the key answered after " + std::to_string(kKeyDelayMs) +
             " ms");
    }

private:
    std::unique_ptr<OrderWorld> m_w;
    test::HostSession m_b;
    BSTR m_topic = nullptr;
    BSTR m_empty = nullptr;
    Samples m_aOrderUs;
    int m_wrongB = 0, m_noKeyAsked = 0, m_noChild = 0, m_late = 0;
};

}  // namespace

// Alone and during A's wait take turns, the first of a round alternating, so that a change in
// the machine's load does not show as a difference of the two.
void KeyWaitFigures(const Options& opt) {
    const int rounds = opt.quick ? 3 : 6, each = opt.quick ? 30 : 100;
    KeyWait k;
    k.WarmA();
    Samples warm, other, alone;
    k.Alone(10, warm);
    for (int r = 0; r < rounds; ++r) {
        if (r % 2) k.Alone(each, alone);
        k.WhileAWaits(each, other);
        if (r % 2 == 0) k.Alone(each, alone);
    }
    k.Notes();
    Report("keywait_other_order_us", other.Median(), "us", &other);
    Report("keywait_alone_order_us", alone.Median(), "us", &alone);
    Report("keywait_other_ratio", other.Median() / alone.Median(), "x");
}

}  // namespace bench
}  // namespace transpos
