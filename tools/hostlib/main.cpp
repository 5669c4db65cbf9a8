// transpos-hostlib: registers the host's type library (MorvexManager.tlb beside it) where the
// host is not installed, and removes it again; --help lists the commands and exit statuses.
#include <windows.h>
#include <objbase.h>

#include <string>

#include "HostTypeLib.h"
#include "MorvexManager.h"
#include "base/Text.h"
#include "com/Registry.h"

namespace {

using namespace transpos;
using namespace transpos::hostlib;

// Exit statuses.
constexpr int kDone = 0;
constexpr int kFailed = 1;  // failed, or refused to touch a registration that is not ours
// Returned before COM is started or the registry is read.
constexpr int kUsage = 2;

// Printed by --help and after each complaint about the command line, while kHelp follows it for
// --help only.
const wchar_t kUsageText[] =
    L"usage: transpos-hostlib register [--user]\n"
    L"       transpos-hostlib unregister [--user]\n"
    L"       transpos-hostlib status\n"
    L"       transpos-hostlib --help\n";

const wchar_t kHelp[] =
    L"Registers the host's type library, MorvexManager.tlb beside this program, for using the\n"
    L"component without its host: scripting it by name, a sink from a single-threaded apartment,\n"
    L"the checks of an installation. Where the host is installed its own registration stands:\n"
    L"register refuses to replace a registration that is not ours, and unregister removes\n"
    L"only ours.\n"
    L"\n"
    L"  register          registers it per machine (as administrator)\n"
    L"  register --user   registers it for the current user only; programs under wine do not\n"
    L"                    see a type library registered per user\n"
    L"  unregister        removes our registration per machine (--user: the current user's)\n"
    L"  status            whether the host's type library is registered, where (per machine,\n"
    L"                    per user), whether it is ours, and the file a program gets\n"
    L"  --help            this text\n"
    L"\n"
    L"Exit status: 0 done, 1 failed or refused (the reason is printed), 2 bad usage.\n";

// Text to a console as it is, to a file or pipe as UTF-8.
void Write(HANDLE out, const std::wstring& text) {
    DWORD mode = 0, written = 0;
    // GetConsoleMode fails for a handle that is no console, which is how a file or pipe is told
    // apart. WriteConsoleW takes UTF-16 as it is; redirected output is converted below.
    if (GetConsoleMode(out, &mode)) {
        WriteConsoleW(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        return;
    }
    const std::string bytes = ToUtf8(text);
    WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}
void Print(const std::wstring& text) { Write(GetStdHandle(STD_OUTPUT_HANDLE), text); }
// The program's name goes in front once per call, so a message of several lines carries it on the
// first line only.
void Complain(const std::wstring& text) {
    Write(GetStdHandle(STD_ERROR_HANDLE), L"transpos-hostlib: " + text);
}

// Returns the exit status so that wmain can complain and leave in one statement.
int BadUsage(const std::wstring& problem) {
    Complain(problem + L"\n" + kUsageText + L"(transpos-hostlib --help lists the commands)\n");
    return kUsage;
}

std::wstring Hex(HRESULT hr) {
    wchar_t text[16];
    // The cast makes the signed HRESULT print as eight hex digits: access denied gives 0x80070005,
    // ten characters, which fits the buffer with its terminator.
    swprintf(text, 16, L"0x%08lx", static_cast<unsigned long>(hr));
    return text;
}

std::wstring OurFile() {
    // Zeroed and one longer than the size passed below, so the text is terminated even if the path
    // is cut.
    wchar_t path[MAX_PATH + 1] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring p = path;
    // Keeps the folder with its backslash: C:\tools\transpos-hostlib.exe gives
    // C:\tools\MorvexManager.tlb. Without a backslash, npos + 1 wraps to 0 and the bare file name
    // is left.
    return p.substr(0, p.rfind(L'\\') + 1) + L"MorvexManager.tlb";
}

const wchar_t* ScopeName(Scope s) { return s == Scope::Machine ? L"per machine" : L"per user"; }

// The hive is spelled out in full because StaleHint puts this into a reg delete command for the
// user to run.
std::wstring LibraryKey(Scope s) {
    return std::wstring(s == Scope::Machine ? L"HKEY_LOCAL_MACHINE" : L"HKEY_CURRENT_USER") +
           L"\\Software\\Classes\\TypeLib\\" + GuidText(LIBID_MorvexManagerLib);
}

std::wstring Describe(const RegisteredFile& f, const std::wstring& ours) {
    // Inspect records a path it could not read as empty and marks it Unreadable, so this text is
    // followed by the last return.
    std::wstring text = f.path.empty() ? L"(no file named)" : f.path;
    text += L" (" + f.where + L"): ";
    switch (f.owner) {
        case Owner::Ours:
            // Paths are compared as text, ignoring case; only the wording depends on it, not
            // whether the file counts as ours.
            return text + (_wcsicmp(f.path.c_str(), ours.c_str()) == 0 ? L"ours, the one beside this program"
                                                                       : L"ours, from another folder");
        case Owner::Foreign:
            return text + L"not ours (the host's own or another program's)";
        case Owner::Unreadable:
            break;
    }
    return text + L"cannot be read as a type library, so whose it is cannot be told";
}

std::wstring Describe(const ForeignInterface& i) {
    return L"interface " + i.name + L" " + i.iid + L" is registered " +
           (i.typeLib.empty() ? std::wstring(L"without a type library (a marshaller of its own)")
                              : L"for another type library " + i.typeLib);
}

// Why the scope's registration may not be touched; empty when it holds nothing but ours.
std::wstring NotOurs(Scope scope, const Registration& r, const std::wstring& ours) {
    // One indented line per obstacle. Unreadable counts as an obstacle too, since a file that
    // cannot be loaded may belong to anyone. Callers test the text for emptiness, so each obstacle
    // must add something to it.
    std::wstring why;
    for (const RegisteredFile& f : r.files)
        if (f.owner != Owner::Ours)
            why += L"  " + std::wstring(ScopeName(scope)) + L": " + Describe(f, ours) + L"\n";
    // Interface keys count even if no file is registered, because registering ours would write
    // over them.
    for (const ForeignInterface& i : r.foreignInterfaces)
        why += L"  " + std::wstring(ScopeName(scope)) + L": " + Describe(i) + L"\n";
    return why;
}

// How to remove by hand a registration whose file cannot be read (ours, with its folder gone).
std::wstring StaleHint(Scope scope, const Registration& r) {
    // The first unreadable file is enough: the command removes the library's whole key, with its
    // versions and locales.
    for (const RegisteredFile& f : r.files)
        if (f.owner == Owner::Unreadable)
            return L"If the one " + std::wstring(ScopeName(scope)) +
                   L" is a stale one of ours whose folder is gone, remove it by hand:\n  reg delete \"" +
                   LibraryKey(scope) + L"\" /f\n";
    return std::wstring();
}

int Status() {
    const std::wstring ours = OurFile();
    Print(L"MorvexManagerLib " + GuidText(LIBID_MorvexManagerLib) + L", the host's type library\n");
    for (Scope scope : {Scope::Machine, Scope::User}) {
        const Registration r = Inspect(scope);
        // Padded so the texts line up: "per machine:" with 1 space and "per user:" with 4 both
        // take 13 characters, 15 with the indent, as does "  in effect:   " below.
        const std::wstring label =
            std::wstring(L"  ") + ScopeName(scope) + L":" + (scope == Scope::Machine ? L" " : L"    ");
        if (!r.Registered()) Print(label + L"not registered\n");
        for (const RegisteredFile& f : r.files) Print(label + Describe(f, ours) + L"\n");
        // Printed also after "not registered", as interface keys can be there without a file.
        for (const ForeignInterface& i : r.foreignInterfaces) Print(label + Describe(i) + L"\n");
    }
    const std::wstring effect = InEffect();
    Print(L"  in effect:   " +
          (effect.empty()
               ? std::wstring(L"none: calls by name and the marshalling of the host's interfaces fail")
               : effect + L" (the file a program that asks for the library gets)") +
          L"\n");
    // Status reports and does not judge: a missing or foreign registration still exits with 0.
    return kDone;
}

int RegisterIn(Scope scope) {
    const std::wstring ours = OurFile();
    // Checked before the registry is looked at. A missing file comes back as Unreadable and stops
    // here as well.
    if (OwnerOf(ours) != Owner::Ours) {
        Complain(ours + L" is missing or is not the type library this program was built with\n");
        return kFailed;
    }
    // Either scope's foreign registration stops it: a per-user one of ours would hide the
    // machine's from the user, and one per machine would be replaced.
    std::wstring why, hints, replaced;
    for (Scope s : {Scope::Machine, Scope::User}) {
        const Registration r = Inspect(s);
        why += NotOurs(s, r, ours);
        hints += StaleHint(s, r);
        // Only the target scope can have an entry replaced. Registering the same file again leaves
        // replaced empty, and the message then names no earlier folder.
        if (s == scope)
            for (const RegisteredFile& f : r.files)
                if (_wcsicmp(f.path.c_str(), ours.c_str()) != 0) replaced = f.path;
    }
    // From here on each registered file in both scopes is Ours, which is why the last message can
    // say "in place of ours".
    if (!why.empty()) {
        Complain(L"not registered: the host's type library is registered already, and not as ours:\n" + why +
                 L"That registration stands: ours is for machines without the host.\n" + hints);
        return kFailed;
    }
    const HRESULT hr = Register(scope, ours);
    if (FAILED(hr)) {
        // The hint about an administrator is added for the machine scope only, whose hive an
        // ordinary user cannot write.
        Complain(L"registering " + ours + L" " + ScopeName(scope) + L" failed: " + Hex(hr) +
                 (scope == Scope::Machine
                      ? L" (per machine needs an administrator; --user registers for you alone)"
                      : L"") +
                 L"\n");
        return kFailed;
    }
    Print(L"registered " + ours + L" " + ScopeName(scope) +
          (replaced.empty() ? std::wstring() : L", in place of ours from " + replaced) + L"\n");
    return kDone;
}

int UnregisterFrom(Scope scope) {
    // Used for the wording of a refusal only, so removal works even if the file beside the program
    // is gone.
    const std::wstring ours = OurFile();
    // Just the scope asked for is inspected, unlike in RegisterIn: a foreign registration in the
    // other one does not stop the removal.
    const Registration r = Inspect(scope);
    // Comes before the test for Registered, so foreign interface keys without any file are refused
    // and not reported as nothing to remove.
    const std::wstring why = NotOurs(scope, r, ours);
    if (!why.empty()) {
        Complain(L"not removed: the registration is not ours:\n" + why + L"It is left as it is.\n" +
                 StaleHint(scope, r));
        return kFailed;
    }
    // Counts as done, so unregistering twice exits with 0 both times.
    if (!r.Registered()) {
        Print(std::wstring(L"the host's type library is not registered ") + ScopeName(scope) +
              L"; nothing to remove\n");
        return kDone;
    }
    const HRESULT hr = Unregister(scope);
    if (FAILED(hr)) {
        Complain(std::wstring(L"removing the registration ") + ScopeName(scope) + L" failed: " + Hex(hr) +
                 L"\n");
        return kFailed;
    }
    // r was read before the removal, so the path is still known, and the check above ensures that
    // files has a first entry.
    Print(std::wstring(L"removed the registration ") + ScopeName(scope) + L" of " + r.files.front().path +
          L"\n");
    return kDone;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    // argc counts the program's name: "register --user" makes 3, "status" makes 2. The whole
    // command line is checked before any work starts.
    if (argc < 2) return BadUsage(L"no command given");
    const std::wstring command = argv[1];
    // Whatever follows the help command is ignored.
    if (command == L"--help" || command == L"-h" || command == L"help") {
        Print(std::wstring(kUsageText) + L"\n" + kHelp);
        return kDone;
    }
    // Per machine unless --user is given; status looks at both scopes and does not use this.
    Scope scope = Scope::Machine;
    if (command == L"register" || command == L"unregister") {
        if (argc > 3) return BadUsage(L"too many arguments");
        if (argc == 3) {
            if (std::wstring(argv[2]) != L"--user")
                return BadUsage(L"unknown option " + std::wstring(argv[2]));
            scope = Scope::User;
        }
    } else if (command == L"status") {
        if (argc > 2) return BadUsage(L"status takes no option");
    } else {
        return BadUsage(L"unknown command " + command);
    }

    // A failure does not end the program; the result is kept for the matching CoUninitialize.
    HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // Other commands have already returned, so the last branch can only be unregister.
    int code = command == L"status"     ? Status()
               : command == L"register" ? RegisterIn(scope)
                                        : UnregisterFrom(scope);
    // Only a successful start may be balanced, and S_FALSE, COM being started already on this
    // thread, is a success too.
    if (SUCCEEDED(init)) CoUninitialize();
    return code;
}
