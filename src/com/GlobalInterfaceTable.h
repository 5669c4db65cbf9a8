// The process's Global Interface Table, through which an interface registered on one
// thread is reached from another.
#pragma once

#include <windows.h>
#include <objidl.h>

namespace transpos {

// The one table instance of the process, made on first use and kept; NULL while it cannot
// be made (COM not entered on any thread yet), in which case a later call tries again and
// failure, when given, receives why.
IGlobalInterfaceTable* GlobalInterfaceTable(HRESULT* failure = nullptr);

}  // namespace transpos
