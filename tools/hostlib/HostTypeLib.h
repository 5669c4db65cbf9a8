// The registration of the host's type library (MorvexManagerLib) per machine or per user:
// what is registered there, whether it is this project's build of the library, and ours
// put in or taken out.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace transpos {
namespace hostlib {

enum class Scope { Machine, User };

enum class Owner {
    Ours,        // a file of the library as this project builds it
    Foreign,     // another library under the same ID: the host's own
    Unreadable,  // not a type library that can be loaded (a missing file): whose it is, unknown
};

// One file registered under the library's key: "1.0\0\win64" and its path.
struct RegisteredFile {
    std::wstring where;
    std::wstring path;
    Owner owner;
};

// An interface key of the library's interfaces that names another type library (or none).
struct ForeignInterface {
    std::wstring name;
    std::wstring iid;
    std::wstring typeLib;  // empty when the key names none
};

struct Registration {
    std::vector<RegisteredFile> files;
    std::vector<ForeignInterface> foreignInterfaces;

    bool Registered() const { return !files.empty(); }
};

// The text that marks this project's build of the library (its help string).
extern const wchar_t kOurMark[];

// Whether the file at path is a type library of MorvexManagerLib carrying our mark.
Owner OwnerOf(const std::wstring& path);

Registration Inspect(Scope scope);

// Registers the type library file at path in the scope. The caller has checked that no
// registration but ours is there.
HRESULT Register(Scope scope, const std::wstring& path);

// Removes the library's registration from the scope (the caller has checked it is ours).
HRESULT Unregister(Scope scope);

// The file a program that asks for the library (version 1.0) gets; empty when none.
std::wstring InEffect();

}  // namespace hostlib
}  // namespace transpos
