// The close-working ledger against the record store double: the writers, the close-working
// check, order blocks through the message thread, lag in the collections, the named mutex
// across processes, and the two worker threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "ComponentProbe.h"
#include "TradingWorld.h"
#include "component/CloseWorkingMutex.h"
#include "base/Arith.h"
#include "base/Format.h"
#include "com/Handle.h"
#include "base/Text.h"
#include "protocol/HostTopics.h"

using namespace transpos;
using namespace transpos::test;

namespace {

// A sell closes a long position and a buy closes a short one, so the rows with side 2 read
// SumLongQty and those with side 1 read SumShortQty. Each list is text made of "key:quantity"
// elements joined by '|'. The W list takes every entered close order of its side, T the part
// against today's position and Y the part against yesterday's.
const wchar_t kBuyW[] = L"LevelKeyCloseWorkingBuyOrders";
const wchar_t kBuyT[] = L"LevelKeyCloseTWorkingBuyOrders";
const wchar_t kBuyY[] = L"LevelKeyCloseYWorkingBuyOrders";
const wchar_t kSellW[] = L"LevelKeyCloseWorkingSellOrders";
const wchar_t kSellT[] = L"LevelKeyCloseTWorkingSellOrders";
const wchar_t kSellY[] = L"LevelKeyCloseYWorkingSellOrders";
const wchar_t kCovered[] = L"LevelKeyCloseWorkingCovered";
// ReadLists walks this array, so a list left out of it could be changed wrongly without any
// snapshot comparison noticing.
const wchar_t* const kLists[] = {kBuyW, kBuyT, kBuyY, kSellW, kSellT, kSellY, kCovered};

// A field never written reads as this, so that "not written" differs from "written empty".
const wchar_t kNone[] = L"<none>";

// One field for a table row: a text or a 32-bit number.
struct Value {
    std::wstring name;
    // Decides which of text and number Apply writes; the unused one is just a filler.
    bool isText;
    std::wstring text;
    int32_t number;
};
// A text field for a table row. Even an empty text given here is written to the record, unlike a
// field that is left out, which stays missing.
Value T(const std::wstring& name, const std::wstring& text) { return {name, true, text, 0}; }
Value N(const std::wstring& name, int32_t number) { return {name, false, L"", number}; }

// Gathers the values in row order and hands them to the record in one Set call.
void Apply(TradingWorld& w, IUnknown* record, const std::vector<Value>& values) {
    RecordFields f;
    for (const Value& v : values) v.isText ? f.Text(v.name, v.text) : f.I4(v.name, v.number);
    w.Set(record, f);
}

// Looks at the raw variant first, because only VT_EMPTY tells a field that was never written from
// one holding an empty text. The variant belongs to the caller and is cleared before the second
// read, which fetches the text.
std::wstring FieldOrNone(TradingWorld& w, IUnknown* record, const std::wstring& field) {
    VARIANT v = w.Value(record, field);
    bool missing = v.vt == VT_EMPTY;
    VariantClear(&v);
    return missing ? kNone : w.Text(record, field);
}

// Every working list of the named records, as "record.field" -> text.
using Lists = std::map<std::wstring, std::wstring>;
// Takes a snapshot of seven lists per record under keys such as
// "P.LevelKeyCloseWorkingSellOrders". Tests take it before the call, patch in the lists that
// should change and compare the whole map afterwards, so a write to a wrong list or a wrong record
// fails as well.
Lists ReadLists(TradingWorld& w, const std::vector<std::pair<std::wstring, IUnknown*>>& records) {
    Lists out;
    for (auto& r : records)
        for (const wchar_t* f : kLists) out[r.first + L"." + f] = FieldOrNone(w, r.second, f);
    return out;
}

using Data = std::unique_ptr<CBaseData>;
// Makes a new wrapper from the record's cookie rather than from the pointer, so a worker thread
// can build its own inside its own COM apartment. The receiver is borrowed: whoever passes one
// keeps it alive until the returned Data is gone.
Data Wrap(TradingWorld& w, IUnknown* record, CBaseDataEventReceiver* receiver = nullptr) {
    return Data(CBaseData::FromGitCookie(w.CookieOf(record), receiver));
}

// The ten numbers are all different, so a counter taken from the wrong side or the wrong part
// shows up in the logged figures. A sell must log OpenQty=10 and YdPosition=4, a buy 20 and 8.
std::vector<Value> Quantities() {
    return {N(L"SumLongQty", 10),
            N(L"YdLongQty", 4),
            N(L"SumShortQty", 20),
            N(L"YdShortQty", 8),
            N(L"CloseWorkingSellOrders", 1),
            N(L"CloseTWorkingSellOrders", 2),
            N(L"CloseYWorkingSellOrders", 3),
            N(L"CloseWorkingBuyOrders", 11),
            N(L"CloseTWorkingBuyOrders", 12),
            N(L"CloseYWorkingBuyOrders", 13)};
}

// The stop steps; a stop that never returns ends the run as a failure instead of hanging it.
void StopOrFail(TradingWorld& w) {
    // Manual-reset, so the signal stays set however late the wait below begins.
    UniqueHandle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    // The stop runs on a thread of its own so that the caller can give up waiting for it. That
    // thread has to enter a COM apartment before it touches the component.
    std::thread stopper([&] {
        MtaScope mta;
        w.Stop();
        SetEvent(done.Get());
    });
    // A stop that hangs cannot be joined, and destroying a thread object that is still joinable
    // calls std::terminate. After a minute the process therefore ends itself with a message and a
    // non-zero code.
    if (WaitForSingleObject(done.Get(), 60000) != WAIT_OBJECT_0) {
        std::fprintf(stderr, "the stop steps did not return\n");
        std::fflush(stderr);
        ExitProcess(4);
    }
    // The event is set just before the thread leaves its apartment, so the join is still needed
    // for the thread to be really over.
    stopper.join();
}

// A started component with its start logs cleared.
struct Ledger {
    // Declared before the probe, which is built from its object; members are destroyed in reverse,
    // so the probe goes first.
    TradingWorld w;
    ComponentProbe c{w.Object()};
    Ledger() {
        w.Start();
        // Drops what the start logged, such as the mutex line, so that Logs() holds the lines of
        // the test alone.
        w.Host()->Clear();
    }
    // Tests that call StopOrFail themselves come through here a second time, so the stop steps
    // have to bear being repeated.
    ~Ledger() { StopOrFail(w); }
    // The lines without the component's prefix. Tests that read Host()->Logs() directly compare
    // against the text with "<CTransPositionManager>" in front.
    std::vector<std::wstring> Logs() { return StripPrefix(w.Host()->Logs()); }
};

// Turns "A0:1|B0:1" into A0 and B0, in list order. Duplicates are kept, which lets a caller count
// them; an empty list gives no keys, and an element without a colon is returned whole.
std::vector<std::wstring> Keys(const std::wstring& list) {
    std::vector<std::wstring> keys;
    std::wstringstream in(list);
    std::wstring element;
    while (std::getline(in, element, L'|')) keys.push_back(element.substr(0, element.find(L':')));
    return keys;
}

}  // namespace

// ---- the writers ----

TEST(PositionWorking, EntersTheOrderIntoTheListsItsSideAndEffectSelect) {
    // A logged working count is the record's own counter plus the sum of the list after the write.
    // In the row with a second element the counter is 1 and the list becomes A:5|A:3, so the line
    // says 9; the Y counter is 3 and its list A:3, which gives 6. The sum is held at 2147483647
    // when it would go past that.
    struct Case {
        const char* what;
        std::vector<Value> record;  // besides Symbol and (unless noQuantities) Quantities()
        bool noQuantities;
        bool x;  // UpdatePositionWorkingX: a is todayQty, b yesterdayQty; else a is positionEffect
        // Side 1 is buy and 2 is sell. For the plain writer, effect 2 adds the order to the T list
        // and effects 1 and 3 add it to the Y list, while 0, 5 and 11 leave it in the W list
        // alone. For the X writer a part of 0 or -1 is not entered.
        long side, qty, a, b;                                            // key A
        // An empty vector demands that no list changes, so a writer that merely stores an empty
        // text in a missing list fails too.
        std::vector<std::pair<const wchar_t*, const wchar_t*>> changed;  // list -> text after
        // The counts line shows the figures after the entry. With side 0 no side is chosen and
        // each figure is 0, although the record holds quantities.
        const wchar_t* log1;
        // The lists line shows the text of each list after the write. An empty or missing list
        // leaves nothing behind its arrow, hence the double spaces in the expected text. With side
        // 0 even the existing A:5 is not shown.
        const wchar_t* log2;
    } cases[] = {
        {"close today, buy, empty lists",
         {},
         false,
         false,
         1,
         5,
         2,
         0,
         {{kBuyW, L"A:5"}, {kBuyT, L"A:5"}},
         L"UpdatePositionWorking LevelKey=A, SymbolID=SYM, OpenQty=20, YdPosition=8, CloseWorkingOrders=16, "
         L"CloseTWorkingOrders=17, CloseYWorkingOrders=13",
         L"UpdatePositionWorking : W => A:5 !! WT => A:5 !! WY =>  "},
        {"same key, other quantity: a second element",
         {T(kSellW, L"A:5")},
         false,
         false,
         2,
         3,
         1,
         0,
         {{kSellW, L"A:5|A:3"}, {kSellY, L"A:3"}},
         L"UpdatePositionWorking LevelKey=A, SymbolID=SYM, OpenQty=10, YdPosition=4, CloseWorkingOrders=9, "
         L"CloseTWorkingOrders=2, CloseYWorkingOrders=6",
         L"UpdatePositionWorking : W => A:5|A:3 !! WT =>  !! WY => A:3 "},
        {"an identical element is not entered again, the counter keeps the sum only",
         {T(kSellW, L"A:5|B:2"), T(kSellY, L"A:5")},
         false,
         false,
         2,
         5,
         3,
         0,
         {},
         L"UpdatePositionWorking LevelKey=A, SymbolID=SYM, OpenQty=10, YdPosition=4, CloseWorkingOrders=8, "
         L"CloseTWorkingOrders=2, CloseYWorkingOrders=8",
         L"UpdatePositionWorking : W => A:5|B:2 !! WT =>  !! WY => A:5 "},
        {"a key is not taken for the end of a longer one",
         {T(kSellW, L"BA:5")},
         false,
         false,
         2,
         5,
         0,
         0,
         {{kSellW, L"BA:5|A:5"}},
         L"UpdatePositionWorking LevelKey=A, SymbolID=SYM, OpenQty=10, YdPosition=4, CloseWorkingOrders=11, "
         L"CloseTWorkingOrders=2, CloseYWorkingOrders=3",
         L"UpdatePositionWorking : W => BA:5|A:5 !! WT =>  !! WY =>  "},
        {"effect 5: total list only",
         {},
         false,
         false,
         2,
         1,
         5,
         0,
         {{kSellW, L"A:1"}},
         L"UpdatePositionWorking LevelKey=A, SymbolID=SYM, OpenQty=10, YdPosition=4, CloseWorkingOrders=2, "
         L"CloseTWorkingOrders=2, CloseYWorkingOrders=3",
         L"UpdatePositionWorking : W => A:1 !! WT =>  !! WY =>  "},
        {"effect 11: total list only",
         {},
         false,
         false,
         2,
         1,
         11,
         0,
         {{kSellW, L"A:1"}},
         L"UpdatePositionWorking LevelKey=A, SymbolID=SYM, OpenQty=10, YdPosition=4, CloseWorkingOrders=2, "
         L"CloseTWorkingOrders=2, CloseYWorkingOrders=3",
         L"UpdatePositionWorking : W => A:1 !! WT =>  !! WY =>  "},
        {"side 0 writes nothing and logs zeros",
         {T(kSellW, L"A:5")},
         false,
         false,
         0,
         5,
         1,
         0,
         {},
         L"UpdatePositionWorking LevelKey=A, SymbolID=SYM, OpenQty=0, YdPosition=0, CloseWorkingOrders=0, "
         L"CloseTWorkingOrders=0, CloseYWorkingOrders=0",
         L"UpdatePositionWorking : W =>  !! WT =>  !! WY =>  "},
        {"missing quantities read as the missing value, missing working counts as 0",
         {},
         true,
         false,
         2,
         2,
         1,
         0,
         {{kSellW, L"A:2"}, {kSellY, L"A:2"}},
         L"UpdatePositionWorking LevelKey=A, SymbolID=SYM, OpenQty=-2147483648, YdPosition=-2147483648, "
         L"CloseWorkingOrders=2, CloseTWorkingOrders=0, CloseYWorkingOrders=2",
         L"UpdatePositionWorking : W => A:2 !! WT =>  !! WY => A:2 "},
        {"a counter past the 32-bit range does not wrap",
         {N(L"CloseWorkingSellOrders", 2147483647), T(kSellW, L"Z:2147483647")},
         false,
         false,
         2,
         5,
         0,
         0,
         {{kSellW, L"Z:2147483647|A:5"}},
         L"UpdatePositionWorking LevelKey=A, SymbolID=SYM, OpenQty=10, YdPosition=4, "
         L"CloseWorkingOrders=2147483647, "
         L"CloseTWorkingOrders=2, CloseYWorkingOrders=3",
         L"UpdatePositionWorking : W => Z:2147483647|A:5 !! WT =>  !! WY =>  "},
        {"X, no parts: total list only, always appended",
         {T(kSellW, L"A:10")},
         false,
         true,
         2,
         10,
         -1,
         -1,
         {{kSellW, L"A:10|A:10"}},
         L"UpdatePositionWorkingX LevelKey=A, SymbolID=SYM, OpenQty=10, YdPosition=4, CloseWorkingOrders=11, "
         L"CloseTWorkingOrders=2, CloseYWorkingOrders=3",
         L"UpdatePositionWorkingX : W => A:10|A:10 !! WT =>  !! WY =>  "},
        {"X, split into today and yesterday parts",
         {},
         false,
         true,
         1,
         10,
         4,
         6,
         {{kBuyW, L"A:10"}, {kBuyY, L"A:6"}, {kBuyT, L"A:4"}},
         L"UpdatePositionWorkingX LevelKey=A, SymbolID=SYM, OpenQty=20, YdPosition=8, CloseWorkingOrders=21, "
         L"CloseTWorkingOrders=16, CloseYWorkingOrders=19",
         L"UpdatePositionWorkingX : W => A:10 !! WT => A:4 !! WY => A:6 "},
        {"X, zero parts are not entered",
         {},
         false,
         true,
         2,
         3,
         0,
         0,
         {{kSellW, L"A:3"}},
         L"UpdatePositionWorkingX LevelKey=A, SymbolID=SYM, OpenQty=10, YdPosition=4, CloseWorkingOrders=4, "
         L"CloseTWorkingOrders=2, CloseYWorkingOrders=3",
         L"UpdatePositionWorkingX : W => A:3 !! WT =>  !! WY =>  "},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // A new ledger for each row keeps records and log lines of one row out of the next.
        Ledger l;
        std::vector<Value> fields = k.noQuantities ? std::vector<Value>{} : Quantities();
        fields.push_back(T(L"Symbol", L"SYM"));
        // The row's own fields come after the defaults, since a row may name a default again: the
        // overflow row gives CloseWorkingSellOrders a second value, 2147483647.
        fields.insert(fields.end(), k.record.begin(), k.record.end());
        IMVDataRecord* rec = l.w.NewRecord(RecordFields());
        Apply(l.w, rec, fields);
        // Read before the call, so lists the row does not mention must come out exactly as they
        // went in, missing ones included.
        Lists expected = ReadLists(l.w, {{L"P", rec}});
        for (auto& c : k.changed) expected[std::wstring(L"P.") + c.first] = c.second;
        Data p = Wrap(l.w, rec);
        // The two writers take the key at different places: the X writer last, behind the two
        // parts, the plain one before the effect. For the plain writer k.b has no meaning and is
        // not passed.
        if (k.x)
            l.c.Ledger().UpdatePositionWorkingX(*p, k.side, k.qty, k.a, k.b, L"A");
        else
            l.c.Ledger().UpdatePositionWorking(*p, k.side, k.qty, L"A", k.a);
        EXPECT_EQ(ReadLists(l.w, {{L"P", rec}}), expected);
        // Comparing the whole vector also demands that the counts line comes before the lists line
        // and that nothing else is logged.
        EXPECT_EQ(l.Logs(), (std::vector<std::wstring>{k.log1, k.log2}));
    }
}

TEST(PositionWorking, TheSameOrderEnteredTwiceStandsOnce) {
    Ledger l;
    IMVDataRecord* rec = l.w.NewRecord(RecordFields());
    std::vector<Value> fields = Quantities();
    fields.push_back(T(L"Symbol", L"SYM"));
    Apply(l.w, rec, fields);
    Data p = Wrap(l.w, rec);
    // Effect 2 enters A:5 into the W and T lists. The second call finds the identical element in
    // both and leaves them as they are.
    l.c.Ledger().UpdatePositionWorking(*p, 2, 5, L"A", 2);
    l.c.Ledger().UpdatePositionWorking(*p, 2, 5, L"A", 2);
    EXPECT_EQ(l.w.Text(rec, kSellW), L"A:5");
    EXPECT_EQ(l.w.Text(rec, kSellT), L"A:5");
    std::vector<std::wstring> logs = l.Logs();
    // Two lines per call. The assertion has to stop the test on a wrong count, because the indexes
    // below would otherwise run past the vector.
    ASSERT_EQ(logs.size(), 4u);
    // Entries 0 and 2 are the counts lines of the two calls. They agree because the list sum is
    // the same both times: W is 1 + 5 = 6 and T is 2 + 5 = 7.
    EXPECT_EQ(logs[0], logs[2]);
}

TEST(CoveredWorking, AppendsEveryTimeAndCountsWithoutTheList) {
    // The covered writer does not look for an identical element, so the same order stands twice.
    // Its count is the record's CloseCoveredWorking plus the quantity of this call, 3 + 5 = 8 both
    // times, even though the list sums to 10 after the second call.
    Ledger l;
    IMVDataRecord* rec =
        l.w.NewRecord(RecordFields().Text(L"Symbol", L"SYM").I4(L"Covered", 7).I4(L"CloseCoveredWorking", 3));
    Data p = Wrap(l.w, rec);
    l.c.Ledger().UpdateCoveredWorking(*p, 5, L"A");
    l.c.Ledger().UpdateCoveredWorking(*p, 5, L"A");
    EXPECT_EQ(l.w.Text(rec, kCovered), L"A:5|A:5");
    EXPECT_EQ(l.Logs(),
              (std::vector<std::wstring>{
                  L"UpdateCoveredWorking LevelKey=A, SymbolID=SYM, CoveredPosition=7, CoveredWorking=8, "
                  L"CloseCoveredWorking=A:5",
                  L"UpdateCoveredWorking LevelKey=A, SymbolID=SYM, CoveredPosition=7, CoveredWorking=8, "
                  L"CloseCoveredWorking=A:5|A:5"}));
    // Missing numbers count 0.
    IMVDataRecord* bare = l.w.NewRecord(RecordFields().Text(L"Symbol", L"S2"));
    Data b = Wrap(l.w, bare);
    // Drops the two lines compared above, so that the next comparison sees one call.
    l.w.Host()->Clear();
    // A missing Covered is logged as 0 here, whereas the position writers log a missing open
    // quantity as -2147483648.
    l.c.Ledger().UpdateCoveredWorking(*b, 2, L"C");
    EXPECT_EQ(l.Logs(),
              (std::vector<std::wstring>{L"UpdateCoveredWorking LevelKey=C, SymbolID=S2, "
                                         L"CoveredPosition=0, CoveredWorking=2, CloseCoveredWorking=C:2"}));
}

// The writers write the record handed in, the one the decision chose, whatever the account
// says: another record of the same symbol never carries the claim.
TEST(LedgerWriters, WriteTheRecordHandedInWhateverTheAccount) {
    enum Writer { Working, WorkingX, Covered };
    for (Writer writer : {Working, WorkingX, Covered})
        for (const wchar_t* account : {L"ACC", L"NOSYM", L"NOCOLLECTION", L""}) {
            SCOPED_TRACE(testing::Message() << writer << " " << ToUtf8(account));
            Ledger l;
            // The one list the chosen writer may change; both candidates start as P:1 on the given
            // record, so an append reads P:1|A:5.
            const wchar_t* field = writer == Covered ? kCovered : kSellW;
            IMVDataRecord* given = l.w.AddPosition(L"ACC", RecordFields()
                                                               .Text(L"Symbol", L"SYM")
                                                               .I4(L"SumLongQty", 10)
                                                               .Text(kSellW, L"P:1")
                                                               .Text(kCovered, L"P:1"));
            IMVDataRecord* other =
                l.w.AddPosition(L"ACC", RecordFields().Text(L"Symbol", L"OTHER").Text(kSellW, L"O:1"));
            // Shares account and symbol with the given record. A writer that looked the position
            // up again instead of using its argument could land here, and the L:2 lists would show
            // it.
            IMVDataRecord* second = l.w.AddPosition(
                L"ACC", RecordFields().Text(L"Symbol", L"SYM").Text(kSellW, L"L:2").Text(kCovered, L"L:2"));
            l.w.AddPosition(L"NOSYM", RecordFields().Text(L"Symbol", L"OTHER"));
            std::vector<std::pair<std::wstring, IUnknown*>> records = {
                {L"given", given}, {L"other", other}, {L"second", second}};
            Lists expected = ReadLists(l.w, records);
            expected[std::wstring(L"given.") + field] = L"P:1|A:5";
            Data p = Wrap(l.w, given);
            // Effect 0, and parts of -1 for the X writer below, keep the entry to the W list, so a
            // single element of the expected map changes.
            if (writer == Working) l.c.Ledger().UpdatePositionWorking(*p, 2, 5, L"A", 0);
            if (writer == WorkingX) l.c.Ledger().UpdatePositionWorkingX(*p, 2, 5, -1, -1, L"A");
            if (writer == Covered) l.c.Ledger().UpdateCoveredWorking(*p, 5, L"A");
            EXPECT_EQ(ReadLists(l.w, records), expected);
            // The covered writer logs one line, the two position writers a counts line and a lists
            // line.
            EXPECT_EQ(l.Logs().size(), writer == Covered ? 1u : 2u);
        }
}

// The close-working check waits for an entry that lags; more than five entries that never
// come end its walk, and the order then enters no list.
TEST(CloseWorkingCheck, LagInTheCollection) {
    struct Case {
        const char* what;
        int neverComing;    // entries of the symbol that never come, before the live one
        // Passed on to SetFetchFailures: with 10 the entry is delivered after ten failed fetches,
        // with 0 at once.
        long liveFailures;  // fetches the live entry fails first
        bool found;
    } cases[] = {
        {"the live entry fails ten fetches", 0, 10, true},
        {"five entries never come", 5, 0, true},
        {"six entries never come", 6, 0, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Ledger l;
        // These entries take the indexes 0 to neverComing - 1, so the live one added next has the
        // index neverComing. The fetch failures below are set by those indexes, which makes the
        // order of adding matter.
        for (int i = 0; i < k.neverComing; ++i)
            l.w.AddPosition(L"ACC", RecordFields().Text(L"Symbol", L"SYM"));
        // Open 10 against 4 working, so the check has no reason of its own to refuse the order.
        // Whether A:2 appears then depends on the walk alone.
        IMVDataRecord* live = l.w.AddPosition(
            L"ACC",
            RecordFields().Text(L"Symbol", L"SYM").I4(L"SumLongQty", 10).I4(L"CloseWorkingSellOrders", 4));
        IMVDataRecord* collection = l.w.Collection(L"ACC");
        // A count of -1 makes the entry fail each fetch for good.
        for (int i = 0; i < k.neverComing; ++i) l.w.Store()->SetFetchFailures(collection, i, -1);
        l.w.Store()->SetFetchFailures(collection, k.neverComing, k.liveFailures);
        IMVDataRecord* order = l.w.NewRecord(RecordFields()
                                                 .Text(L"LevelKey", L"A")
                                                 .Text(L"Account", L"ACC")
                                                 .I4(L"OrderQty", 2)
                                                 .I4(L"PositionEffect", 1)
                                                 .Text(L"Side", L"S")
                                                 .Text(L"Symbol", L"SYM"));
        Data o = Wrap(l.w, order);
        l.c.Ledger().CheckCloseWorking(*o);
        // When the walk gives up, the list must be missing altogether, not present and empty.
        EXPECT_EQ(FieldOrNone(l.w, live, kSellW), k.found ? L"A:2" : kNone);
    }
}

// A quantity of 0 or less never enters a list, whichever writer is asked: one line says so
// and the record is not touched.
TEST(LedgerWriters, NoWriterEntersAQuantityOfZeroOrLess) {
    enum Writer { Working, WorkingX, Covered, Check };
    for (Writer writer : {Working, WorkingX, Covered, Check})
        for (long qty : {0L, -1L, -100L, static_cast<long>(kMissing32)}) {
            SCOPED_TRACE(testing::Message() << writer << " " << qty);
            Ledger l;
            // Free to close, with 10 open and no working counter, so it is the quantity that keeps
            // the order out and not the comparison of open and working.
            IMVDataRecord* position = l.w.AddPosition(
                L"ACC", RecordFields().Text(L"Symbol", L"SYM").I4(L"SumLongQty", 10).Text(kSellW, L"P:1"));
            std::vector<std::pair<std::wstring, IUnknown*>> records = {{L"position", position}};
            Lists before = ReadLists(l.w, records);
            Data p = Wrap(l.w, position);
            if (writer == Working) l.c.Ledger().UpdatePositionWorking(*p, 2, qty, L"BAD", 1);
            // The bad quantity is also given as both parts, so neither the total nor a part may
            // get through.
            if (writer == WorkingX) l.c.Ledger().UpdatePositionWorkingX(*p, 2, qty, qty, qty, L"BAD");
            if (writer == Covered) l.c.Ledger().UpdateCoveredWorking(*p, qty, L"BAD");
            if (writer == Check) {
                // The check takes the quantity from an order record, so this writer needs one
                // built for it.
                RecordFields f;
                f.Text(L"LevelKey", L"BAD")
                    .Text(L"Account", L"ACC")
                    .Text(L"Symbol", L"SYM")
                    .Text(L"Side", L"S");
                f.I4(L"PositionEffect", 1);
                // For the missing value the field is left out instead of being written as a
                // number, so the check meets a quantity that is really absent.
                if (qty != kMissing32) f.I4(L"OrderQty", static_cast<int32_t>(qty));
                Data order = Wrap(l.w, l.w.NewRecord(f));
                l.c.Ledger().CheckCloseWorking(*order);
            }
            EXPECT_EQ(ReadLists(l.w, records), before);
            // Exactly one line is expected, so a refused quantity must not produce the usual
            // counts and lists lines either. The absent quantity is printed as the missing value.
            EXPECT_EQ(l.Logs(), std::vector<std::wstring>{
                                    Format(L"LevelKey=BAD, quantity %d cannot enter a working list", qty)});
        }
}

// Two threads entering different keys into one list at once lose nothing: every
// read-modify-write holds the ledger mutex.
TEST(LedgerWriters, TwoThreadsEnteringAtOnceLoseNothing) {
    Ledger l;
    IMVDataRecord* live = l.w.AddPosition(L"ACC", RecordFields().Text(L"Symbol", L"SYM"));
    const int rounds = 100;
    std::atomic<int> ready{0};
    auto writer = [&](const std::wstring& prefix, bool x) {
        MtaScope mta;
        // Each thread wraps the shared record for itself, inside its own apartment.
        Data p = Wrap(l.w, live);
        // Each thread announces itself and then yields until the other has done so too. Without
        // this the first could finish its rounds before the second has started, and the writes
        // would not compete.
        ++ready;
        while (ready < 2) Sleep(0);
        for (int r = 0; r < rounds; ++r) {
            std::wstring key = prefix + std::to_wstring(r);
            if (x)
                l.c.Ledger().UpdatePositionWorkingX(*p, 2, 1, -1, 1, key);
            else
                l.c.Ledger().UpdatePositionWorking(*p, 2, 1, key, 1);
        }
    };
    // One writes the record handed in, the other the account's live record: the same one.
    std::thread a(writer, L"A", false);
    std::thread b(writer, L"B", true);
    a.join();
    b.join();
    // A0 to A99 and B0 to B99, so each list has to hold 200 keys at the end. A read-modify-write
    // that overlapped another would drop some of them.
    std::set<std::wstring> expected;
    for (int r = 0; r < rounds; ++r) {
        expected.insert(L"A" + std::to_wstring(r));
        expected.insert(L"B" + std::to_wstring(r));
    }
    for (const wchar_t* list : {kSellW, kSellY}) {
        std::vector<std::wstring> keys = Keys(l.w.Text(live, list));
        // The set comparison that follows ignores duplicates, so the count is checked on its own.
        // The order of the keys is left open, because it depends on how the threads interleave.
        EXPECT_EQ(keys.size(), expected.size()) << ToUtf8(list);
        EXPECT_EQ(std::set<std::wstring>(keys.begin(), keys.end()), expected) << ToUtf8(list);
    }
}

// A second process holding the named mutex of the same system name delays a write until it
// lets go, or until it ends without letting go; one holding another system name's mutex
// does not.
TEST(LedgerMutex, SharedWithOtherProcessesOfTheSameSystemName) {
    struct Case {
        const char* what;
        bool sameName;
        bool abandon;  // the holder ends without releasing
    } cases[] = {
        {"same system name", true, false},
        {"same system name, holder ends holding it", true, true},
        {"other system name", false, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        bool sameName = k.sameName;
        // The process id keeps test runs going on at the same time from sharing a mutex.
        std::wstring system = L"LedgerTest" + std::to_wstring(GetCurrentProcessId());
        TradingWorld w;
        ComponentProbe c(w.Object());
        {
            // Has to be in place while Start runs, since the component takes the system name for
            // its mutex from these settings. The block ends its life straight after the start.
            SystemSettings settings(system);
            w.Start();
        }
        // Confirms from the start log which name the component really uses. If it differed, the
        // holder would take some other mutex and the rows would prove nothing.
        std::wstring ours = L"Morvex_" + system + L"_UptCloseWorking";
        ASSERT_EQ(StripPrefix(w.Host()->Logs()), std::vector<std::wstring>{L"Mutex CloseWorking : " + ours})
            << "another test may have rewritten the shared settings file meanwhile";
        std::wstring held = sameName ? ours : L"Morvex_" + system + L"X_UptCloseWorking";
        // Gives the events of each row names of their own: the endings are S, SA and O.
        std::wstring tag = system + (sameName ? L"S" : L"O") + (k.abandon ? L"A" : L"");
        // Both events exist before the holder is started, and they are manual-reset, so a signal
        // that comes early is still seen.
        UniqueHandle heldEvent(CreateEventW(nullptr, TRUE, FALSE, (tag + L"Held").c_str()));
        UniqueHandle releaseEvent(CreateEventW(nullptr, TRUE, FALSE, (tag + L"Release").c_str()));
        // CreateProcessW may write into its command line buffer, so the text is built in a string
        // that can be changed and is not passed as a constant.
        std::wstring cmd = L"mutex_holder.exe " + held + L" " + tag + L"Held " + tag + L"Release" +
                           (k.abandon ? L" abandon" : L"");
        std::wstring exe = ExeDirectory() + L"mutex_holder.exe";
        STARTUPINFOW si = {};
        si.cb = sizeof(si);
        PROCESS_INFORMATION pi = {};
        ASSERT_TRUE(
            CreateProcessW(exe.c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
        // Takes over both handles at once, so they are closed even when an assertion below leaves
        // the test early.
        UniqueHandle process(pi.hProcess), thread(pi.hThread);
        // The writer may start only after the holder reports that it has the mutex; otherwise the
        // write could slip in first and look as if it had not been held back.
        ASSERT_EQ(WaitForSingleObject(heldEvent.Get(), 30000), WAIT_OBJECT_0) << "the holder did not start";

        IMVDataRecord* rec = w.NewRecord(RecordFields().Text(L"Symbol", L"SYM"));
        // The shared counter puts the write and the release in order. A held write gives released
        // = 1 and written = 2, a free one written = 1 and released = 2.
        std::atomic<int> sequence{0}, written{0}, released{0};
        std::thread writer([&] {
            MtaScope mta;
            Data p = Wrap(w, rec);
            // Blocks inside the component while the holder has the same mutex. Effect 0 enters A:5
            // into the W list alone.
            c.Ledger().UpdatePositionWorking(*p, 2, 5, L"A", 0);
            written = ++sequence;
        });
        // A write that is not held back is done long before this; a held one never is.
        WaitUntil([&] { return written != 0; }, sameName ? 1000 : 30000);
        // The number must be taken before the event is set. The other way round, the freed writer
        // could take its number first, and a write that was held back would count as one that was
        // not.
        released = ++sequence;
        SetEvent(releaseEvent.Get());
        writer.join();
        // In the abandon row the holder ends while it still owns the mutex. Windows then gives the
        // mutex to the waiting thread with WAIT_ABANDONED, and the component has to accept that as
        // ownership for the write to come through.
        EXPECT_EQ(WaitForSingleObject(process.Get(), 30000), WAIT_OBJECT_0);
        DWORD code = 1;
        GetExitCodeProcess(process.Get(), &code);
        EXPECT_EQ(code, 0u);
        // Holds for all three rows: the write comes after the release exactly when the names are
        // the same.
        EXPECT_EQ(written > released, sameName);
        // Delayed or not, the write must arrive once and complete.
        EXPECT_EQ(w.Text(rec, kSellW), L"A:5");
        w.Stop();
    }
}

// Re-entries of the owning thread are counted by the object: the named mutex stays held for
// every other thread (and so every other process) until the outermost unlock.
TEST(LedgerMutex, ReentriesHoldItUntilTheOutermostUnlock) {
    // For LLUU the answers are 1110: held after each lock, still held after the first unlock
    // because one level remains, and free after the second. LULLUU checks that the count starts
    // again properly once the mutex has been let go.
    struct Case {
        const char* steps;  // L: lock, U: unlock, on the owning thread
        const char* held;   // after each step, whether another thread finds it held
    } cases[] = {
        {"LU", "10"},
        {"LLUU", "1110"},
        {"LLLUUU", "111110"},
        {"LULLUU", "101110"},
    };
    const std::wstring name =
        L"Morvex_Reentry" + std::to_wstring(GetCurrentProcessId()) + L"_UptCloseWorking";
    for (const Case& k : cases) {
        SCOPED_TRACE(k.steps);
        CCloseWorkingMutex mutex;
        ASSERT_TRUE(mutex.Create(name));
        // A second handle to the same named mutex, standing for another process. It needs
        // SYNCHRONIZE to wait on the mutex and MUTEX_MODIFY_STATE to release it.
        UniqueHandle other(OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, name.c_str()));
        ASSERT_TRUE(other);
        // Asks from a new thread, because a mutex belongs to a thread: a wait by the owning thread
        // would succeed at once and tell nothing.
        auto heldForOthers = [&] {
            bool held = true;
            std::thread probe([&] {
                // A timeout of zero only looks, so the probe does not block while the mutex is
                // held.
                DWORD r = WaitForSingleObject(other.Get(), 0);
                held = r == WAIT_TIMEOUT;
                // The wait made this thread the owner, so it has to let go before it ends.
                // Otherwise the mutex would be left abandoned for the next step.
                if (!held) ReleaseMutex(other.Get());
            });
            probe.join();
            return held;
        };
        std::string seen;
        // One probe after each step gives one character, so the resulting string lines up with the
        // steps.
        for (const char* p = k.steps; *p; ++p) {
            if (*p == 'L')
                mutex.Lock();
            else
                mutex.Unlock();
            seen += heldForOthers() ? '1' : '0';
        }
        EXPECT_EQ(seen, k.held);
    }
}

// ---- the close-working check ----

TEST(CloseWorkingCheck, EntersTheOrderUnlessOpenEqualsTheStoresWorkingCount) {
    // The check finds the position by account and symbol and compares the open quantity with the
    // record's working counter, without the lists. Equal values are logged and the order stays
    // out; otherwise it is entered as by UpdatePositionWorking. With 10 open and 4 working, an
    // order of 2 is entered and logged as 6. With 12 working the values differ as well, so it is
    // entered too and logged as 14.
    struct Case {
        const char* what;
        // "B" stands for side 1, "S" and "2" for side 2. The lower-case "b" gives side 0, where
        // open and working are both 0 and so count as equal.
        const wchar_t* side;
        // Compared with the SumLongQty of 10 set below, so 10 is the value that keeps a sell out.
        int32_t sellWorking;
        int32_t positionEffect;
        const wchar_t* account;
        const wchar_t* symbol;
        std::vector<std::pair<const wchar_t*, const wchar_t*>> changed;
        // Empty in the last two rows: an order whose position cannot be found leaves no line at
        // all.
        std::vector<std::wstring> logs;
    } cases[] = {
        {"lower-case side is no side",
         L"b",
         10,
         1,
         L"ACC",
         L"SYM",
         {},
         {L"OpenQty==CloseWorkingOrders -- OrdSide = 0; OpenQty = 0; CloseWorkingOrders = 0; "
          L"CloseTWorkingOrders = 0; CloseYWorkingOrders = 0"}},
        {"open equals working",
         L"S",
         10,
         1,
         L"ACC",
         L"SYM",
         {},
         {L"OpenQty==CloseWorkingOrders -- OrdSide = 2; OpenQty = 10; CloseWorkingOrders = 10; "
          L"CloseTWorkingOrders = 1; CloseYWorkingOrders = 2"}},
        {"missing open and working fields compare equal",
         L"B",
         0,
         1,
         L"ACC",
         L"SYM",
         {},
         {L"OpenQty==CloseWorkingOrders -- OrdSide = 1; OpenQty = -2147483648; CloseWorkingOrders = "
          L"-2147483648; "
          L"CloseTWorkingOrders = -2147483648; CloseYWorkingOrders = -2147483648"}},
        {"free to close",
         L"S",
         4,
         1,
         L"ACC",
         L"SYM",
         {{kSellW, L"A:2"}, {kSellY, L"A:2"}},
         {L"UpdatePositionWorking LevelKey=A, SymbolID=SYM, OpenQty=10, YdPosition=-2147483648, "
          L"CloseWorkingOrders=6, CloseTWorkingOrders=1, CloseYWorkingOrders=4",
          L"UpdatePositionWorking : W => A:2 !! WT =>  !! WY => A:2 "}},
        {"more working than open is still entered",
         L"S",
         12,
         3,
         L"ACC",
         L"SYM",
         {{kSellW, L"A:2"}, {kSellY, L"A:2"}},
         {L"UpdatePositionWorking LevelKey=A, SymbolID=SYM, OpenQty=10, YdPosition=-2147483648, "
          L"CloseWorkingOrders=14, CloseTWorkingOrders=1, CloseYWorkingOrders=4",
          L"UpdatePositionWorking : W => A:2 !! WT =>  !! WY => A:2 "}},
        {"close today",
         L"2",
         4,
         2,
         L"ACC",
         L"SYM",
         {{kSellW, L"A:2"}, {kSellT, L"A:2"}},
         {L"UpdatePositionWorking LevelKey=A, SymbolID=SYM, OpenQty=10, YdPosition=-2147483648, "
          L"CloseWorkingOrders=6, CloseTWorkingOrders=3, CloseYWorkingOrders=2",
          L"UpdatePositionWorking : W => A:2 !! WT => A:2 !! WY =>  "}},
        {"covered close: total list only",
         L"S",
         4,
         11,
         L"ACC",
         L"SYM",
         {{kSellW, L"A:2"}},
         {L"UpdatePositionWorking LevelKey=A, SymbolID=SYM, OpenQty=10, YdPosition=-2147483648, "
          L"CloseWorkingOrders=6, CloseTWorkingOrders=1, CloseYWorkingOrders=2",
          L"UpdatePositionWorking : W => A:2 !! WT =>  !! WY =>  "}},
        {"no record of the symbol", L"S", 4, 1, L"ACC", L"NOSYM", {}, {}},
        {"no collection for the account", L"S", 4, 1, L"NONE", L"SYM", {}, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Ledger l;
        // A record of another symbol comes first, free to close: it must be passed over.
        IMVDataRecord* other = l.w.AddPosition(
            L"ACC",
            RecordFields().Text(L"Symbol", L"OTHER").I4(L"SumLongQty", 10).I4(L"CloseWorkingSellOrders", 4));
        // It has no buy-side fields, so in the "B" row open and working both read as -2147483648
        // and compare equal. YdLongQty is left out as well, which is why the counts lines show
        // that value for YdPosition.
        IMVDataRecord* sym = l.w.AddPosition(L"ACC", RecordFields()
                                                         .Text(L"Symbol", L"SYM")
                                                         .I4(L"SumLongQty", 10)
                                                         .I4(L"CloseWorkingSellOrders", k.sellWorking)
                                                         .I4(L"CloseTWorkingSellOrders", 1)
                                                         .I4(L"CloseYWorkingSellOrders", 2));
        IMVDataRecord* order = l.w.NewRecord(RecordFields()
                                                 .Text(L"LevelKey", L"A")
                                                 .Text(L"Account", k.account)
                                                 .I4(L"OrderQty", 2)
                                                 .I4(L"PositionEffect", k.positionEffect)
                                                 .Text(L"Side", k.side)
                                                 .Text(L"Symbol", k.symbol));
        std::vector<std::pair<std::wstring, IUnknown*>> records = {{L"other", other}, {L"sym", sym}};
        Lists expected = ReadLists(l.w, records);
        // Changes are expected on the record of the order's symbol alone; the one in front of it
        // has to stay as it was.
        for (auto& c : k.changed) expected[std::wstring(L"sym.") + c.first] = c.second;
        Data o = Wrap(l.w, order);
        l.c.Ledger().CheckCloseWorking(*o);
        EXPECT_EQ(ReadLists(l.w, records), expected);
        EXPECT_EQ(l.Logs(), k.logs);
    }
}

// ---- order blocks, through the notification and the message thread ----

namespace {

// Counts the record updates it hears of, and keeps the list text of its record at each one.
class UpdateRecorder : public CBaseDataEventReceiver {
public:
    // Keeps a reference to the world and a plain pointer to the record without taking ownership,
    // so both must outlive the recorder.
    UpdateRecorder(TradingWorld& w, IUnknown* record, const std::wstring& field)
        : m_w(w), m_record(record), m_field(field) {}
    // Reads the list back at the moment the event arrives instead of trusting the event's
    // arguments. The lock covers the read too, so texts are stored one event at a time whichever
    // thread delivers them.
    void OnBaseDataUpdate(CBaseData*, long, std::wstring) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_seen.push_back(FieldOrNone(m_w, m_record, m_field));
    }
    // Returns a copy made under the lock, so the caller can go through it while events may still
    // arrive.
    std::vector<std::wstring> Seen() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_seen;
    }

private:
    TradingWorld& m_w;
    IUnknown* m_record;
    std::wstring m_field;
    std::mutex m_mutex;
    std::vector<std::wstring> m_seen;
};

}  // namespace

TEST(OrderBlock, RemovesTheOrdersElementsFromTheSideListsOfItsPositions) {
    // The text is account, symbols joined by '^', order key and side digits. In SA^SB with 12, SA
    // gets side 1 and loses its buy element, SB gets side 2 and loses its sell element. With the
    // single digit 2 it is SB that gets the side, and SA is left alone. Keys are matched whole, so
    // removing K1 leaves K17:3 and K10:1. Blocks with a part missing or unreadable change nothing.
    struct Case {
        const wchar_t* text;
        // A list whose last element is removed becomes an empty text, not a missing field, so the
        // expectation there is "" and not the missing mark.
        std::vector<std::pair<std::wstring, const wchar_t*>> changed;  // "record.list" -> text after
        // Counted per record and not per list: in the first row SYM loses elements from two lists
        // with one update, and the second record of the symbol adds the other.
        size_t updates;                                                // record updates in all
    } cases[] = {
        // Both records of the symbol lose the order's elements.
        {L"ACC|SYM|K7|2",
         {{L"SYM.LevelKeyCloseWorkingSellOrders", L"K8:1"},
          {L"SYM.LevelKeyCloseTWorkingSellOrders", L""},
          {L"SYM#2.LevelKeyCloseWorkingSellOrders", L"K8:2"}},
         2},
        {L"ACC|SA^SB|K7|12",
         {{L"SA.LevelKeyCloseWorkingBuyOrders", L"K9:1"}, {L"SB.LevelKeyCloseWorkingSellOrders", L""}},
         2},
        {L"ACC|SA^SB|K7|2", {{L"SB.LevelKeyCloseWorkingSellOrders", L""}}, 1},
        {L"ACC|K1SYM|K1|2", {{L"K1SYM.LevelKeyCloseWorkingSellOrders", L"K17:3|K10:1"}}, 1},
        {L"ACC|SYM|K7", {}, 0},
        {L"ACC|SYM|K7|x", {}, 0},
        {L"ACC||K7|1", {}, 0},
        {L"ACC|SYM|K9|2", {}, 0},    // a key in none of the lists
        {L"ACC|NOSYM|K7|2", {}, 0},  // no position of the symbol
        {L"NONE|SYM|K7|2", {}, 0},   // no collection for the account
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(ToUtf8(k.text));
        Ledger l;
        // The same key also stands in the buy list and the covered list. Both have to survive a
        // block for side 2.
        IMVDataRecord* sym = l.w.AddPosition(L"ACC", RecordFields()
                                                         .Text(L"Symbol", L"SYM")
                                                         .Text(kSellW, L"K7:3|K8:1")
                                                         .Text(kSellT, L"K7:3")
                                                         .Text(kBuyW, L"K7:1")
                                                         .Text(kCovered, L"K7:3"));
        // SA and SB hold the key on both sides, so digits given to the wrong symbol would remove a
        // visible element.
        IMVDataRecord* sa = l.w.AddPosition(
            L"ACC", RecordFields().Text(L"Symbol", L"SA").Text(kBuyW, L"K7:2|K9:1").Text(kSellW, L"K7:4"));
        IMVDataRecord* sb = l.w.AddPosition(
            L"ACC", RecordFields().Text(L"Symbol", L"SB").Text(kSellW, L"K7:5").Text(kBuyW, L"K7:6"));
        IMVDataRecord* k1 = l.w.AddPosition(L"ACC", RecordFields()
                                                        .Text(L"Symbol", L"K1SYM")
                                                        .Text(kSellW, L"K1:5|K17:3|K10:1")
                                                        .Text(kCovered, L"K1:5"));
        // Here the key is the last element, so K8:2|K7:1 must become K8:2 without a separator left
        // over.
        IMVDataRecord* sym2 =
            l.w.AddPosition(L"ACC", RecordFields().Text(L"Symbol", L"SYM").Text(kSellW, L"K8:2|K7:1"));
        // The same symbol in another account is never touched.
        IMVDataRecord* elsewhere =
            l.w.AddPosition(L"OTHER", RecordFields().Text(L"Symbol", L"SYM").Text(kSellW, L"K7:3"));
        // The labels keep the three records of the symbol SYM apart in the map.
        std::vector<std::pair<std::wstring, IUnknown*>> records = {
            {L"SYM", sym},   {L"SA", sa}, {L"SB", sb}, {L"K1SYM", k1}, {L"OTHER.SYM", elsewhere},
            {L"SYM#2", sym2}};
        Lists expected = ReadLists(l.w, records);
        for (auto& c : k.changed) expected[c.first] = c.second;
        // Gets the setup's own changes out of the way before the recorders are attached, since the
        // test counts updates.
        l.w.Store()->Flush();
        // Declared before the listeners, which hold plain pointers to the recorders; locals are
        // destroyed in reverse, so the listeners go first.
        std::vector<std::unique_ptr<UpdateRecorder>> recorders;
        std::vector<Data> listeners;
        for (auto& r : records) {
            recorders.push_back(std::make_unique<UpdateRecorder>(l.w, r.second, kSellW));
            listeners.push_back(Wrap(l.w, r.second, recorders.back().get()));
        }
        l.w.Store()->SetSyncEvents(TRUE);
        l.w.Session().Notify(hosttopic::kTransferOrderBlock, k.text);
        StopOrFail(l.w);  // the texts posted before the stop are handled before the thread ends
        EXPECT_EQ(ReadLists(l.w, records), expected);
        // The sum runs over the untouched records too, so a write that stores an unchanged list
        // still shows up as one update too many.
        size_t updates = 0;
        for (auto& r : recorders) updates += r->Seen().size();
        EXPECT_EQ(updates, k.updates);
        // Nothing is logged on this path; the lines are the retire thread's farewell.
        EXPECT_EQ(l.Logs(), (std::vector<std::wstring>{L"1-1", L"1-2"}));
        // Ends the listening while the recorders and the world still exist.
        listeners.clear();
    }
}

TEST(OrderBlock, EveryLaggingEntryIsWaitedForWithoutALimit) {
    Ledger l;
    // Six entries that never come would end a writer's walk; this one goes on.
    l.w.AddPosition(L"ACC", RecordFields().Text(L"Symbol", L"OTHER").Text(kSellW, L"K7:1"));
    for (int i = 0; i < 6; ++i) l.w.AddPosition(L"ACC", RecordFields().Text(L"Symbol", L"NEVER"));
    IMVDataRecord* sym =
        l.w.AddPosition(L"ACC", RecordFields().Text(L"Symbol", L"SYM").Text(kSellW, L"K7:3|K8:1"));
    IMVDataRecord* collection = l.w.Collection(L"ACC");
    // Index 0 is OTHER, 1 to 6 are the entries that never come and 7 is SYM, which arrives after
    // ten failed fetches. CheckCloseWorking would have given up before reaching it.
    for (int i = 1; i <= 6; ++i) l.w.Store()->SetFetchFailures(collection, i, -1);
    l.w.Store()->SetFetchFailures(collection, 7, 10);
    l.w.Session().Notify(hosttopic::kTransferOrderBlock, L"ACC|SYM|K7|2");
    // If the walk waited forever on one entry, the stop would not return, and the time limit would
    // turn that into a failed run.
    StopOrFail(l.w);
    EXPECT_EQ(l.w.Text(sym, kSellW), L"K8:1");
}

// ---- the worker threads ----

TEST(WorkerThreads, OrderBlocksAreHandledInTheOrderSent) {
    Ledger l;
    std::wstring list;
    // Builds K1:1|K2:1 and so on up to K12:1. Removing K1 must leave K10, K11 and K12 in place.
    for (int i = 1; i <= 12; ++i) list += (i > 1 ? L"|K" : L"K") + std::to_wstring(i) + L":1";
    IMVDataRecord* sym = l.w.AddPosition(L"ACC", RecordFields().Text(L"Symbol", L"SYM").Text(kSellW, list));
    l.w.Store()->Flush();
    UpdateRecorder recorder(l.w, sym, kSellW);
    Data listener = Wrap(l.w, sym, &recorder);
    // The recorder reads the list when the event reaches it, so events have to keep step with the
    // writes for each text to be the one just written.
    l.w.Store()->SetSyncEvents(TRUE);
    std::vector<std::wstring> expected;
    std::wstring rest = list;
    for (int i = 1; i <= 12; ++i) {
        l.w.Session().Notify(hosttopic::kTransferOrderBlock, L"ACC|SYM|K" + std::to_wstring(i) + L"|2");
        // Cuts the first element, because the blocks remove the keys from the front: after block 1
        // the rest starts with K2:1. After block 12 no separator is left and the rest is empty.
        rest = rest.find(L'|') == std::wstring::npos ? L"" : rest.substr(rest.find(L'|') + 1);
        expected.push_back(rest);
    }
    StopOrFail(l.w);
    // The texts seen must match step by step, so a block that is swapped, merged with another or
    // applied twice fails even though the final list would be empty all the same.
    EXPECT_EQ(recorder.Seen(), expected);
    listener.reset();
}

TEST(WorkerThreads, StartAndStopWithTheLifeCycle) {
    TradingWorld w;
    ComponentProbe c(w.Object());
    IMVDataRecord* sym =
        w.AddPosition(L"ACC", RecordFields().Text(L"Symbol", L"SYM").Text(kSellW, L"K1:1|K2:1|K3:1"));
    // A text sent right after the start is handled.
    w.Start();
    w.Session().Notify(hosttopic::kTransferOrderBlock, L"ACC|SYM|K1|2");
    // The block is handled on the message thread, so the result has to be waited for.
    EXPECT_TRUE(WaitUntil([&] { return w.Text(sym, kSellW) == L"K2:1|K3:1"; }, 10000));
    // A second start keeps the running message thread.
    DWORD messageThread = c.MessageThreadID();
    // An id of 0 means that no message thread is running, and the comparison after the second
    // start would then say nothing.
    ASSERT_NE(messageThread, 0u);
    w.Start();
    EXPECT_EQ(c.MessageThreadID(), messageThread);
    // The stop steps handle what was sent before them and end both threads.
    w.Session().Notify(hosttopic::kTransferOrderBlock, L"ACC|SYM|K2|2");
    StopOrFail(w);
    EXPECT_EQ(w.Text(sym, kSellW), L"K3:1");
    // The retire thread's id is not offered by the probe. It is taken from the host call that
    // carried that thread's "1-1" line.
    DWORD retireThread = 0;
    for (const HostCall& call : w.Host()->Calls())
        if (call.id == hostsink::kWriteLog && call.topic == L"<CTransPositionManager>1-1")
            retireThread = call.threadId;
    ASSERT_NE(retireThread, 0u);
    // Shows that the line really came from a separate thread and not from the thread that ran the
    // stop.
    EXPECT_NE(retireThread, GetCurrentThreadId());
    EXPECT_TRUE(ThreadEnded(retireThread));
    EXPECT_TRUE(ThreadEnded(messageThread));
    EXPECT_EQ(c.MessageThreadID(), 0u);
    // A text sent after the stop is applied at once, on the host's thread, and says so.
    w.Session().Notify(hosttopic::kTransferOrderBlock, L"ACC|SYM|K3|2");
    // Read without waiting, because after the stop the notification itself applies the block
    // before it returns.
    EXPECT_EQ(w.Text(sym, kSellW), L"");
    EXPECT_EQ(w.Host()->Logs().back(),
              L"<CTransPositionManager>Order block after the stop, applied at once : ACC|SYM|K3|2");
    w.Finish();  // nothing of the store left alive
}

TEST(WorkerThreads, AnOrderBlockBeforeTheFirstStartIsAppliedByIt) {
    TradingWorld w;
    IMVDataRecord* sym =
        w.AddPosition(L"ACC", RecordFields().Text(L"Symbol", L"SYM").Text(kSellW, L"K1:1|K2:1"));
    w.Session().Notify(hosttopic::kTransferOrderBlock, L"ACC|SYM|K1|2");
    // Before the start the block is kept and not applied, so the list must still be whole.
    EXPECT_EQ(w.Text(sym, kSellW), L"K1:1|K2:1");
    std::vector<std::wstring> logs = w.Host()->Logs();
    // back() on an empty vector is undefined, so the test has to stop here if nothing was logged.
    ASSERT_FALSE(logs.empty()) << "the block was dropped without a line";
    EXPECT_EQ(logs.back(),
              L"<CTransPositionManager>Order block before the start, kept for it : ACC|SYM|K1|2");
    w.Start();
    // The start hands the kept block to the message thread, so the change may appear a little
    // after Start has returned.
    EXPECT_TRUE(WaitUntil([&] { return w.Text(sym, kSellW) == L"K2:1"; }, 10000));
    StopOrFail(w);
    w.Finish();
}

// A system name that cannot name a mutex: the lock that stands for it is the process's own,
// one per name, so two instances of the process still exclude each other.
TEST(LedgerMutex, ANameThatCannotBeUsedStillExcludesTheInstancesOfTheProcess) {
    struct Case {
        const wchar_t* first;
        const wchar_t* second;
        bool excluded;
    } cases[] = {
        {L"Morvex_A\\B_UptCloseWorking", L"Morvex_A\\B_UptCloseWorking", true},
        {L"Morvex_A\\B_UptCloseWorking", L"Morvex_A\\C_UptCloseWorking", false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.excluded);
        CCloseWorkingMutex first, second;
        // Create reports the failure, yet the object must still lock and unlock afterwards.
        EXPECT_FALSE(first.Create(k.first));
        EXPECT_FALSE(second.Create(k.second));
        first.Lock();
        std::atomic<bool> entered{false};
        // The second lock needs its own thread, since a lock that lets its owner enter again would
        // let this thread through and hide the exclusion.
        std::thread other([&] {
            second.Lock();
            entered = true;
            second.Unlock();
        });
        // Long enough for an unguarded lock to be taken; the excluded case waits for the unlock.
        Sleep(200);
        // With equal names the other thread must still be waiting now; with different names it
        // must already have entered.
        EXPECT_EQ(entered.load(), !k.excluded);
        first.Unlock();
        other.join();
        // Checked after the join, so in the excluded row it proves that the unlock let the waiting
        // thread in.
        EXPECT_TRUE(entered.load());
    }
}

TEST(WorkerThreads, AStartFollowedAtOnceByTheStopsLosesNothing) {
    // Whether the message thread is ready when the block and the quit are posted is a matter of
    // timing. Repeating with a new world each time gives the narrow gap twenty chances to show.
    for (int round = 0; round < 20; ++round) {
        TradingWorld w;
        IMVDataRecord* sym =
            w.AddPosition(L"ACC", RecordFields().Text(L"Symbol", L"SYM").Text(kSellW, L"K1:1|K2:1"));
        w.Start();
        w.Session().Notify(hosttopic::kTransferOrderBlock, L"ACC|SYM|K1|2");
        StopOrFail(w);  // the quit is lost if it comes before the thread has its queue
        EXPECT_EQ(w.Text(sym, kSellW), L"K2:1") << round;
    }
}

TEST(WorkerThreads, AReleaseWithoutTheStopsEndsTheMessageThread) {
    TradingWorld w;
    ComponentProbe c(w.Object());
    w.Start();
    // Taken while the component is running, because after the release below there is no object
    // left to ask.
    DWORD messageThread = c.MessageThreadID();
    ASSERT_NE(messageThread, 0u);
    // No stop steps come first here, so letting the component go has to end its message thread by
    // itself.
    w.Finish();
    EXPECT_TRUE(ThreadEnded(messageThread));
}
