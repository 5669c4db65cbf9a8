// Registry keys of the component class and its type library, per machine or per user.
#pragma once

#include <windows.h>

namespace transpos {

HRESULT RegisterServer(bool perUser);
HRESULT UnregisterServer(bool perUser);

}  // namespace transpos
