// Calls a method of an IDispatch by DISPID with positional arguments.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <initializer_list>

namespace transpos {

// args are given in their natural order; DISPPARAMS holds them reversed. The arguments
// are not freed here; result may be NULL.
HRESULT InvokeMethod(IDispatch* disp, DISPID id, std::initializer_list<VARIANT*> args, VARIANT* result,
                     LCID lcid = 0x400);

}  // namespace transpos
