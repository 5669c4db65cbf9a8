#include <gtest/gtest.h>

#include <string>

#include "base/Text.h"
#include "timers/ChasePrice.h"

using transpos::ChaseContinues;

namespace {

TEST(ChasePrice, WhichTextsKeepTheWaitingChild) {
    const struct {
        const wchar_t* text;
        bool continues;
    } cases[] = {
        {L"B|1|0", true},
        {L"", false},
        {L"A|1|0", false},
        {L"B|0|0", false},
        {L"B|1|-11", false},
        {L"B|1|-12", false},
        // Fields are split at every "|": an empty field counts, a missing one is empty.
        {L"B", true},
        {L"B|1", true},
        {L"|1|0", true},
        {L"B||0", true},
        {L"A", false},
        {L"B|0", false},
        {L"||-12", false},
        {L"B|1|-11|x", false},
        // Exact comparison: no trimming, no case folding, no numbers.
        {L"a|1|0", true},
        {L"A |1|0", true},
        {L"B|00|0", true},
        {L"B| 0|0", true},
        {L"B|1|-11 ", true},
        {L"B|1|-110", true},
    };
    for (const auto& c : cases) EXPECT_EQ(ChaseContinues(c.text), c.continues) << transpos::ToUtf8(c.text);
}

}  // namespace
