/*
 * Reads and changes the registration of one type library in the registry classes of a single hive.
 * Inspect walks the keys itself and passes each registered path to OwnerOf, which loads the file
 * without registering it and judges it by library ID and help string. Register and Unregister
 * leave the writing to the OLE functions while ClassesRedirect points HKEY_CLASSES_ROOT at the
 * wanted scope. Neither of them checks whose registration it touches, so a caller has to run
 * Inspect first.
 */
#include "HostTypeLib.h"

#include <oleauto.h>

#include <cwchar>
#include <cwctype>

#include "MorvexManager.h"
#include "com/Bstr.h"
#include "com/ComPtr.h"
#include "com/Registry.h"

namespace transpos {
namespace hostlib {

// OwnerOf compares this exactly, case included, so after a change of the text, files built with
// the old one count as Foreign.
const wchar_t kOurMark[] = L"Morvex manager interfaces as the trade position-effect manager declares them";

namespace {

// The lookup goes by iid; name only ends up in the report.
struct KnownInterface {
    const wchar_t* name;
    const IID* iid;
};
// The interfaces the library declares; registering it writes an interface key for each.
const KnownInterface kInterfaces[] = {
    {L"IMorvexManager", &IID_IMorvexManager},
    {L"IMorvexManagerEvents", &DIID_IMorvexManagerEvents},
};

// An open registry key, closed on destruction.
class Key {
public:
    Key() = default;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key() {
        if (m_key) RegCloseKey(m_key);
    }
    // Meant for a Key that holds nothing yet: m_key is overwritten without being closed, hence the
    // fresh Key for each open in Inspect's loops.
    bool Open(HKEY parent, const std::wstring& path, REGSAM access = KEY_READ) {
        return RegOpenKeyExW(parent, path.c_str(), 0, access, &m_key) == ERROR_SUCCESS;
    }
    // Opens the key if it exists already. The error code is returned, not a bool, because
    // ClassesRedirect turns it into its HRESULT.
    LONG Create(HKEY parent, const std::wstring& path) {
        return RegCreateKeyExW(parent, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &m_key, nullptr);
    }
    HKEY Get() const { return m_key; }

    std::vector<std::wstring> Subkeys() const {
        std::vector<std::wstring> names;
        wchar_t name[256];
        for (DWORD i = 0;; ++i) {
            // Set anew for each name: the call takes the buffer's size here and leaves the name's
            // length without the terminator. Key names have at most 255 characters, so 256 is
            // enough.
            DWORD size = 256;
            if (RegEnumKeyExW(m_key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                break;
            names.emplace_back(name, size);
        }
        return names;
    }
    // The default value of a subkey ("" for the key itself); empty when there is none.
    std::wstring Text(const std::wstring& subkey = L"") const {
        wchar_t buf[2048];
        // In bytes, unlike the size in Subkeys. A value that does not fit reads as empty, the same
        // as a missing one.
        DWORD size = sizeof(buf);
        if (RegGetValueW(m_key, subkey.empty() ? nullptr : subkey.c_str(), nullptr, RRF_RT_REG_SZ, nullptr,
                         buf, &size) != ERROR_SUCCESS)
            return std::wstring();
        return buf;
    }

private:
    HKEY m_key = nullptr;
};

// Read below the hive of ScopeRoot and not through HKEY_CLASSES_ROOT, which merges both hives and
// would not tell a machine's registration from a user's.
const wchar_t kClasses[] = L"Software\\Classes";
HKEY ScopeRoot(Scope scope) { return scope == Scope::Machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

bool SameText(const std::wstring& a, const std::wstring& b) { return _wcsicmp(a.c_str(), b.c_str()) == 0; }

// A locale subkey of a version ("0", "409"), as opposed to FLAGS and HELPDIR.
bool IsLocale(const std::wstring& name) {
    if (name.empty()) return false;
    // "409" passes; FLAGS fails at its L and HELPDIR at its H.
    for (wchar_t c : name)
        if (!std::iswxdigit(c)) return false;
    return true;
}

// While alive, HKEY_CLASSES_ROOT of this process is the scope's classes, so that the runtime's
// registration functions write where asked. (The runtime's own per-user function is not used:
// wine's writes to the machine's classes.)
class ClassesRedirect {
public:
    // The override holds for the whole process, so other threads that use HKEY_CLASSES_ROOT see it
    // too; keep the object's life short and look at Result before relying on it.
    explicit ClassesRedirect(Scope scope) {
        m_rc = m_classes.Create(ScopeRoot(scope), kClasses);
        if (m_rc == ERROR_SUCCESS) m_rc = RegOverridePredefKey(HKEY_CLASSES_ROOT, m_classes.Get());
    }
    ~ClassesRedirect() {
        // Undone only if it was put in place, and before m_classes closes, since members are
        // destroyed after this body.
        if (m_rc == ERROR_SUCCESS) RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr);
    }
    ClassesRedirect(const ClassesRedirect&) = delete;
    ClassesRedirect& operator=(const ClassesRedirect&) = delete;
    HRESULT Result() const { return m_rc == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(m_rc); }

private:
    Key m_classes;
    // The first failure of the two steps in the constructor, or ERROR_SUCCESS when both worked.
    LONG m_rc;
};

}  // namespace

Owner OwnerOf(const std::wstring& path) {
    ComPtr<ITypeLib> lib;
    // REGKIND_NONE keeps the load from registering the file as a side effect.
    if (FAILED(LoadTypeLibEx(path.c_str(), REGKIND_NONE, lib.Receive())) || !lib) return Owner::Unreadable;
    TLIBATTR* attr = nullptr;
    if (FAILED(lib->GetLibAttr(&attr)) || !attr) return Owner::Unreadable;
    // Compared before ReleaseTLibAttr, which frees attr.
    const bool sameLibrary = IsEqualGUID(attr->guid, LIBID_MorvexManagerLib) != 0;
    lib->ReleaseTLibAttr(attr);
    Bstr doc;
    // Index -1 asks for the documentation of the library itself, and the second string is its help
    // string. A library with another ID is Foreign without being asked.
    if (!sameLibrary || FAILED(lib->GetDocumentation(-1, nullptr, doc.Receive(), nullptr, nullptr)))
        return Owner::Foreign;
    return doc.Get() && std::wcscmp(doc.Get(), kOurMark) == 0 ? Owner::Ours : Owner::Foreign;
}

Registration Inspect(Scope scope) {
    Registration r;
    Key classes;
    // No classes key in the hive means nothing is registered: the result stays empty.
    if (!classes.Open(ScopeRoot(scope), kClasses)) return r;
    const std::wstring libid = GuidText(LIBID_MorvexManagerLib);
    Key lib;
    if (lib.Open(classes.Get(), L"TypeLib\\" + libid)) {
        // The levels are version, locale and platform: 1.0, then 0, then win64 gives the entry
        // "1.0\0\win64", with the file's path as the default value of the last key.
        for (const std::wstring& version : lib.Subkeys()) {
            Key v;
            if (!v.Open(lib.Get(), version)) continue;
            for (const std::wstring& locale : v.Subkeys()) {
                Key l;
                if (!IsLocale(locale) || !l.Open(v.Get(), locale)) continue;
                for (const std::wstring& platform : l.Subkeys()) {
                    const std::wstring path = l.Text(platform);
                    r.files.push_back({version + L"\\" + locale + L"\\" + platform, path,
                                       path.empty() ? Owner::Unreadable : OwnerOf(path)});
                }
            }
        }
    }
    for (const KnownInterface& i : kInterfaces) {
        const std::wstring iid = GuidText(*i.iid);
        Key key;
        // A missing interface key is no conflict; only one that exists can name another library.
        if (!key.Open(classes.Get(), L"Interface\\" + iid)) continue;
        const std::wstring named = key.Text(L"TypeLib");
        // A key without a TypeLib subkey reads as "" and so is listed as well, with typeLib empty.
        // Case is ignored because GUID text may be registered in either.
        if (!SameText(named, libid)) r.foreignInterfaces.push_back({i.name, iid, named});
    }
    return r;
}

HRESULT Register(Scope scope, const std::wstring& path) {
    ComPtr<ITypeLib> lib;
    // Loaded before the redirect, so a file that cannot be read fails with nothing overridden.
    HRESULT hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, lib.Receive());
    if (FAILED(hr)) return hr;
    ClassesRedirect redirect(scope);
    if (FAILED(hr = redirect.Result())) return hr;
    // RegisterTypeLib takes a non-const string, hence the copy.
    std::wstring file = path;
    return RegisterTypeLib(lib.Get(), &file[0], nullptr);
}

HRESULT Unregister(Scope scope) {
    HRESULT hr;
    {
        // Lives only in this block: HKEY_CLASSES_ROOT is back to normal before the tree below is
        // deleted through the hive.
        ClassesRedirect redirect(scope);
        if (FAILED(hr = redirect.Result())) return hr;
        // Also takes out the interface keys that name the library.
        hr = UnRegisterTypeLib(LIBID_MorvexManagerLib, 1, 0, 0, SYS_WIN64);
    }
    if (FAILED(hr)) return hr;
    // Other versions or locales of ours, if any, go with the library's key.
    Key classes;
    if (classes.Open(ScopeRoot(scope), kClasses, KEY_ALL_ACCESS))
        return DeleteRegistryTree(classes.Get(), L"TypeLib\\" + GuidText(LIBID_MorvexManagerLib));
    return S_OK;
}

std::wstring InEffect() {
    Bstr path;
    // Asks the runtime's own lookup, so the answer covers both scopes together, where Inspect
    // covers one.
    if (FAILED(QueryPathOfRegTypeLib(LIBID_MorvexManagerLib, 1, 0, 0, path.Receive())) || !path.Get())
        return std::wstring();
    return path.Get();
}

}  // namespace hostlib
}  // namespace transpos
