// The figures of the Windows benchmark, one function per group; each prints its lines.
#pragma once

namespace transpos {
namespace bench {

struct Options {
    bool quick = false;
    // For a profile of one size: the order figures of that many position records only,
    // with that many pairs (0: every size, the usual pairs).
    int records = 0;
    int reps = 0;
    // Marks each timed order for a trace of Wine's server requests and heap calls
    // (bench/order_trace.py): "MARK component|floor|literal begin|end" as debug strings.
    bool mark = false;
};

void OrderFigures(const Options& o);        // order_us_P, floor_us_P, overhead_P, speedup_P, scaling_*
void LedgerFigures(const Options& o);       // ledger_us_L, scaling_ledger
void LatencyFigures(const Options& o);      // send_latency_p50_ratio, send_latency_p99_ratio
void ConcurrencyFigures(const Options& o);  // concurrency_ratio
void MemoryFigures(const Options& o);       // memory_growth_kib, live_records_after
void KeptFigures(const Options& o);         // kept_event_us_10, kept_event_us_1000
void PlatformCosts(const Options& o);       // cost_*: single platform calls
void KeyWaitFigures(const Options& o);      // keywait_other_ratio and the two order medians

}  // namespace bench
}  // namespace transpos
