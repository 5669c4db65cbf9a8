// The ledger's writers, its close-working check and its order-block removal on records that
// keep every call: what each reads and writes, in which order, and under the ledger mutex.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DecisionFakes.h"
#include "RecordFake.h"
#include "base/Text.h"
#include "ledger/CloseWorkingLedger.h"

using namespace transpos;

namespace {

using Calls = std::vector<std::wstring>;
using FieldMap = std::map<std::wstring, FieldValue>;

// A ledger on a position store of one account "A1", with a mutex that notes its calls.
struct LedgerWorld {
    // Members are built in the order they stand, and this one comes first because the initialisers
    // of positionStore and collection call store.Make. It is also destroyed last, after the ledger
    // whose callbacks and mutex refer to it.
    fake::Store store;
    std::shared_ptr<fake::RecordData> positionStore = store.Make(L"store");
    std::shared_ptr<fake::RecordData> collection = store.Make(L"collection");
    std::vector<std::wstring> logs;
    // Borrowed pointer: the ledger owns the mutex, so this stays good only while the ledger holds
    // on to it. Tests read its depth to see that each lock was released.
    fake::Mutex* mutex = nullptr;
    // Both callbacks capture this, so they refer to this very object and a LedgerWorld must stay
    // where it was built. The first opens positionStore when the ledger calls it, the second keeps
    // log lines in the order they come.
    CCloseWorkingLedger ledger{[this] { return RecordPtr(store.Open(positionStore)); },
                               [this](const std::wstring& line) { logs.push_back(line); }};

    LedgerWorld() {
        positionStore->byKey[L"A1"] = collection;
        auto m = std::make_unique<fake::Mutex>(store.Calls());
        // Taken before the move below, since a moved-from unique_ptr is null. The mutex writes
        // into the store's own call list, which is why tests can compare the order of locks and
        // record calls in one sequence.
        mutex = m.get();
        ledger.SetMutex(std::move(m));
    }
    // Entries are appended, so the order of these calls is the index order in which a walk over
    // the collection meets the records. Fields not set here, such as the previous-day quantities
    // and the lists, stay absent until a test adds them.
    std::shared_ptr<fake::RecordData> Position(const std::wstring& name, const std::wstring& symbol,
                                               int32_t longQty, int32_t shortQty) {
        auto p = store.Make(name);
        p->fields[L"Symbol"] = FieldValue::Text(symbol);
        p->fields[L"SumLongQty"] = FieldValue::I4(longQty);
        p->fields[L"SumShortQty"] = FieldValue::I4(shortQty);
        collection->entries.push_back(p);
        return p;
    }
    // The order is returned but not put in the collection, so a walk over positions does not meet
    // it. Its account is always A1, the one key the position store knows. The side is a text such
    // as "S", while the ledger's writers take a number.
    std::shared_ptr<fake::RecordData> Order(const std::wstring& key, const wchar_t* side, int32_t qty,
                                            const std::wstring& symbol, int32_t positionEffect) {
        auto o = store.Make(L"order");
        o->fields = {
            {L"LevelKey", FieldValue::Text(key)}, {L"Account", FieldValue::Text(L"A1")},
            {L"OrderQty", FieldValue::I4(qty)},   {L"PositionEffect", FieldValue::I4(positionEffect)},
            {L"Side", FieldValue::Text(side)},    {L"Symbol", FieldValue::Text(symbol)}};
        return o;
    }
    // The calls of the writes and the mutex only.
    Calls Writes() const {
        // Only records named p1 and p2 show up here, and their getters are left out. A test that
        // uses other names or cares about reads must call CallsOf or Calls itself.
        return store.CallsOf({L"mutex.", L"p1.BeginUpdate", L"p1.SetField", L"p1.EndUpdate",
                              L"p2.BeginUpdate", L"p2.SetField", L"p2.EndUpdate"});
    }
};

// The 17 reads of one side writer, in order. The four quantities default to -2147483648, so an
// absent field can be told from a stored 0, whereas the working counts default to 0. Both sides
// are read whichever side is written. The same 17 is the count expected in the last decision-hold
// case, so a change to the reads touches both places.
const Calls kReadsOfAWriter = {
    L"p1.GetString(Symbol)",
    L"p1.GetLong(SumLongQty, -2147483648)",
    L"p1.GetLong(SumShortQty, -2147483648)",
    L"p1.GetLong(YdLongQty, -2147483648)",
    L"p1.GetLong(YdShortQty, -2147483648)",
    L"p1.GetLong(CloseWorkingBuyOrders, 0)",
    L"p1.GetLong(CloseWorkingSellOrders, 0)",
    L"p1.GetLong(CloseTWorkingBuyOrders, 0)",
    L"p1.GetLong(CloseTWorkingSellOrders, 0)",
    L"p1.GetLong(CloseYWorkingBuyOrders, 0)",
    L"p1.GetLong(CloseYWorkingSellOrders, 0)",
    L"p1.GetString(LevelKeyCloseWorkingBuyOrders)",
    L"p1.GetString(LevelKeyCloseWorkingSellOrders)",
    L"p1.GetString(LevelKeyCloseTWorkingBuyOrders)",
    L"p1.GetString(LevelKeyCloseTWorkingSellOrders)",
    L"p1.GetString(LevelKeyCloseYWorkingBuyOrders)",
    L"p1.GetString(LevelKeyCloseYWorkingSellOrders)",
};

// The last argument of UpdatePositionWorking picks the second list: 0 gives the total list alone,
// 3 adds the previous-day list and 2 adds today's. UpdatePositionWorkingX takes the total, then
// today's part, then the previous-day part, so 5, 3, 2 writes K1:5 to the total list, K1:2 to the
// previous-day list and K1:3 to today's.
TEST(LedgerWriters, EachReadsBothSidesThenWritesItsListsInOneUpdateUnderTheMutex) {
    struct Case {
        const char* what;
        std::function<void(CCloseWorkingLedger&, IRecord&)> write;
        Calls writes;
    } cases[] = {
        {"plain close of a sell",
         [](CCloseWorkingLedger& l, IRecord& p) { l.UpdatePositionWorking(p, 2, 3, L"K1", 0); },
         {L"p1.BeginUpdate", L"p1.SetField(LevelKeyCloseWorkingSellOrders, \"K1:3\")", L"p1.EndUpdate"}},
        {"previous-day close also enters the previous-day list",
         [](CCloseWorkingLedger& l, IRecord& p) { l.UpdatePositionWorking(p, 1, 2, L"K1", 3); },
         {L"p1.BeginUpdate", L"p1.SetField(LevelKeyCloseWorkingBuyOrders, \"K1:2\")",
          L"p1.SetField(LevelKeyCloseYWorkingBuyOrders, \"K1:2\")", L"p1.EndUpdate"}},
        {"today's close also enters today's list",
         [](CCloseWorkingLedger& l, IRecord& p) { l.UpdatePositionWorking(p, 2, 4, L"K1", 2); },
         {L"p1.BeginUpdate", L"p1.SetField(LevelKeyCloseWorkingSellOrders, \"K1:4\")",
          L"p1.SetField(LevelKeyCloseTWorkingSellOrders, \"K1:4\")", L"p1.EndUpdate"}},
        {"split close: total, then previous-day, then today",
         [](CCloseWorkingLedger& l, IRecord& p) { l.UpdatePositionWorkingX(p, 2, 5, 3, 2, L"K1"); },
         {L"p1.BeginUpdate", L"p1.SetField(LevelKeyCloseWorkingSellOrders, \"K1:5\")",
          L"p1.SetField(LevelKeyCloseYWorkingSellOrders, \"K1:2\")",
          L"p1.SetField(LevelKeyCloseTWorkingSellOrders, \"K1:3\")", L"p1.EndUpdate"}},
        {"an unknown side reads and opens an update but writes no list",
         [](CCloseWorkingLedger& l, IRecord& p) { l.UpdatePositionWorking(p, 0, 3, L"K1", 2); },
         {L"p1.BeginUpdate", L"p1.EndUpdate"}},
    };
    for (const Case& c : cases) {
        LedgerWorld w;
        auto p = w.Position(L"p1", L"cu.F.SHFE", 5, 5);
        c.write(w.ledger, *w.store.Open(p));
        // The expected sequence is built around the case's writes, so the lock has to come before
        // BeginUpdate and the unlock after EndUpdate. An update closed after the unlock would fail
        // here.
        Calls expected = {L"mutex.Lock"};
        expected.insert(expected.end(), c.writes.begin(), c.writes.end());
        expected.push_back(L"mutex.Unlock");
        EXPECT_EQ(w.Writes(), expected) << c.what;
        // Call 0 is the mutex lock, so the slice starts at 1 and takes as many calls as the list
        // has. This proves that the reads happen under the mutex too, with nothing before or
        // between them.
        Calls reads(w.store.Calls().begin() + 1, w.store.Calls().begin() + 1 + kReadsOfAWriter.size());
        EXPECT_EQ(reads, kReadsOfAWriter) << c.what;
        // Two lines are logged in every case, even for the unknown side that writes no list.
        EXPECT_EQ(w.logs.size(), 2u) << c.what;
        EXPECT_EQ(w.mutex->depth, 0) << c.what;
    }
}

// The whole call list is compared, so the covered writer may not read any side's quantities or
// lists. The new entry goes behind the existing one: K0:1 becomes K0:1|K1:2.
TEST(LedgerWriters, CoveredWriterReadsItsCountsAndWritesTheCoveredList) {
    LedgerWorld w;
    auto p = w.Position(L"p1", L"10001.O.SSE.C", 0, 0);
    p->fields[L"LevelKeyCloseWorkingCovered"] = FieldValue::Text(L"K0:1");
    w.ledger.UpdateCoveredWorking(*w.store.Open(p), 2, L"K1");
    EXPECT_EQ(w.store.Calls(),
              (Calls{L"mutex.Lock", L"p1.GetString(Symbol)", L"p1.GetLong(Covered, 0)",
                     L"p1.GetLong(CloseCoveredWorking, 0)", L"p1.GetString(LevelKeyCloseWorkingCovered)",
                     L"p1.BeginUpdate", L"p1.SetField(LevelKeyCloseWorkingCovered, \"K0:1|K1:2\")",
                     L"p1.EndUpdate", L"mutex.Unlock"}));
}

// Three writers are called and three lines are logged, one per refused entry, with the text of the
// first compared in full. The filter takes p1's calls alone, so the test says nothing about
// whether the mutex is locked.
TEST(LedgerWriters, AQuantityOfZeroOrLessTouchesNoRecord) {
    for (long qty : {0L, -1L, -100L}) {
        LedgerWorld w;
        auto p = w.Position(L"p1", L"cu.F.SHFE", 5, 5);
        auto record = w.store.Open(p);
        w.ledger.UpdatePositionWorking(*record, 2, qty, L"K1", 0);
        w.ledger.UpdatePositionWorkingX(*record, 2, qty, -1, -1, L"K1");
        w.ledger.UpdateCoveredWorking(*record, qty, L"K1");
        EXPECT_EQ(w.store.CallsOf({L"p1."}), Calls{}) << qty;
        EXPECT_EQ(w.logs.size(), 3u) << qty;
        EXPECT_EQ(w.logs[0],
                  L"LevelKey=K1, quantity " + std::to_wstring(qty) + L" cannot enter a working list");
    }
}

// K1 has effect 2 and enters the total list and today's, K2 has effect 0 and enters the total list
// alone. The undo must keep the text from before the first write, K0:1, and not the K0:1|K1:2 that
// the second write found.
TEST(LedgerUndo, RestoresEachListToItsFirstTextInOneUpdatePerRecord) {
    LedgerWorld w;
    auto p = w.Position(L"p1", L"cu.F.SHFE", 9, 9);
    p->fields[L"LevelKeyCloseWorkingSellOrders"] = FieldValue::Text(L"K0:1");
    auto record = w.store.Open(p);
    CLedgerUndo undo;
    w.ledger.SetUndo(&undo);
    w.ledger.UpdatePositionWorking(*record, 2, 2, L"K1", 2);
    w.ledger.UpdatePositionWorking(*record, 2, 3, L"K2", 0);
    // Recording stops before the undo is used or goes away. The undo is declared after the world,
    // so it is destroyed first, and the ledger must not be left pointing at it.
    w.ledger.SetUndo(nullptr);
    EXPECT_EQ(p->Text(L"LevelKeyCloseWorkingSellOrders"), L"K0:1|K1:2|K2:3");
    // Drops the calls of the two writes, so that the full comparison below sees the restoration
    // alone.
    w.store.Forget();
    w.ledger.RestoreLists(undo);
    // Two entries touched the total list, yet it is written back once. Today's list did not exist
    // before, and it is restored as an empty text rather than removed.
    EXPECT_EQ(
        w.store.Calls(),
        (Calls{L"mutex.Lock", L"p1.BeginUpdate", L"p1.SetField(LevelKeyCloseWorkingSellOrders, \"K0:1\")",
               L"p1.SetField(LevelKeyCloseTWorkingSellOrders, \"\")", L"p1.EndUpdate", L"mutex.Unlock"}));
}

// A decision's own entries start from the claims it read in its hold instead of reading the
// record again: each sequence of entries must leave the record and the log lines exactly as
// the same entries made outside a hold, reading the record again each time, leave them.
TEST(LedgerDecisionHold, EntriesFromTheClaimsReadLeaveWhatEntriesThatReadTheRecordLeave) {
    using Step = std::function<void(CCloseWorkingLedger&, IRecord&, CLedgerUndo&)>;
    struct Case {
        const char* what;
        int32_t side;
        bool readTotalCount;
        FieldMap fields;
        std::vector<Step> steps;
        size_t readsAgain;  // a quantity read as 0, a total count not read, another side's entry
    };
    // The helpers capture by value because the step runs long after the helper has returned. The
    // key is copied as a pointer, so pass string literals, which live as long as the program.
    auto working = [](long side, long qty, const wchar_t* key, long pe) -> Step {
        return [=](CCloseWorkingLedger& l, IRecord& p, CLedgerUndo&) {
            l.UpdatePositionWorking(p, side, qty, key, pe);
        };
    };
    // Mind the order of the arguments: total, today's part, previous-day part. For example
    // split(2, 4, 1, 3, L"U1") is a sell of 4, with 1 from today and 3 from the previous day.
    auto split = [](long side, long qty, long today, long yd, const wchar_t* key) -> Step {
        return [=](CCloseWorkingLedger& l, IRecord& p, CLedgerUndo&) {
            l.UpdatePositionWorkingX(p, side, qty, today, yd, key);
        };
    };
    auto covered = [](long qty, const wchar_t* key) -> Step {
        return [=](CCloseWorkingLedger& l, IRecord& p, CLedgerUndo&) { l.UpdateCoveredWorking(p, qty, key); };
    };
    Step undo = [](CCloseWorkingLedger& l, IRecord&, CLedgerUndo& u) { l.RestoreLists(u); };
    const FieldMap full = {{L"SumLongQty", FieldValue::I4(9)},
                           {L"SumShortQty", FieldValue::I4(7)},
                           {L"YdLongQty", FieldValue::I4(4)},
                           {L"YdShortQty", FieldValue::I4(3)},
                           {L"CloseWorkingSellOrders", FieldValue::I4(2)},
                           {L"CloseTWorkingSellOrders", FieldValue::I4(1)},
                           {L"CloseYWorkingBuyOrders", FieldValue::I4(1)},
                           {L"LevelKeyCloseWorkingSellOrders", FieldValue::Text(L"K0:2")},
                           {L"LevelKeyCloseYWorkingBuyOrders", FieldValue::Text(L"B0:1")},
                           {L"Covered", FieldValue::I4(5)},
                           {L"CloseCoveredWorking", FieldValue::I4(1)},
                           {L"LevelKeyCloseWorkingCovered", FieldValue::Text(L"C0:1")}};
    // The last number is how often the entries go back to the record inside the hold. It is 0 when
    // the claims hold all that is needed, and 1 when the total count was left out of ReadClaims.
    // Quantities that are absent and quantities stored as 0 each cost 2 reads. An entry for a buy
    // after claims read for a sell cannot use them and makes all 17.
    const Case cases[] = {
        {"one entry", 2, true, full, {working(2, 3, L"K1", 0)}, 0},
        {"two entries of one order, the second starts from the first",
         2,
         true,
         full,
         {working(2, 3, L"K1", 2), working(2, 3, L"K1", 3), split(2, 4, 1, 3, L"U1")},
         0},
        {"a buy with previous-day lists",
         1,
         true,
         full,
         {split(1, 2, 0, 2, L"K1"), working(1, 1, L"U1", 1)},
         0},
        {"the covered entry after a side's",
         2,
         true,
         full,
         {split(2, 1, -1, -1, L"U1"), covered(1, L"U1")},
         0},
        {"the total count not read for a cancelling order", 2, false, full, {working(2, 3, L"K1", 0)}, 1},
        {"quantities the record lacks",
         1,
         true,
         {{L"SumLongQty", FieldValue::I4(2)}},
         {working(1, 2, L"K1", 3)},
         2},
        {"quantities stored as 0",
         2,
         true,
         {{L"SumLongQty", FieldValue::I4(0)}, {L"YdLongQty", FieldValue::I4(0)}},
         {working(2, 1, L"K1", 0)},
         2},
        {"an entry after the undo starts from the lists restored",
         2,
         true,
         full,
         {working(2, 3, L"K1", 2), undo, working(2, 1, L"K2", 2)},
         0},
        {"an entry for the other side reads the record", 2, true, full, {working(1, 2, L"K1", 1)}, 17},
    };
    for (const Case& c : cases) {
        // Runs the case's steps on a world of its own and returns the final fields and log lines.
        // The two runs differ only in whether a hold with its claims is open, so any difference in
        // the results comes from that.
        auto run = [&](bool inHold, size_t* readsInHold) {
            LedgerWorld w;
            auto p = w.Position(L"p1", L"cu.F.SHFE", 0, 0);
            // Replaces all the fields, including the zero quantities that Position has set.
            // Otherwise the case with missing quantities would find a stored 0. The symbol goes
            // with them and is put back on the next line.
            p->fields = c.fields;
            p->fields[L"Symbol"] = FieldValue::Text(L"cu.F.SHFE");
            auto record = w.store.Open(p);
            CLedgerUndo u;
            {
                // The pointer lets one block serve both runs, with and without a hold. The hold
                // ends with the block, before the mutex depth is checked to be 0.
                std::unique_ptr<CCloseWorkingLedger::DecisionHold> hold;
                if (inHold) {
                    hold = std::make_unique<CCloseWorkingLedger::DecisionHold>(w.ledger);
                    w.ledger.ReadClaims(*record, c.side, L"cu.F.SHFE", c.readTotalCount);
                    // The reads made by ReadClaims are not to be counted, so they are forgotten
                    // before the first step runs.
                    w.store.Forget();
                }
                w.ledger.SetUndo(&u);
                for (const Step& step : c.steps) step(w.ledger, *record, u);
                w.ledger.SetUndo(nullptr);
                // Counted before the hold ends, and the prefix covers GetLong, GetString and
                // GetText alike.
                if (readsInHold) *readsInHold = w.store.CallsOf({L"p1.Get"}).size();
            }
            EXPECT_EQ(w.mutex->depth, 0) << c.what;
            return std::make_pair(p->fields, w.logs);
        };
        size_t reads = 0;
        auto outside = run(false, nullptr);
        auto inside = run(true, &reads);
        EXPECT_EQ(inside.first, outside.first) << c.what;
        EXPECT_EQ(inside.second, outside.second) << c.what;
        EXPECT_EQ(reads, c.readsAgain) << c.what;
    }
}

// p0 has another symbol and p1 has 2 open with 2 already working, so the order of 3 has to end up
// on p2, which has 4 open and no working count. The mutex is locked twice and unlocked twice
// because the entry is made while the check holds it, so the mutex must allow nested locks.
TEST(CloseWorkingCheck, WalksTheCollectionThenComparesAndEntersUnderOneHold) {
    LedgerWorld w;
    w.Position(L"p0", L"other.F.SHFE", 5, 5);
    auto full = w.Position(L"p1", L"cu.F.SHFE", 2, 0);
    full->fields[L"CloseWorkingSellOrders"] = FieldValue::I4(2);  // nothing free
    auto free = w.Position(L"p2", L"cu.F.SHFE", 4, 0);
    auto order = w.Order(L"K1", L"S", 3, L"cu.F.SHFE", 1);
    w.ledger.CheckCloseWorking(*w.store.Open(order));
    // The walk fetches each entry between Lock(1) and Lock(0), before the mutex is taken, and
    // registers none in the interface table.
    EXPECT_EQ(w.store.CallsOf(
                  {L"collection.", L"p0.GetGitCookie", L"p1.GetGitCookie", L"p2.GetGitCookie", L"mutex."}),
              (Calls{L"collection.Lock(1)", L"collection.EntryCount", L"collection.Entry(0)",
                     L"collection.Entry(1)", L"collection.Entry(2)", L"collection.Lock(0)", L"mutex.Lock",
                     L"mutex.Lock", L"mutex.Unlock", L"mutex.Unlock"}));
    EXPECT_EQ(free->Text(L"LevelKeyCloseWorkingSellOrders"), L"K1:3");
    EXPECT_EQ(free->Text(L"LevelKeyCloseYWorkingSellOrders"), L"K1:3");
    EXPECT_EQ(full->Text(L"LevelKeyCloseWorkingSellOrders"), L"");
    // rfind with position 0 tests the start of the line only, so the rest of the text may change
    // freely. The order's side text "S" appears as 2.
    EXPECT_EQ(w.logs.front().rfind(L"OpenQty==CloseWorkingOrders -- OrdSide = 2; OpenQty = 2;", 0), 0u);
}

// The symbols of all records are read first, then one lock covers the removals from both matching
// records. Side 2 looks at the three sell lists alone, and a list without the key is not written.
// Keys are matched whole: removing K1 leaves K10:1 in place, and a list left with no entry becomes
// an empty text.
TEST(OrderBlockRemoval, TheKeyLeavesEveryRecordOfTheSymbolListByList) {
    LedgerWorld w;
    auto p1 = w.Position(L"p1", L"cu.F.SHFE", 5, 5);
    auto other = w.Position(L"px", L"al.F.SHFE", 5, 5);
    auto p2 = w.Position(L"p2", L"cu.F.SHFE", 5, 5);
    p1->fields[L"LevelKeyCloseWorkingSellOrders"] = FieldValue::Text(L"K1:2|K10:1");
    p1->fields[L"LevelKeyCloseTWorkingSellOrders"] = FieldValue::Text(L"K1:2");
    p2->fields[L"LevelKeyCloseYWorkingSellOrders"] = FieldValue::Text(L"K10:1|K1:1");
    other->fields[L"LevelKeyCloseWorkingSellOrders"] = FieldValue::Text(L"K1:4");
    w.ledger.HandleOrderBlock(L"A1|cu.F.SHFE|K1|2");
    EXPECT_EQ(
        w.store.CallsOf({L"p1.", L"p2.", L"px.", L"mutex."}),
        (Calls{L"p1.GetString(Symbol)", L"px.GetString(Symbol)", L"p2.GetString(Symbol)", L"mutex.Lock",
               L"p1.GetText(LevelKeyCloseWorkingSellOrders)", L"p1.GetText(LevelKeyCloseYWorkingSellOrders)",
               L"p1.GetText(LevelKeyCloseTWorkingSellOrders)", L"p1.BeginUpdate",
               L"p1.SetField(LevelKeyCloseWorkingSellOrders, \"K10:1\")",
               L"p1.SetField(LevelKeyCloseTWorkingSellOrders, \"\")", L"p1.EndUpdate",
               L"p2.GetText(LevelKeyCloseWorkingSellOrders)", L"p2.GetText(LevelKeyCloseYWorkingSellOrders)",
               L"p2.GetText(LevelKeyCloseTWorkingSellOrders)", L"p2.BeginUpdate",
               L"p2.SetField(LevelKeyCloseYWorkingSellOrders, \"K10:1\")", L"p2.EndUpdate",
               L"mutex.Unlock"}));
    // Same account, same key and same side, but another symbol, so the entry stays.
    EXPECT_EQ(other->Text(L"LevelKeyCloseWorkingSellOrders"), L"K1:4");
}

// The side 12 holds one digit per leg: 12 / 10 = 1 is the buy for a.F.DCE and 12 % 10 = 2 is the
// sell for b.F.DCE. The same key therefore leaves a buy list on one record and a sell list on the
// other.
TEST(OrderBlockRemoval, ASpreadBlockRemovesFromBothLegsWithTheirOwnSides) {
    LedgerWorld w;
    auto a = w.Position(L"p1", L"a.F.DCE", 5, 5);
    auto b = w.Position(L"p2", L"b.F.DCE", 5, 5);
    a->fields[L"LevelKeyCloseWorkingBuyOrders"] = FieldValue::Text(L"S1:1");
    b->fields[L"LevelKeyCloseWorkingSellOrders"] = FieldValue::Text(L"S1:1");
    w.ledger.HandleOrderBlock(L"A1|a.F.DCE^b.F.DCE|S1|12");
    EXPECT_EQ(a->Text(L"LevelKeyCloseWorkingBuyOrders"), L"");
    EXPECT_EQ(b->Text(L"LevelKeyCloseWorkingSellOrders"), L"");
}

// NOACC has no entry in the position store, so there is no collection to walk. Side 7 is neither
// buy nor sell, so no list belongs to it, although account, symbol and key all match the record.
TEST(OrderBlockRemoval, AnAccountWithoutACollectionOrAnUnknownSideWritesNothing) {
    LedgerWorld w;
    auto p = w.Position(L"p1", L"cu.F.SHFE", 5, 5);
    p->fields[L"LevelKeyCloseWorkingSellOrders"] = FieldValue::Text(L"K1:2");
    w.ledger.HandleOrderBlock(L"NOACC|cu.F.SHFE|K1|2");
    w.ledger.HandleOrderBlock(L"A1|cu.F.SHFE|K1|7");
    EXPECT_EQ(w.store.CallsOf({L"p1.BeginUpdate", L"p1.SetField"}), Calls{});
    EXPECT_EQ(p->Text(L"LevelKeyCloseWorkingSellOrders"), L"K1:2");
}

}  // namespace
