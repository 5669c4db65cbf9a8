/*
 * Builds the record tree a test trades in, connects it to a host session, and takes both down with
 * a leak check. Accounts and positions are two root records whose cookies the simulator hands out
 * as data objects. The Add and New methods return borrowed pointers, while m_records keeps the
 * references until Finish. Finish drops the session and the records before it reads the store's
 * counters, so pointers from this class must not be used afterwards. Watchdog guards a test from a
 * second thread and ends the process if the test hangs.
 */
#include "TradingWorld.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "com/Dispatch.h"
#include "com/Variant.h"
#include "records/RecordStoreContract.h"
#include "protocol/HostTopics.h"

namespace transpos {
namespace test {

TradingWorld::TradingWorld(Load load) {
    HRESULT hr = OpenRecordStoreControl(m_store.Receive());
    if (FAILED(hr) || !m_store) {
        ADD_FAILURE() << "the record store double is not registered: 0x" << std::hex << hr;
        // Without a store no session is created, and Finish returns at once.
        return;
    }
    m_store->CreateRecord(hosttopic::kAccounts, m_accounts.Receive());
    m_store->CreateRecord(hosttopic::kPositions, m_positions.Receive());
    m_session = std::make_unique<HostSession>(load);
    // The host is given cookies rather than pointers, and it has them before a test calls Start on
    // the session.
    Host()->SetDataObject(hosttopic::kAccounts, static_cast<long>(CookieOf(m_accounts.Get())));
    Host()->SetDataObject(hosttopic::kPositions, static_cast<long>(CookieOf(m_positions.Get())));
}

TradingWorld::~TradingWorld() { Finish(); }

void TradingWorld::Finish() {
    // The flag makes an explicit Finish and the later one from the destructor run the teardown
    // once.
    if (m_finished || !m_store) return;
    m_finished = true;
    // The component goes first, while the records it may still refer to are alive. Then the
    // references held here are dropped, because each one left would show up as a live record in
    // the counts below.
    m_session.reset();
    m_records.clear();
    m_collections.clear();
    m_accounts.Reset();
    m_positions.Reset();
    m_store->Flush();
    m_store->Reset();
    EXPECT_EQ(m_store->LiveRecords(), 0) << "record objects left alive";
    EXPECT_EQ(m_store->GitRegistrations(), 0) << "cookies left registered";
    EXPECT_EQ(m_store->Connections(), 0) << "event connections left advised";
    // Comes last so that store calls that fail during the teardown are counted as well.
    m_storeFailures.Verify();
}

IMVDataRecord* TradingWorld::AddTopic(const std::wstring& name, const std::wstring& prefix) {
    ComPtr<IMVDataRecord> topic;
    m_store->AddTopic(m_accounts.Get(), prefix.c_str(), name.c_str(), topic.Receive());
    // The vector's reference keeps the record alive after the local pointer goes, which is what
    // makes the returned raw pointer usable. The other builders here do the same.
    m_records.push_back(topic);
    return topic.Get();
}

// The permissions live in a child record of the topic, not in the topic's own fields.
void TradingWorld::SetPermissions(IMVDataRecord* topic, const std::wstring& transAutoPosition,
                                  const std::wstring& transAutoPositionExg,
                                  const std::wstring& closeTodayExchange) {
    ComPtr<IMVDataRecord> permissions;
    m_store->AddChild(topic, L"Permissions", permissions.Receive());
    Set(permissions.Get(), RecordFields()
                               .Text(L"TransAutoPosition", transAutoPosition)
                               .Text(L"TransAutoPositionExg", transAutoPositionExg)
                               .Text(L"CloseTodayExchange", closeTodayExchange));
    m_records.push_back(permissions);
}

IMVDataRecord* TradingWorld::AddAccount(IMVDataRecord* topic, const std::wstring& broker,
                                        const std::wstring& account, const std::wstring& adapter,
                                        const std::wstring& accountTopic) {
    ComPtr<IMVDataRecord> record;
    m_store->AppendEntry(topic, account.c_str(), record.Receive());
    Set(record.Get(), RecordFields()
                          .Text(L"BrokerID", broker)
                          .Text(L"Account", account)
                          .Text(L"Adapter", adapter)
                          .Text(L"AccountTopic", accountTopic));
    m_records.push_back(record);
    return record.Get();
}

// The shortest complete setup: for account "1001" it makes topic "T1001" with TransAutoPosition
// "1", and an account entry whose AccountTopic is "X.T1001".
void TradingWorld::SimpleAccount(const std::wstring& broker, const std::wstring& account,
                                 const std::wstring& closeToday, const std::wstring& adapter) {
    IMVDataRecord* topic = AddTopic(L"T" + account);
    SetPermissions(topic, L"1", L"", closeToday);
    AddAccount(topic, broker, account, adapter, L"X.T" + account);
}

// Creates the account's collection on first use and returns the same one afterwards, so all
// positions of an account share one parent. m_collections holds plain pointers; m_records owns the
// references.
IMVDataRecord* TradingWorld::Collection(const std::wstring& account) {
    for (auto& c : m_collections)
        if (c.first == account) return c.second;
    ComPtr<IMVDataRecord> collection;
    m_store->AddChild(m_positions.Get(), account.c_str(), collection.Receive());
    m_records.push_back(collection);
    m_collections.emplace_back(account, collection.Get());
    return collection.Get();
}

IMVDataRecord* TradingWorld::AddPosition(const std::wstring& account, const RecordFields& fields) {
    ComPtr<IMVDataRecord> position;
    m_store->AppendEntry(Collection(account), L"", position.Receive());
    Set(position.Get(), fields);
    m_records.push_back(position);
    return position.Get();
}

// Writes into f and returns it, so callers can chain more fields or go on using f itself.
// PositionEffect and OriPositionEffect start out equal.
RecordFields& OrderFields(RecordFields& f, const std::wstring& levelKey, const std::wstring& broker,
                          const std::wstring& account, const std::wstring& symbol, const std::wstring& side,
                          long qty, long positionEffect) {
    return f.Text(L"LevelKey", levelKey)
        .Text(L"SecurityType", L"F")
        .Text(L"BrokerID", broker)
        .Text(L"Account", account)
        .Text(L"Symbol", symbol)
        .Text(L"Side", side)
        .I4(L"OrderQty", qty)
        .I4(L"OrderType", 1)
        .I4(L"PositionEffect", positionEffect)
        .I4(L"OriPositionEffect", positionEffect);
}

IMVDataRecord* TradingWorld::SplitSell(const std::wstring& key, const std::wstring& account,
                                       const std::wstring& symbol, long delayMs,
                                       const std::wstring& delayTransKey) {
    RecordFields f;
    OrderFields(f, key, L"9999", account, symbol, L"S", 8, 4).I4(L"Price", 100).I4(L"TimeInForce", 1);
    // The delay fields are added only when asked for; with the values left out the order has no
    // such fields at all, rather than zero or empty ones.
    if (delayMs > 0) f.I4(L"DelayTransPosition", delayMs);
    if (!delayTransKey.empty()) f.Text(L"DelayTransKey", delayTransKey);
    IMVDataRecord* order = NewRecord(f);
    // The store is flushed before the order is handed back, so the test goes on from a store with
    // its queued work pushed through.
    m_store->Flush();
    return order;
}

IMVDataRecord* TradingWorld::NewRecord(const RecordFields& fields, const std::wstring& key) {
    ComPtr<IMVDataRecord> record;
    // An empty key is passed to the store as null, not as an empty string.
    m_store->CreateRecord(key.empty() ? nullptr : key.c_str(), record.Receive());
    Set(record.Get(), fields);
    m_records.push_back(record);
    return record.Get();
}

// The caller owns the returned variant and must clear it, as Text and Long do. A record without
// IDispatch gives VT_EMPTY.
VARIANT TradingWorld::Value(IUnknown* record, const std::wstring& field) {
    VARIANT result;
    VariantInit(&result);
    ComPtr<IDispatch> disp;
    if (FAILED(record->QueryInterface(IID_IDispatch, disp.ReceiveVoid()))) return result;
    Variant query = Variant::I4(recordstore::kQueryField), name = Variant::Text(field);
    InvokeMethod(disp.Get(), recordstore::kGetData, {query.Ptr(), name.Ptr()}, &result);
    return result;
}

std::wstring TradingWorld::Text(IUnknown* record, const std::wstring& field) {
    VARIANT v = Value(record, field);
    VARIANT text;
    VariantInit(&text);
    std::wstring out;
    // The conversion lets tests read numeric fields as text too: a VT_I4 of 8 becomes "8". It
    // writes to a second variant, so both have to be cleared. A failed conversion gives an empty
    // string.
    if (SUCCEEDED(VariantChangeType(&text, &v, 0, VT_BSTR)) && text.bstrVal)
        out.assign(text.bstrVal, SysStringLen(text.bstrVal));
    VariantClear(&text);
    VariantClear(&v);
    return out;
}

long TradingWorld::Long(IUnknown* record, const std::wstring& field) {
    VARIANT v = Value(record, field);
    // Three outcomes: a VT_I4 gives its value, an empty field gives -2147483648 so that it differs
    // from a stored 0, and another type gives 0. The minimum is written as a subtraction because
    // 2147483648 does not fit a 32-bit long.
    long out = v.vt == VT_I4 ? v.lVal : (v.vt == VT_EMPTY ? -2147483647L - 1 : 0);
    VariantClear(&v);
    return out;
}

// The thread starts inside the initialiser list and Run reads the other members at once, so
// m_thread must be declared after them in the class: members are initialised in declaration order.
Watchdog::Watchdog(TradingWorld& w, DWORD timeoutMs)
    : m_w(w),
      m_timeoutMs(timeoutMs),
      m_done(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      m_thread([this] { Run(); }) {}

Watchdog::~Watchdog() {
    // Signal, join, close, in this order: the thread may still be waiting on the event, so its
    // handle has to stay open until the join returns.
    SetEvent(m_done);
    m_thread.join();
    CloseHandle(m_done);
}

void Watchdog::Run() {
    // Only a real timeout goes on to end the process; a signalled event or a failed wait just ends
    // the thread.
    if (WaitForSingleObject(m_done, m_timeoutMs) != WAIT_TIMEOUT) return;
    // Runs on the watchdog's thread, so the world and its session must exist for as long as the
    // watchdog does.
    std::vector<std::wstring> logs = m_w.Host()->Logs();
    std::fprintf(stderr, "watchdog: %s hangs; last log lines:\n",
                 testing::UnitTest::GetInstance()->current_test_info()->name());
    // Prints at most the last 30 lines: 45 lines start at index 15. The size is tested first
    // because the unsigned subtraction would wrap for a shorter log.
    for (size_t i = logs.size() > 30 ? logs.size() - 30 : 0; i < logs.size(); ++i)
        std::fprintf(stderr, "  %ls\n", logs[i].c_str());
    std::fprintf(stderr, "[  FAILED  ] (hang)\n");
    std::fflush(stderr);
    // The hung test thread cannot be unwound, so the whole process ends here. Code 4 tells a hang
    // from the 3 that ExitOnCrash uses.
    ExitProcess(4);
}

}  // namespace test
}  // namespace transpos
