// IDispatch of a record: Invoke by DISPID straight onto the record interface, names and
// type information from the type library inside the DLL.
#include <string>

#include "StoreRecord.h"
#include "StoreValues.h"
#include "com/Bstr.h"
#include "records/RecordStoreContract.h"

namespace transpos {

namespace {

// argc is compared for equality in Invoke, so no method has optional arguments.
struct Member {
    DISPID id;
    const wchar_t* name;
    UINT argc;
};

// GetIDsOfNames and Invoke both read this table. A new method needs a row here and a case in the
// switch of Invoke; a row alone ends in the default branch.
const Member kMembers[] = {
    {recordstore::kBeginUpdate, L"BeginUpdate", 0},
    {recordstore::kSetValue, L"SetValue", 4},
    {recordstore::kEndUpdate, L"EndUpdate", 1},
    {recordstore::kGetData, L"GetData", 2},
    {recordstore::kLock, L"Lock", 1},
    {recordstore::kGetText, L"GetText", 1},
};

const Member* FindMember(DISPID id) {
    for (const Member& m : kMembers)
        if (m.id == id) return &m;
    return nullptr;
}

// Arguments by position, the first as the caller wrote it (DISPPARAMS holds them reversed).
class Args {
public:
    explicit Args(const DISPPARAMS& p) : m_p(p) {}
    // Valid only for i < cArgs, which Invoke ensures by checking the count first. With the 4
    // arguments of SetValue, At(0) reads rgvarg[3] and At(3) reads rgvarg[0].
    const VARIANT& At(UINT i) const { return m_p.rgvarg[m_p.cArgs - 1 - i]; }
    // The index within rgvarg, which is the numbering IDispatch uses for argErr.
    UINT Slot(UINT i) const { return m_p.cArgs - 1 - i; }

private:
    // A reference, so the DISPPARAMS must outlive this object.
    const DISPPARAMS& m_p;
};

}  // namespace

STDMETHODIMP CStoreRecord::GetTypeInfoCount(UINT* count) {
    if (!count) return E_POINTER;
    *count = 1;
    return S_OK;
}

STDMETHODIMP CStoreRecord::GetTypeInfo(UINT index, LCID, ITypeInfo** info) {
    if (!info) return E_POINTER;
    *info = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    // From the DLL's own file, so that a copy that nobody registered has it too.
    wchar_t path[MAX_PATH + 1] = {};
    if (!GetModuleFileNameW(ThisModule(), path, MAX_PATH)) return TYPE_E_CANTLOADLIBRARY;
    ComPtr<ITypeLib> lib;
    // REGKIND_NONE loads the library without writing to the registry.
    HRESULT hr = LoadTypeLibEx(path, REGKIND_NONE, lib.Receive());
    if (FAILED(hr)) return hr;
    return lib->GetTypeInfoOfGuid(IID_IMVDataRecord, info);
}

STDMETHODIMP CStoreRecord::GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
    if (iid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    if (!names || !ids) return E_POINTER;
    HRESULT hr = S_OK;
    for (UINT i = 0; i < count; ++i) {
        // Set for each name, so an unknown name leaves no entry of ids unfilled. Names after the
        // first stand for parameters: SetValue plus a parameter name gives the id of SetValue,
        // then DISPID_UNKNOWN, and the call returns DISP_E_UNKNOWNNAME.
        ids[i] = DISPID_UNKNOWN;
        // Only method names are known; the first name is the method's.
        if (i == 0 && names[i])
            for (const Member& m : kMembers)
                if (_wcsicmp(m.name, names[i]) == 0) ids[i] = m.id;
        if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
}

STDMETHODIMP CStoreRecord::Invoke(DISPID id, REFIID iid, LCID, WORD flags, DISPPARAMS* params,
                                  VARIANT* result, EXCEPINFO*, UINT* argErr) {
    if (iid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    const Member* member = FindMember(id);
    // A property get is taken as a method call, because some automation clients set that flag when
    // they use the returned value.
    if (!member || !(flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET))) return DISP_E_MEMBERNOTFOUND;
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    // No parameter block counts as zero arguments, which passes the count check below only for
    // BeginUpdate.
    if (!params) params = &none;
    if (params->cNamedArgs) return DISP_E_NONAMEDARGS;
    if (params->cArgs != member->argc) return DISP_E_BADPARAMCOUNT;
    // The failures above leave result untouched; from here on it is a valid VT_EMPTY until a
    // method fills it.
    if (result) VariantInit(result);
    const Args args(*params);

    // Integer and text arguments, by value or by reference; the first wrong one is reported.
    LONG n[2] = {0, 0};
    auto integer = [&](UINT i, LONG* out) {
        if (ArgLong(args.At(i), out)) return true;
        // A bad handle for SetValue, position 0 of 4, is reported as 3.
        if (argErr) *argErr = args.Slot(i);
        return false;
    };
    std::wstring name;
    auto text = [&](UINT i) {
        if (ArgText(args.At(i), &name)) return true;
        if (argErr) *argErr = args.Slot(i);
        return false;
    };

    switch (id) {
        case recordstore::kBeginUpdate: {
            HRESULT hr = BeginUpdate(&n[0]);
            if (SUCCEEDED(hr) && result) {
                result->vt = VT_I4;
                result->lVal = n[0];
            }
            return hr;
        }
        case recordstore::kSetValue:
            if (!integer(0, &n[0]) || !integer(1, &n[1])) return DISP_E_TYPEMISMATCH;
            // Read here only to report a wrong type with its slot; SetValue gets the VARIANTs
            // themselves and reads the name again.
            if (!text(2)) return DISP_E_TYPEMISMATCH;
            return SetValue(n[0], n[1], args.At(2), args.At(3));
        case recordstore::kEndUpdate:
            if (!integer(0, &n[0])) return DISP_E_TYPEMISMATCH;
            return EndUpdate(n[0]);
        case recordstore::kGetData: {
            if (!integer(0, &n[0])) return DISP_E_TYPEMISMATCH;
            VARIANT out;
            HRESULT hr = GetData(n[0], args.At(1), &out);
            // The struct copy hands ownership to the caller, so out must not be cleared as well.
            // Without a result the value has to be freed here.
            if (result)
                *result = out;
            else
                VariantClear(&out);
            return hr;
        }
        case recordstore::kLock:
            if (!integer(0, &n[0])) return DISP_E_TYPEMISMATCH;
            return Lock(n[0]);
        case recordstore::kGetText: {
            if (!text(0)) return DISP_E_TYPEMISMATCH;
            Bstr bname(name);
            BSTR text = nullptr;
            HRESULT hr = GetText(bname.Get(), &text);
            if (SUCCEEDED(hr) && result) {
                result->vt = VT_BSTR;
                result->bstrVal = text;
            } else {
                // text may still be null here, which SysFreeString accepts.
                SysFreeString(text);
            }
            return hr;
        }
        default:
            return DISP_E_MEMBERNOTFOUND;
    }
}

}  // namespace transpos
