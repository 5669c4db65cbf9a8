// The objects an order reaches through the account lookup and the position store are kept
// from one order to the next: each order asks the store for their cookies only, and a changed
// cookie or the store's "OnReplace" makes it resolve them again, so that it sees the store as
// it is.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "RecordFake.h"
#include "ledger/CloseWorkingLedger.h"
#include "records/AccountBook.h"
#include "records/RecordStoreContract.h"

using namespace transpos;

namespace {

using Calls = std::vector<std::wstring>;
using Data = std::shared_ptr<fake::RecordData>;

// Account "B:A1" in topic T1 with its permissions; its position collection with one record.
struct KeptWorld {
    fake::Store store;
    Data accounts = store.Make(L"accounts");
    Data topic = store.Make(L"topic");
    Data account = store.Make(L"account");
    Data permissions = store.Make(L"permissions");
    Data positionStore = store.Make(L"store");
    Data collection = store.Make(L"collection");
    CAccountBook book;
    CCloseWorkingLedger ledger{[this] { return RecordPtr(store.Open(positionStore)); },
                               [](const std::wstring&) {}};

    KeptWorld() {
        accounts->texts[recordstore::kTextTopicList] = L"01T1;";
        accounts->byName[L"T1"] = topic;
        topic->table.push_back(account);
        topic->byKey[L"Permissions"] = permissions;
        Ids(account, L"A1");
        permissions->fields[L"TransAutoPosition"] = FieldValue::Text(L"1");
        book.SetAccounts(store.Open(accounts));
        positionStore->byKey[L"A1"] = collection;
        collection->entries.push_back(Position(L"p0"));
    }
    void Ids(const Data& d, const wchar_t* number) {
        d->fields[L"BrokerID"] = FieldValue::Text(L"B");
        d->fields[L"Account"] = FieldValue::Text(number);
    }
    Data Position(const wchar_t* name) {
        Data p = store.Make(name);
        p->fields[L"Symbol"] = FieldValue::Text(name);
        return p;
    }
    // What one order looks up: the account, its permissions, its collection and the entries.
    struct Seen {
        bool found = false;
        std::wstring permission;
        std::vector<std::wstring> symbols;
    };
    Seen Order() {
        Seen s;
        s.found = book.FindAccount(L"B", L"A1") != nullptr;
        s.permission = book.Permission(L"TransAutoPosition");
        if (std::shared_ptr<IRecord> c = ledger.PositionCollection(L"A1"))
            for (const PositionEntryPtr& e : ledger.LoadPositions(*c, -1).records)
                s.symbols.push_back(e->symbol);
        return s;
    }
};

TEST(KeptObjects, AChangedCookieOrTheReplaceEventMakesTheNextOrderResolveThemAgain) {
    struct Case {
        const char* what;
        void (*change)(KeptWorld& w);
        Calls resolved;  // by the second order
        bool found;
        const wchar_t* permission;
        std::vector<std::wstring> symbols;
    } cases[] = {
        {"nothing changed", [](KeptWorld&) {}, {}, true, L"1", {L"p0"}},
        {"the permissions replaced",
         [](KeptWorld& w) {
             Data p = w.store.Make(L"permissions2");
             p->fields[L"TransAutoPosition"] = FieldValue::Text(L"0");
             w.topic->byKey[L"Permissions"] = p;
         },
         {L"resolve(permissions2)"},
         true,
         L"0",
         {L"p0"}},
        {"the permissions gone", [](KeptWorld& w) { w.topic->byKey.clear(); }, {}, true, L"", {L"p0"}},
        {"the store's replace event on the permissions",
         [](KeptWorld& w) { w.permissions->FireReplace(); },
         {L"resolve(permissions)"},
         true,
         L"1",
         {L"p0"}},
        {"the account record replaced",
         [](KeptWorld& w) {
             Data a = w.store.Make(L"account2");
             w.Ids(a, L"A1");
             w.topic->table[0] = a;
         },
         {L"resolve(account2)"},
         true,
         L"1",
         {L"p0"}},
        {"another account added before it",
         [](KeptWorld& w) {
             Data a = w.store.Make(L"other");
             w.Ids(a, L"A9");
             w.topic->table.insert(w.topic->table.begin(), a);
         },
         {L"resolve(other)", L"resolve(account)"},
         true,
         L"1",
         {L"p0"}},
        {"the account removed", [](KeptWorld& w) { w.topic->table.clear(); }, {}, false, L"1", {L"p0"}},
        {"the topic replaced",
         [](KeptWorld& w) {
             Data t = w.store.Make(L"topic2");
             Data a = w.store.Make(L"account3");
             w.Ids(a, L"A1");
             t->table.push_back(a);
             t->byKey[L"Permissions"] = w.permissions;
             w.accounts->byName[L"T1"] = t;
         },
         {L"resolve(topic2)", L"resolve(account3)"},
         true,
         L"1",
         {L"p0"}},
        {"the store's replace event on the topic",
         [](KeptWorld& w) { w.topic->FireReplace(); },
         {L"resolve(topic)", L"resolve(account)"},
         true,
         L"1",
         {L"p0"}},
        {"the collection replaced",
         [](KeptWorld& w) {
             Data c = w.store.Make(L"collection2");
             c->entries.push_back(w.Position(L"q0"));
             w.positionStore->byKey[L"A1"] = c;
         },
         {L"resolve(collection2)", L"resolve(q0)"},
         true,
         L"1",
         {L"q0"}},
        {"the collection gone", [](KeptWorld& w) { w.positionStore->byKey.clear(); }, {}, true, L"1", {}},
        {"the store's replace event on the collection",
         [](KeptWorld& w) { w.collection->FireReplace(); },
         {L"resolve(collection)", L"resolve(p0)"},
         true,
         L"1",
         {L"p0"}},
    };
    for (const Case& c : cases) {
        KeptWorld w;
        KeptWorld::Seen first = w.Order();
        EXPECT_TRUE(first.found) << c.what;
        c.change(w);
        w.store.Forget();
        KeptWorld::Seen second = w.Order();
        EXPECT_EQ(w.store.CallsOf({L"resolve("}), c.resolved) << c.what;
        EXPECT_EQ(second.found, c.found) << c.what;
        EXPECT_EQ(second.permission, c.permission) << c.what;
        EXPECT_EQ(second.symbols, c.symbols) << c.what;
    }
}

TEST(KeptObjects, TheReleaseLetsGoOfEveryKeptClient) {
    KeptWorld w;
    w.Order();
    w.book.DropPermissions();
    w.ledger.ClosePositionStore();
    EXPECT_EQ(w.book.Permissions(), nullptr);
    w.store.Forget();
    w.Order();
    EXPECT_EQ(w.store.CallsOf({L"resolve("}),
              (Calls{L"resolve(topic)", L"resolve(account)", L"resolve(permissions)", L"resolve(collection)",
                     L"resolve(p0)"}));
}

}  // namespace
