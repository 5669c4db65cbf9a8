// The world the order figures run in: accounts with position collections in the store
// double, the component started on the host simulator, and orders made one at a time as
// entries of a table, so that each order's cookie is revoked once the order is done.
//
// Every account holds `positions` records; the order's symbol is the last of them and the
// only one with quantity free to close (one long lot). An order sells two lots with
// position effect 4 on DCE: the decision closes one and makes an open child for the other.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "TradingWorld.h"

namespace transpos {
namespace bench {

const wchar_t kOrderSymbol[] = L"m2409.F.DCE";

struct Order {
    ComPtr<IMVDataRecord> record;
    DWORD cookie = 0;
    std::wstring levelKey;
    size_t account = 0;
};

class OrderWorld {
public:
    OrderWorld(test::Load load, size_t accounts, int positions);
    ~OrderWorld();
    OrderWorld(const OrderWorld&) = delete;
    OrderWorld& operator=(const OrderWorld&) = delete;

    test::TradingWorld& World() { return *m_world; }
    IRecordStoreControl* Store() { return m_world->Store(); }
    CHostSimulator* Host() { return m_world->Host(); }
    IMorvexManager* Manager() { return m_world->Session().Manager(); }
    const std::wstring& Broker() const { return m_broker; }
    const std::wstring& Account(size_t i) const { return m_accounts[i]; }
    const std::wstring& TopicName(size_t i) const { return m_topics[i]; }
    IMVDataRecord* FreePosition(size_t i) const { return m_free[i]; }
    int Positions() const { return m_positions; }

    // A new order of account i. cancelCloseWorking 1 keeps the decision's path the same
    // whatever the working lists hold (for long runs whose lists drain asynchronously).
    Order NewOrder(size_t account, bool cancelCloseWorking = false);
    // Gives the order's cookie back to the store (the component may keep the record).
    void DropOrder(Order& order);
    // Empties the working lists of account i's free position.
    void ResetLedger(size_t account);

    // The host's notifications, with their texts made beforehand.
    void Route(const Order& order);
    void OrderBlock(const Order& order);
    // The host reports the order filled ("ExecType" 3), which ends its kept record.
    void Fill(const Order& order);

private:
    std::unique_ptr<test::TradingWorld> m_world;
    std::wstring m_broker = L"B1";
    std::vector<std::wstring> m_accounts;
    std::vector<std::wstring> m_topics;
    std::vector<IMVDataRecord*> m_free;
    std::vector<ComPtr<IMVDataRecord>> m_orderTables;
    int m_positions;
    long m_nextKey = 0;
    BSTR m_topicPosition;
    BSTR m_topicBlock;
    BSTR m_empty;
};

}  // namespace bench
}  // namespace transpos
