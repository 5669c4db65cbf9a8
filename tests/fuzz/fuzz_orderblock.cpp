// The order block notification's text, as the host may send it: the whole input is the text.
#include <vector>

#include "FuzzInput.h"
#include "protocol/OrderBlockText.h"

using namespace transpos;

namespace {

bool Holds(const std::wstring& text, wchar_t c) { return text.find(c) != std::wstring::npos; }

// A field the split hands on is a piece of the text between separators.
void CheckPiece(const std::wstring& text, const std::wstring& piece) {
    FUZZ_CHECK(!Holds(piece, L'|'));
    FUZZ_CHECK(text.find(piece) != std::wstring::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::wstring text = FromUtf8(std::string(reinterpret_cast<const char*>(data), size));
    const std::vector<OrderBlockRemoval> removals = SplitOrderBlockText(text);

    FUZZ_CHECK(removals.size() == 1 || removals.size() == 2);
    for (const OrderBlockRemoval& r : removals) {
        CheckPiece(text, r.account);
        CheckPiece(text, r.symbol);
        CheckPiece(text, r.levelKey);
    }
    if (removals.size() == 1) {
        FUZZ_CHECK(!Holds(removals[0].symbol, L'^'));
        return 0;
    }
    // A spread: one code for both legs, the same account and key on both.
    const OrderBlockRemoval& a = removals[0];
    const OrderBlockRemoval& b = removals[1];
    FUZZ_CHECK(Holds(text, L'^'));
    FUZZ_CHECK(!Holds(a.symbol, L'^') && !Holds(b.symbol, L'^'));
    FUZZ_CHECK(a.account == b.account && a.levelKey == b.levelKey);
    FUZZ_CHECK(b.side > -10 && b.side < 10);
    FUZZ_CHECK((a.side >= 0 && b.side >= 0) || (a.side <= 0 && b.side <= 0));
    const int64_t code = static_cast<int64_t>(a.side) * 10 + b.side;
    FUZZ_CHECK(code >= INT32_MIN && code <= INT32_MAX);
    return 0;
}
