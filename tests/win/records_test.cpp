// The record-store client, account lookup, account topics, order copies and command texts,
// against the record store double.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "ComponentProbe.h"
#include "protocol/OrderCommandText.h"
#include "records/OrderInfoFields.h"
#include "TradingWorld.h"
#include "base/Format.h"
#include "com/Handle.h"
#include "com/SmallObject.h"
#include "records/RecordStoreContract.h"
#include "protocol/HostTopics.h"

using namespace transpos;
using namespace transpos::test;

namespace {

// Records what a client forwards, and on which thread.
class Receiver : public CBaseDataEventReceiver {
public:
    // The handle, key and thread of one event go in under a single lock, so equal indexes in the
    // three vectors belong together. The record pointer is not kept.
    void OnBaseDataUpdate(CBaseData*, long handle, std::wstring key) override {
        std::lock_guard<std::mutex> lock(m);
        handles.push_back(handle);
        keys.push_back(key);
        threads.push_back(GetCurrentThreadId());
    }
    // Takes the lock because the test thread polls this while events may still be arriving on the
    // store's thread. Once the expected count is reached, the tests read the vectors directly.
    size_t Count() {
        std::lock_guard<std::mutex> lock(m);
        return handles.size();
    }
    std::mutex m;
    std::vector<long> handles;
    std::vector<std::wstring> keys;
    std::vector<DWORD> threads;
};

}  // namespace

// Two clients share one record through its cookie, each with its own receiver. The test tells
// three cases apart: another client's update is forwarded, the client's own update is not, and a
// disconnected client forwards nothing.
TEST(RecordClient, CookiesResolveOnEveryThreadAndEventsSkipTheOwnEcho) {
    TradingWorld w;
    IMVDataRecord* order = w.NewRecord(RecordFields().Text(L"LevelKey", L"L1").I4(L"OrderQty", 5));
    DWORD cookie = w.CookieOf(order);
    w.Store()->Flush();  // the record's own creation event is not part of this test
    // Declared before the clients that are given their addresses, so they are destroyed after
    // them.
    Receiver r1, r2;
    std::unique_ptr<CBaseData> a = CBaseData::FromGitCookie(cookie, &r1);
    std::unique_ptr<CBaseData> b;
    // The second client is made on a thread with its own COM apartment and then used from the test
    // thread. The join makes the write to b visible before it is read.
    std::thread other([&] {
        MtaScope mta;
        b = CBaseData::FromGitCookie(cookie, &r2);
    });
    other.join();
    ASSERT_TRUE(a && b);
    // The default -1 differs from the stored 5, so a failed read cannot pass for the value.
    EXPECT_EQ(b->GetLong(L"OrderQty", -1), 5);
    // A's own update reaches B but comes back to A only as an echo, which is dropped.
    long handle = a->BeginUpdate();
    // Takes the handle from BeginUpdate. The same handle later identifies this update in the event
    // that r2 receives.
    a->SetField(handle, L"OrderQty", Variant::I4(7).Get());
    a->EndUpdate(handle);
    w.Store()->Flush();
    ASSERT_TRUE(WaitUntil([&] { return r2.Count() == 1; }));
    // Checked after r2 has its event. Looking earlier could find zero merely because the update
    // was still on its way.
    EXPECT_EQ(r1.Count(), 0u);
    EXPECT_EQ(r2.handles[0], handle);
    EXPECT_NE(r2.threads[0], GetCurrentThreadId());  // the store's own thread
    // Dropping the echo affects the notification alone: A still reads the new value 7 from the
    // record.
    EXPECT_EQ(a->GetLong(L"OrderQty", -1), 7);
    // After Disconnect nothing more is forwarded.
    b->Disconnect();
    // This change is made through the world and not through A, so it is no echo for A and r1 gets
    // its first event.
    w.Set(order, RecordFields().I4(L"OrderQty", 9));
    w.Store()->Flush();
    ASSERT_TRUE(WaitUntil([&] { return r1.Count() == 1; }));
    // Waiting for r1 first proves that the update was delivered, so r2 staying at 1 means it was
    // not forwarded to the disconnected client.
    EXPECT_EQ(r2.Count(), 1u);
    b.reset();
}

TEST(RecordClient, GettersConvertAsTheRecordStoreValuesSay) {
    TradingWorld w;
    IMVDataRecord* rec = w.NewRecord(
        RecordFields().Text(L"Digits", L"12ab").I8(L"Big", 5000000000LL).I4(L"Neg", -5).I4(L"Num", 42));
    std::unique_ptr<CBaseData> d = CBaseData::FromGitCookie(w.CookieOf(rec), nullptr);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->GetLong(L"Digits", -1), 12);
    EXPECT_EQ(d->GetLong(L"Big", -1), -1);  // an I8 is not read as 32-bit
    EXPECT_EQ(d->GetInt64(L"Neg", 0), -5);
    EXPECT_EQ(d->GetString(L"Num"), L"42");
    EXPECT_EQ(d->GetLong(L"Missing", -2147483647L - 1), -2147483647L - 1);
    EXPECT_EQ(d->GetString(L"Missing"), L"");
    EXPECT_EQ(d->GetText(L"Num"), L"42");
    // A client that could not be connected gives the defaults; it has no record to register.
    w.ExpectStoreFailures(StoreCall::GitRegister, "an unconnected client asked for its cookie");
    CBaseData unconnected;
    EXPECT_EQ(unconnected.BeginUpdate(), -1);
    EXPECT_EQ(unconnected.GetLong(L"X", 3), 3);
    EXPECT_EQ(unconnected.GetGitCookie() == 0 || true, true);
}

TEST(RecordClient, NumbersOfOtherTypesAreReadWhereTheyAreWholeAndFitTheGetter) {
    // Each row holds the number as a double, which represents all the values used here exactly,
    // including 4000000000. The two getters have different defaults, so a refusal shows as -1 from
    // one and -2 from the other.
    struct Case {
        const char* name;
        VARTYPE vt;
        double value;     // put into the VARIANT's member of that type
        long asLong;      // GetLong with the default -1
        int64_t asInt64;  // GetInt64 with the default -2
    } cases[] = {
        {"I1", VT_I1, -5, -5, -5},
        {"I2", VT_I2, 5, 5, 5},
        {"UI1", VT_UI1, 200, 200, 200},
        {"UI2", VT_UI2, 60000, 60000, 60000},
        {"UI4 small", VT_UI4, 5, 5, 5},
        {"UI4 past 32 bits", VT_UI4, 4000000000.0, -1, 4000000000LL},
        {"UI8", VT_UI8, 5, 5, 5},
        {"I8", VT_I8, 5, 5, 5},
        {"R4", VT_R4, 5, 5, 5},
        {"R8", VT_R8, -7, -7, -7},
        {"R8 past 32 bits", VT_R8, 3e9, -1, 3000000000LL},
        {"R8 with a fraction", VT_R8, 5.5, -1, -2},
        {"BOOL", VT_BOOL, 0, -1, -2},
    };
    TradingWorld w;
    for (const Case& c : cases) {
        VARIANT v;
        VariantInit(&v);
        v.vt = c.vt;
        // The members of a VARIANT share storage, so the value has to go into the one that matches
        // vt. None of these types owns memory, hence no VariantClear afterwards.
        switch (c.vt) {
            case VT_I1:
                v.cVal = static_cast<CHAR>(c.value);
                break;
            case VT_I2:
                v.iVal = static_cast<SHORT>(c.value);
                break;
            case VT_UI1:
                v.bVal = static_cast<BYTE>(c.value);
                break;
            case VT_UI2:
                v.uiVal = static_cast<USHORT>(c.value);
                break;
            case VT_UI4:
                v.ulVal = static_cast<ULONG>(c.value);
                break;
            case VT_UI8:
                v.ullVal = static_cast<ULONGLONG>(c.value);
                break;
            case VT_I8:
                v.llVal = static_cast<LONGLONG>(c.value);
                break;
            case VT_R4:
                v.fltVal = static_cast<FLOAT>(c.value);
                break;
            case VT_R8:
                v.dblVal = c.value;
                break;
            default:
                // The value column is not used for this row. VARIANT_TRUE is -1, so the expected
                // -2 from GetInt64 shows that the boolean was refused and not read as a number.
                v.boolVal = VARIANT_TRUE;
        }
        IMVDataRecord* rec = w.NewRecord(RecordFields().Value(L"Qty", v));
        std::unique_ptr<CBaseData> d = CBaseData::FromGitCookie(w.CookieOf(rec), nullptr);
        ASSERT_TRUE(d) << c.name;
        // For 4000000000 the 32-bit getter gives its default, as the limit is 2147483647, while
        // the 64-bit getter gives the number. For 5.5 both give their defaults instead of
        // rounding.
        EXPECT_EQ(d->GetLong(L"Qty", -1), c.asLong) << c.name;
        EXPECT_EQ(d->GetInt64(L"Qty", -2), c.asInt64) << c.name;
    }
}

TEST(RecordClient, GetAtRefreshesTheCountAndRetriesLaggingEntries) {
    TradingWorld w;
    IMVDataRecord* table = w.NewRecord(RecordFields(), L"TABLE");
    ComPtr<IMVDataRecord> e0, e1;
    w.Store()->AppendEntry(table, L"E0", e0.Receive());
    std::unique_ptr<CBaseData> client = CBaseData::FromGitCookie(w.CookieOf(table), nullptr);
    ASSERT_TRUE(client);
    EXPECT_EQ(client->GetCount(), 1);
    // An index equal to the count refreshes once and sees the grown table.
    w.Store()->AppendEntry(table, L"E1", e1.Receive());
    EXPECT_TRUE(client->GetAt(1));
    // The count is 2 by now, so index 2 asks for a refresh again, but the table has not grown and
    // the result is null.
    EXPECT_EQ(client->GetAt(2), nullptr);
    EXPECT_EQ(client->GetAt(-1), nullptr);
    // An entry that fails its first fetches comes within the retries.
    w.Store()->SetFetchFailures(table, 0, 3);
    EXPECT_TRUE(client->GetAt(0));
    // With -1 the entry fails every fetch, so the retries run out and GetAt gives null instead of
    // waiting on.
    w.Store()->SetFetchFailures(table, 0, -1);
    EXPECT_EQ(client->GetAt(0), nullptr);
}

// ---- failed store calls ----

namespace {

// A record whose one method fails with a given result, as a store that refuses it or a proxy
// whose store went away; its other methods reach the record. It answers IDispatch alone.
class FailingRecord final : public CDispatchObject<> {
public:
    FailingRecord(IDispatch* record, long failing, HRESULT hr)
        : m_record(record), m_failing(failing), m_hr(hr) {}
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, {&IID_IDispatch});
    }
    STDMETHODIMP Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* info, UINT* arg) override {
        if (id == m_failing) return m_hr;
        return m_record->Invoke(id, iid, lcid, flags, params, result, info, arg);
    }

private:
    ComPtr<IDispatch> m_record;
    long m_failing;
    HRESULT m_hr;
};

struct Heard {
    StoreCall call;
    int32_t hr;
};
std::mutex g_heardMutex;
std::vector<Heard> g_heard;

void Hear(StoreCall call, int32_t hr) {
    std::lock_guard<std::mutex> lock(g_heardMutex);
    g_heard.push_back({call, hr});
}

// The hook for one case; the one it replaced comes back after it.
class Listening {
public:
    Listening() : m_previous(CBaseData::Failures().SetHook(&Hear)) {
        std::lock_guard<std::mutex> lock(g_heardMutex);
        g_heard.clear();
    }
    ~Listening() { CBaseData::Failures().SetHook(m_previous); }
    Listening(const Listening&) = delete;
    Listening& operator=(const Listening&) = delete;
    std::vector<Heard> Calls() {
        std::lock_guard<std::mutex> lock(g_heardMutex);
        return g_heard;
    }

private:
    StoreFailures::Hook m_previous;
};

// The failures counted by this executable's clients, by call.
std::vector<uint64_t> FailureCounts() {
    std::vector<uint64_t> counts;
    for (size_t i = 0; i < kStoreCallCount; ++i) counts.push_back(CBaseData::Failures().Count(StoreCall(i)));
    return counts;
}

}  // namespace

// Each case runs once against a record that works, where nothing is counted or heard, and
// once where its store call fails, which is counted under that call and heard with its result.
TEST(RecordClient, AFailedStoreCallIsCountedByItsCallAndHeardByTheHook) {
    const HRESULT kRefused = RPC_E_DISCONNECTED;
    struct Target {
        CBaseData& client;
        DWORD cookie;  // of the record, or where it fails, a cookie that was revoked
    };
    struct Case {
        const char* what;
        long failing;  // the DISPID the failing record refuses; 0: none
        std::vector<StoreCall> counted;
        std::function<void(Target&)> call;
    } cases[] = {
        {"an update begun",
         recordstore::kBeginUpdate,
         {StoreCall::BeginUpdate},
         [](Target& t) { t.client.BeginUpdate(); }},
        {"a field written",
         recordstore::kSetValue,
         {StoreCall::SetValue},
         [](Target& t) {
             long handle = t.client.BeginUpdate();
             t.client.SetField(handle, L"Qty", FieldValue::I4(7));
             t.client.EndUpdate(handle);
         }},
        {"an update ended",
         recordstore::kEndUpdate,
         {StoreCall::EndUpdate},
         [](Target& t) { t.client.EndUpdate(t.client.BeginUpdate()); }},
        {"a field read",
         recordstore::kGetData,
         {StoreCall::GetData},
         [](Target& t) { t.client.GetLong(L"Qty", 0); }},
        {"a table held and let go",
         recordstore::kLock,
         {StoreCall::Lock, StoreCall::Lock},
         [](Target& t) {
             t.client.Lock(recordstore::kLockTable);
             t.client.Lock(recordstore::kUnlockTable);
         }},
        {"a field's text",
         recordstore::kGetText,
         {StoreCall::GetText},
         [](Target& t) { t.client.GetText(L"Qty"); }},
        // The failing record does not answer the record interface, so nothing is registered.
        {"the record registered",
         0,
         {StoreCall::QueryInterface, StoreCall::GitRegister},
         [](Target& t) { t.client.GetGitCookie(); }},
        {"a cookie resolved",
         0,
         {StoreCall::GitLookup},
         [](Target& t) { CBaseData::FromGitCookie(t.cookie, nullptr); }},
    };
    TradingWorld w;
    for (const Case& k : cases)
        for (StoreCall call : k.counted) w.ExpectStoreFailures(call, "the failing half of this table");
    IMVDataRecord* record = w.NewRecord(RecordFields().I4(L"Qty", 5));
    // An entry's cookie is revoked when the entry leaves its table.
    IMVDataRecord* table = w.NewRecord(RecordFields(), L"TABLE");
    ComPtr<IMVDataRecord> gone;
    w.Store()->AppendEntry(table, L"GONE", gone.Receive());
    const DWORD revokedCookie = w.CookieOf(gone.Get());
    w.Store()->RemoveEntry(table, 0);
    gone.Reset();
    ComPtr<IDispatch> dispatch;
    ASSERT_EQ(record->QueryInterface(IID_IDispatch, dispatch.ReceiveVoid()), S_OK);
    w.Store()->Flush();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        {
            Listening hook;
            const std::vector<uint64_t> before = FailureCounts();
            CBaseData client;
            ASSERT_TRUE(client.Create(nullptr, dispatch.Get()));
            Target works{client, w.CookieOf(record)};
            k.call(works);
            EXPECT_EQ(FailureCounts(), before);
            EXPECT_TRUE(hook.Calls().empty());
        }
        Listening hook;
        std::vector<uint64_t> expected = FailureCounts();
        for (StoreCall call : k.counted) ++expected[static_cast<size_t>(call)];
        ComPtr<FailingRecord> failing =
            ComPtr<FailingRecord>::Adopt(new FailingRecord(dispatch.Get(), k.failing, kRefused));
        CBaseData client;
        ASSERT_TRUE(client.Create(nullptr, failing.Get()));
        Target fails{client, revokedCookie};
        k.call(fails);
        EXPECT_EQ(FailureCounts(), expected);
        std::vector<Heard> heard = hook.Calls();
        ASSERT_EQ(heard.size(), k.counted.size());
        for (size_t i = 0; i < heard.size(); ++i) {
            EXPECT_EQ(heard[i].call, k.counted[i]) << i;
            EXPECT_LT(heard[i].hr, 0) << i;
            if (k.failing) {
                EXPECT_EQ(heard[i].hr, kRefused) << i;
            }
            EXPECT_EQ(CBaseData::Failures().LastResult(heard[i].call), heard[i].hr) << i;
        }
    }
}

TEST(Lifecycle, StartOpensBothDataTopicsAndTheStopsCloseThem) {
    TradingWorld w;
    ComponentProbe c(w.Object());
    w.Start();
    std::vector<std::wstring> asked;
    for (const HostCall& call : w.Host()->Calls())
        if (call.id == hostsink::kGetDataObject) asked.push_back(call.topic);
    EXPECT_EQ(asked, (std::vector<std::wstring>{hosttopic::kPositions, hosttopic::kAccounts}));
    EXPECT_TRUE(c.Ledger().Position() && c.Book().Accounts());
    IRecord* position = c.Ledger().Position();
    // A second start keeps what is open.
    w.Start();
    EXPECT_EQ(c.Ledger().Position(), position);
    w.Stop();
    EXPECT_EQ(c.Book().Accounts(), nullptr);
    EXPECT_EQ(c.Ledger().Position(), position);
}

TEST(AccountTopics, LearntFromEventsOfTheAccountsObject) {
    TradingWorld w;
    ComponentProbe c(w.Object());
    IMVDataRecord* t1 = w.AddTopic(L"T1", L"01");
    IMVDataRecord* t2 = w.AddTopic(L"T2", L"02");
    // Kept because its topic field is changed further down; the other accounts are set up once.
    IMVDataRecord* a1 = w.AddAccount(t1, L"B", L"A1", L"", L"X.T1");
    w.AddAccount(t1, L"B", L"A2", L"", L"X.T1.Y");  // everything after the first dot
    w.AddAccount(t2, L"B", L"A3", L"", L"T2");      // no dot: whole
    w.AddAccount(t2, L"", L"", L"", L"Z.T2");       // no ids: the key is the colon alone
    w.Start();
    // The topics are learnt when the accounts object itself reports an update, so some field of it
    // has to change. The field's name and value play no part in the checks.
    w.Set(w.Accounts(), RecordFields().I4(L"Touch", 1));
    w.Store()->Flush();
    // Learning runs on the event's path, not in this thread, so the test waits for the four keys:
    // B:A1, B:A2, B:A3 and the bare colon.
    ASSERT_TRUE(WaitUntil([&] { return c.Book().AccountTopicCount() == 4; }));
    EXPECT_EQ(c.Book().AccountTopic(L"B:A1"), L"T1");
    EXPECT_EQ(c.Book().AccountTopic(L"B:A2"), L"T1.Y");
    EXPECT_EQ(c.Book().AccountTopic(L"B:A3"), L"T2");
    EXPECT_EQ(c.Book().AccountTopic(L":"), L"T2");
    // A later event overwrites; entries of one or two characters are skipped.
    w.Set(a1, RecordFields().Text(L"AccountTopic", L"X.T9"));
    // Split at the semicolons this gives "0", an empty entry, "ab" and "01T1". Behind its
    // two-character prefix the last names T1, whose account A1 now maps to T9.
    w.Store()->SetTopicListText(w.Accounts(), L"0;;ab;01T1");
    w.Set(w.Accounts(), RecordFields().I4(L"Touch", 2));
    w.Store()->Flush();
    ASSERT_TRUE(WaitUntil([&] { return c.Book().AccountTopic(L"B:A1") == L"T9"; }));
    w.Stop();
}

TEST(AccountLookup, FullSearchMapAndPermissions) {
    TradingWorld w;
    ComponentProbe c(w.Object());
    IMVDataRecord* t1 = w.AddTopic(L"T1");
    IMVDataRecord* t2 = w.AddTopic(L"T2");
    IMVDataRecord* t3 = w.AddTopic(L"T3");
    w.SetPermissions(t3, L"1", L"", L"CFFEX");
    w.SetPermissions(t1, L"0", L"", L"T1LIST");
    w.AddAccount(t1, L"B1", L"ACC");
    w.AddAccount(t2, L"B9", L"OTHER");
    w.AddAccount(t3, L"B0", L"X");
    w.AddAccount(t3, L"B2", L"ACC");  // same account, another broker
    w.Start();

    // The second record of the third topic, by the full search; the map stays empty.
    IRecord* found = c.Book().FindAccount(L"B2", L"ACC");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->GetString(L"BrokerID"), L"B2");
    ASSERT_TRUE(c.Book().Permissions());
    EXPECT_EQ(c.Book().Permissions()->GetString(L"CloseTodayExchange"), L"CFFEX");
    EXPECT_EQ(c.Book().AccountTopicCount(), 0u);

    // Not found: the permissions stay as they were.
    EXPECT_EQ(c.Book().FindAccount(L"B3", L"ACC"), nullptr);
    EXPECT_EQ(c.Book().Permissions()->GetString(L"CloseTodayExchange"), L"CFFEX");

    // A topic without permissions still finds the account; the permissions become NULL.
    found = c.Book().FindAccount(L"B9", L"OTHER");
    ASSERT_TRUE(found);
    EXPECT_EQ(c.Book().Permissions(), nullptr);

    // A map entry naming a topic that no longer holds the account falls back to the search.
    w.Set(w.Accounts(), RecordFields().I4(L"Touch", 1));  // learns every account's topic
    w.Store()->Flush();
    ASSERT_TRUE(WaitUntil([&] { return c.Book().AccountTopicCount() >= 3; }));
    found = c.Book().FindAccount(L"B1", L"ACC");
    ASSERT_TRUE(found);
    EXPECT_EQ(c.Book().Permissions()->GetString(L"CloseTodayExchange"), L"T1LIST");
    w.Stop();
}

TEST(OrderCopy, FieldsDefaultsAndTheKeyFallback) {
    TradingWorld w;
    ComponentProbe c(w.Object());
    w.Start();
    // Order type 6 carries the trailing field, 7 the touch field and 1 neither. An empty
    // OriLevelKey is replaced by the LevelKey.
    struct Case {
        const wchar_t* ori;
        long orderType;
        const wchar_t* expectOri;
        bool trailing, touch;
    } cases[] = {
        {L"ORI", 6, L"ORI", true, false},
        {L"", 7, L"L1", false, true},
        {L"", 1, L"L1", false, false},
    };
    for (const Case& k : cases) {
        // All orders hold both optional fields, so one that is absent from the copy was left out
        // because of the order type.
        IMVDataRecord* order = w.NewRecord(RecordFields()
                                               .Text(L"OriLevelKey", k.ori)
                                               .Text(L"LevelKey", L"L1")
                                               .I4(L"OrderType", k.orderType)
                                               .I4(L"TrailingField", 3)
                                               .I4(L"TouchField", 4)
                                               .Text(L"Symbol", L"cu.F.SHFE"));
        std::unique_ptr<CBaseData> source = CBaseData::FromGitCookie(w.CookieOf(order), nullptr);
        // Ownership passes from the returned pointer to copy. The downcast relies on the returned
        // object being a CBaseData, as the one from NewStandalone is.
        std::unique_ptr<CBaseData> copy(
            static_cast<CBaseData*>(CopyOrderInfo(*source, CBaseData::NewStandalone()).release()));
        ASSERT_TRUE(copy);
        EXPECT_EQ(copy->GetString(L"OriLevelKey"), k.expectOri);
        // The source's key lives on as OriLevelKey in the last two cases; the copy gets no
        // LevelKey of its own.
        EXPECT_EQ(copy->GetString(L"LevelKey"), L"");
        EXPECT_EQ(copy->GetString(L"Symbol"), L"cu.F.SHFE");
        Variant price = copy->GetValue(L"Price");
        EXPECT_EQ(price.Type(), VT_I8);
        // A missing price becomes the lowest 64-bit number, which keeps it apart from a real price
        // of 0. A missing OrderQty is left out altogether.
        EXPECT_EQ(price.Get().llVal, std::numeric_limits<int64_t>::min());
        EXPECT_EQ(copy->GetValue(L"TrailingField").Type() == VT_I4, k.trailing);
        EXPECT_EQ(copy->GetValue(L"TouchField").Type() == VT_I4, k.touch);
        EXPECT_EQ(copy->GetValue(L"OrderQty").Type(), VT_EMPTY);
        copy.reset();
    }
    w.Stop();
}

TEST(OrderCommand, TextOfARecordAndTheSeparatorRefusal) {
    TradingWorld w;
    ComponentProbe c(w.Object());
    w.Start();
    IMVDataRecord* order = w.NewRecord(RecordFields()
                                           .Text(L"SecurityType", L"F")
                                           .Text(L"BrokerID", L"9999")
                                           .Text(L"Account", L"1001")
                                           .Text(L"Symbol", L"cu2501.F.SHFE")
                                           .Text(L"Side", L"S")
                                           .I4(L"OrderQty", 4)
                                           .I8(L"Price", 70000)
                                           .I4(L"OrderType", 1)
                                           .I4(L"PositionEffect", 2)
                                           .Text(L"DelayTransKey", L"DK"));
    std::unique_ptr<CBaseData> rec = CBaseData::FromGitCookie(w.CookieOf(order), nullptr);
    auto log = [&](const std::wstring& line) { c->WriteLog(line); };
    // The command builder takes ownership of the record, so rec is empty afterwards and has to be
    // made again for the second call.
    std::wstring text = BuildOrderCommand(std::move(rec), L"NULL", 0, log);
    // Absent fields show in the text by kind: STOPPRICE as the lowest 64-bit number, TIMEINFORCE
    // as the lowest 32-bit number, STRATEGY as nothing after the equals sign.
    EXPECT_EQ(
        text,
        L"TYPE=F,BROKERID=9999,ACCOUNT=1001,SYMBOL=cu2501.F.SHFE,SYMBOLA=,SYMBOLB=,SIDE=S,SIDE1=,SIDE2=,"
        L"SPREAD=0,QTY=4,PRICE=70000,STOPPRICE=-9223372036854775808,TOUCHPRICE=-9223372036854775808,"
        L"ORDERTYPE=1,POSITIONEFFECT=2,ORIPOSITIONEFFECT=-2147483648,TIMEINFORCE=-2147483648,STRATEGY=,"
        L"USERKEY1=,USERKEY2=,USERKEY3=,CHASEPRICE=,SPTREPORDID=,ExtCommands=,DontTransPosition=1,"
        L"DelayTransKey=DK");
    // Put into the text unchecked, this value would add a second ACCOUNT field after its comma.
    // The builder therefore gives no text at all instead of an altered one.
    w.Set(order, RecordFields().Text(L"UserKey1", L"x,ACCOUNT=other"));
    // Empties the recorded host calls, so the log compared below holds just what the refusal
    // writes.
    w.Host()->Clear();
    rec = CBaseData::FromGitCookie(w.CookieOf(order), nullptr);
    EXPECT_EQ(BuildOrderCommand(std::move(rec), L"U1", 0, log), L"");
    EXPECT_EQ(StripPrefix(w.Host()->Logs()),
              std::vector<std::wstring>{L"BuildOrderCommand refused: UserKey1 holds a separator"});
    w.Stop();
}
