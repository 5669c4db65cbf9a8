// transpos-replay: plays scenario files through the registered component; --help lists the
// options and exit statuses.
#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "HostFolder.h"
#include "HtmlReport.h"
#include "JsonReader.h"
#include "Report.h"
#include "ReportCompare.h"
#include "Runner.h"
#include "Scenario.h"
#include "base/Text.h"
#include "transpos_version.h"

namespace {

using namespace transpos;
using namespace transpos::replay;

// Exit statuses.
constexpr int kRan = 0;
constexpr int kFailed = 1;  // not registered, the component or the store failed, or a check differs
// These values are also read back inside the program: ReplayFolder runs each scenario as a child
// process and sorts its exit status into passed, failed or invalid by them, so a change here
// affects both shell callers and the folder run.
constexpr int kInvalid = 2;

// Shared by Usage, which puts it on stderr after the problem, and by --help, which prints it on
// stdout ahead of kHelp.
const char kUsage[] =
    "usage: transpos-replay FILE.json [--json OUT.json] [--html OUT.html] [--log] [--expect EXPECTED.json]\n"
    "       transpos-replay FOLDER\n"
    "       transpos-replay --help | --version\n";

const char kHelp[] =
    "Plays a scenario through the registered component, with the host simulator as its host\n"
    "and the record store double as its store, and prints what the component decided. The\n"
    "component must be registered (regsvr32 MVTradeTransPositionManager.dll); the double\n"
    "beside this program is registered per machine when it is not registered yet.\n"
    "\n"
    "  --json OUT.json        also write the full report as JSON\n"
    "  --html OUT.html        also write one page that pictures every decision\n"
    "  --log                  add the component's log lines to the printed report\n"
    "  --expect EXPECTED.json compare the run's report with an expected one (cookies and\n"
    "                         generated transfer keys masked) and print every difference\n"
    "  FOLDER                 replay every scenario in it (NAME.json), check each against\n"
    "                         NAME.expected.json where one lies beside it, one line each,\n"
    "                         then a line \"N passed, N failed\"\n"
    "  --help, --version      this text; the version\n"
    "\n"
    "Exit status: 0 ran (and every check matched), 1 the component or the store failed or a\n"
    "check differs (or the component is not registered), 2 invalid input (arguments, a\n"
    "scenario or an expected report that is not valid; the place is named, nothing is run).\n";

// Last stop for an unhandled exception. Leaving with kFailed and one line on stderr lets a folder
// run report the crash like any other failure: the parent reads that line back as the reason and
// goes on to the next scenario.
LONG WINAPI ExitOnCrash(EXCEPTION_POINTERS* info) {
    std::fprintf(stderr, "transpos-replay: crash (exception 0x%08lx) during %s\n",
                 info && info->ExceptionRecord ? info->ExceptionRecord->ExceptionCode : 0ul,
                 CurrentPhase().c_str());
    std::fflush(stderr);
    // ExitProcess does not unwind the stack, so no destructor of the interrupted run gets to clean
    // up; this has to be called by hand before it.
    RemoveSettingsFile();
    ExitProcess(kFailed);
    return EXCEPTION_EXECUTE_HANDLER;
}

// A path as given, or a Linux absolute path as wine's drive Z: sees it.
std::wstring WindowsPath(std::wstring path) {
    // "/data/a.json" becomes "Z:\data\a.json". A relative path such as "runs/a.json" keeps its
    // slashes, and an empty one stays empty.
    if (!path.empty() && path[0] == L'/') {
        for (wchar_t& c : path)
            if (c == L'/') c = L'\\';
        path = L"Z:" + path;
    }
    return path;
}

// Binary mode keeps the bytes as they are, line ends included. An empty file is a success with
// empty text; a file that cannot be opened leaves the output string untouched.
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

// Written by length rather than as a format string, so a percent sign in a report is plain text.
// The flush shows each folder verdict as soon as it is known and keeps stdout in step with the
// messages on stderr.
void Print(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// Hands back kInvalid so that wmain can report a bad argument and leave in one return statement.
int Usage(const std::string& problem) {
    std::fprintf(stderr, "transpos-replay: %s\n%s(transpos-replay --help lists the options)\n",
                 problem.c_str(), kUsage);
    return kInvalid;
}

bool EndsWith(const std::wstring& s, const std::wstring& tail) {
    // The length test comes first because the subtraction would wrap around for a string shorter
    // than its tail.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool IsFolder(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(WindowsPath(path).c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a missing path would
    // look like a directory.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool Exists(const std::wstring& path) {
    return GetFileAttributesW(WindowsPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// An empty string means the option was not given; ReplayFile tests for that instead of keeping
// separate flags.
struct Options {
    std::wstring target, jsonOut, htmlOut, expect;
    bool withLog = false;
};

// One scenario file: the printed report, the files asked for and the check.
int ReplayFile(const Options& o) {
    const std::string name = ToUtf8(o.target);
    std::string text, error;
    if (!ReadFile(WindowsPath(o.target), text)) {
        std::fprintf(stderr, "transpos-replay: %s: cannot be read\n", name.c_str());
        return kInvalid;
    }
    Scenario scenario;
    if (!ParseScenario(text, scenario, error)) {
        std::fprintf(stderr, "transpos-replay: %s: %s\n", name.c_str(), error.c_str());
        return kInvalid;
    }
    std::string expected;
    if (!o.expect.empty()) {
        // Checked before the run, so that a broken expectation runs nothing.
        JsonValue parsed;
        // The text is parsed here only to prove it is a JSON object; CompareReports later gets the
        // raw text.
        if (!ReadFile(WindowsPath(o.expect), expected)) {
            std::fprintf(stderr, "transpos-replay: %s: cannot be read\n", ToUtf8(o.expect).c_str());
            return kInvalid;
        }
        if (!ReadJson(expected, parsed, error, "report") || !parsed.IsObject()) {
            // Text that parses but is no object, such as a bare list, may leave no parser message,
            // hence the fallback wording.
            std::fprintf(stderr, "transpos-replay: %s: %s\n", ToUtf8(o.expect).c_str(),
                         error.empty() ? "expected a JSON report (an object)" : error.c_str());
            return kInvalid;
        }
    }

    HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    RunRecord run;
    // The short circuit keeps the scenario from running when the component is not registered; the
    // error text then comes from whichever step failed.
    bool ok = ComponentRegistered(error) && RunScenario(scenario, run, error);
    // Each successful CoInitializeEx, S_FALSE included, needs one matching CoUninitialize, and a
    // failed one needs none. The reports below read the run record after this point, so it must
    // not depend on COM still being open.
    if (SUCCEEDED(init)) CoUninitialize();
    if (!ok) {
        std::fprintf(stderr, "transpos-replay: %s\n", error.c_str());
        return kFailed;
    }
    // Printed before any file is written, so the decisions are still seen when an output path
    // turns out to be unwritable.
    Print(TextReport(scenario, name, run, o.withLog));
    // Built once for both uses, so the file written by --json and the text compared by --expect
    // are the same; skipped when neither was asked for.
    const std::string report =
        o.jsonOut.empty() && o.expect.empty() ? std::string() : JsonReport(run, scenario);
    if (!o.jsonOut.empty() && !WriteFile(WindowsPath(o.jsonOut), report)) {
        std::fprintf(stderr, "transpos-replay: %s: cannot be written\n", ToUtf8(o.jsonOut).c_str());
        return kFailed;
    }
    if (!o.htmlOut.empty() && !WriteFile(WindowsPath(o.htmlOut), HtmlReport(scenario, name, run))) {
        std::fprintf(stderr, "transpos-replay: %s: cannot be written\n", ToUtf8(o.htmlOut).c_str());
        return kFailed;
    }
    if (o.expect.empty()) return kRan;
    const std::string differences = CompareReports(expected, report, scenario);
    const std::string against = ToUtf8(o.expect);
    if (differences.empty()) {
        Print("\nCheck against " + against + ": the same\n");
        return kRan;
    }
    // Differences are counted by their line ends. The message below spells out the number 30, so
    // its wording has to change together with kMaxDifferencesShown.
    const size_t count = static_cast<size_t>(std::count(differences.begin(), differences.end(), '\n'));
    Print("\nCheck against " + against + ": differs (cookies and generated transfer keys masked)\n");
    std::string indented;
    // Indents line by line: "a\nb\n" gives "  a\n  b\n". A last line without a line end is taken
    // up to the end of the text, and the step past it ends the loop.
    for (size_t at = 0; at < differences.size();) {
        size_t end = differences.find('\n', at);
        if (end == std::string::npos) end = differences.size();
        indented += "  " + differences.substr(at, end - at) + "\n";
        at = end + 1;
    }
    Print(indented);
    std::fprintf(stderr, "transpos-replay: %s differs from %s (%s)\n", name.c_str(), against.c_str(),
                 count > kMaxDifferencesShown
                     ? "more than 30 differences"
                     : (std::to_string(count) + (count == 1 ? " difference" : " differences")).c_str());
    return kFailed;
}

std::wstring TempPath(const std::wstring& name) {
    wchar_t dir[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH, dir);
    // GetTempPathW returns the folder with its trailing backslash, so none is added. The process
    // id keeps two folder runs at the same time from sharing files.
    return std::wstring(dir) + L"transpos-replay-" + std::to_wstring(GetCurrentProcessId()) + L"-" + name;
}

// This program once more on one scenario, in a process of its own (each run loads the
// component afresh); its output goes to files. The exit status, or -1 when it did not start.
int RunChild(const std::wstring& args, const std::wstring& outFile, const std::wstring& errFile) {
    // The TRUE makes the two file handles inheritable; together with the TRUE passed to
    // CreateProcessW it lets the child write to them as its stdout and stderr.
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    HANDLE out = CreateFileW(outFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr);
    HANDLE err = CreateFileW(errFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr);
    int code = -1;
    if (out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE) {
        STARTUPINFOW si = {};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        si.hStdOutput = out;
        si.hStdError = err;
        PROCESS_INFORMATION pi = {};
        std::wstring line = L"\"" + ExePath() + L"\" " + args;
        // CreateProcessW may write into the command line it is given, so it gets the string's own
        // buffer and not a constant.
        if (CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
            // There is no time limit, so the folder run goes one scenario at a time and waits for
            // as long as a child takes.
            WaitForSingleObject(pi.hProcess, INFINITE);
            DWORD exit = 0;
            GetExitCodeProcess(pi.hProcess, &exit);
            code = static_cast<int>(exit);
            CloseHandle(pi.hProcess);
            CloseHandle(pi.hThread);
        }
    }
    // The parent's handles must go before the next scenario: they share reading only, so while one
    // is open the next CREATE_ALWAYS on the same name would be refused.
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    if (err != INVALID_HANDLE_VALUE) CloseHandle(err);
    return code;
}

// The first line of the text after "transpos-replay: ".
std::string Reason(const std::string& text) {
    // Both line-end characters are looked for because the file was read in binary mode.
    // "transpos-replay: a.json: cannot be read" gives "a.json: cannot be read"; an empty file
    // gives "no message".
    std::string line = text.substr(0, text.find_first_of("\r\n"));
    const std::string head = "transpos-replay: ";
    if (line.compare(0, head.size(), head) == 0) line.erase(0, head.size());
    return line.empty() ? "no message" : line;
}

// Every scenario of a folder, each checked against its expected report where there is one.
int ReplayFolder(const std::wstring& folderGiven) {
    std::wstring folder = folderGiven;
    if (!folder.empty() && folder.back() != L'/' && folder.back() != L'\\') folder += L'\\';
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((WindowsPath(folder) + L"*.json").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring file = data.cFileName;
            // The ending is tested again because a Windows wildcard can also match a file's short
            // 8.3 name. Expected reports end in .json too and would otherwise be played as
            // scenarios. The 5 cut off below is the length of ".json".
            if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && EndsWith(file, L".json") &&
                !EndsWith(file, L".expected.json"))
                names.push_back(file.substr(0, file.size() - 5));
        } while (FindNextFileW(find, &data));
        FindClose(find);
    }
    if (names.empty()) {
        std::fprintf(stderr, "transpos-replay: %s: no scenario (NAME.json) in the folder\n",
                     ToUtf8(folderGiven).c_str());
        return kInvalid;
    }
    {
        // Once for the folder, rather than a failure per scenario.
        HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        std::string error;
        const bool registered = ComponentRegistered(error);
        if (SUCCEEDED(init)) CoUninitialize();
        if (!registered) {
            std::fprintf(stderr, "transpos-replay: %s\n", error.c_str());
            return kFailed;
        }
    }
    // The file system decides the order in which files are found; sorting makes the printed list
    // the same from run to run.
    std::sort(names.begin(), names.end());
    size_t width = 0;
    for (const std::wstring& n : names) width = std::max(width, n.size());

    size_t passed = 0, failed = 0;
    bool anyFailed = false, anyInvalid = false;
    const std::wstring report = TempPath(L"report.json"), out = TempPath(L"out.txt"),
                       err = TempPath(L"err.txt");
    for (const std::wstring& name : names) {
        const std::wstring file = folder + name + L".json", expectedFile = folder + name + L".expected.json";
        // The three temporary names are reused for each scenario, so an earlier report is removed
        // first and can never be compared as this one's.
        DeleteFileW(report.c_str());
        // The child gets no --expect, since the comparison is done below. Its status therefore
        // tells only whether the scenario ran, and a difference is told apart from a failed run.
        const int code = RunChild(L"\"" + file + L"\" --json \"" + report + L"\"", out, err);
        std::string errText, verdict;
        ReadFile(err, errText);
        bool ok = false;
        if (code == kInvalid) {
            verdict = "INVALID  " + Reason(errText);
            anyInvalid = true;
        } else if (code != kRan) {
            verdict = "FAILED   " + Reason(errText);
            anyFailed = true;
        } else if (!Exists(expectedFile)) {
            verdict = "passed   ran; no " + ToUtf8(name) + ".expected.json to check it against";
            ok = true;
        } else {
            std::string scenarioText, expected, actual, error;
            Scenario scenario;
            // The child exited with kRan, so it has already accepted this scenario; it is parsed
            // again here because CompareReports needs it.
            ReadFile(WindowsPath(file), scenarioText);
            ParseScenario(scenarioText, scenario, error);
            ReadFile(WindowsPath(expectedFile), expected);
            ReadFile(report, actual);
            const std::string differences = CompareReports(expected, actual, scenario);
            if (differences.empty()) {
                verdict = "passed";
                ok = true;
            } else {
                const size_t count =
                    static_cast<size_t>(std::count(differences.begin(), differences.end(), '\n'));
                verdict = "FAILED   differs from " + ToUtf8(name) + ".expected.json in " +
                          (count > kMaxDifferencesShown
                               ? "more than 30 places"
                               : std::to_string(count) + (count == 1 ? " place" : " places")) +
                          " (--expect shows them)";
                anyFailed = true;
            }
        }
        // An invalid scenario counts as failed in the totals, although it leads to a different
        // exit status.
        ++(ok ? passed : failed);
        std::string label = ToUtf8(name);
        // Pads to two columns past the longest name: with "a" and "abc" the width is 3 and "a" is
        // filled to 5. The max keeps a label whose UTF-8 form is longer from being cut.
        label.resize(std::max(label.size(), width + 2), ' ');
        Print(label + verdict + "\n");
    }
    for (const std::wstring& f : {report, out, err}) DeleteFileW(f.c_str());
    Print(std::to_string(passed) + " passed, " + std::to_string(failed) + " failed\n");
    // A failure outranks invalid input: one differing and one invalid scenario give 1, invalid
    // ones alone give 2.
    if (anyFailed) return kFailed;
    return anyInvalid ? kInvalid : kRan;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    SetUnhandledExceptionFilter(ExitOnCrash);
    // Keeps Windows from opening an error box, which would hold up an unattended run, and the
    // parent waiting on a child, until someone closed it. Child processes inherit the mode.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);

    Options o;
    for (int i = 1; i < argc; ++i) {
        std::wstring arg = argv[i];
        // Moves the loop's own index on, so the value is not read again as an argument; false when
        // the option was the last one.
        auto value = [&](std::wstring& into) {
            if (++i >= argc) return false;
            into = argv[i];
            return true;
        };
        // Acts as soon as it is reached, so arguments after it are not looked at, while a bad one
        // before it has already ended the program.
        if (arg == L"--help" || arg == L"-h") {
            Print(std::string(kUsage) + "\n" + kHelp);
            return kRan;
        } else if (arg == L"--version") {
            Print("transpos-replay " TRANSPOS_VERSION_TEXT "\n");
            return kRan;
        } else if (arg == L"--log") {
            o.withLog = true;
        } else if (arg == L"--json" || arg == L"--html" || arg == L"--expect") {
            std::wstring& into = arg == L"--json" ? o.jsonOut : arg == L"--html" ? o.htmlOut : o.expect;
            if (!value(into)) return Usage(ToUtf8(arg) + " needs a file name");
        } else if (arg.size() > 1 && arg[0] == L'-') {
            return Usage("unknown option " + ToUtf8(arg));
        } else if (o.target.empty()) {
            o.target = arg;
        } else {
            return Usage("one scenario file or folder only");
        }
    }
    if (o.target.empty()) return Usage("no scenario file given");
    // A path that does not exist is no folder either, so it goes to ReplayFile and is reported
    // there as unreadable.
    if (IsFolder(o.target)) {
        if (!o.jsonOut.empty() || !o.htmlOut.empty() || !o.expect.empty() || o.withLog)
            return Usage("a folder takes no options: each scenario is checked against NAME.expected.json");
        return ReplayFolder(o.target);
    }
    return ReplayFile(o);
}
