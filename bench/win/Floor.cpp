#include "Floor.h"

#include <objbase.h>
#include <oleauto.h>
#include <ocidl.h>

#include <map>
#include <mutex>

#include "MVData.h"
#include "com/GlobalInterfaceTable.h"
#include "com/SmallObject.h"
#include "protocol/HostCommands.h"
#include "protocol/HostSinkContract.h"
#include "records/RecordStoreContract.h"

namespace transpos {
namespace bench {

// ---- the two small COM objects the floor needs; it owns and deletes them ----

// Stands in for the component while the floor asks the host for a unique key.
class CFloorManager final : public CDispatchObject<IMorvexManager, Lifetime::Owned> {
public:
    // A manual-reset event, unsignaled at first; WaitKey resets it after copying the key.
    CFloorManager() : m_event(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~CFloorManager() override { CloseHandle(m_event); }
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, {&IID_IDispatch, &IID_IMorvexManager});
    }
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP OnState(long, long, BSTR) override { return S_OK; }
    // Whatever message arrives is taken as the key; the topic and the numbers are not looked at.
    STDMETHODIMP OnMessage(BSTR, long, long, BSTR text, VARIANT*) override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // A null BSTR is a valid empty string and gives an empty key. The length comes from
            // the BSTR, so embedded nulls are kept.
            m_key.assign(text ? text : L"", text ? SysStringLen(text) : 0);
        }
        // Signaled after the key is stored and the mutex released, so the woken thread finds both
        // ready.
        SetEvent(m_event);
        return S_OK;
    }
    // Blocks without a time-out, so a request must have been sent before. The event is a flag and
    // not a queue: two keys arriving before one wait would be seen as one, hence one request at a
    // time.
    std::wstring WaitKey() {
        WaitForSingleObject(m_event, INFINITE);
        std::wstring key;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            key = m_key;
        }
        ResetEvent(m_event);
        return key;
    }

private:
    HANDLE m_event;
    std::mutex m_mutex;
    std::wstring m_key;
};

// The event sink advised on the kept order record.
class CFloorSink final : public CDispatchObject<IDispatch, Lifetime::Owned> {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, {&IID_IDispatch, &DIID__IMVDataRecordEvents});
    }
    // Accepts an event without reading it, so a notification is delivered but adds no work of its
    // own here.
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return S_OK;
    }
};

namespace {

// ---- calls, one helper per kind ----

// A cookie resolved on this thread through the process's table, as the record client does.
IDispatch* Resolve(DWORD cookie) {
    IGlobalInterfaceTable* git = GlobalInterfaceTable();
    IDispatch* record = nullptr;
    // The table hands out a reference that the caller must release. Any result but S_OK becomes
    // NULL.
    if (git->GetInterfaceFromGlobal(cookie, IID_IMVDataRecord, reinterpret_cast<void**>(&record)) != S_OK)
        record = nullptr;
    return record;
}

// A record registered in the table until it is revoked.
struct Registered {
    // Null means nothing is registered. Unregister then does nothing, which covers the default
    // entries made for FloorCalls::Needed and a second call on the same entry.
    IGlobalInterfaceTable* git = nullptr;
    DWORD cookie = 0;
};

Registered Register(IDispatch* record) {
    Registered r;
    r.git = GlobalInterfaceTable();
    IUnknown* itf = nullptr;
    record->QueryInterface(IID_IMVDataRecord, reinterpret_cast<void**>(&itf));
    r.git->RegisterInterfaceInGlobal(itf, IID_IMVDataRecord, &r.cookie);
    // The table holds its own reference until the cookie is revoked, so the one from
    // QueryInterface can go at once.
    if (itf) itf->Release();
    return r;
}

void Unregister(Registered& r) {
    if (!r.git) return;
    r.git->RevokeInterfaceFromGlobal(r.cookie);
    r.git = nullptr;
}

VARIANT I4(long v) {
    VARIANT x;
    VariantInit(&x);
    x.vt = VT_I4;
    x.lVal = v;
    return x;
}

// Allocates a BSTR that belongs to the holder of the VARIANT. Passed as an argument to Call, it is
// freed there.
VARIANT Text(const wchar_t* s) {
    VARIANT x;
    VariantInit(&x);
    x.vt = VT_BSTR;
    x.bstrVal = SysAllocString(s);
    return x;
}

// args in the caller's order; each is cleared after the call.
void Call(IDispatch* d, DISPID id, std::initializer_list<VARIANT> args, VARIANT* result) {
    // Room for five arguments, which is what kSendCommand takes; a call with more needs a larger
    // array.
    VARIANT reversed[5];
    UINT n = 0;
    // DISPPARAMS wants the last argument first. For SetValue's four arguments the handle goes to
    // index 3 and the value to index 0.
    for (const VARIANT& a : args) reversed[args.size() - 1 - n++] = a;
    DISPPARAMS p = {n ? reversed : nullptr, nullptr, n, 0};
    d->Invoke(id, IID_NULL, 0x400, DISPATCH_METHOD, &p, result, nullptr, nullptr);
    // Ownership of the arguments passes to Call, so a caller must not clear them again. Clearing a
    // VT_BYREF argument leaves the variable it points to untouched.
    for (UINT i = 0; i < n; ++i) VariantClear(&reversed[i]);
}

// Takes over arg and gives the result to the caller, who has to clear it. The result stays
// VT_EMPTY if the call writes nothing.
VARIANT GetData(IDispatch* d, long query, VARIANT arg) {
    VARIANT r;
    VariantInit(&r);
    Call(d, recordstore::kGetData, {I4(query), arg}, &r);
    return r;
}

// A field read whose value is not needed.
void Read(IDispatch* d, const wchar_t* name) {
    VARIANT r = GetData(d, recordstore::kQueryField, Text(name));
    VariantClear(&r);
}

// A navigation query: its cookie resolved, or NULL.
IDispatch* Navigate(IDispatch* d, long query, VARIANT arg) {
    VARIANT r = GetData(d, query, arg);
    // The store answers with a cookie and not a pointer, so a successful navigation costs a
    // GetData call and a table lookup. The caller releases the record.
    IDispatch* found = r.vt == VT_I4 ? Resolve(static_cast<DWORD>(r.lVal)) : nullptr;
    VariantClear(&r);
    return found;
}

long Count(IDispatch* d, long query) {
    VARIANT r = GetData(d, query, I4(recordstore::kCountIndex));
    // An answer of another type counts as 0, so a loop over the entries does not run.
    long n = r.vt == VT_I4 ? r.lVal : 0;
    VariantClear(&r);
    return n;
}

long BeginUpdate(IDispatch* d) {
    VARIANT r;
    VariantInit(&r);
    Call(d, recordstore::kBeginUpdate, {}, &r);
    // The handle ties the later SetValue and EndUpdate calls to this update; -1 stands for an
    // answer that is not a VT_I4.
    return r.vt == VT_I4 ? r.lVal : -1;
}

void SetValue(IDispatch* d, long handle, const wchar_t* name, VARIANT value) {
    Call(d, recordstore::kSetValue, {I4(handle), I4(recordstore::kSetByName), Text(name), value}, nullptr);
}

void EndUpdate(IDispatch* d, long handle) { Call(d, recordstore::kEndUpdate, {I4(handle)}, nullptr); }
void Lock(IDispatch* d, long lock) { Call(d, recordstore::kLock, {I4(lock)}, nullptr); }

void GetText(IDispatch* d, const wchar_t* name) {
    VARIANT r;
    VariantInit(&r);
    Call(d, recordstore::kGetText, {Text(name)}, &r);
    VariantClear(&r);
}

// ---- the host's sink: fetched from the table for every call (the literal list), or once
// per connection (the component's calls) ----

void Fire(DWORD sinkCookie, IUnknown* resolved, DISPID id, std::initializer_list<VARIANT> args,
          VARIANT* result) {
    IUnknown* sink = resolved;
    if (sink)
        sink->AddRef();
    else
        GlobalInterfaceTable()->GetInterfaceFromGlobal(sinkCookie, IID_IUnknown,
                                                       reinterpret_cast<void**>(&sink));
    if (!sink) return;
    IDispatch* d = nullptr;
    sink->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d));
    if (d) {
        Call(d, id, args, result);
        d->Release();
    }
    sink->Release();
}

// The fields the order's copy takes: read in this order, written in the next.
const wchar_t* const kCopyRead[] = {
    L"SecurityType", L"BrokerID",    L"Account",  L"Symbol",    L"SymbolA",    L"SymbolB",  L"Side",
    L"Side1",        L"Side2",       L"Strategy", L"UserKey1",  L"UserKey2",   L"UserKey3", L"ChasePrice",
    L"OrderType",    L"TimeInForce", L"Price",    L"StopPrice", L"SpreadType", L"SliceID",  L"FitOrdFreq",
    L"GroupMaster",  L"GroupType",   L"GroupID",  L"SpreadID",
};
// The names of kCopyRead in another order, plus OriLevelKey, which Pipeline fills in itself. A
// name added here but not to kCopyRead would be written to the child as an empty value.
const wchar_t* const kCopyWrite[] = {
    L"OriLevelKey", L"SecurityType", L"BrokerID",    L"Account",    L"Symbol",     L"SymbolA",    L"SymbolB",
    L"Side",        L"Side1",        L"Side2",       L"ChasePrice", L"Strategy",   L"UserKey1",   L"UserKey2",
    L"UserKey3",    L"OrderType",    L"TimeInForce", L"Price",      L"StopPrice",  L"SpreadType", L"SliceID",
    L"GroupMaster", L"GroupType",    L"GroupID",     L"SpreadID",   L"FitOrdFreq",
};
// The fields the command text is made from.
const wchar_t* const kCommand[] = {
    L"OriLevelKey",
    L"SecurityType",
    L"BrokerID",
    L"Account",
    L"Symbol",
    L"SymbolA",
    L"SymbolB",
    L"Side",
    L"Side1",
    L"Side2",
    L"OrderQty",
    L"Price",
    L"StopPrice",
    L"TouchPrice",
    L"OrderType",
    L"PositionEffect",
    L"OriPositionEffect",
    L"TimeInForce",
    L"FitOrdFreq",
    L"FlowControl",
    L"ChasePrice",
    L"Strategy",
    L"UserKey1",
    L"UserKey2",
    L"UserKey3",
    L"SpreadID",
    L"GroupMaster",
    L"GroupType",
    L"GroupID",
    L"DelayTransKey",
    L"SpreadType",
    L"SliceID",
    L"SpreadID",
};
// What the rules read of a chosen position for a sell, and what the ledger writer reads.
const wchar_t* const kSnapshot[] = {
    L"CombLongPosition",
    L"CombShortPosition",
    L"Covered",
    L"CloseCoveredWorking",
    L"LevelKeyCloseWorkingCovered",
    L"SumLongQty",
    L"YdLongQty",
    L"CloseWorkingSellOrders",
    L"CloseTWorkingSellOrders",
    L"CloseYWorkingSellOrders",
    L"LevelKeyCloseWorkingSellOrders",
    L"LevelKeyCloseTWorkingSellOrders",
    L"LevelKeyCloseYWorkingSellOrders",
};
// Overlaps with kSnapshot, for example in SumLongQty. Those fields are read from the store again
// and not reused, since the calls themselves are what is measured.
const wchar_t* const kLedgerRead[] = {
    L"Symbol",
    L"SumLongQty",
    L"SumShortQty",
    L"YdLongQty",
    L"YdShortQty",
    L"CloseWorkingBuyOrders",
    L"CloseWorkingSellOrders",
    L"CloseTWorkingBuyOrders",
    L"CloseTWorkingSellOrders",
    L"CloseYWorkingBuyOrders",
    L"CloseYWorkingSellOrders",
    L"LevelKeyCloseWorkingBuyOrders",
    L"LevelKeyCloseWorkingSellOrders",
    L"LevelKeyCloseTWorkingBuyOrders",
    L"LevelKeyCloseTWorkingSellOrders",
    L"LevelKeyCloseYWorkingBuyOrders",
    L"LevelKeyCloseYWorkingSellOrders",
};

bool IsSymbol(IDispatch* d, const wchar_t* symbol) {
    VARIANT r = GetData(d, recordstore::kQueryField, Text(L"Symbol"));
    // An answer that is not a string, or a null one, counts as no match. The comparison is exact,
    // including case.
    bool same = r.vt == VT_BSTR && r.bstrVal && wcscmp(r.bstrVal, symbol) == 0;
    VariantClear(&r);
    return same;
}

}  // namespace

Floor::Floor(OrderWorld& world, size_t account, std::vector<std::wstring> logs, FloorCalls calls)
    : m_world(world), m_account(account), m_calls(calls), m_logs(std::move(logs)) {
    m_manager = new CFloorManager();
    m_eventSink = new CFloorSink();
    GlobalInterfaceTable()->RegisterInterfaceInGlobal(static_cast<IDispatch*>(world.Host()), IID_IUnknown,
                                                      &m_sinkCookie);
    // The component resolves its sink once per connection, at the Advise.
    if (calls == FloorCalls::Needed) {
        m_hLedgerMutex = CreateMutexW(nullptr, FALSE, L"Morvex_bench_floor_UptCloseWorking");
        m_sink = static_cast<IDispatch*>(world.Host());
        m_sink->AddRef();
        CLSID clsid;
        CLSIDFromProgID(L"MV_Data.BaseData.1", &clsid);
        CoGetClassObject(clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                         reinterpret_cast<void**>(&m_factory));
    }
    // The data objects the component has open from its start on.
    m_accounts = Resolve(world.Store()->CookieOf(world.World().Accounts()));
    m_positions = Resolve(world.Store()->CookieOf(world.World().Positions()));
    if (m_calls == FloorCalls::Needed) {
        // What the component has kept from its first order on: the account's topic, record
        // and permissions, its collection and the collection's entries with their symbols.
        IDispatch* topic =
            Refind(m_accounts, recordstore::kQueryTopic, Text(world.TopicName(account).c_str()), m_topic);
        Refind(topic, recordstore::kQueryEntry, I4(0), m_accountRecord);
        Refind(topic, recordstore::kQueryChild, Text(L"Permissions"), m_keptPermissions);
        IDispatch* collection =
            Refind(m_positions, recordstore::kQueryChild, Text(world.Account(account).c_str()), m_collection);
        long n = Count(collection, recordstore::kQueryLockedEntry);
        for (long i = 0; i < n; ++i) {
            VARIANT r = GetData(collection, recordstore::kQueryLockedEntry, I4(i));
            Kept& k = m_entries[static_cast<DWORD>(r.lVal)];
            k.cookie = static_cast<DWORD>(r.lVal);
            k.record = Resolve(k.cookie);
            k.orderSymbol = IsSymbol(k.record, kOrderSymbol);
        }
    }
}

IDispatch* Floor::Refind(IDispatch* parent, long query, VARIANT arg, Kept& kept) {
    VARIANT r = GetData(parent, query, arg);
    if (r.vt == VT_I4 && kept.record && static_cast<DWORD>(r.lVal) == kept.cookie) return kept.record;
    Release(kept);
    if (r.vt == VT_I4) {
        kept.cookie = static_cast<DWORD>(r.lVal);
        kept.record = Resolve(kept.cookie);
    }
    return kept.record;
}

void Floor::Release(Kept& kept) {
    if (kept.record) kept.record->Release();
    kept.record = nullptr;
    kept.cookie = 0;
}

Floor::~Floor() {
    for (Kept* k : {&m_topic, &m_accountRecord, &m_keptPermissions, &m_collection}) Release(*k);
    for (auto& e : m_entries) Release(e.second);
    if (m_permissions) m_permissions->Release();
    if (m_accounts) m_accounts->Release();
    if (m_positions) m_positions->Release();
    GlobalInterfaceTable()->RevokeInterfaceFromGlobal(m_sinkCookie);
    if (m_sink) m_sink->Release();
    if (m_factory) m_factory->Release();
    if (m_hLedgerMutex) CloseHandle(m_hLedgerMutex);
    delete m_manager;
    delete m_eventSink;
}

void TraceMark(const char* name, const char* edge) {
    if (!name) return;
    std::string text = std::string("MARK ") + name + " " + edge;
    OutputDebugStringA(text.c_str());
}

double Floor::Run(const Order& order, const char* mark) {
    m_nextLog = 0;
    // Done before the clock starts. Without it the key would go to the component's manager, and
    // WaitKey would never return.
    m_world.Host()->SetManager(m_manager);
    // Both marks lie outside the two clock readings, so the debug strings do not count towards the
    // order's time.
    TraceMark(mark, "begin");
    Clock::time_point t0 = Clock::now();
    Pipeline(order.cookie);
    Clock::time_point t1 = Clock::now();
    TraceMark(mark, "end");
    m_world.Host()->SetManager(m_world.Manager());
    // Ends the connections Pipeline made, after the second clock reading so that it is not timed.
    // Unadvise needs the cookie that Advise gave; Release drops the reference from
    // FindConnectionPoint.
    for (auto& a : m_advised) {
        a.first->Unadvise(a.second);
        a.first->Release();
    }
    m_advised.clear();
    return MicrosBetween(t0, t1);
}

void Floor::Pipeline(DWORD cookie) {
    auto log = [this] {
        const std::wstring& text = m_logs[m_nextLog < m_logs.size() ? m_nextLog++ : m_logs.size() - 1];
        VARIANT t;
        VariantInit(&t);
        t.vt = VT_BSTR;
        t.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        Fire(m_sinkCookie, m_sink, hostsink::kWriteLog, {t}, nullptr);
    };
    auto command = [this](const HostCommand& c, const wchar_t* text, VARIANT* value) {
        VARIANT byRef;
        VariantInit(&byRef);
        byRef.vt = VT_BYREF | VT_VARIANT;
        byRef.pvarVal = value;
        VARIANT result;
        VariantInit(&result);
        Fire(m_sinkCookie, m_sink, hostsink::kSendCommand,
             {Text(c.topic), I4(c.a), I4(c.b), Text(text), byRef}, &result);
        VariantClear(&result);
    };
    const std::wstring& account = m_world.Account(m_account);

    log();  // "ParseOrderInfo"
    IDispatch* order = Resolve(cookie);

    const bool literal = m_calls == FloorCalls::Literal;
    // The order's fields, the account and its permissions. The component keeps those that the
    // copy takes over as well, instead of reading them again.
    std::map<std::wstring, VARIANT> known;
    auto keep = [&](const wchar_t* f) {
        VARIANT v = GetData(order, recordstore::kQueryField, Text(f));
        if (literal) {
            VariantClear(&v);
            return;
        }
        known[f] = v;
    };
    for (const wchar_t* f : {L"Symbol", L"LevelKey", L"PositionEffect", L"OriPositionEffect",
                             L"DontTransPosition", L"DelayTransPosition", L"DelayTransKey",
                             L"CancelCloseWorking", L"OrderType", L"Synthetic", L"BrokerID", L"Account"})
        keep(f);
    IDispatch* topic = nullptr;
    IDispatch* accountRecord = nullptr;
    IDispatch* permissions = nullptr;
    if (literal) {
        topic = Navigate(m_accounts, recordstore::kQueryTopic, Text(m_world.TopicName(m_account).c_str()));
        Count(topic, recordstore::kQueryEntry);
        Count(topic, recordstore::kQueryEntry);
        accountRecord = Navigate(topic, recordstore::kQueryEntry, I4(0));
    } else {
        // The kept topic keeps its count, so the entry's fetch asks for none.
        topic =
            Refind(m_accounts, recordstore::kQueryTopic, Text(m_world.TopicName(m_account).c_str()), m_topic);
        Count(topic, recordstore::kQueryEntry);
        accountRecord = Refind(topic, recordstore::kQueryEntry, I4(0), m_accountRecord);
    }
    Read(accountRecord, L"BrokerID");
    Read(accountRecord, L"Account");
    if (literal) {
        if (m_permissions) m_permissions->Release();
        m_permissions = Navigate(topic, recordstore::kQueryChild, Text(L"Permissions"));
        topic->Release();
        permissions = m_permissions;
    } else {
        permissions = Refind(topic, recordstore::kQueryChild, Text(L"Permissions"), m_keptPermissions);
    }
    Read(permissions, L"CloseTodayExchange");
    Read(order, L"OrderQty");
    keep(L"Side");
    if (literal) Read(order, L"Symbol");
    Read(permissions, L"TransAutoPosition");
    Read(permissions, L"TransAutoPositionExg");

    // Every position record of the account (the literal list resolves and registers each one,
    // then compares its symbol; the needed one asks each entry's cookie only).
    IDispatch* collection =
        literal ? Navigate(m_positions, recordstore::kQueryChild, Text(account.c_str()))
                : Refind(m_positions, recordstore::kQueryChild, Text(account.c_str()), m_collection);
    Lock(collection, recordstore::kLockTable);
    long n = Count(collection, recordstore::kQueryLockedEntry);
    std::vector<std::pair<IDispatch*, Registered>> loaded;
    IDispatch* chosen = nullptr;
    for (long i = 0; i < n; ++i) {
        if (literal) {
            IDispatch* record = Navigate(collection, recordstore::kQueryLockedEntry, I4(i));
            loaded.emplace_back(record, Register(record));
            continue;
        }
        VARIANT r = GetData(collection, recordstore::kQueryLockedEntry, I4(i));
        const Kept& k = m_entries[static_cast<DWORD>(r.lVal)];
        if (k.orderSymbol && !chosen) chosen = k.record;
    }
    Lock(collection, recordstore::kUnlockTable);
    log();  // "Position Account=..."
    for (auto& l : loaded) {
        if (!IsSymbol(l.first, kOrderSymbol)) continue;
        chosen = l.first;
        break;
    }
    for (const wchar_t* f : kSnapshot) Read(chosen, f);
    // Before the first write: the texts every child would carry, read once for the check and
    // every copy (the literal list reads them again for the copy).
    std::map<std::wstring, VARIANT> values;
    auto readCopyValues = [&] {
        for (auto& v : values) VariantClear(&v.second);
        values.clear();
        auto read = [&](const wchar_t* f) {
            auto it = known.find(f);
            if (it == known.end()) return GetData(order, recordstore::kQueryField, Text(f));
            VARIANT v;
            VariantInit(&v);
            VariantCopy(&v, &it->second);
            return v;
        };
        VARIANT ori = read(L"OriLevelKey");
        if (ori.vt != VT_BSTR || SysStringLen(ori.bstrVal) == 0) {
            VariantClear(&ori);
            ori = read(L"LevelKey");
        }
        values[L"OriLevelKey"] = ori;
        for (const wchar_t* f : kCopyRead) values[f] = read(f);
    };
    readCopyValues();
    std::wstring key;
    if (!literal) {
        // The child needs a key: the pass ends there, the key is asked for with no lock held,
        // and the position is read and decided again.
        VARIANT empty;
        VariantInit(&empty);
        command(hostcommand::kGetUniKey, L"", &empty);
        key = m_manager->WaitKey();
        WaitForSingleObject(m_hLedgerMutex, INFINITE);
        for (const wchar_t* f : kSnapshot) Read(chosen, f);
    }
    log();  // the snapshot as read
    log();  // "AddCloseWorking"
    log();  // the snapshot as raised
    // The order's fields as they came, for an undo.
    for (const wchar_t* f : {L"OrderQty", L"LeavesQty", L"SendQty", L"PositionEffect"}) Read(order, f);

    // The order's record kept with an event connection.
    IDispatch* kept = Resolve(cookie);
    IConnectionPointContainer* container = nullptr;
    IConnectionPoint* point = nullptr;
    DWORD adviseCookie = 0;
    kept->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container));
    container->FindConnectionPoint(DIID__IMVDataRecordEvents, &point);
    point->Advise(m_eventSink, &adviseCookie);
    container->Release();
    m_advised.emplace_back(point, adviseCookie);
    kept->Release();  // the client that holds it stays with the component; here it goes after the run
    log();            // "IsCovered"

    // The order rewritten to the close part; the ledger entry on the chosen record.
    long handle = BeginUpdate(order);
    SetValue(order, handle, L"OrderQty", I4(1));
    SetValue(order, handle, L"LeavesQty", I4(1));
    SetValue(order, handle, L"SendQty", I4(1));
    SetValue(order, handle, L"PositionEffect", I4(1));
    // The component's entry starts from the claims it read in this hold; only the previous-day
    // quantity, read there as 0, is read again (it may be a field the record lacks).
    if (literal)
        for (const wchar_t* f : kLedgerRead) Read(chosen, f);
    else
        Read(chosen, L"YdLongQty");
    long lh = BeginUpdate(chosen);
    std::wstring element = L"K1:1";
    SetValue(chosen, lh, L"LevelKeyCloseWorkingSellOrders", Text(element.c_str()));
    SetValue(chosen, lh, L"LevelKeyCloseTWorkingSellOrders", Text(element.c_str()));
    EndUpdate(chosen, lh);
    log();  // "UpdatePositionWorkingX LevelKey=..."
    log();  // "UpdatePositionWorkingX : W => ..."
    log();  // "(2-1)"
    EndUpdate(order, handle);

    // The open child: a copy of the order's information in a new record of the store.
    IDispatch* child = nullptr;
    if (literal) {
        CLSID clsid;
        CLSIDFromProgID(L"MV_Data.BaseData.1", &clsid);
        CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                         reinterpret_cast<void**>(&child));
    } else {
        // The component keeps the store's class factory from its first child on.
        m_factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&child));
    }
    if (literal) readCopyValues();
    long ch = BeginUpdate(child);
    for (const wchar_t* f : kCopyWrite) {
        VARIANT v = values[f];
        VariantInit(&values[f]);
        SetValue(child, ch, f, v);
    }
    EndUpdate(child, ch);
    for (auto& v : values) VariantClear(&v.second);
    for (auto& v : known) VariantClear(&v.second);
    ch = BeginUpdate(child);
    SetValue(child, ch, L"OrderQty", I4(1));
    SetValue(child, ch, L"LeavesQty", I4(1));
    SetValue(child, ch, L"PositionEffect", I4(0));
    SetValue(child, ch, L"OriPositionEffect", I4(4));
    EndUpdate(child, ch);
    // The component makes the child's text from what it wrote (the literal list reads it back).
    if (literal) {
        Read(child, L"GroupType");
        Read(child, L"GroupID");
    }
    GetText(child, L"GroupPrefix");
    if (literal) {
        VARIANT empty;
        VariantInit(&empty);
        command(hostcommand::kGetUniKey, L"", &empty);
        key = m_manager->WaitKey();
    }
    if (literal)
        for (const wchar_t* f : kCommand) Read(child, f);
    child->Release();
    if (!literal) ReleaseMutex(m_hLedgerMutex);

    for (auto& l : loaded) {
        Unregister(l.second);
        l.first->Release();
    }
    if (literal) {
        collection->Release();
        accountRecord->Release();
    }

    VARIANT text = GetData(order, recordstore::kQueryText, I4(recordstore::kTextRecord));
    VariantClear(&text);
    log();  // "RollOver End"
    log();  // "Have new Order!"
    log();  // "RollOver Unlock Done!"
    Read(order, L"PositionEffect");
    order->Release();
    VARIANT value = I4(static_cast<long>(cookie));
    command(hostcommand::kChasePrice, L"", &value);
    log();  // "SetTimer Send = %d"
}

}  // namespace bench
}  // namespace transpos
