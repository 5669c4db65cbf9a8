/*
 * Classifies position-effect codes and turns side texts into numbers, with 0 for an unknown side.
 */
#include "records/OrderCodes.h"

namespace transpos {

bool IsCloseCode(int32_t positionEffect) {
    // Only the last digit counts, so 4, 5 and 6 are not close codes.
    const int32_t r = positionEffect % 10;
    return r == 1 || r == 2 || r == 3;
}

int32_t SideFromText(const std::wstring& text) {
    if (text == L"B" || text == L"1") return 1;
    if (text == L"S" || text == L"2") return 2;
    return 0;
}

int32_t SpreadLegSide(const std::wstring& text) {
    if (text == L"B") return 1;
    if (text == L"S") return 2;
    return 0;
}

}  // namespace transpos
