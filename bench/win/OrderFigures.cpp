// One routed order through the component against its floor, for 1 to 10000 position
// records in the account.
#include <objbase.h>

#include <cstdio>
#include <map>

#include "CallCensus.h"
#include "Figures.h"
#include "Floor.h"
#include "Harness.h"
#include "HostWait.h"
#include "OrderWorld.h"
#include "base/Text.h"
#include "com/Dispatch.h"
#include "com/GlobalInterfaceTable.h"
#include "com/Variant.h"
#include "records/RecordStoreContract.h"
#include "protocol/HostTopics.h"

namespace transpos {
namespace bench {

namespace {

// The host's calls made on this thread, by kind, for the census.
void CountHostCalls(CHostSimulator* host, CallCounts& counts) {
    DWORD self = GetCurrentThreadId();
    for (const HostCall& c : host->Calls()) {
        if (c.threadId != self) continue;
        if (c.id == hostsink::kWriteLog) ++counts.calls["sink.WriteLog"];
        if (c.id == hostsink::kSendCommand) ++counts.calls["sink." + ToUtf8(c.topic)];
    }
}

std::vector<std::wstring> LogsOfThisThread(CHostSimulator* host) {
    std::vector<std::wstring> logs;
    DWORD self = GetCurrentThreadId();
    for (const HostCall& c : host->Calls())
        if (c.id == hostsink::kWriteLog && c.threadId == self) logs.push_back(c.topic);
    return logs;
}

// The component's order: prepared, routed (timed), and left to settle: its child sent by
// the timer, the store's events delivered, its cookie given back. logs receives the log
// lines it sent on this thread.
double ComponentOrder(OrderWorld& w, std::vector<std::wstring>* logs = nullptr, const char* mark = nullptr) {
    Order o = w.NewOrder(0);
    w.ResetLedger(0);
    w.Store()->Flush();
    w.Host()->Clear();
    TraceMark(mark, "begin");
    Clock::time_point t0 = Clock::now();
    w.Route(o);
    Clock::time_point t1 = Clock::now();
    TraceMark(mark, "end");
    if (logs) *logs = LogsOfThisThread(w.Host());
    if (!WaitNewOrders(w.Host(), 1)) Note("order: no " + ToUtf8(hosttopic::kNewOrder) + " within 5 s");
    w.Store()->Flush();
    w.DropOrder(o);
    return MicrosBetween(t0, t1);
}

double FloorOrder(OrderWorld& w, Floor& floor, const char* mark = nullptr) {
    Order o = w.NewOrder(0);
    w.ResetLedger(0);
    w.Store()->Flush();
    w.Host()->Clear();
    double us = floor.Run(o, mark);
    w.Store()->Flush();
    w.DropOrder(o);
    return us;
}

// One order through the component and one through each floor, with their record-store,
// interface-table and sink calls counted; notes whether the component makes the needed
// floor's calls, and what the literal floor makes besides.
// The interface-table causes of an order's lookups: its own record and the entries of its
// account's position collection (the walk); anything else is navigation or a sink.
std::map<DWORD, std::string> LookupCauses(OrderWorld& w, const Order& o) {
    std::map<DWORD, std::string> causes{{o.cookie, "order"}};
    ComPtr<IDispatch> collection;
    w.World().Collection(w.Account(o.account))->QueryInterface(IID_IDispatch, collection.ReceiveVoid());
    auto entry = [&](long index) {
        Variant query = Variant::I4(recordstore::kQueryEntry), arg = Variant::I4(index), result;
        InvokeMethod(collection.Get(), recordstore::kGetData, {query.Ptr(), arg.Ptr()}, result.Ptr());
        return result.Type() == VT_I4 ? result.Get().lVal : 0;
    };
    long n = entry(recordstore::kCountIndex);
    for (long i = 0; i < n; ++i) causes[static_cast<DWORD>(entry(i))] = "walk";
    return causes;
}

std::vector<std::wstring> Census(OrderWorld& w, const std::string& name) {
    IGlobalInterfaceTable* git = GlobalInterfaceTable();
    ComPtr<IDispatch> anyRecord;
    w.World().Positions()->QueryInterface(IID_IDispatch, anyRecord.ReceiveVoid());
    CallCounts component, floorCalls, literalCalls;
    std::vector<std::wstring> logs;
    {
        CallCensus census(anyRecord.Get(), git);
        Order o = w.NewOrder(0);
        w.ResetLedger(0);
        w.Store()->Flush();
        w.Host()->Clear();
        census.Start(LookupCauses(w, o));
        w.Route(o);
        component = census.Stop();
        CountHostCalls(w.Host(), component);
        logs = LogsOfThisThread(w.Host());
        WaitNewOrders(w.Host(), 1);
        w.Store()->Flush();
        w.DropOrder(o);

        auto count = [&](FloorCalls kind) {
            Floor floor(w, 0, logs, kind);
            Order f = w.NewOrder(0);
            w.ResetLedger(0);
            w.Store()->Flush();
            w.Host()->Clear();
            census.Start(LookupCauses(w, f));
            floor.Run(f);
            CallCounts calls = census.Stop();
            CountHostCalls(w.Host(), calls);
            w.Store()->Flush();
            w.DropOrder(f);
            return calls;
        };
        floorCalls = count(FloorCalls::Needed);
        literalCalls = count(FloorCalls::Literal);
    }
    // Per order, beside the goals: the interface-table lookups and the order's and records'
    // field reads.
    auto made = [&](const char* call) {
        auto it = component.calls.find(call);
        return it == component.calls.end() ? 0L : it->second;
    };
    Report("lookups_" + name.substr(1), static_cast<double>(made("GIT.Get")), "calls");
    Report("field_reads_" + name.substr(1), static_cast<double>(made("GetData(3)")), "calls");
    Note("calls_" + name + ": " + component.Text() +
         (component == floorCalls ? " (the needed floor's the same)"
                                  : "; NEEDED FLOOR DIFFERS: " + floorCalls.Text()));
    std::string more;
    for (const auto& c : literalCalls.calls) {
        auto it = component.calls.find(c.first);
        long made = it == component.calls.end() ? 0 : it->second;
        if (c.second != made) more += " " + c.first + "=" + std::to_string(c.second - made);
    }
    Note("calls_" + name + "_literal: the literal floor makes" + (more.empty() ? " nothing more" : more) +
         " beside the component");
    return logs;
}

}  // namespace

void OrderFigures(const Options& opt) {
    const int sizes[] = {1, 100, 1000, 10000};
    std::map<int, double> order, floorUs;
    for (int p : sizes) {
        if (opt.records && p != opt.records) continue;
        OrderWorld w(test::Load::Dll, 1, p);
        const std::string ps = std::to_string(p);
        // A quick run makes one triple of the slowest size, without warm-up or census: the
        // counts grow with P alike, as the smaller sizes show.
        const bool brief = opt.quick && p >= 10000;
        Samples so, sf, sl;
        std::vector<std::wstring> logs;
        if (brief) {
            so.Add(ComponentOrder(w, &logs));
        } else {
            ComponentOrder(w);
            if (!opt.quick) ComponentOrder(w);
            logs = Census(w, "P" + ps);
        }
        Floor floor(w, 0, logs, FloorCalls::Needed), literal(w, 0, logs, FloorCalls::Literal);
        if (brief) {
            sf.Add(FloorOrder(w, floor));
            sl.Add(FloorOrder(w, literal));
        } else {
            FloorOrder(w, floor);
            FloorOrder(w, literal);
            int reps = opt.reps     ? opt.reps
                       : p >= 10000 ? 9
                       : p >= 1000  ? (opt.quick ? 3 : 30)
                                    : (opt.quick ? 5 : 60);
            for (int i = 0; i < reps; ++i) {
                // Interleaved, so that all three see the same machine.
                so.Add(ComponentOrder(w, nullptr, opt.mark ? "component" : nullptr));
                sf.Add(FloorOrder(w, floor, opt.mark ? "floor" : nullptr));
                sl.Add(FloorOrder(w, literal, opt.mark ? "literal" : nullptr));
            }
        }
        order[p] = so.Median();
        floorUs[p] = sf.Median();
        Report("order_us_" + ps, so.Median(), "us", &so);
        Report("floor_us_" + ps, sf.Median(), "us", &sf);
        Report("literal_floor_us_" + ps, sl.Median(), "us", &sl);
        Report("overhead_" + ps, so.Median() / sf.Median(), "x");
        Report("speedup_" + ps, sl.Median() / so.Median(), "x");
    }
    if (opt.records) return;
    Report("scaling_order", order[10000] / order[1000], "x");
    Report("scaling_floor", floorUs[10000] / floorUs[1000], "x");
}

}  // namespace bench
}  // namespace transpos
