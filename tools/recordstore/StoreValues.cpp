/*
 * Turns VARIANT arguments into plain integers and strings, and field values into text, converting
 * in local copies so that the source stays unchanged.
 */
#include "StoreValues.h"

#include "base/Format.h"
#include "com/Variant.h"

namespace transpos {

namespace {

bool IsInteger(VARTYPE vt) {
    switch (vt) {
        case VT_I1:
        case VT_I2:
        case VT_I4:
        case VT_I8:
        case VT_UI1:
        case VT_UI2:
        case VT_UI4:
        case VT_UI8:
        case VT_INT:
        case VT_UINT:
            return true;
        default:
            return false;
    }
}

}  // namespace

bool ArgLong(const VARIANT& arg, LONG* out) {
    Variant plain;
    if (FAILED(VariantCopyInd(plain.Ptr(), const_cast<VARIANT*>(&arg)))) return false;
    // Tested before the conversion, because VariantChangeType would also accept text, booleans and
    // floating-point values.
    if (!IsInteger(plain.Type())) return false;
    // The conversion checks the range: a VT_I8 of 2147483648 does not fit VT_I4, so the call fails
    // and out stays untouched.
    if (FAILED(VariantChangeType(plain.Ptr(), plain.Ptr(), 0, VT_I4))) return false;
    *out = plain.AsI4();
    return true;
}

bool ArgText(const VARIANT& arg, std::wstring* out) {
    Variant plain;
    if (FAILED(VariantCopyInd(plain.Ptr(), const_cast<VARIANT*>(&arg)))) return false;
    if (!plain.IsText()) return false;
    *out = plain.AsText();
    return true;
}

std::wstring FieldText(const VARIANT& value) {
    switch (value.vt) {
        case VT_EMPTY:
            return std::wstring();
        case VT_BSTR:
            // A null BSTR counts as empty text; SysStringLen keeps embedded null characters.
            return value.bstrVal ? std::wstring(value.bstrVal, SysStringLen(value.bstrVal)) : std::wstring();
        case VT_I4:
            return Format(L"%d", static_cast<int32_t>(value.lVal));
        case VT_I8:
            return Format(L"%I64d", static_cast<int64_t>(value.llVal));
        default: {
            Variant text;
            // The invariant locale keeps the text independent of user settings, so 1.5 is written
            // with a point.
            if (FAILED(VariantChangeTypeEx(text.Ptr(), const_cast<VARIANT*>(&value), LOCALE_INVARIANT, 0,
                                           VT_BSTR)))
                return std::wstring();
            return text.AsText();
        }
    }
}

}  // namespace transpos
