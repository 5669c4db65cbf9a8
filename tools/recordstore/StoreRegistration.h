// Registry keys of the record store class and its type library, machine-wide.
#pragma once

#include <windows.h>

namespace transpos {

HRESULT RegisterStore();
HRESULT UnregisterStore();

}  // namespace transpos
