#include "com/Dispatch.h"

#include <vector>

namespace transpos {

HRESULT InvokeMethod(IDispatch* disp, DISPID id, std::initializer_list<VARIANT*> args, VARIANT* result,
                     LCID lcid) {
    if (!disp) return E_POINTER;
    // Every record-store call comes through here: the usual few arguments stay on the stack.
    VARIANTARG small[8];
    std::vector<VARIANTARG> large;
    VARIANTARG* reversed = small;
    if (args.size() > 8) {
        large.resize(args.size());
        reversed = large.data();
    }
    size_t i = args.size();
    for (VARIANT* a : args) reversed[--i] = *a;  // shallow: the callers own the values
    DISPPARAMS params = {args.size() ? reversed : nullptr, nullptr, static_cast<UINT>(args.size()), 0};
    return disp->Invoke(id, IID_NULL, lcid, DISPATCH_METHOD, &params, result, nullptr, nullptr);
}

}  // namespace transpos
