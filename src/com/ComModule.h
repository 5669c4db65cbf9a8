// Module-wide lock count: live objects and class-factory locks keep the DLL loaded.
#pragma once

#include <windows.h>

namespace transpos {

void ModuleLock();
void ModuleUnlock();
LONG ModuleLockCount();

// The module handle of the DLL or executable that holds this code.
HMODULE ThisModule();

// Holds one module lock for the life of the object that has it as a member.
class ModuleLockHolder {
public:
    ModuleLockHolder() { ModuleLock(); }
    ~ModuleLockHolder() { ModuleUnlock(); }
    ModuleLockHolder(const ModuleLockHolder&) = delete;
    ModuleLockHolder& operator=(const ModuleLockHolder&) = delete;
};

}  // namespace transpos
