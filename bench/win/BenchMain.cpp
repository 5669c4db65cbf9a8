// The Windows benchmark: every figure that runs through the component under wine.
#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "Figures.h"

namespace {

LONG WINAPI ExitOnCrash(EXCEPTION_POINTERS* info) {
    std::fprintf(stderr, "unhandled exception 0x%08lx\n",
                 info && info->ExceptionRecord ? info->ExceptionRecord->ExceptionCode : 0ul);
    std::fflush(stderr);
    ExitProcess(3);
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    SetUnhandledExceptionFilter(ExitOnCrash);
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    transpos::bench::Options o;
    std::wstring only;
    for (int i = 1; i < argc; ++i) {
        if (std::wcscmp(argv[i], L"--quick") == 0) o.quick = true;
        if (std::wcscmp(argv[i], L"--only") == 0 && i + 1 < argc) only = argv[++i];
    }
    using namespace transpos::bench;
    const struct {
        const wchar_t* name;
        void (*run)(const Options&);
    } groups[] = {
        {L"order", OrderFigures},     {L"ledger", LedgerFigures},
        {L"latency", LatencyFigures}, {L"concurrency", ConcurrencyFigures},
        {L"memory", MemoryFigures},   {L"costs", PlatformCosts},
    };
    for (const auto& g : groups) {
        if (!only.empty() && only != g.name) continue;
        DWORD start = GetTickCount();
        g.run(o);
        // Progress for the person waiting; the figures go to stdout.
        std::fprintf(stderr, "bench: %ls figures in %.1f s\n", g.name, (GetTickCount() - start) / 1000.0);
    }
    CoUninitialize();
    std::fflush(stdout);
    return 0;
}
