// Value conversions of the store: arguments as callers pass them, fields as text.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <string>

namespace transpos {

// An integer argument of any integer type, by value or by reference; false otherwise.
bool ArgLong(const VARIANT& arg, LONG* out);
// A text argument (VT_BSTR, by value or by reference); false otherwise.
bool ArgText(const VARIANT& arg, std::wstring* out);
// A field value as text: numbers in decimal, VT_EMPTY as "".
std::wstring FieldText(const VARIANT& value);

}  // namespace transpos
