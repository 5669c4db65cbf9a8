// The order records the delayed transfer keeps open: which of them an order's final state
// retires, in which order, and what the stop steps do with them.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "DelayBookTestSupport.h"
#include "base/Format.h"

using namespace transpos;
using namespace transpos::test;

namespace {

// Keeps order records one by one and tells, by their index among the keeps, which ones an
// event retired.
class KeptWorld {
public:
    // Keeps a new order record of the key; its index among the kept ones is kept.size() - 1.
    void Keep(const std::wstring& key) {
        records.push_back(w.Order(key));
        kept.push_back(w.Keep(records.back()));
        ASSERT_TRUE(kept.back());
    }
    // The record of an earlier keep kept once more.
    void KeepAgain(size_t index) {
        records.push_back(records[index]);
        kept.push_back(w.Keep(records.back()));
        ASSERT_TRUE(kept.back());
    }
    void Undo(size_t index) { w.book.RetireKeptRecord(kept[index]); }
    // The record of an earlier keep gets its key only now, as a covered child's copy does.
    void KeyLater(size_t index, const std::wstring& key) {
        records[index]->fields[L"LevelKey"] = FieldValue::Text(key);
    }
    // The event of an order of the key in that state, which is not kept itself.
    void Final(const std::wstring& key, long execType = 3) {
        Data order = w.Order(key);
        order->fields[L"ExecType"] = FieldValue::I4(execType);
        w.book.OnKeptRecordUpdate(*w.store.Open(order));
    }
    // The indices of the records retired since the last call, in the order they were retired.
    std::vector<size_t> Retired() {
        std::vector<size_t> indices;
        // A deleted record's address may come again: the newest keep of it is the one alive.
        for (const RecordPtr& r : w.book.TakeRetired()) {
            auto at = std::find(kept.rbegin(), kept.rend(), r.get());
            indices.push_back(at == kept.rend() ? kept.size() : static_cast<size_t>(kept.rend() - at - 1));
        }
        return indices;
    }

    BookWorld w;
    std::vector<Data> records;
    std::vector<IRecord*> kept;
};

// An event retires the kept records of its own key only, newest first, and those of every
// other key stay kept for their own events.
TEST(KeptRecordsRetire, FinalStateRetiresTheRecordsOfItsKeyNewestFirst) {
    using Step = std::function<void(KeptWorld&)>;
    auto keep = [](const wchar_t* key) { return Step([=](KeptWorld& w) { w.Keep(key); }); };
    auto again = [](size_t index) { return Step([=](KeptWorld& w) { w.KeepAgain(index); }); };
    auto undo = [](size_t index) { return Step([=](KeptWorld& w) { w.Undo(index); }); };
    auto final_ = [](const wchar_t* key) { return Step([=](KeptWorld& w) { w.Final(key); }); };
    auto notFinal = [](const wchar_t* key) { return Step([=](KeptWorld& w) { w.Final(key, 2); }); };
    auto keyLater = [](size_t index, const wchar_t* key) {
        return Step([=](KeptWorld& w) { w.KeyLater(index, key); });
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        std::vector<size_t> retired;  // indices of the kept records, in retiring order
        size_t keptAfter;
    } cases[] = {
        {"several of one key among others",
         {keep(L"A"), keep(L"B"), keep(L"A"), keep(L"C"), keep(L"A"), final_(L"A")},
         {4, 2, 0},
         2},
        {"the other keys' records still go by their own events",
         {keep(L"A"), keep(L"B"), keep(L"A"), keep(L"B"), final_(L"B"), final_(L"A")},
         {3, 1, 2, 0},
         0},
        {"a record kept twice goes twice", {keep(L"A"), keep(L"B"), again(0), final_(L"A")}, {2, 0}, 1},
        {"an undo takes its record alone, the key's event the rest",
         {keep(L"A"), keep(L"B"), keep(L"A"), keep(L"A"), undo(2), final_(L"A")},
         {2, 3, 0},
         1},
        {"an undo of the only record of its key",
         {keep(L"A"), keep(L"B"), undo(1), final_(L"B"), final_(L"A")},
         {1, 0},
         0},
        {"a key without kept records", {keep(L"A"), keep(L"B"), final_(L"C")}, {}, 2},
        {"a second event of the key finds nothing more",
         {keep(L"A"), keep(L"B"), final_(L"A"), final_(L"A")},
         {0},
         1},
        {"a key kept again after its records went",
         {keep(L"A"), final_(L"A"), keep(L"A"), keep(L"B"), keep(L"A"), final_(L"A")},
         {0, 3, 1},
         1},
        {"a state that is not final retires nothing", {keep(L"A"), notFinal(L"A")}, {}, 1},
        {"a record kept without a key goes with the key it has at the final state",
         {keep(L""), keep(L"A"), keyLater(0, L"U7"), final_(L"U7")},
         {0},
         1},
        {"an order without a key takes only the records still without one",
         {keep(L""), keep(L""), keyLater(0, L"U7"), final_(L"")},
         {1},
         1},
        {"records kept with and without the key go newest first",
         {keep(L"U7"), keep(L""), keyLater(1, L"U7"), keep(L"U7"), final_(L"U7")},
         {2, 1, 0},
         0},
        {"a record kept without a key is read again at every final state",
         {keep(L""), final_(L"U7"), keyLater(0, L"U7"), final_(L"U7")},
         {0},
         0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        KeptWorld w;
        for (const Step& step : k.steps) step(w);
        EXPECT_EQ(w.Retired(), k.retired);
        EXPECT_EQ(w.w.book.KeptCount(), k.keptAfter);
    }
}

// Random keeps, undos and events against a model of the kept list walked from its end: the
// same records go, in the same order, after every step.
TEST(KeptRecordsRetire, RetiringMatchesAWalkOfTheWholeListFromItsEnd) {
    KeptWorld w;
    std::vector<std::pair<std::wstring, size_t>> model;  // key, index of the kept record
    const wchar_t* const keys[] = {L"A", L"B", L"C", L"D"};
    unsigned seed = 12345;
    auto next = [&seed](unsigned n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    for (int i = 0; i < 300; ++i) {
        SCOPED_TRACE(i);
        std::vector<size_t> expected;
        unsigned what = next(10);
        if (what < 5 || w.kept.empty()) {
            const wchar_t* key = keys[next(4)];
            w.Keep(key);
            model.push_back({key, w.kept.size() - 1});
        } else if (what < 6) {
            size_t index = next(static_cast<unsigned>(w.kept.size()));
            w.KeepAgain(index);
            model.push_back({w.records[index]->Text(L"LevelKey"), w.kept.size() - 1});
        } else if (what < 7 && !model.empty()) {
            // An undo gives back a record that is still kept.
            auto at = model.begin() + next(static_cast<unsigned>(model.size()));
            w.Undo(at->second);
            expected.push_back(at->second);
            model.erase(at);
        } else {
            const wchar_t* key = keys[next(4)];
            w.Final(key);
            for (size_t m = model.size(); m-- > 0;)
                if (model[m].first == key) {
                    expected.push_back(model[m].second);
                    model.erase(model.begin() + static_cast<long>(m));
                }
        }
        ASSERT_EQ(w.Retired(), expected);
        ASSERT_EQ(w.w.book.KeptCount(), model.size());
    }
}

// An undo of a record the book does not hold, or holds no more, changes nothing.
TEST(KeptRecordsRetire, AnUndoOfARecordNoLongerKeptChangesNothing) {
    KeptWorld w;
    w.Keep(L"A");
    w.Keep(L"B");
    w.Final(L"A");
    EXPECT_EQ(w.Retired(), std::vector<size_t>{0});
    w.w.book.RetireKeptRecord(nullptr);
    w.Undo(1);
    w.Undo(1);
    EXPECT_EQ(w.Retired(), std::vector<size_t>{1});
    EXPECT_EQ(w.w.book.KeptCount(), 0u);
}

TEST(KeptRecordsKeep, NothingIsKeptAfterAStopStepOrForACookieThatDoesNotResolve) {
    BookWorld w;
    Data order = w.Order(L"A");
    w.book.SetStopped(true);
    EXPECT_EQ(w.Keep(order), nullptr);
    EXPECT_TRUE(w.Of({L"kept."}).empty());  // not even opened
    w.book.SetStopped(false);
    w.store.Revoke(order);
    EXPECT_EQ(w.Keep(order), nullptr);
    EXPECT_EQ(w.Of({L"kept."}), Calls{L"kept.Open()"});
    EXPECT_EQ(w.book.KeptCount(), 0u);
    Data other = w.Order(L"B");
    EXPECT_NE(w.Keep(other), nullptr);
    EXPECT_EQ(w.book.KeptCount(), 1u);
}

// The first stop step disconnects every kept and retired record and keeps them; the second
// hands all of them over, kept ones first, in the order they were kept.
TEST(KeptRecordsStop, StopStepsDisconnectThenHandOverEveryRecord) {
    BookWorld w;
    for (const wchar_t* key : {L"A", L"B", L"C", L"D"}) w.KeptOrder(key);
    Data order = w.Order(L"B");
    order->fields[L"ExecType"] = FieldValue::I4(5);
    w.book.OnKeptRecordUpdate(*w.store.Open(order));
    ASSERT_EQ(w.book.RetiredCount(), 1u);
    w.book.DisconnectAll();
    EXPECT_EQ(w.Of({L"kept.Disconnect"}), (Calls{L"kept.Disconnect(A)", L"kept.Disconnect(C)",
                                                 L"kept.Disconnect(D)", L"kept.Disconnect(B)"}));
    EXPECT_EQ(w.book.KeptCount(), 3u);
    EXPECT_EQ(w.book.RetiredCount(), 1u);
    std::vector<RecordPtr> all = w.book.TakeAllRecords();
    Calls names;
    for (const RecordPtr& r : all) names.push_back(static_cast<fake::FakeRecord&>(*r).Data().name);
    EXPECT_EQ(names, (Calls{L"A", L"C", L"D", L"B"}));
    EXPECT_EQ(w.book.KeptCount(), 0u);
    EXPECT_EQ(w.book.RetiredCount(), 0u);
    // The index went with them: a later final state finds nothing to retire.
    order->fields[L"LevelKey"] = FieldValue::Text(L"A");
    w.book.OnKeptRecordUpdate(*w.store.Open(order));
    EXPECT_TRUE(w.book.TakeRetired().empty());
}

}  // namespace
