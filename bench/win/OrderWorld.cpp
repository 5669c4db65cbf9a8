/*
 * Builds a store with accounts and positions, starts the component on it, then makes, routes and
 * drops orders one at a time. The constructor does the costly setup, so a later order needs only
 * its own record and a message to the manager. An order's cookie links the two halves: NewOrder
 * reads it from the store and Route passes it on. ResetLedger between orders gives each the same
 * starting lists.
 */
#include "OrderWorld.h"

#include <atomic>

#include "base/Format.h"
#include "records/RecordStoreContract.h"
#include "protocol/HostTopics.h"
#include "protocol/ManagerCalls.h"

namespace transpos {
namespace bench {

namespace {

// Shared by PositionFields and ResetLedger, so a reset empties the same lists that a new position
// starts with empty.
const wchar_t* const kLists[] = {
    L"LevelKeyCloseWorkingBuyOrders",   L"LevelKeyCloseWorkingSellOrders", L"LevelKeyCloseTWorkingBuyOrders",
    L"LevelKeyCloseTWorkingSellOrders", L"LevelKeyCloseYWorkingBuyOrders", L"LevelKeyCloseYWorkingSellOrders",
    L"LevelKeyCloseWorkingCovered",
};

// Adds to f a position whose long quantity is its only nonzero number.
void PositionFields(RecordFields& f, const std::wstring& symbol, int32_t longQty) {
    f.Text(L"Symbol", symbol)
        .I4(L"SumLongQty", longQty)
        .I4(L"SumShortQty", 0)
        .I4(L"YdLongQty", 0)
        .I4(L"YdShortQty", 0)
        .I4(L"CloseWorkingBuyOrders", 0)
        .I4(L"CloseWorkingSellOrders", 0)
        .I4(L"CloseTWorkingBuyOrders", 0)
        .I4(L"CloseTWorkingSellOrders", 0)
        .I4(L"CloseYWorkingBuyOrders", 0)
        .I4(L"CloseYWorkingSellOrders", 0)
        .I4(L"Covered", 0)
        .I4(L"CloseCoveredWorking", 0)
        .I4(L"CombLongPosition", 0)
        .I4(L"CombShortPosition", 0);
    for (const wchar_t* list : kLists) f.Text(list, L"");
}

// Keys unique across every world of the process, so that no two orders share a LevelKey.
std::atomic<long> g_keySeq{0};

}  // namespace

// Order matters here: accounts, positions and cookies exist before Start, and the account change
// follows it.
OrderWorld::OrderWorld(test::Load load, size_t accounts, int positions)
    : m_world(std::make_unique<test::TradingWorld>(load)), m_positions(positions) {
    m_topicPosition = SysAllocString(hosttopic::kTransferPosition);
    m_topicBlock = SysAllocString(hosttopic::kTransferOrderBlock);
    m_empty = SysAllocString(L"");
    for (size_t a = 0; a < accounts; ++a) {
        std::wstring account = Format(L"A%d", static_cast<int>(a + 1));
        m_accounts.push_back(account);
        m_topics.push_back(L"T" + account);
        m_world->SimpleAccount(m_broker, account);
        // The fillers come first so that the order's symbol is the last entry: with positions = 3
        // they are c0.F.DCE and c1.F.DCE, then kOrderSymbol. With 1 there are none.
        for (int i = 0; i + 1 < positions; ++i) {
            RecordFields f;
            PositionFields(f, Format(L"c%d.F.DCE", i), 3);
            m_world->AddPosition(account, f);
        }
        RecordFields f;
        PositionFields(f, kOrderSymbol, 1);
        m_free.push_back(m_world->AddPosition(account, f));
        // Each position's cookie is made now, not by whichever order happens to walk first.
        IMVDataRecord* collection = m_world->Collection(account);
        for (LONG i = 0; i < positions; ++i) {
            VARIANT arg, out;
            VariantInit(&arg);
            VariantInit(&out);
            arg.vt = VT_I4;
            arg.lVal = i;
            collection->GetData(recordstore::kQueryEntry, arg, &out);
            VariantClear(&out);
        }
        ComPtr<IMVDataRecord> table;
        Store()->CreateRecord(Format(L"ORDERS.%s", account).c_str(), table.Receive());
        m_orderTables.push_back(table);
    }
    m_world->Start(L"K");
    // The host's account list changes once, so the component learns each account's topic.
    m_world->Set(m_world->Accounts(), RecordFields().Text(L"Stamp", L"1"));
    Store()->Flush();
}

// The component is stopped before the order tables are released, and the topic strings, which
// Route and OrderBlock pass to the manager, are freed last.
OrderWorld::~OrderWorld() {
    m_world->Stop();
    m_orderTables.clear();
    m_world->Finish();
    SysFreeString(m_topicPosition);
    SysFreeString(m_topicBlock);
    SysFreeString(m_empty);
}

Order OrderWorld::NewOrder(size_t account, bool cancelCloseWorking) {
    Order o;
    o.account = account;
    // Pre-increment, so the first key of the process is L1.
    o.levelKey = Format(L"L%d", static_cast<int>(++g_keySeq));
    Store()->AppendEntry(m_orderTables[account].Get(), o.levelKey.c_str(), o.record.Receive());
    RecordFields f;
    test::OrderFields(f, o.levelKey, m_broker, m_accounts[account], kOrderSymbol, L"S", 2, 4)
        .I4(L"LeavesQty", 2)
        .I4(L"TimeInForce", 1)
        .I4(L"Synthetic", 0)
        .I8(L"Price", 35000000)
        .Text(L"Strategy", L"BENCH");
    if (cancelCloseWorking) f.I4(L"CancelCloseWorking", 1);
    m_world->Set(o.record.Get(), f);
    // Route sends this cookie, not the record pointer.
    o.cookie = Store()->CookieOf(o.record.Get());
    return o;
}

// Removes entry 0, whatever order is passed, so an account's order must be dropped before its next
// one is made.
void OrderWorld::DropOrder(Order& order) {
    // The order tables hold one order at a time per account.
    Store()->RemoveEntry(m_orderTables[order.account].Get(), 0);
    order.record.Reset();
}

// Writes the list texts only; the position's quantities and working counts keep their values.
void OrderWorld::ResetLedger(size_t account) {
    RecordFields f;
    for (const wchar_t* list : kLists) f.Text(list, L"");
    m_world->Set(m_free[account], f);
}

void OrderWorld::Route(const Order& order) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    // The cookie travels as a signed VT_I4 with the same 32 bits. Such a variant owns nothing, so
    // it needs no clearing.
    v.lVal = static_cast<LONG>(order.cookie);
    Manager()->OnMessage(m_topicPosition, managercall::kMessageUnused, managercall::kMessageUnused, m_empty,
                         &v);
}

void OrderWorld::OrderBlock(const Order& order) {
    // For account 0 and key L7 the text is "A1|m2409.F.DCE|L7|2"; the last part matches the two
    // lots NewOrder sells. Unlike Route's strings it differs per order, so it is allocated and
    // freed here.
    BSTR text = SysAllocString(
        Format(L"%s|%s|%s|2", m_accounts[order.account], kOrderSymbol, order.levelKey).c_str());
    VARIANT v;
    VariantInit(&v);
    Manager()->OnMessage(m_topicBlock, managercall::kMessageUnused, managercall::kMessageUnused, text, &v);
    SysFreeString(text);
}

void OrderWorld::Fill(const Order& order) {
    m_world->Set(order.record.Get(), RecordFields().I4(L"ExecType", 3));
}

}  // namespace bench
}  // namespace transpos
