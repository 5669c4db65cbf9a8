// A decision run on records that keep every call, with the host, the delayed transfer and the
// ledger mutex noting theirs: what the executor does for each action, in which order, and
// that an order whose child cannot be made is left as it came.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "DecisionFakes.h"
#include "RecordFake.h"
#include "base/Text.h"
#include "decision/DecisionRun.h"
#include "ledger/CloseWorkingLedger.h"
#include "records/RecordStoreContract.h"

using namespace transpos;
using namespace transpos::action;

namespace {

using Calls = std::vector<std::wstring>;

// One account "B:A1" with its permissions, a position store with its collection, and an
// order record "order" of that account.
struct RunWorld {
    fake::Store store;
    fake::Host host{store.Calls()};
    fake::Delay delayed{store};
    fake::Mutex* mutex = nullptr;
    CTransKeys keys;
    CAccountBook book;
    std::shared_ptr<fake::RecordData> positionStore = store.Make(L"store");
    std::shared_ptr<fake::RecordData> collection = store.Make(L"collection");
    std::shared_ptr<fake::RecordData> order = store.Make(L"order");
    CCloseWorkingLedger ledger{[this] { return RecordPtr(store.Open(positionStore)); },
                               [this](const std::wstring& line) { host.WriteLog(line); }};
    // The host's unique keys, as the pipeline fetches them before a pass.
    DecisionKeys uniKeys;
    int copiesLeft = -1;  // the copies the store still makes; -1: no end
    DecisionServices services{host, delayed, ledger, book, keys, [this] {
                                  if (copiesLeft == 0) return RecordPtr();
                                  if (copiesLeft > 0) --copiesLeft;
                                  return RecordPtr(store.Open(store.Make(L"copy")));
                              }};
    std::unique_ptr<fake::FakeRecord> orderRecord = store.Open(order);

    RunWorld() {
        auto m = std::make_unique<fake::Mutex>(store.Calls());
        mutex = m.get();
        ledger.SetMutex(std::move(m));
        keys.SetPrefix(L"K");
        auto accounts = store.Make(L"accounts");
        auto topic = store.Make(L"topic");
        auto account = store.Make(L"account");
        auto permissions = store.Make(L"permissions");
        accounts->texts[recordstore::kTextTopicList] = L"01T1;";
        accounts->byName[L"T1"] = topic;
        topic->table.push_back(account);
        topic->byKey[L"Permissions"] = permissions;
        account->fields = {{L"BrokerID", FieldValue::Text(L"B")}, {L"Account", FieldValue::Text(L"A1")}};
        permissions->fields = {{L"TransAutoPosition", FieldValue::Text(L"1")}};
        book.SetAccounts(store.Open(accounts));
        positionStore->byKey[L"A1"] = collection;
        order->fields = {
            {L"LevelKey", FieldValue::Text(L"L1")},     {L"BrokerID", FieldValue::Text(L"B")},
            {L"Account", FieldValue::Text(L"A1")},      {L"Symbol", FieldValue::Text(L"cu.F.SHFE")},
            {L"Side", FieldValue::Text(L"S")},          {L"OrderQty", FieldValue::I4(3)},
            {L"LeavesQty", FieldValue::I4(3)},          {L"SendQty", FieldValue::I4(3)},
            {L"PositionEffect", FieldValue::I4(1)},     {L"OriPositionEffect", FieldValue::I4(1)},
            {L"DelayTransPosition", FieldValue::I4(0)}, {L"OrderType", FieldValue::I4(1)}};
    }
    std::shared_ptr<fake::RecordData> Position(const std::wstring& name, int32_t longQty) {
        auto p = store.Make(name);
        p->fields[L"Symbol"] = FieldValue::Text(L"cu.F.SHFE");
        p->fields[L"SumLongQty"] = FieldValue::I4(longQty);
        collection->entries.push_back(p);
        return p;
    }
    DecisionContext Context(IRecord* position) {
        DecisionContext ctx;
        ctx.order = orderRecord.get();
        ctx.cookie = order->cookie;
        ctx.levelKey = L"L1";
        ctx.side = 2;
        ctx.oriPositionEffect = 1;
        ctx.record = position;
        return ctx;
    }
    Calls Of(std::initializer_list<const wchar_t*> prefixes) const { return store.CallsOf(prefixes); }
    // One routed order the way the pipeline decides it: the first pass, the keys fetched from
    // the host between passes, then the pass that claims.
    int Decide() {
        CDecisionRun run(services, *orderRecord, order->cookie, uniKeys);
        int result = run.RollOver();
        while (!run.Decided()) {
            FetchUniqueKeys(host, run.KeysNeeded(), uniKeys);
            run.DecideAgain();
        }
        return result;
    }
};

TEST(DecisionRunExecutor, EachActionReachesItsRecordOrPortInListOrder) {
    struct Case {
        const char* what;
        DecisionActions actions;
        Calls calls;  // of the order's updates, the delayed transfer and the log lines of the list
    } cases[] = {
        {"rewrite in one update",
         {RewriteOrder{2, 1}},
         {L"order.BeginUpdate", L"order.SetField(OrderQty, 2)", L"order.SetField(LeavesQty, 2)",
          L"order.SetField(SendQty, 2)", L"order.SetField(PositionEffect, 1)", L"order.EndUpdate"}},
        {"code only",
         {SetCode{3}},
         {L"order.BeginUpdate", L"order.SetField(PositionEffect, 3)", L"order.EndUpdate"}},
        {"kept record, then a line",
         {KeepOrderRecord{}, LogLine{L"line"}},
         {L"delay.KeepOrderRecord(L1)", L"host.WriteLog(line)"}},
        {"one update open across the Set actions",
         {BeginOrderUpdate{}, SetOrderQuantities{4}, LogLine{L"between"}, SetOrderCode{2}, EndOrderUpdate{}},
         {L"order.BeginUpdate", L"order.SetField(OrderQty, 4)", L"order.SetField(LeavesQty, 4)",
          L"order.SetField(SendQty, 4)", L"host.WriteLog(between)", L"order.SetField(PositionEffect, 2)",
          L"order.EndUpdate"}},
        {"an update left open is ended after the list",
         {BeginOrderUpdate{}, SetOrderCode{1}, LogLine{L"last"}},
         {L"order.BeginUpdate", L"order.SetField(PositionEffect, 1)", L"host.WriteLog(last)",
          L"order.EndUpdate"}},
    };
    for (const Case& c : cases) {
        RunWorld w;
        CDecisionRun run(w.services, *w.orderRecord, w.order->cookie, w.uniKeys);
        run.ExecuteDecision(c.actions, w.Context(nullptr));
        EXPECT_EQ(w.Of({L"order.BeginUpdate", L"order.SetField", L"order.EndUpdate", L"delay.",
                        L"host.WriteLog(line", L"host.WriteLog(between", L"host.WriteLog(last"}),
                  c.calls)
            << c.what;
    }
}

TEST(DecisionRunExecutor, LedgerActionsWriteTheRecordTheyName) {
    RunWorld w;
    auto chosen = w.Position(L"chosen", 9);
    auto legA = w.store.Make(L"legA");
    auto legB = w.store.Make(L"legB");
    auto chosenRecord = w.store.Open(chosen), a = w.store.Open(legA), b = w.store.Open(legB);
    DecisionContext ctx = w.Context(chosenRecord.get());
    ctx.legA = a.get();
    ctx.legB = b.get();
    CDecisionRun run(w.services, *w.orderRecord, w.order->cookie, w.uniKeys);
    run.ExecuteDecision({Ledger{LedgerRecord::LegB, 1, 1, 0}, Ledger{LedgerRecord::LegA, 2, 2, 0},
                         LedgerX{2, 3, 1, 2}, CoveredLedger{4}},
                        ctx);
    EXPECT_EQ(legB->Text(L"LevelKeyCloseWorkingBuyOrders"), L"L1:1");
    EXPECT_EQ(legA->Text(L"LevelKeyCloseWorkingSellOrders"), L"L1:2");
    EXPECT_EQ(chosen->Text(L"LevelKeyCloseWorkingSellOrders"), L"L1:3");
    EXPECT_EQ(chosen->Text(L"LevelKeyCloseTWorkingSellOrders"), L"L1:1");
    EXPECT_EQ(chosen->Text(L"LevelKeyCloseYWorkingSellOrders"), L"L1:2");
    EXPECT_EQ(chosen->Text(L"LevelKeyCloseWorkingCovered"), L"L1:4");
    // Each writer takes the mutex on its own and gives it back.
    EXPECT_EQ(w.Of({L"mutex."}).size(), 8u);
    EXPECT_EQ(w.mutex->depth, 0);
}

TEST(DecisionRunChildren, ANewOrderOneChildCarriesItsTransferKeyAndTheHostsKey) {
    RunWorld w;
    auto position = w.Position(L"position", 9);
    auto record = w.store.Open(position);
    w.uniKeys.keys = {L"U1"};
    CDecisionRun run(w.services, *w.orderRecord, w.order->cookie, w.uniKeys);
    run.ExecuteDecision({BeginOrderUpdate{}, SetOrderQuantities{2}, SetOrderCode{1},
                         MakeChild{ChildKind::NewOrder1, 1, 3}, EndOrderUpdate{}},
                        w.Context(record.get()));
    // The order's fields are kept for an undo before its first write.
    Calls kept = w.Of({L"order.KeepField", L"order.BeginUpdate"});
    EXPECT_EQ(kept,
              (Calls{L"order.KeepField(OrderQty)", L"order.KeepField(LeavesQty)", L"order.KeepField(SendQty)",
                     L"order.KeepField(PositionEffect)", L"order.BeginUpdate"}));
    // The child's own update: its quantity and code, then the transfer key, then the order's
    // original code; then its ledger entry under the host's key, fetched before the pass, and
    // its line. No key is asked of the host inside the decision.
    Calls child = w.Of({L"copy.SetField(OrderQty", L"copy.SetField(PositionEffect",
                        L"copy.SetField(DelayTransKey", L"copy.SetField(OriPositionEffect", L"host.GetUniKey",
                        L"position.SetField", L"host.WriteLog(CTP"});
    ASSERT_EQ(child.size(), 7u);
    EXPECT_EQ(child[0], L"copy.SetField(OrderQty, 1)");
    EXPECT_EQ(child[1], L"copy.SetField(PositionEffect, 3)");
    EXPECT_EQ(child[2].rfind(L"copy.SetField(DelayTransKey, \"K", 0), 0u) << ToUtf8(child[2]);
    EXPECT_EQ(child[3], L"copy.SetField(OriPositionEffect, 1)");
    EXPECT_EQ(child[4], L"position.SetField(LevelKeyCloseWorkingSellOrders, \"U1:1\")");
    EXPECT_EQ(child[5], L"position.SetField(LevelKeyCloseYWorkingSellOrders, \"U1:1\")");
    EXPECT_EQ(child[6], L"host.WriteLog(CTP NewOrder(1):1)");
    ASSERT_EQ(run.NewOrders().size(), 1u);
    EXPECT_NE(run.NewOrders()[0].find(L"U1"), std::wstring::npos);
    EXPECT_EQ(w.keys.KeySeq(), 2);
}

TEST(DecisionRunChildren, AChildThatCannotBeMadeLeavesTheOrderAndTheListsAsTheyCame) {
    // The host's keys are fetched before the pass: the fetch stops at a key that does not come
    // or is refused, and the pass then writes nothing. A copy that cannot be made comes after
    // the writes, which are taken back.
    struct Case {
        const char* what;
        DecisionActions actions;
        std::vector<std::wstring> keys;  // fetched before the pass
        std::wstring fetchFailure;       // why the fetch stopped; empty when it did not
        int copies;                      // the copies the store makes; -1: no end
        const wchar_t* failure;
    } cases[] = {
        {"the second child gets no key",
         {RewriteOrder{2, 1}, Ledger{LedgerRecord::Chosen, 2, 2, 1}, MakeChild{ChildKind::PreviousDay, 1, 3},
          MakeChild{ChildKind::Open, 1, 0}},
         {L"U1"},
         L"no unique key",
         -1,
         L"no unique key"},
        {"a key that cannot key a list",
         {RewriteOrder{2, 1}, MakeChild{ChildKind::PreviousDay, 1, 3}},
         {},
         L"unique key \"U:1\" refused",
         -1,
         L"unique key \"U:1\" refused"},
        {"a covered child when the second gets no key",
         {MakeChild{ChildKind::Covered, 1, 11}, MakeChild{ChildKind::Open, 1, 0}},
         {L"U1"},
         L"no unique key",
         -1,
         L"no unique key"},
        {"the second child's copy cannot be made",
         {RewriteOrder{2, 1}, Ledger{LedgerRecord::Chosen, 2, 2, 1}, MakeChild{ChildKind::PreviousDay, 1, 3},
          MakeChild{ChildKind::Open, 1, 0}},
         {L"U1", L"U2"},
         L"",
         1,
         L"copy failed"},
        {"a covered child held open is given up again",
         {MakeChild{ChildKind::Covered, 1, 11}, MakeChild{ChildKind::Open, 1, 0}},
         {L"U1", L"U2"},
         L"",
         1,
         L"copy failed"},
    };
    for (const Case& c : cases) {
        RunWorld w;
        auto position = w.Position(L"position", 9);
        position->fields[L"LevelKeyCloseWorkingSellOrders"] = FieldValue::Text(L"X:1");
        auto record = w.store.Open(position);
        const auto orderBefore = w.order->fields;
        const auto positionBefore = position->fields;
        w.uniKeys.keys = c.keys;
        w.uniKeys.failure = c.fetchFailure;
        w.copiesLeft = c.copies;
        CDecisionRun run(w.services, *w.orderRecord, w.order->cookie, w.uniKeys);
        run.ExecuteDecision(c.actions, w.Context(record.get()));
        EXPECT_TRUE(w.order->fields == orderBefore) << c.what;
        for (const auto& f : position->fields) {
            auto before = positionBefore.find(f.first);
            EXPECT_EQ(f.second.AsText(), before == positionBefore.end() ? L"" : before->second.AsText())
                << c.what << " " << ToUtf8(f.first);
        }
        EXPECT_TRUE(run.NewOrders().empty()) << c.what;
        EXPECT_EQ(w.Of({L"host.SendOtoManager", L"delay.HoldOpenChild"}), Calls{}) << c.what;
        EXPECT_EQ(w.delayed.kept.size(), 0u) << c.what;
        EXPECT_EQ(w.host.logs.back(), std::wstring(L"LevelKey=L1, child order not made (") + c.failure +
                                          L"): order left unchanged")
            << c.what;
        EXPECT_EQ(w.mutex->depth, 0) << c.what;
    }
}

TEST(DecisionRunChildren, ADelayedOpenChildStartsItsTimerOnlyOnceEveryChildIsMade) {
    RunWorld w;
    auto position = w.Position(L"position", 9);
    auto record = w.store.Open(position);
    w.uniKeys.keys = {L"U1", L"U2"};
    DecisionContext ctx = w.Context(record.get());
    ctx.delayTransPosition = 250;
    CDecisionRun run(w.services, *w.orderRecord, w.order->cookie, w.uniKeys);
    run.ExecuteDecision({MakeChild{ChildKind::NewOrder1, 1, 3}, MakeChild{ChildKind::Open, 2, 0}}, ctx);
    // The NewOrder(1) child's generated key is what the delayed child waits for.
    std::wstring transKey;
    for (const std::wstring& c : w.store.Calls())
        if (c.rfind(L"copy.SetField(DelayTransKey, \"", 0) == 0) transKey = c.substr(30, c.size() - 32);
    ASSERT_FALSE(transKey.empty());
    EXPECT_EQ(w.Of({L"delay.", L"host.GetUniKey"}), (Calls{L"delay.HoldOpenChild(250)"}));
    ASSERT_EQ(w.delayed.held.size(), 1u);
    const OpenChild& held = w.delayed.held[0];
    // It waits for the order and its NewOrder(1) child.
    EXPECT_EQ(held.levelKey, L"L1");
    EXPECT_EQ(held.transKey, transKey);
    EXPECT_NE(held.command.find(L"U2"), std::wstring::npos);
    EXPECT_EQ(run.NewOrders().size(), 1u);  // the delayed child waits for its timer
}

// A kept record is retired by the final state of an order of the key it was kept under: the
// order's own key as the decision read it (no second read), a covered child's as its copy
// holds it.
TEST(DecisionRunKeptRecords, EachRecordIsKeptUnderTheKeyItsRetiringOrderCarries) {
    auto levelKeyReads = [](const RunWorld& w) { return w.Of({L"order.GetString(LevelKey)"}).size(); };
    size_t readsUnkept;
    {
        RunWorld w;
        w.Position(L"p1", 5);
        w.Decide();
        readsUnkept = levelKeyReads(w);
    }
    {
        RunWorld w;
        w.Position(L"p1", 5);
        w.order->fields[L"DelayTransKey"] = FieldValue::Text(L"D1");
        w.Decide();
        EXPECT_EQ(w.Of({L"delay.KeepOrderRecord"}), Calls{L"delay.KeepOrderRecord(L1)"});
        EXPECT_EQ(levelKeyReads(w), readsUnkept);
    }
    {
        RunWorld w;
        auto position = w.Position(L"position", 9);
        auto record = w.store.Open(position);
        w.uniKeys.keys = {L"U1"};
        CDecisionRun run(w.services, *w.orderRecord, w.order->cookie, w.uniKeys);
        run.ExecuteDecision({MakeChild{ChildKind::Covered, 1, 11}}, w.Context(record.get()));
        // The copy is written no "LevelKey" of its own: it is kept under what the store gives.
        EXPECT_EQ(w.Of({L"copy.GetString(LevelKey)", L"delay.KeepOrderRecord"}),
                  (Calls{L"copy.GetString(LevelKey)", L"delay.KeepOrderRecord()"}));
    }
}

TEST(DecisionRunRollOver, ThePositionsAreWalkedFirstThenDecidedAndClaimedInOneHold) {
    RunWorld w;
    w.Position(L"p1", 5);
    EXPECT_EQ(w.Decide(), 1);
    Calls calls = w.Of({L"collection.", L"p1.GetGitCookie", L"mutex.", L"p1.SetField"});
    ASSERT_GE(calls.size(), 8u);
    // No entry is registered in the interface table: nothing resolves it by cookie.
    EXPECT_EQ(Calls(calls.begin(), calls.begin() + 5),
              (Calls{L"collection.Lock(1)", L"collection.EntryCount", L"collection.Entry(0)",
                     L"collection.Lock(0)", L"mutex.Lock"}));
    // The claim is written inside the hold that read the position.
    EXPECT_EQ(calls.back(), L"mutex.Unlock");
    auto claim =
        std::find(calls.begin(), calls.end(), L"p1.SetField(LevelKeyCloseWorkingSellOrders, \"L1:3\")");
    EXPECT_NE(claim, calls.end());
    EXPECT_EQ(w.mutex->depth, 0);
}

// With keys fetched between passes, the first pass only counts them: it takes no hold of the
// ledger mutex and writes nothing, and the pass that claims holds the mutex once.
TEST(DecisionRunRollOver, AFirstPassThatCountsKeysTakesNoHoldAndTheClaimingPassTakesOne) {
    struct Case {
        const char* what;
        int32_t longQty;  // against a sell of 3 that the component may split
        size_t needed;
    } cases[] = {
        {"the position covers the order", 5, 0},
        {"the rest opens a child that needs a key", 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunWorld w;
        auto p = w.Position(L"p1", c.longQty);
        w.order->fields[L"PositionEffect"] = FieldValue::I4(4);
        DecisionKeys keys;
        CDecisionRun run(w.services, *w.orderRecord, w.order->cookie, keys);
        EXPECT_EQ(run.RollOver(), 1);
        EXPECT_FALSE(run.Decided());
        EXPECT_EQ(run.KeysNeeded(), c.needed);
        EXPECT_EQ(w.Of({L"mutex.", L"order.SetField", L"p1.SetField"}), Calls{});
        for (size_t i = 0; i < c.needed; ++i) keys.keys.push_back(L"U" + std::to_wstring(i + 1));
        run.DecideAgain();
        EXPECT_TRUE(run.Decided());
        // One hold: the writers' own locks nest inside it.
        Calls mutex = w.Of({L"mutex."});
        ASSERT_FALSE(mutex.empty());
        int depth = 0, holds = 0;
        for (const std::wstring& call : mutex) {
            if (call == L"mutex.Lock" && depth++ == 0) ++holds;
            if (call == L"mutex.Unlock") --depth;
        }
        EXPECT_EQ(holds, 1);
        EXPECT_EQ(depth, 0);
        EXPECT_NE(p->Text(L"LevelKeyCloseWorkingSellOrders"), L"");
        EXPECT_EQ(keys.used, c.needed);
    }
}

TEST(DecisionRunRollOver, AnUnknownAccountOrNoCollectionEndsTheDecisionEarly) {
    {
        RunWorld w;
        w.order->fields[L"Account"] = FieldValue::Text(L"NOPE");
        CDecisionRun run(w.services, *w.orderRecord, w.order->cookie, w.uniKeys);
        EXPECT_EQ(run.RollOver(), -1);
        EXPECT_EQ(w.Of({L"order.BeginUpdate", L"collection."}), Calls{});
    }
    {
        RunWorld w;
        w.positionStore->byKey.clear();
        CDecisionRun run(w.services, *w.orderRecord, w.order->cookie, w.uniKeys);
        EXPECT_EQ(run.RollOver(), -2);
        EXPECT_EQ(w.Of({L"order.BeginUpdate", L"order.SetField", L"order.EndUpdate"}),
                  (Calls{L"order.BeginUpdate", L"order.SetField(PositionEffect, 0)", L"order.EndUpdate"}));
        EXPECT_EQ(w.host.logs.back(), L"No MorvexPosition : PositionEffect = 0");
    }
}

// Two orders in a row: the second one's walk takes what the first resolved, by cookie. After
// each change of the collection the second order must choose as a walk without kept entries
// does (the same world with everything let go), and resolve only the cookies it has not seen.
TEST(DecisionRunKeptEntries, EachOrderChoosesAsAWalkWithoutKeptEntriesAndResolvesOnlyNewCookies) {
    using Data = std::shared_ptr<fake::RecordData>;
    auto position = [](RunWorld& w, const wchar_t* name, const wchar_t* symbol, int32_t longQty) {
        Data p = w.store.Make(name);
        p->fields[L"Symbol"] = FieldValue::Text(symbol);
        p->fields[L"SumLongQty"] = FieldValue::I4(longQty);
        return p;
    };
    struct Case {
        const char* what;
        void (*change)(RunWorld& w, Data (*make)(RunWorld&, const wchar_t*, const wchar_t*, int32_t));
        Calls resolved;  // by the second order
    } cases[] = {
        {"the same entries", [](RunWorld&, auto) {}, {}},
        {"an entry replaced under a new cookie at the same index",
         [](RunWorld& w, auto make) {
             w.store.Revoke(w.collection->entries[1]);
             w.collection->entries[1] = make(w, L"p1b", L"cu.F.SHFE", 9);
         },
         {L"resolve(p1b)"}},
        {"one removed and another added, the count unchanged",
         [](RunWorld& w, auto make) {
             w.store.Revoke(w.collection->entries[0]);
             w.collection->entries.erase(w.collection->entries.begin());
             w.collection->entries.push_back(make(w, L"p3", L"cu.F.SHFE", 7));
         },
         {L"resolve(p3)"}},
        {"a second record of the order's symbol",
         [](RunWorld& w, auto make) { w.collection->entries.push_back(make(w, L"p4", L"cu.F.SHFE", 8)); },
         {L"resolve(p4)"}},
        {"an entry that lags, then comes", [](RunWorld& w, auto) { w.collection->entryLag[1] = 2; }, {}},
        {"an entry that never comes", [](RunWorld& w, auto) { w.collection->entryLag[1] = -1; }, {}},
        {"the collection replaced",
         [](RunWorld& w, auto make) {
             Data other = w.store.Make(L"collection2");
             other->entries = {make(w, L"q0", L"al.F.SHFE", 5), make(w, L"q1", L"cu.F.SHFE", 6)};
             w.positionStore->byKey[L"A1"] = other;
         },
         {L"resolve(collection2)", L"resolve(q0)", L"resolve(q1)"}},
    };
    for (const Case& c : cases) {
        // kept: the entries of the first order stay; fresh: everything is let go before the second.
        RunWorld kept, fresh;
        for (RunWorld* w : {&kept, &fresh}) {
            w->collection->entries = {position(*w, L"p0", L"al.F.SHFE", 5),
                                      position(*w, L"p1", L"cu.F.SHFE", 3)};
            EXPECT_EQ(w->Decide(), 1) << c.what;
            c.change(*w, +position);
            w->order->fields[L"LevelKey"] = FieldValue::Text(L"L2");
            w->order->fields[L"OrderQty"] = FieldValue::I4(3);
            w->order->fields[L"PositionEffect"] = FieldValue::I4(1);
            w->host.logs.clear();
            w->store.Forget();
        }
        fresh.ledger.ClosePositionStore();
        fresh.book.DropPermissions();
        for (RunWorld* w : {&kept, &fresh}) EXPECT_EQ(w->Decide(), 1) << c.what;
        EXPECT_EQ(kept.host.logs, fresh.host.logs) << c.what;
        // The claims landed on the same records: the lists of every record are the same.
        auto lists = [](RunWorld& w) {
            Calls out;
            for (const std::wstring& call : w.Of({L"p", L"q"}))
                if (call.find(L".SetField(") != std::wstring::npos) out.push_back(call);
            return out;
        };
        EXPECT_EQ(lists(kept), lists(fresh)) << c.what;
        EXPECT_EQ(kept.Of({L"resolve("}), c.resolved) << c.what;
    }
}

}  // namespace

// Keys are asked of the host between passes: a pass with too few writes nothing and says
// how many it needs, the next one uses those it is given, and a host that gave no further
// key leaves the order as it came with the reason logged.
TEST(DecisionRunKeys, APassWithoutItsKeysWritesNothing) {
    struct Case {
        const char* what;
        std::vector<std::wstring> keys;
        std::wstring failure;
        size_t needed;        // what the pass says it needs
        bool written;         // the order and the position written
        const wchar_t* line;  // a line the pass logs, or NULL
    } cases[] = {
        {"no key yet", {}, L"", 1, false, nullptr},
        {"its key in hand", {L"U7"}, L"", 0, true, nullptr},
        {"the host gave none",
         {},
         L"no unique key",
         0,
         false,
         L"LevelKey=L1, child order not made (no unique key): order left unchanged"},
        {"the host's key refused",
         {},
         L"unique key \"U:1\" refused",
         0,
         false,
         L"LevelKey=L1, child order not made (unique key \"U:1\" refused): order left unchanged"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        RunWorld w;
        auto position = w.Position(L"position", 9);
        auto record = w.store.Open(position);
        DecisionKeys keys;
        keys.keys = k.keys;
        keys.failure = k.failure;
        CDecisionRun run(w.services, *w.orderRecord, w.order->cookie, keys);
        run.ExecuteDecision({BeginOrderUpdate{}, SetOrderQuantities{2}, SetOrderCode{1},
                             MakeChild{ChildKind::NewOrder1, 1, 3}, EndOrderUpdate{}},
                            w.Context(record.get()));
        EXPECT_EQ(run.KeysNeeded(), k.needed);
        EXPECT_TRUE(w.Of({L"host.GetUniKey"}).empty());
        EXPECT_EQ(!w.Of({L"order.SetField"}).empty(), k.written);
        EXPECT_EQ(!w.Of({L"position.SetField"}).empty(), k.written);
        EXPECT_EQ(run.NewOrders().size(), k.written ? 1u : 0u);
        if (k.written) EXPECT_EQ(position->Text(L"LevelKeyCloseWorkingSellOrders"), L"U7:1");
        if (k.line) EXPECT_EQ(std::count(w.host.logs.begin(), w.host.logs.end(), k.line), 1);
    }
}

TEST(DecisionRunKeys, FetchingStopsAtTheFirstKeyThatDoesNotComeOrCannotBeCarried) {
    struct Case {
        std::deque<std::wstring> host;  // the host's answers; none left: no answer in time
        size_t needed;
        std::vector<std::wstring> got;
        std::wstring failure;
    } cases[] = {
        {{L"U1", L"U2"}, 2, {L"U1", L"U2"}, L""},
        {{L"U1"}, 2, {L"U1"}, L"no unique key"},
        {{L"U:1", L"U2"}, 2, {}, L"unique key \"U:1\" refused"},
        {{L"U1", L"U|2"}, 2, {L"U1"}, L"unique key \"U|2\" refused"},
        {{L"U,1"}, 1, {}, L"unique key \"U,1\" refused"},  // a command text could not carry it
        {{L"U1", L"U2"}, 0, {}, L""},
    };
    for (const Case& k : cases) {
        RunWorld w;
        w.host.keys = k.host;
        DecisionKeys keys;
        FetchUniqueKeys(w.host, k.needed, keys);
        EXPECT_EQ(keys.keys, k.got);
        EXPECT_EQ(keys.failure, k.failure);
    }
}
