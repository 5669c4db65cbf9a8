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

// Argument i (from 0, in natural order) of a call received by Invoke, through a VARIANT
// reference; NULL when there are fewer arguments.
inline const VARIANT* InvokeArg(const DISPPARAMS* params, UINT i) {
    if (!params || i >= params->cArgs) return nullptr;
    const VARIANT* v = &params->rgvarg[params->cArgs - 1 - i];
    if (v->vt == (VT_BYREF | VT_VARIANT)) v = v->pvarVal;
    return v;
}

}  // namespace transpos
