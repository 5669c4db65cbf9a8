// transpos-replay FILE.json [--json OUT.json] [--html OUT.html] [--log]
// Exit status: 0 done, 1 the component or the store failed, 2 bad arguments or scenario.
#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "HtmlReport.h"
#include "Report.h"
#include "Runner.h"
#include "Scenario.h"
#include "base/Text.h"

namespace {

using namespace transpos;
using namespace transpos::replay;

LONG WINAPI ExitOnCrash(EXCEPTION_POINTERS* info) {
    std::fprintf(stderr, "transpos-replay: crash (exception 0x%08lx) during %s\n",
                 info && info->ExceptionRecord ? info->ExceptionRecord->ExceptionCode : 0ul,
                 CurrentPhase().c_str());
    std::fflush(stderr);
    RemoveSettingsFile();
    ExitProcess(1);
    return EXCEPTION_EXECUTE_HANDLER;
}

// A path as given, or a Linux absolute path as wine's drive Z: sees it.
std::wstring WindowsPath(std::wstring path) {
    if (!path.empty() && path[0] == L'/') {
        for (wchar_t& c : path)
            if (c == L'/') c = L'\\';
        path = L"Z:" + path;
    }
    return path;
}

bool ReadFile(const std::wstring& path, std::string& out) {
    std::ifstream in(path.c_str(), std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool WriteFile(const std::wstring& path, const std::string& text) {
    std::ofstream out(path.c_str(), std::ios::binary);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    return static_cast<bool>(out);
}

void Print(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

int Usage(const char* problem) {
    std::fprintf(
        stderr,
        "transpos-replay: %s\nusage: transpos-replay FILE.json [--json OUT.json] [--html OUT.html] [--log]\n",
        problem);
    return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    SetUnhandledExceptionFilter(ExitOnCrash);
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);

    std::wstring file, jsonOut, htmlOut;
    bool withLog = false;
    for (int i = 1; i < argc; ++i) {
        std::wstring arg = argv[i];
        if (arg == L"--log") {
            withLog = true;
        } else if (arg == L"--json") {
            if (++i >= argc) return Usage("--json needs a file name");
            jsonOut = argv[i];
        } else if (arg == L"--html") {
            if (++i >= argc) return Usage("--html needs a file name");
            htmlOut = argv[i];
        } else if (arg.size() > 1 && arg[0] == L'-') {
            return Usage(("unknown option " + ToUtf8(arg)).c_str());
        } else if (file.empty()) {
            file = arg;
        } else {
            return Usage("one scenario file only");
        }
    }
    if (file.empty()) return Usage("no scenario file given");
    const std::string name = ToUtf8(file);

    std::string text;
    if (!ReadFile(WindowsPath(file), text)) {
        std::fprintf(stderr, "transpos-replay: %s: cannot be read\n", name.c_str());
        return 2;
    }
    Scenario scenario;
    std::string error;
    if (!ParseScenario(text, scenario, error)) {
        std::fprintf(stderr, "transpos-replay: %s: %s\n", name.c_str(), error.c_str());
        return 2;
    }

    HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    RunRecord run;
    bool ok = RunScenario(scenario, run, error);
    if (SUCCEEDED(init)) CoUninitialize();
    if (!ok) {
        std::fprintf(stderr, "transpos-replay: %s\n", error.c_str());
        return 1;
    }
    Print(TextReport(scenario, name, run, withLog));
    if (!jsonOut.empty() && !WriteFile(WindowsPath(jsonOut), JsonReport(run))) {
        std::fprintf(stderr, "transpos-replay: %s: cannot be written\n", ToUtf8(jsonOut).c_str());
        return 1;
    }
    if (!htmlOut.empty() && !WriteFile(WindowsPath(htmlOut), HtmlReport(scenario, name, run))) {
        std::fprintf(stderr, "transpos-replay: %s: cannot be written\n", ToUtf8(htmlOut).c_str());
        return 1;
    }
    return 0;
}
