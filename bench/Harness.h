// The benchmarks' own harness: warm-up, repetitions, median and spread, and the lines
// `bench NAME VALUE UNIT` that ./transpos bench collects. Portable: no Windows header.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace transpos {
namespace bench {

using Clock = std::chrono::steady_clock;

inline double MicrosBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::micro>(b - a).count();
}

// Samples of one figure; the median is the figure, the spread the interquartile range
// relative to it.
class Samples {
public:
    void Add(double v) { m_values.push_back(v); }
    size_t Count() const { return m_values.size(); }
    double Quantile(double q) const {
        if (m_values.empty()) return 0;
        std::vector<double> v = m_values;
        std::sort(v.begin(), v.end());
        double pos = q * static_cast<double>(v.size() - 1);
        size_t lo = static_cast<size_t>(pos);
        size_t hi = std::min(lo + 1, v.size() - 1);
        return v[lo] + (v[hi] - v[lo]) * (pos - static_cast<double>(lo));
    }
    double Median() const { return Quantile(0.5); }
    double SpreadPercent() const {
        double m = Median();
        return m > 0 ? 100.0 * (Quantile(0.75) - Quantile(0.25)) / m : 0;
    }

private:
    std::vector<double> m_values;
};

// Runs fn warmup times unmeasured, then reps times; fn returns the time of one run in
// microseconds (it measures itself, so that set-up between runs stays out).
inline Samples Repeat(int warmup, int reps, const std::function<double()>& fn) {
    for (int i = 0; i < warmup; ++i) fn();
    Samples s;
    for (int i = 0; i < reps; ++i) s.Add(fn());
    return s;
}

// One figure: the machine-readable line, and a detail line with the statistics behind it.
inline void Report(const std::string& name, double value, const std::string& unit,
                   const Samples* s = nullptr) {
    std::printf("bench %s %.6g %s\n", name.c_str(), value, unit.c_str());
    if (s && s->Count() > 0)
        std::printf("stat %s n=%zu spread=%.1f%% p25=%.6g p75=%.6g\n", name.c_str(), s->Count(),
                    s->SpreadPercent(), s->Quantile(0.25), s->Quantile(0.75));
    std::fflush(stdout);
}

// A note for the table (counts, sizes, what a figure was measured over).
inline void Note(const std::string& text) {
    std::printf("note %s\n", text.c_str());
    std::fflush(stdout);
}

}  // namespace bench
}  // namespace transpos
