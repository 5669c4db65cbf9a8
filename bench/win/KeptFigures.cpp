// One kept order record's final state handled while other records are kept: the event's cost
// beside how many records the component holds open.
#include <windows.h>

#include <string>
#include <vector>

#include "ComponentProbe.h"
#include "Figures.h"
#include "Harness.h"
#include "OrderWorld.h"

namespace transpos {
namespace bench {

namespace {

// The handler timed on the event of a filled order, the order's record kept beside the
// others' records. The handler is called directly on the order's kept record, as the
// store's event thread calls it, so that no event delivery is timed; the order is filled
// before it is kept, so no event of the store's own races the call. Orders of account 0,
// one at a time.
void TimeEvents(OrderWorld& w, ComponentProbe& probe, int warmup, int reps, Samples& s, size_t& wrong) {
    const size_t others = probe.Delayed().KeptCount();
    for (int i = 0; i < warmup + reps; ++i) {
        Order o = w.NewOrder(0);
        w.Fill(o);
        w.Store()->Flush();
        auto* record = static_cast<CBaseData*>(probe.Delayed().KeepOrderRecord(o.cookie, o.levelKey));
        if (record) {
            Clock::time_point t0 = Clock::now();
            probe.Delayed().OnBaseDataUpdate(record, 0, L"ExecType");
            double us = MicrosBetween(t0, Clock::now());
            if (i >= warmup) s.Add(us);
        }
        if (!record || probe.Delayed().KeptCount() != others) ++wrong;
        w.DropOrder(o);
    }
}

}  // namespace

// The two sizes take turns in rounds, so that a change in the machine's load between them
// does not show as a difference of the sizes.
void KeptFigures(const Options& opt) {
    const size_t sizes[] = {10, 1000};
    const int rounds = 10, reps = (opt.quick ? 200 : 1000) / rounds;
    OrderWorld w(test::Load::Linked, 2, 1);
    ComponentProbe probe(w.World().Object());
    // The other kept records: orders of account 1, kept again in every round.
    std::vector<Order> others;
    for (size_t i = 0; i + 1 < sizes[1]; ++i) others.push_back(w.NewOrder(1));
    w.Store()->Flush();
    Samples s[2];
    size_t wrong = 0;
    for (int r = 0; r < rounds; ++r) {
        for (int k = 0; k < 2; ++k) {
            std::vector<IRecord*> kept;
            for (size_t i = 0; i + 1 < sizes[k]; ++i)
                kept.push_back(probe.Delayed().KeepOrderRecord(others[i].cookie, others[i].levelKey));
            TimeEvents(w, probe, 5, reps, s[k], wrong);
            // Given back newest first, each found at the end of the list.
            for (auto it = kept.rbegin(); it != kept.rend(); ++it) probe.Delayed().RetireKeptRecord(*it);
        }
    }
    if (wrong) Note("kept events: " + std::to_string(wrong) + " events did not retire just their own record");
    for (int k = 0; k < 2; ++k)
        Report("kept_event_us_" + std::to_string(sizes[k]), s[k].Median(), "us", &s[k]);
}

}  // namespace bench
}  // namespace transpos
