#include "timers/ChasePrice.h"

namespace transpos {

namespace {

// Field n (from 0) of a text split at every "|"; a missing field is empty.
std::wstring PlainField(const std::wstring& text, size_t n) {
    size_t start = 0;
    for (size_t i = 0; i < n; ++i) {
        start = text.find(L'|', start);
        if (start == std::wstring::npos) return std::wstring();
        ++start;
    }
    size_t end = text.find(L'|', start);
    return text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
}

}  // namespace

bool ChaseContinues(const std::wstring& chasePrice) {
    if (chasePrice.empty()) return false;
    std::wstring f0 = PlainField(chasePrice, 0), f1 = PlainField(chasePrice, 1),
                 f2 = PlainField(chasePrice, 2);
    return f0 != L"A" && f2 != L"-11" && f2 != L"-12" && f1 != L"0";
}

}  // namespace transpos
