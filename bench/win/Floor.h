// The floor of one routed order: the record-store, interface-table and host-sink calls
// that the component's pipeline makes for the benchmark's order (position effect 4 on DCE,
// split into a close and an open child), made directly, in the same order and number,
// with none of the component's own work between them.
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "Harness.h"
#include "MorvexManager.h"
#include "OrderWorld.h"

namespace transpos {
namespace bench {

class CFloorManager;
class CFloorSink;

// Literal: the calls the pipeline used to make, each loaded position record registered in
// the interface table too; the reference the component is measured against. Needed: only
// the calls the component still makes, and the one hold of the ledger mutex it needs.
enum class FloorCalls { Literal, Needed };

// "MARK name edge" as a debug string around a timed part, for a trace of Wine's server
// requests and heap calls (bench/order_trace.py); nothing when name is NULL.
void TraceMark(const char* name, const char* edge);

class Floor {
public:
    // logs: the texts of the log lines the component sent for one order, in their order.
    Floor(OrderWorld& world, size_t account, std::vector<std::wstring> logs,
          FloorCalls calls = FloorCalls::Needed);
    ~Floor();
    Floor(const Floor&) = delete;
    Floor& operator=(const Floor&) = delete;

    // One order's calls, timed; the host answers unique keys to the floor meanwhile.
    double Run(const Order& order, const char* mark = nullptr);

private:
    // An object the component keeps from one order to the next: asked for its cookie each
    // order, resolved again only when the cookie changes.
    struct Kept {
        DWORD cookie = 0;
        IDispatch* record = nullptr;
        bool orderSymbol = false;  // for a position entry: its "Symbol" is the order's
    };
    void Pipeline(DWORD cookie);
    // The component's account lookup and position walk as they stand from the second order on.
    IDispatch* Refind(IDispatch* parent, long query, VARIANT arg, Kept& kept);
    static void Release(Kept& kept);

    OrderWorld& m_world;
    size_t m_account;
    FloorCalls m_calls;
    std::vector<std::wstring> m_logs;
    size_t m_nextLog = 0;
    IDispatch* m_accounts = nullptr;  // the data objects the component opens when it starts
    IDispatch* m_positions = nullptr;
    IDispatch* m_permissions = nullptr;  // kept from one order to the next, as the component does
    DWORD m_sinkCookie = 0;              // the host's sink in the interface table
    IUnknown* m_sink = nullptr;          // the same resolved once (the component's calls)
    IClassFactory* m_factory = nullptr;  // the store's class factory, kept (the component's calls)
    CFloorManager* m_manager = nullptr;  // receives the unique keys
    CFloorSink* m_eventSink = nullptr;   // advised on the kept order record
    std::vector<std::pair<IConnectionPoint*, DWORD>> m_advised;
    Kept m_topic, m_accountRecord, m_keptPermissions, m_collection;  // the needed floor's
    std::map<DWORD, Kept> m_entries;
    // The needed floor holds a named mutex once, as the component holds the ledger mutex from
    // reading the chosen position to its last entry; the literal floor holds none.
    HANDLE m_hLedgerMutex = nullptr;
};

}  // namespace bench
}  // namespace transpos
