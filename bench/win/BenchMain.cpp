// The Windows benchmark: every figure that runs through the component under wine.
#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "Figures.h"
#include "TestSupport.h"

int wmain(int argc, wchar_t** argv) {
    transpos::test::ExitOnUnhandledException();
    // Joins this thread to the multithreaded apartment before any group runs, and CoUninitialize
    // leaves it only once the last group has returned.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    transpos::bench::Options o;
    std::wstring only;
    for (int i = 1; i < argc; ++i) {
        if (std::wcscmp(argv[i], L"--quick") == 0) o.quick = true;
        // An option with a value takes the next argument and steps over it, so the value is not
        // itself read as an option. With nothing after it, the option is ignored.
        if (std::wcscmp(argv[i], L"--only") == 0 && i + 1 < argc) only = argv[++i];
        if (std::wcscmp(argv[i], L"--records") == 0 && i + 1 < argc) o.records = _wtoi(argv[++i]);
        if (std::wcscmp(argv[i], L"--reps") == 0 && i + 1 < argc) o.reps = _wtoi(argv[++i]);
        if (std::wcscmp(argv[i], L"--mark") == 0) o.mark = true;
    }
    using namespace transpos::bench;
    const struct {
        const wchar_t* name;
        void (*run)(const Options&);
    } groups[] = {
        {L"order", OrderFigures},     {L"ledger", LedgerFigures},
        {L"latency", LatencyFigures}, {L"concurrency", ConcurrencyFigures},
        {L"memory", MemoryFigures},   {L"kept", KeptFigures},
        {L"costs", PlatformCosts},    {L"keywait", KeyWaitFigures},
    };
    for (const auto& g : groups) {
        // The name must match exactly; one that matches no group runs nothing, and the exit code
        // is still 0.
        if (!only.empty() && only != g.name) continue;
        // The unsigned difference stays right even if the tick count wraps to 0 during a group.
        DWORD start = GetTickCount();
        g.run(o);
        // Progress for the person waiting; the figures go to stdout.
        std::fprintf(stderr, "bench: %ls figures in %.1f s\n", g.name, (GetTickCount() - start) / 1000.0);
    }
    CoUninitialize();
    std::fflush(stdout);
    return 0;
}
