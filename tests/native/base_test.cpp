#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "base/CallOutQueue.h"
#include "base/UniKeyRequests.h"
#include "base/Format.h"
#include "base/LogTexts.h"
#include "base/Text.h"
#include "base/TimedGate.h"

using namespace transpos;

TEST(Format, ConversionsAsTheLogTextsUseThem) {
    EXPECT_EQ(Format(L"a=%d b=%ld", 5, -7), L"a=5 b=-7");
    EXPECT_EQ(Format(L"%d", std::numeric_limits<int32_t>::min()), L"-2147483648");
    EXPECT_EQ(Format(L"%I64d", std::numeric_limits<int64_t>::min()), L"-9223372036854775808");
    EXPECT_EQ(Format(L"%I64d", int64_t(1234567890123)), L"1234567890123");
    EXPECT_EQ(Format(L"%x.%d", 0xABCDEFu, 888), L"abcdef.888");
    EXPECT_EQ(Format(L"%s:%s", std::wstring(L"9999"), L"1001"), L"9999:1001");
    EXPECT_EQ(Format(L"100%% %s", L"x"), L"100% x");
    // A 64-bit value given to %d prints its low 32 bits, as printf does.
    EXPECT_EQ(Format(L"%d", int64_t(0x100000005)), L"5");
}

TEST(Format, MissingOrMismatchedArgumentsPrintNothing) {
    EXPECT_EQ(Format(L"[%s][%d]"), L"[][]");
    EXPECT_EQ(Format(L"[%d]", L"text"), L"[]");
    EXPECT_EQ(Format(L"%q"), L"%q");
}

TEST(Format, PiecesAreTheTextsAroundTheConversions) {
    struct Case {
        const wchar_t* format;
        std::vector<std::wstring> pieces;
    } cases[] = {
        {L"", {L""}},
        {L"plain", {L"plain"}},
        {L"OnTimer. ID=%s, strLevelKey=%s.", {L"OnTimer. ID=", L", strLevelKey=", L"."}},
        {L"%d%ld%I64d%x%s", {L"", L"", L"", L"", L"", L""}},
        {L"100%% %s", {L"100% ", L""}},
        {L"%q %lx %I64x %", {L"%q %lx %I64x %"}},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatPieces(c.format), c.pieces) << c.format;
}

// The replay finds the parts of these lines by their pieces; a format that loses a
// conversion, or whose lines stop beginning alike, breaks that reading.
TEST(Format, LogTextsKeepThePiecesTheReplayReads) {
    struct Case {
        const wchar_t* format;
        size_t conversions;
    } cases[] = {
        {logtext::kHaveNewOrder, 2}, {logtext::kDelayTimerSet, 1},  {logtext::kDelayTimerFired, 2},
        {logtext::kDelayKept, 3},    {logtext::kDelayRemoved, 3},   {logtext::kWriterCounts, 8},
        {logtext::kSnapshotRead, 8}, {logtext::kSnapshotRaised, 7}, {logtext::kIsCovered, 3},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatPieces(c.format).size(), c.conversions + 1) << c.format;
    // A kept and a removed record's lines are read with the same key and type pieces.
    std::vector<std::wstring> kept = FormatPieces(logtext::kDelayKept),
                              removed = FormatPieces(logtext::kDelayRemoved);
    EXPECT_EQ(std::vector<std::wstring>(kept.begin() + 1, kept.end()),
              std::vector<std::wstring>(removed.begin() + 1, removed.end()));
    // Both snapshot lines are found by the same head.
    std::vector<std::wstring> read = FormatPieces(logtext::kSnapshotRead),
                              raised = FormatPieces(logtext::kSnapshotRaised);
    EXPECT_EQ(read[0], raised[0]);
    EXPECT_EQ(read[1], raised[1]);
    // What the pieces frame is what was formatted into it.
    EXPECT_EQ(Format(logtext::kDelayTimerFired, L"6001", L"L1"),
              FormatPieces(logtext::kDelayTimerFired)[0] + L"6001" +
                  FormatPieces(logtext::kDelayTimerFired)[1] + L"L1" +
                  FormatPieces(logtext::kDelayTimerFired)[2]);
}

TEST(Text, TolerantSplitSkipsEmptyPieces) {
    struct Case {
        const wchar_t* text;
        std::vector<std::wstring> pieces;
    } cases[] = {
        {L"", {}}, {L"|", {}}, {L"a", {L"a"}}, {L"a||b|", {L"a", L"b"}}, {L"|a|b", {L"a", L"b"}},
    };
    for (const Case& c : cases) EXPECT_EQ(TolerantSplit(c.text, L'|'), c.pieces) << c.text;
    EXPECT_EQ(TolerantField(L"..x.F.SHFE", L'.', 2), L"SHFE");
    EXPECT_EQ(TolerantField(L"x.F", L'.', 2), L"");
}

TEST(Text, DecimalReadingLikeTheRuntime) {
    struct Case {
        const wchar_t* text;
        int64_t v32;
        int64_t v64;
    } cases[] = {
        {L"", 0, 0},
        {L"12abc", 12, 12},
        {L"  -5", -5, -5},
        {L"+7", 7, 7},
        {L"x1", 0, 0},
        {L"- 1", 0, 0},
        {L"2147483648", 2147483647, 2147483648LL},
        {L"-2147483649", -2147483647 - 1, -2147483649LL},
        {L"99999999999999999999", 2147483647, std::numeric_limits<int64_t>::max()},
        {L"-9223372036854775808", -2147483647 - 1, std::numeric_limits<int64_t>::min()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseDecimal32(c.text), c.v32) << c.text;
        EXPECT_EQ(ParseDecimal64(c.text), c.v64) << c.text;
    }
}

TEST(Text, Utf8RoundTrip) {
    std::wstring w = L"cu2501.F.SHFE \u00e9\u4e2d";
    EXPECT_EQ(FromUtf8(ToUtf8(w)), w);
}

// Takes and gives as with an auto-reset event made signalled: one Take passes per Give,
// however many Gives came before it.
TEST(TimedGate, OneTakePassesPerOpening) {
    struct Case {
        const char* steps;   // T: take, G: give
        const char* passed;  // for each take, whether it passed within a short wait
    } cases[] = {
        {"T", "1"}, {"TT", "10"}, {"TGT", "11"}, {"GGTT", "10"}, {"TGGTT", "110"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.steps);
        transpos::TimedGate gate;
        std::string passed;
        for (const char* p = k.steps; *p; ++p) {
            if (*p == 'G')
                gate.Give();
            else
                passed += gate.Take(std::chrono::milliseconds(1)) ? '1' : '0';
        }
        EXPECT_EQ(passed, k.passed);
    }
}

TEST(TimedGate, AGiveFromAnotherThreadLetsTheWaiterThrough) {
    transpos::TimedGate gate;
    ASSERT_TRUE(gate.Take(std::chrono::milliseconds(0)));
    std::atomic<bool> passed{false};
    std::thread waiter([&] { passed = gate.Take(std::chrono::minutes(1)); });
    gate.Give();
    waiter.join();
    EXPECT_TRUE(passed);
    EXPECT_FALSE(gate.Take(std::chrono::milliseconds(0)));
}

// The calls a component asks for while its locks are held go out afterwards, in order; a
// queue inside another of the same owner hands its calls to the outer one.
TEST(CallOutQueue, HeldBackUntilFlushedInOrder) {
    std::vector<std::string> made;
    int owner = 0, other = 0;
    auto ask = [&](const void* who, const std::string& what) {
        if (CCallOutQueue* q = CCallOutQueue::Active(who))
            q->Add([&, what] { made.push_back(what); });
        else
            made.push_back(what + " at once");
    };
    {
        CCallOutQueue outer(&owner);
        ask(&owner, "a");
        ask(&other, "b");  // another owner's calls are not held
        {
            CCallOutQueue inner(&owner);
            ask(&owner, "c");
            inner.Flush();  // nested: still held by the outer one
            EXPECT_EQ(made, (std::vector<std::string>{"b at once"}));
        }
        ask(&owner, "d");
        outer.Flush();
        ask(&owner, "e");  // once flushed, calls go out at once, also those asked from inside
    }
    EXPECT_EQ(made, (std::vector<std::string>{"b at once", "a", "c", "d", "e at once"}));
    made.clear();
    {
        CCallOutQueue dropped(&owner);
        ask(&owner, "x");
        dropped.Discard();
        ask(&owner, "y");
    }
    EXPECT_EQ(made, (std::vector<std::string>{"y at once"}));
    // Calls made from inside a flushed call are not held by the queue being flushed.
    made.clear();
    {
        CCallOutQueue q(&owner);
        CCallOutQueue::Active(&owner)->Add([&] { ask(&owner, "nested"); });
    }
    EXPECT_EQ(made, (std::vector<std::string>{"nested at once"}));
}

// Which of the host's unique keys is whose: the answers name no request.
TEST(UniKeyRequests, EachAnswerGoesToItsRequestAndALateOneToNone) {
    enum Op { Begin, Answer, End, Advance, Close };
    struct Step {
        Op op;
        int request = 0;           // Begin, End; the request whose call answers (Answer, -1: none)
        const wchar_t* key = L"";  // Answer's key; End's expected key, "" for none
        bool flag = false;         // Begin: refused; Answer: dropped as late
        int ms = 0;                // Advance
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    } cases[] = {
        {"an answer from inside a request's call is that request's, not the older one's",
         {{Begin, 0}, {Begin, 1}, {Answer, 1, L"K1"}, {End, 1, L"K1"}, {Answer, -1, L"K0"}, {End, 0, L"K0"}}},
        {"answers from elsewhere go to the oldest request waiting",
         {{Begin, 0}, {Begin, 1}, {Answer, -1, L"X"}, {Answer, -1, L"Y"}, {End, 0, L"X"}, {End, 1, L"Y"}}},
        {"an answer after its request gave up is dropped; the next request gets its own",
         {{Begin, 0},
          {End, 0, L""},
          {Answer, -1, L"LATE", true},
          {Begin, 1},
          {Answer, -1, L"K1"},
          {End, 1, L"K1"}}},
        {"an answer no request asked for is the next request's",
         {{Answer, -1, L"EARLY"}, {Begin, 0}, {End, 0, L"EARLY"}}},
        {"a host that lost an answer costs one more request, no more",
         {{Begin, 0},
          {End, 0, L""},
          {Begin, 1},
          {Answer, -1, L"K1", true},
          {End, 1, L""},
          {Begin, 2},
          {Answer, -1, L"K2"},
          {End, 2, L"K2"}}},
        {"nothing is owed once a wait's length has passed",
         {{Begin, 0},
          {End, 0, L""},
          {Advance, 0, L"", false, 6000},
          {Answer, -1, L"K"},
          {Begin, 1},
          {End, 1, L"K"}}},
        {"closed: a waiting request goes on without a key, no new one is made",
         {{Begin, 0}, {Close}, {End, 0, L""}, {Begin, 1, L"", true}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        uint64_t clock = 1000;
        CUniKeyRequests keys([&] { return clock; });
        CUniKeyRequests::Request requests[3];
        for (const Step& s : k.steps) {
            switch (s.op) {
                case Begin:
                    EXPECT_EQ(keys.Begin(requests[s.request]), !s.flag);
                    break;
                case Answer:
                    EXPECT_EQ(keys.Answer(s.key, s.request < 0 ? nullptr : &requests[s.request],
                                          std::chrono::milliseconds(5000)),
                              s.flag)
                        << ToUtf8(s.key);
                    break;
                case End: {
                    std::wstring key;
                    const bool got = keys.End(requests[s.request], std::chrono::milliseconds(0), key);
                    EXPECT_EQ(got, *s.key != 0) << "request " << s.request;
                    EXPECT_EQ(key, s.key) << "request " << s.request;
                    break;
                }
                case Advance:
                    clock += static_cast<uint64_t>(s.ms);
                    break;
                case Close:
                    keys.Close();
                    break;
            }
        }
    }
}
