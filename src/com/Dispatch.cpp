#include "com/Dispatch.h"

#include <vector>

namespace transpos {

HRESULT InvokeMethod(IDispatch* disp, DISPID id, std::initializer_list<VARIANT*> args, VARIANT* result,
                     LCID lcid) {
    if (!disp) return E_POINTER;
    std::vector<VARIANTARG> reversed(args.size());
    size_t i = args.size();
    for (VARIANT* a : args) reversed[--i] = *a;  // shallow: the callers own the values
    DISPPARAMS params = {reversed.empty() ? nullptr : reversed.data(), nullptr,
                         static_cast<UINT>(reversed.size()), 0};
    return disp->Invoke(id, IID_NULL, lcid, DISPATCH_METHOD, &params, result, nullptr, nullptr);
}

}  // namespace transpos
