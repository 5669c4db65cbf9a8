// Native: the tolerant reader of the working lists over a 1 MiB list, against a memchr
// pass that finds every separator of the same bytes. The reader is the one the component
// runs on every list it reads (the sum of the quantities); reading every element out as a
// copy is shown beside it.
#include <cstring>
#include <string>

#include "Harness.h"
#include "ledger/WorkingList.h"

using namespace transpos;
using namespace transpos::bench;

namespace {

// Elements key:qty joined by "|" up to 1 MiB of text (2^20 characters).
std::wstring MakeList() {
    const size_t size = 1u << 20;
    std::wstring list;
    list.reserve(size + 32);
    for (int i = 0; list.size() < size; ++i) {
        if (i) list += L'|';
        list += L"U" + std::to_wstring(100000 + i) + L":" + std::to_wstring(i % 9 + 1);
    }
    list.resize(size);
    return list;
}

// One pass over the list's bytes that stops at every "|".
size_t MemchrPass(const std::wstring& list) {
    const char* p = reinterpret_cast<const char*>(list.data());
    const char* end = p + list.size() * sizeof(wchar_t);
    size_t n = 0;
    while ((p = static_cast<const char*>(std::memchr(p, '|', static_cast<size_t>(end - p)))) != nullptr) {
        ++n;
        ++p;
    }
    return n;
}

template <typename Fn>
double Timed(Fn fn) {
    Clock::time_point t0 = Clock::now();
    fn();
    return MicrosBetween(t0, Clock::now());
}

}  // namespace

int main(int argc, char** argv) {
    bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const std::wstring list = MakeList();
    const int reps = quick ? 7 : 31;
    volatile size_t sink = 0;
    Samples base, read, sum;
    for (int i = 0; i < 2; ++i) sink = sink + MemchrPass(list) + static_cast<size_t>(WorkingListSum(list));
    for (int i = 0; i < reps; ++i) {
        // Interleaved, so that both see the same machine.
        base.Add(Timed([&] { sink = sink + MemchrPass(list); }));
        sum.Add(Timed([&] { sink = sink + static_cast<size_t>(WorkingListSum(list)); }));
    }
    // Apart: its many small allocations would disturb the pair above.
    for (int i = 0; i < reps; ++i) read.Add(Timed([&] { sink = sink + WorkingListRead(list).size(); }));
    Report("worklist_memchr_us", base.Median(), "us", &base);
    Report("worklist_read_us", read.Median(), "us", &read);
    Report("worklist_sum_us", sum.Median(), "us", &sum);
    Report("worklist_parse_ratio", sum.Median() / base.Median(), "x");
    Note("worklist: " + std::to_string(WorkingListRead(list).size()) + " elements in 2^20 characters");
    return sink == 0 ? 1 : 0;
}
