/*
 * Checks how the text of an order block, fields parted by "|", becomes a list of removals: one for
 * a plain symbol, two for a spread written with "^". The two operators let the test framework
 * compare and print whole lists. Missing or malformed parts still give removals, with empty texts
 * or side 0.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "base/Text.h"
#include "protocol/OrderBlockText.h"

namespace transpos {

// Stands in the type's own namespace so that argument-dependent lookup finds it when vectors are
// compared.
bool operator==(const OrderBlockRemoval& a, const OrderBlockRemoval& b) {
    return a.account == b.account && a.symbol == b.symbol && a.levelKey == b.levelKey && a.side == b.side;
}

std::ostream& operator<<(std::ostream& os, const OrderBlockRemoval& r) {
    return os << "(" << ToUtf8(r.account) << ", " << ToUtf8(r.symbol) << ", " << ToUtf8(r.levelKey) << ", "
              << r.side << ")";
}

}  // namespace transpos

using namespace transpos;

// For a spread the side is divided by 10: 12 gives 1 and 2, while a plain 2 gives 0 and 2.
TEST(OrderBlockText, SplitsIntoRemovals) {
    struct Case {
        const wchar_t* text;
        std::vector<OrderBlockRemoval> removals;
    } cases[] = {
        {L"ACC|SYM|K7|2", {{L"ACC", L"SYM", L"K7", 2}}},
        {L"ACC|SA^SB|K7|12", {{L"ACC", L"SA", L"K7", 1}, {L"ACC", L"SB", L"K7", 2}}},
        {L"ACC|SA^SB|K7|2", {{L"ACC", L"SA", L"K7", 0}, {L"ACC", L"SB", L"K7", 2}}},
        {L"ACC|SYM|K7", {{L"ACC", L"SYM", L"K7", 0}}},
        {L"ACC|SYM|K7|x", {{L"ACC", L"SYM", L"K7", 0}}},
        {L"ACC|SYM|K7| 1x", {{L"ACC", L"SYM", L"K7", 1}}},
        {L"ACC|SYM|K7|2|more", {{L"ACC", L"SYM", L"K7", 2}}},
        // An empty field moves the later ones forward.
        {L"ACC||K7|1", {{L"ACC", L"K7", L"1", 0}}},
        {L"", {{L"", L"", L"", 0}}},
        // Truncating division keeps the sign on both legs.
        {L"ACC|SA^SB|K7|-12", {{L"ACC", L"SA", L"K7", -1}, {L"ACC", L"SB", L"K7", -2}}},
        {L"ACC|SA^SB|K7|-2", {{L"ACC", L"SA", L"K7", 0}, {L"ACC", L"SB", L"K7", -2}}},
        // Legs are split tolerantly too; a third leg is ignored.
        {L"ACC|SA^SB^SC|K7|21", {{L"ACC", L"SA", L"K7", 2}, {L"ACC", L"SB", L"K7", 1}}},
        {L"ACC|^SB|K7|12", {{L"ACC", L"SB", L"K7", 1}, {L"ACC", L"", L"K7", 2}}},
        {L"ACC|SA^|K7|12", {{L"ACC", L"SA", L"K7", 1}, {L"ACC", L"", L"K7", 2}}},
    };
    for (const Case& c : cases) EXPECT_EQ(SplitOrderBlockText(c.text), c.removals) << ToUtf8(c.text);
}
