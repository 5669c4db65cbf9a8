// Figures over many orders: how late the child reaches the host, throughput with eight
// host threads against one, and memory after a long run.
#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "ComponentProbe.h"
#include "Figures.h"
#include "Harness.h"
#include "HostWait.h"
#include "OrderWorld.h"
#include "com/Handle.h"
#include "protocol/HostTopics.h"

namespace transpos {
namespace bench {

namespace {

// Private bytes: committed private memory of the whole address space.
size_t PrivateBytes() {
    size_t total = 0;
    MEMORY_BASIC_INFORMATION mbi;
    for (char* p = nullptr; VirtualQuery(p, &mbi, sizeof(mbi)) == sizeof(mbi);
         p = static_cast<char*>(mbi.BaseAddress) + mbi.RegionSize) {
        if (mbi.State == MEM_COMMIT && mbi.Type == MEM_PRIVATE) total += mbi.RegionSize;
    }
    return total;
}

// Bytes in the busy blocks of every process heap: what is allocated now. Committed memory
// keeps the heaps' high-water mark, this does not, so the two tell a leak from a peak.
size_t HeapInUse() {
    HANDLE heaps[256];
    DWORD n = GetProcessHeaps(256, heaps);
    size_t total = 0;
    for (DWORD i = 0; i < n && i < 256; ++i) {
        if (!HeapLock(heaps[i])) continue;
        PROCESS_HEAP_ENTRY e = {};
        while (HeapWalk(heaps[i], &e))
            if (e.wFlags & PROCESS_HEAP_ENTRY_BUSY) total += e.cbData;
        HeapUnlock(heaps[i]);
    }
    return total;
}

// One order's whole life as the host lives it: made, routed, filled, blocked, given back.
void OrderLife(OrderWorld& w, size_t account) {
    Order o = w.NewOrder(account, true);
    w.Route(o);
    w.Fill(o);
    w.OrderBlock(o);
    w.DropOrder(o);
}

}  // namespace

void LatencyFigures(const Options& opt) {
    OrderWorld w(test::Load::Dll, 1, 1);
    const int orders = opt.quick ? 200 : 1000;
    Samples ratio;
    for (int i = 0; i < orders + 5; ++i) {
        Order o = w.NewOrder(0);
        w.ResetLedger(0);
        w.Store()->Flush();
        w.Host()->Clear();
        w.Route(o);
        Clock::time_point returned = Clock::now();
        bool sent = WaitNewOrders(w.Host(), 1);
        Clock::time_point received = returned;
        for (const HostCall& c : w.Host()->Calls())
            if (c.id == hostsink::kSendCommand && c.topic == hosttopic::kNewOrder) received = c.when;
        w.Store()->Flush();
        w.DropOrder(o);
        if (!sent) {
            Note("send latency: a child was not sent within 5 s");
            continue;
        }
        if (i >= 5) ratio.Add(MicrosBetween(returned, received) / 10000.0);
    }
    Report("send_latency_p50_ratio", ratio.Median(), "x", &ratio);
    Report("send_latency_p99_ratio", ratio.Quantile(0.99), "x");
}

void ConcurrencyFigures(const Options& opt) {
    const size_t kThreads = 8;
    OrderWorld w(test::Load::Dll, kThreads, 10);
    const int total = opt.quick ? 80 : 400;
    // Orders per second with n host threads, each on its own account.
    auto throughput = [&](size_t n) {
        std::atomic<size_t> ready{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        const int each = total / static_cast<int>(n);
        for (size_t t = 0; t < n; ++t) {
            threads.emplace_back([&, t] {
                MtaScope mta;
                ++ready;
                while (!go) Sleep(0);
                for (int i = 0; i < each; ++i) OrderLife(w, t);
            });
        }
        while (ready < n) Sleep(1);
        Clock::time_point t0 = Clock::now();
        go = true;
        for (std::thread& th : threads) th.join();
        double seconds = MicrosBetween(t0, Clock::now()) / 1e6;
        // Settle: children sent, blocks handled, events delivered.
        w.Store()->Flush();
        Sleep(50);
        w.Host()->Clear();
        return each * n / seconds;
    };
    throughput(kThreads);
    Samples one, eight, ratio;
    const int reps = opt.quick ? 2 : 5;
    for (int r = 0; r < reps; ++r) {
        double a = throughput(1), b = throughput(kThreads);
        one.Add(a);
        eight.Add(b);
        ratio.Add(b / a);
    }
    Report("orders_per_s_1", one.Median(), "1/s", &one);
    Report("orders_per_s_8", eight.Median(), "1/s", &eight);
    Report("concurrency_ratio", eight.Median() / one.Median(), "x", &ratio);
}

void MemoryFigures(const Options& opt) {
    OrderWorld w(test::Load::Linked, 1, 1);
    ComponentProbe probe(w.World().Object());
    const int baselineOrders = 1000;
    const int totalOrders = opt.quick ? 2000 : 100000;
    // Full runs take a checkpoint a quarter of the way, once the records waiting for the
    // retire thread (which deletes them every ten seconds) have reached their usual number.
    const int middle = opt.quick ? baselineOrders : baselineOrders + (totalOrders - baselineOrders) / 4;
    size_t retiredPeak = 0, keptPeak = 0;
    // Waits until every kept record is retired and deleted, every child sent and every
    // order block handled, then clears the host's record of calls.
    auto settle = [&] {
        w.Store()->Flush();
        for (int i = 0; i < 300 && (probe.Delayed().KeptCount() || probe.Delayed().RetiredCount() ||
                                    probe.Delayed().QueuedNewOrders());
             ++i)
            Sleep(50);
        // The retire thread disconnects every record it took, waits half a second and then
        // deletes them one after the other: settled once the count of live records has not
        // changed for two seconds, longer than a large list's disconnection and that wait.
        long live = -1;
        for (int same = 0, i = 0; same < 8 && i < 200; ++i) {
            Sleep(250);
            long now = w.Store()->LiveRecords();
            same = now == live ? same + 1 : 0;
            live = now;
        }
        for (int i = 0;
             i < 100 && !w.World().Text(w.FreePosition(0), L"LevelKeyCloseWorkingSellOrders").empty(); ++i)
            Sleep(20);
        w.Store()->Flush();
        w.Host()->Clear();
    };
    // What is still held once settled: all zero unless something waits or leaked.
    auto held = [&](int orders) {
        Note("memory: settled after " + std::to_string(orders) + " orders: kept " +
             std::to_string(probe.Delayed().KeptCount()) + ", retired " +
             std::to_string(probe.Delayed().RetiredCount()) + ", queued " +
             std::to_string(probe.Delayed().QueuedNewOrders()) + ", live records " +
             std::to_string(w.Store()->LiveRecords()));
    };
    // The host routes the next order once the component has handled the record events of the
    // last few: routed back to back, those events fall behind without bound (the unpaced
    // figure below), because each waits for the pipeline's lock and gets it only between two
    // orders.
    long pacedMs = 0;
    auto run = [&](int from, int to, bool paced = true) {
        for (int i = from; i < to; ++i) {
            OrderLife(w, 0);
            for (int k = 0; paced && k < 5000 && probe.Delayed().KeptCount() > 4; ++k) {
                Sleep(1);
                ++pacedMs;
            }
            if (i % 100 == 99) {
                retiredPeak = std::max(retiredPeak, probe.Delayed().RetiredCount());
                keptPeak = std::max(keptPeak, probe.Delayed().KeptCount());
            }
            // Often, so that the host's own record of calls stays small beside what is measured.
            if (i % 100 == 99) w.Host()->Clear();
            if (i % 10000 == 9999)
                std::fprintf(stderr, "bench: memory, %d orders, %zu kept, %zu retired, heap in use %zu KiB\n",
                             i + 1, probe.Delayed().KeptCount(), probe.Delayed().RetiredCount(),
                             HeapInUse() / 1024);
        }
    };
    run(0, baselineOrders);
    settle();
    held(baselineOrders);
    size_t bytes0 = PrivateBytes(), heap0 = HeapInUse();
    long live0 = w.Store()->LiveRecords();
    size_t retiredAtBaseline = retiredPeak;
    Clock::time_point t0 = Clock::now();
    run(baselineOrders, middle);
    if (middle != baselineOrders) {
        settle();
        held(middle);
    }
    size_t bytesMiddle = PrivateBytes(), heapMiddle = HeapInUse();
    run(middle, totalOrders);
    double seconds = MicrosBetween(t0, Clock::now()) / 1e6;
    settle();
    held(totalOrders);
    size_t bytes1 = PrivateBytes(), heap1 = HeapInUse();
    long live1 = w.Store()->LiveRecords();
    Note("memory: private KiB " + std::to_string(bytes0 / 1024) + " after " + std::to_string(baselineOrders) +
         " orders" +
         (middle != baselineOrders
              ? ", " + std::to_string(bytesMiddle / 1024) + " after " + std::to_string(middle)
              : std::string()) +
         ", " + std::to_string(bytes1 / 1024) + " after " + std::to_string(totalOrders) + "; " +
         std::to_string(static_cast<int>((totalOrders - baselineOrders) / seconds)) +
         " orders/s; heap in use KiB " + std::to_string(heap0 / 1024) + " after " +
         std::to_string(baselineOrders) + ", " + std::to_string(heap1 / 1024) + " after " +
         std::to_string(totalOrders) + "; records waiting for the retire thread: at most " +
         std::to_string(retiredAtBaseline) + " in the first " + std::to_string(baselineOrders) + " orders, " +
         std::to_string(retiredPeak) +
         " in all; filled orders still kept (their events not yet handled): at most " +
         std::to_string(keptPeak));
    Report("memory_growth_kib", (static_cast<double>(bytes1) - static_cast<double>(bytes0)) / 1024.0, "KiB");
    if (middle != baselineOrders)
        Report("memory_growth_steady_kib",
               (static_cast<double>(bytes1) - static_cast<double>(bytesMiddle)) / 1024.0, "KiB");
    Report("heap_in_use_growth_kib", (static_cast<double>(heap1) - static_cast<double>(heap0)) / 1024.0,
           "KiB");
    if (middle != baselineOrders)
        Report("heap_in_use_growth_steady_kib",
               (static_cast<double>(heap1) - static_cast<double>(heapMiddle)) / 1024.0, "KiB");
    Report("live_records_baseline", live0, "records");
    Report("live_records_after", live1, "records");
    Note("memory: the host waited " + std::to_string(pacedMs / 1000) +
         " s in all for the component's record events");
    if (!opt.quick) {
        // The same orders back to back: how many filled orders stay kept per 1000 routed.
        const size_t kept0 = probe.Delayed().KeptCount();
        const int unpaced = 3000;
        Clock::time_point u0 = Clock::now();
        run(totalOrders, totalOrders + unpaced, false);
        double rate = unpaced / (MicrosBetween(u0, Clock::now()) / 1e6);
        Report("unpaced_kept_per_1000",
               (static_cast<double>(probe.Delayed().KeptCount()) - kept0) * 1000.0 / unpaced, "records");
        Report("unpaced_orders_per_s", rate, "1/s");
        settle();
    }
}

}  // namespace bench
}  // namespace transpos
