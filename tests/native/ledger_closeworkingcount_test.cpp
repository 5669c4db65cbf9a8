/*
 * Checks that lists of working closes such as "A:5|B:3" are summed and added to counts in place,
 * by AddCloseWorking for four lists and by AddSpreadCloseWorking for one. AddCloseWorking depends
 * on the total list: if that sums to 0, no count moves, not even covered. Otherwise covered is
 * raised whatever the side, and the other three counts only for side 1 or 2. Additions stop at the
 * 32-bit ends instead of wrapping.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/Text.h"
#include "ledger/CloseWorkingCount.h"

using namespace transpos;

namespace {

constexpr int32_t kMax = 2147483647;
// Written as a subtraction because 2147483648 does not fit an int, so the plain negative literal
// would have a wider type.
constexpr int32_t kMin = -2147483647 - 1;

struct Counts {
    int32_t total, today, yesterday, covered;
    bool operator==(const Counts& o) const {
        return total == o.total && today == o.today && yesterday == o.yesterday && covered == o.covered;
    }
};

// Lets a failed EXPECT_EQ print the four counts instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Counts& c) {
    return os << "{" << c.total << ", " << c.today << ", " << c.yesterday << ", " << c.covered << "}";
}

struct LogLines {
    std::vector<std::wstring> lines;
    // The returned function keeps a pointer to this object, which therefore has to outlive it and
    // stay in place.
    LogFn Fn() {
        return [this](const std::wstring& s) { lines.push_back(s); };
    }
};

}  // namespace

TEST(AddCloseWorking, RaisesCountsByListSums) {
    struct Case {
        const char* name;
        const wchar_t* total;
        const wchar_t* today;
        const wchar_t* yesterday;
        const wchar_t* covered;
        int32_t side;
        Counts in;
        Counts out;
    } cases[] = {
        {"buy", L"A:5", L"A:5", L"", L"C:2", 1, {1, 0, 0, 3}, {6, 5, 0, 5}},
        {"sell splits today and yesterday", L"A:7", L"A:3", L"A:4", L"", 2, {1, 1, 1, 1}, {8, 4, 5, 1}},
        {"empty total touches nothing", L"", L"A:5", L"A:5", L"C:2", 1, {1, 0, 0, 3}, {1, 0, 0, 3}},
        {"total summing to 0 is empty", L"A:2|B:-2", L"A:5", L"", L"C:2", 1, {1, 0, 0, 3}, {1, 0, 0, 3}},
        {"no side: covered only", L"A:5", L"A:5", L"A:1", L"C:2", 0, {1, 0, 0, 3}, {1, 0, 0, 5}},
        {"other side: covered only", L"A:5", L"A:5", L"A:1", L"C:2", 3, {1, 0, 0, 3}, {1, 0, 0, 5}},
        {"saturates up",
         L"A:5",
         L"A:5",
         L"A:5",
         L"C:5",
         1,
         {kMax - 1, kMax, kMax - 4, kMax},
         {kMax, kMax, kMax, kMax}},
        {"saturates down",
         L"A:-5",
         L"A:-5",
         L"A:-5",
         L"C:-5",
         2,
         {kMin + 1, kMin, kMin, kMin + 5},
         {kMin, kMin, kMin, kMin}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogLines log;
        Counts n = c.in;
        // The yesterday list goes in before today's, while the counts go total, today, yesterday.
        // In the sell case, 3 raises today from 1 to 4 and 4 raises yesterday from 1 to 5, so a
        // swap shows.
        AddCloseWorking(log.Fn(), c.total, c.yesterday, c.today, c.side, n.total, n.today, n.yesterday,
                        c.covered, n.covered);
        EXPECT_EQ(n, c.out);
        // The log line is written even when no count moves.
        EXPECT_EQ(log.lines.size(), 1u);
    }
}

TEST(AddCloseWorking, LogsListsAsTotalTodayYesterdayCovered) {
    LogLines log;
    int32_t t = 0, td = 0, y = 0, cv = 0;
    AddCloseWorking(log.Fn(), L"W:1", L"Y:2", L"T:3", 1, t, td, y, L"C:4", cv);
    EXPECT_EQ(log.lines, std::vector<std::wstring>{
                             L"AddCloseWorking : W => W:1 !! WT => T:3 !! WY => Y:2 !! WC => C:4"});

    // Without a log function the counting still happens.
    AddCloseWorking(LogFn(), L"W:1", L"Y:2", L"T:3", 1, t, td, y, L"C:4", cv);
    // Two runs over the same lists give today 3 + 3 = 6 and yesterday 2 + 2 = 4. Had the run
    // without a log been skipped, they would be 3 and 2.
    EXPECT_EQ((Counts{t, td, y, cv}), (Counts{2, 6, 4, 8}));
}

TEST(AddSpreadCloseWorking, RaisesCountOnlyForASide) {
    // Sides 1 and 2 add 5 + 3 to 1 and give 9; sides 0 and 12 leave the count at 1. The list is
    // logged in both situations.
    struct Case {
        const wchar_t* total;
        int32_t side;
        int32_t in;
        int32_t out;
    } cases[] = {
        {L"A:5|B:3", 2, 1, 9},        {L"A:5|B:3", 1, 1, 9}, {L"A:5|B:3", 0, 1, 1},
        {L"A:5|B:3", 12, 1, 1},       {L"", 1, 1, 1},        {L"A:5", 1, kMax - 1, kMax},
        {L"A:-5", 2, kMin + 1, kMin},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ToUtf8(c.total) + " side " + std::to_string(c.side));
        LogLines log;
        int32_t count = c.in;
        AddSpreadCloseWorking(log.Fn(), c.total, c.side, count);
        EXPECT_EQ(count, c.out);
        EXPECT_EQ(log.lines,
                  std::vector<std::wstring>{L"AddSpreadCloseWorking : W => " + std::wstring(c.total)});
    }
}
