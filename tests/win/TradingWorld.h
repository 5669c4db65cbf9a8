// A small trading world for the Windows tests: the record store double with its accounts
// and positions objects (hosttopic::kAccounts, kPositions), orders, and the component
// connected to the host simulator, which hands out both data objects. Every world ends with a leak check.
#pragma once

#include <string>
#include <thread>
#include <vector>

#include "RecordStoreControl.h"
#include "TestSupport.h"
#include "protocol/HostTopics.h"

namespace transpos {
namespace test {

// The fields every order of the tests and the benchmark begins with: a future on the
// account, bought ("B") or sold ("S") as a limit order, its position effect asked and
// original. Callers add the price, the validity and what their case needs.
RecordFields& OrderFields(RecordFields& f, const std::wstring& levelKey, const std::wstring& broker,
                          const std::wstring& account, const std::wstring& symbol, const std::wstring& side,
                          long qty, long positionEffect);

class TradingWorld {
public:
    explicit TradingWorld(Load load = Load::Linked);
    ~TradingWorld();
    TradingWorld(const TradingWorld&) = delete;
    TradingWorld& operator=(const TradingWorld&) = delete;

    IRecordStoreControl* Store() const { return m_store.Get(); }
    HostSession& Session() { return *m_session; }
    CHostSimulator* Host() const { return m_session->Host(); }
    CTransPositionManager* Object() const { return m_session->Object(); }
    IMVDataRecord* Accounts() const { return m_accounts.Get(); }
    IMVDataRecord* Positions() const { return m_positions.Get(); }

    void Start(const std::wstring& prefix = L"K") { m_session->Start(prefix); }
    void Stop() { m_session->Stop(); }

    // An accounts topic with its "Permissions" child (when permissions are given).
    IMVDataRecord* AddTopic(const std::wstring& name, const std::wstring& prefix = L"01");
    void SetPermissions(IMVDataRecord* topic, const std::wstring& transAutoPosition,
                        const std::wstring& transAutoPositionExg = L"",
                        const std::wstring& closeTodayExchange = L"");
    IMVDataRecord* AddAccount(IMVDataRecord* topic, const std::wstring& broker, const std::wstring& account,
                              const std::wstring& adapter = L"", const std::wstring& accountTopic = L"");
    // One topic with permission "TransAutoPosition" 1 and one account in it.
    void SimpleAccount(const std::wstring& broker, const std::wstring& account,
                       const std::wstring& closeToday = L"", const std::wstring& adapter = L"");

    // The account's position collection (made on first use) and a position record in it.
    IMVDataRecord* Collection(const std::wstring& account);
    IMVDataRecord* AddPosition(const std::wstring& account, const RecordFields& fields);

    // A sell of 8 with automatic open or close on the account (broker "9999"): against a long
    // of 5 it closes 5 and a child opens 3 under a host key. delayMs > 0 delays the child; a
    // DelayTransKey keeps the order's record open.
    IMVDataRecord* SplitSell(const std::wstring& key, const std::wstring& account, const std::wstring& symbol,
                             long delayMs = 0, const std::wstring& delayTransKey = L"");

    // A standalone record with these fields (an order, usually).
    IMVDataRecord* NewRecord(const RecordFields& fields, const std::wstring& key = L"");
    DWORD CookieOf(IUnknown* record) { return m_store->CookieOf(record); }
    void Set(IUnknown* record, const RecordFields& fields) { fields.ApplyTo(m_store.Get(), record); }
    // The order routed as the host routes it.
    void Route(IUnknown* order) { m_session->NotifyCookie(hosttopic::kTransferPosition, CookieOf(order)); }

    // Field reads through the record's own methods.
    std::wstring Text(IUnknown* record, const std::wstring& field);
    VARIANT Value(IUnknown* record, const std::wstring& field);  // caller clears
    long Long(IUnknown* record, const std::wstring& field);

    // Releases the component and the records and checks that nothing is left alive and
    // that no store call failed, unless the test declared here why it provokes failures.
    void Finish();
    void ExpectStoreFailures(StoreCall call, const char* reason) { m_storeFailures.Expect(call, reason); }

private:
    // First, so that it counts from before the component exists.
    StoreFailureCheck m_storeFailures;
    ComPtr<IRecordStoreControl> m_store;
    std::unique_ptr<HostSession> m_session;
    ComPtr<IMVDataRecord> m_accounts;
    ComPtr<IMVDataRecord> m_positions;
    std::vector<ComPtr<IMVDataRecord>> m_records;
    std::vector<std::pair<std::wstring, IMVDataRecord*>> m_collections;
    bool m_finished = false;
};

// Turns a hang into a failure with the last log lines of the host.
class Watchdog {
public:
    Watchdog(TradingWorld& w, DWORD timeoutMs);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    void Run();
    TradingWorld& m_w;
    DWORD m_timeoutMs;
    HANDLE m_done;
    std::thread m_thread;
};

}  // namespace test
}  // namespace transpos
