// The component object under real COM: identity, connection points, life cycle, host link.
#include <gtest/gtest.h>

#include <thread>

#include "MVTradeTransPositionManager.h"
#include "TestSupport.h"
#include "com/Bstr.h"
#include "com/SmallObject.h"
#include "protocol/HostSinkContract.h"
#include "protocol/HostCommands.h"
#include "protocol/ManagerCalls.h"

using namespace transpos;
using namespace transpos::test;

namespace {

// The pointer comes back exactly as QueryInterface gave it, only typed as IUnknown. Comparing two
// results therefore compares interface addresses, not COM identity. A refused interface leaves the
// result null, with the reason in hr when the caller passes one.
ComPtr<IUnknown> Query(IUnknown* p, REFIID iid, HRESULT* hr = nullptr) {
    ComPtr<IUnknown> out;
    HRESULT r = p->QueryInterface(iid, out.ReceiveVoid());
    if (hr) *hr = r;
    return out;
}

// A sink that has IDispatch but not the host's event interface.
class CPlainDispatch final : public CDispatchObject<IDispatch, Lifetime::Owned> {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, {&IID_IDispatch});
    }
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return S_OK;
    }
};

// Gives a null pointer when the container or the point cannot be had, so a caller has to check
// before using it.
ComPtr<IConnectionPoint> HostPoint(IMorvexManager* m) {
    ComPtr<IConnectionPointContainer> c;
    ComPtr<IConnectionPoint> p;
    m->QueryInterface(IID_IConnectionPointContainer, c.ReceiveVoid());
    if (c) c->FindConnectionPoint(DIID_IMorvexManagerEvents, p.Receive());
    return p;
}

}  // namespace

TEST(Identity, QueryInterfaceAnswersItsInterfacesAndRefusesOthers) {
    HostSession s;
    IMorvexManager* m = s.Manager();
    ComPtr<IUnknown> unk = Query(m, IID_IUnknown);
    ComPtr<IUnknown> own = Query(m, IID_ITransPositionManager);
    ComPtr<IUnknown> disp = Query(m, IID_IDispatch);
    ComPtr<IUnknown> host = Query(m, IID_IMorvexManager);
    ASSERT_TRUE(unk && own && disp && host);
    // IUnknown is the first interface; IDispatch is the host-facing one.
    EXPECT_EQ(unk.Get(), own.Get());
    // Equal addresses show that both ids are answered with the same interface pointer.
    EXPECT_EQ(disp.Get(), host.Get());
    EXPECT_TRUE(Query(own.Get(), IID_IConnectionPointContainer));
    for (const IID* iid : {&IID_IClassFactory, &IID_IProvideClassInfo, &IID_IPersist, &IID_IMarshal}) {
        // Starts as success, so the E_NOINTERFACE checked below can only come from the call
        // itself.
        HRESULT hr = S_OK;
        EXPECT_FALSE(Query(m, *iid, &hr));
        EXPECT_EQ(hr, E_NOINTERFACE);
    }
}

TEST(Identity, AggregatedObjectDelegatesToItsOuterUnknown) {
    ComPtr<IClassFactory> factory = ProductFactory();
    // The outer object lives on the stack and is declared before the inner pointers, so it is
    // destroyed after them.
    ASSERT_TRUE(factory);
    // The outer object: a plain IDispatch standing in for any aggregating host object.
    CPlainDispatch outer;
    ComPtr<IUnknown> inner;
    // With an outer object given, COM lets the creator ask only for IUnknown. What comes back is
    // the component's own unknown, which does not delegate and through which its other interfaces
    // are reached.
    ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, inner.ReceiveVoid()), S_OK);
    ComPtr<IMorvexManager> manager;
    ASSERT_EQ(inner->QueryInterface(IID_IMorvexManager, manager.ReceiveVoid()), S_OK);
    // Asking the aggregated interface for IUnknown reaches the outer object.
    ComPtr<IUnknown> identity;
    manager->QueryInterface(IID_IUnknown, identity.ReceiveVoid());
    EXPECT_EQ(identity.Get(), static_cast<IUnknown*>(&outer));
    ComPtr<IUnknown> refused;
    // The same call with any id but IID_IUnknown has to fail, because the caller would otherwise
    // hold no pointer to the non-delegating unknown.
    EXPECT_EQ(factory->CreateInstance(&outer, IID_IMorvexManager, refused.ReceiveVoid()),
              CLASS_E_NOAGGREGATION);
    manager.Detach();  // its reference belongs to the outer object
    // The inner unknown keeps the component's own count, apart from the outer one, so it is let go
    // here while the outer object still exists.
    inner.Reset();
}

TEST(ConnectionPoints, ContainerOffersExactlyTheTwoPoints) {
    HostSession s;
    ComPtr<IConnectionPointContainer> c;
    s.Manager()->QueryInterface(IID_IConnectionPointContainer, c.ReceiveVoid());
    ComPtr<IConnectionPoint> p;
    EXPECT_EQ(c->FindConnectionPoint(DIID__ITransPositionManagerEvents, p.Receive()), S_OK);
    EXPECT_EQ(c->FindConnectionPoint(IID_IDispatch, p.Receive()), CONNECT_E_NOCONNECTION);
    ComPtr<IEnumConnectionPoints> e;
    ASSERT_EQ(c->EnumConnectionPoints(e.Receive()), S_OK);
    IConnectionPoint* points[3] = {};
    ULONG fetched = 0;
    // Asking for three when two exist gives S_FALSE and a fetched count of 2, which proves there
    // is no third point.
    EXPECT_EQ(e->Next(3, points, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    IID first, second;
    points[0]->GetConnectionInterface(&first);
    points[1]->GetConnectionInterface(&second);
    EXPECT_EQ(first, DIID_IMorvexManagerEvents);
    EXPECT_EQ(second, DIID__ITransPositionManagerEvents);
    // Next hands out counted references, and this plain array releases nothing by itself.
    points[0]->Release();
    points[1]->Release();
}

TEST(ConnectionPoints, AdviseErrorsCookiesAndSlotReuse) {
    HostSession s;  // its own simulator holds cookie 1
    ComPtr<IConnectionPoint> p = HostPoint(s.Manager());
    ASSERT_TRUE(p);
    EXPECT_EQ(s.Cookie(), 1u);
    DWORD cookie = 0;
    EXPECT_EQ(p->Advise(nullptr, &cookie), E_POINTER);
    EXPECT_EQ(p->Advise(static_cast<IDispatch*>(s.Host()), nullptr), E_POINTER);
    CPlainDispatch plain;
    // The sink answers IDispatch but not the event interface, which is what the point requires.
    EXPECT_EQ(p->Advise(&plain, &cookie), CONNECT_E_CANNOTCONNECT);

    // Six more sinks: the list grows past its first four slots.
    std::vector<ComPtr<CHostSimulator>> sinks;
    std::vector<DWORD> cookies;
    // Cookie 1 is taken, so these get 2 to 7. Cookies 1 to 4 fill the first four slots, and the
    // sink given cookie 5 is the first to need more room.
    for (int i = 0; i < 6; ++i) {
        sinks.push_back(CHostSimulator::Create());
        ASSERT_EQ(p->Advise(static_cast<IDispatch*>(sinks.back().Get()), &cookie), S_OK);
        cookies.push_back(cookie);
    }
    EXPECT_EQ(cookies, (std::vector<DWORD>{2, 3, 4, 5, 6, 7}));
    // The first empty slot is reused.
    EXPECT_EQ(p->Unadvise(3), S_OK);
    // The slot is already empty, so a second removal is refused. So are 0, which is no cookie, and
    // 99, which lies past the list.
    EXPECT_EQ(p->Unadvise(3), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(p->Unadvise(0), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(p->Unadvise(99), CONNECT_E_NOCONNECTION);
    auto extra = CHostSimulator::Create();
    ASSERT_EQ(p->Advise(static_cast<IDispatch*>(extra.Get()), &cookie), S_OK);
    // The freed place gives its old number back: 3, not 8.
    EXPECT_EQ(cookie, 3u);
    // Cookie 3 now stands for the extra sink. Cookie 1 is left to the session that owns it.
    for (DWORD c : {2u, 3u, 4u, 5u, 6u, 7u}) EXPECT_EQ(p->Unadvise(c), S_OK);
}

TEST(ConnectionPoints, EverySinkReceivesEveryCall) {
    HostSession s;
    auto second = CHostSimulator::Create();
    ComPtr<IConnectionPoint> p = HostPoint(s.Manager());
    DWORD cookie = 0;
    ASSERT_EQ(p->Advise(static_cast<IDispatch*>(second.Get()), &cookie), S_OK);
    // The second sink is connected before the start, so both hosts see the same calls from the
    // first one on and their counts can be compared.
    s.Start();
    EXPECT_EQ(s.Host()->Calls().size(), second->Calls().size());
    EXPECT_EQ(second->Logs().size(), 1u);
    // Removed before the stop, so whatever the stop reports goes to the session's own host only.
    p->Unadvise(cookie);
    s.Stop();
}

// A sink that, inside the call it receives, unadvises a connection (its own or another's).
class CUnadvisingSink final : public CDispatchObject<IDispatch, Lifetime::Owned> {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, {&IID_IDispatch, &DIID_IMorvexManagerEvents});
    }
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        if (id == hostsink::kWriteLog) ++calls;
        if (point && cookie) {
            DWORD c = cookie;
            cookie = 0;
            point->Unadvise(c);
        }
        return S_OK;
    }
    int calls = 0;
    IConnectionPoint* point = nullptr;
    DWORD cookie = 0;  // unadvised at the next call, once
};

// The sink is resolved once per connection: what each connection receives as connections
// come and go, between calls and from inside one, from threads of either apartment.
TEST(ConnectionPoints, EachConnectionReceivesTheCallsOfItsLifetime) {
    HostSession s(Load::Linked);
    ComPtr<IConnectionPoint> p = HostPoint(s.Manager());
    auto a = CHostSimulator::Create(), b = CHostSimulator::Create(), c = CHostSimulator::Create();
    DWORD ca = 0, cb = 0, cc = 0;
    ASSERT_EQ(p->Advise(static_cast<IDispatch*>(a.Get()), &ca), S_OK);
    ASSERT_EQ(p->Advise(static_cast<IDispatch*>(b.Get()), &cb), S_OK);
    auto logs = [](CHostSimulator* h) { return h->Logs().size(); };

    s.Object()->WriteLog(L"1");  // both
    EXPECT_EQ(p->Unadvise(ca), S_OK);
    s.Object()->WriteLog(L"2");  // b only
    ASSERT_EQ(p->Advise(static_cast<IDispatch*>(c.Get()), &cc), S_OK);
    s.Object()->WriteLog(L"3");  // b and c, c in a's old slot
    // A sink whose call fails (its proxy gone): the others still receive theirs.
    b->SetInvokeResult(RPC_E_DISCONNECTED);
    s.Object()->WriteLog(L"4");
    b->SetInvokeResult(S_OK);
    // From a thread of a single-threaded apartment the sinks are reached through the table.
    std::thread sta([&] {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        s.Object()->WriteLog(L"5");
        CoUninitialize();
    });
    sta.join();
    EXPECT_EQ(logs(a.Get()), 1u);
    EXPECT_EQ(logs(b.Get()), 5u);  // its failed call is recorded too
    EXPECT_EQ(logs(c.Get()), 3u);
    EXPECT_EQ(logs(s.Host()), 5u);

    // Unadvised from inside a call: the sink that unadvises itself gets that call only, and a
    // sink unadvised by an earlier one in the same call is skipped, never called released.
    CUnadvisingSink first, second;
    DWORD c1 = 0, c2 = 0;
    ASSERT_EQ(p->Advise(&first, &c1), S_OK);
    ASSERT_EQ(p->Advise(&second, &c2), S_OK);
    first.point = p.Get();
    first.cookie = c2;  // first comes before second: second is gone by its turn
    s.Object()->WriteLog(L"6");
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(second.calls, 0);
    first.cookie = c1;  // now itself
    s.Object()->WriteLog(L"7");
    s.Object()->WriteLog(L"8");
    EXPECT_EQ(first.calls, 2);
    EXPECT_EQ(logs(s.Host()), 8u);
    EXPECT_EQ(p->Unadvise(cb), S_OK);
    EXPECT_EQ(p->Unadvise(cc), S_OK);
}

TEST(Lifecycle, StartSubscribesTopicsThenLogsTheMutexName) {
    HostSession s(Load::ProgID);
    ASSERT_TRUE(s.Manager());
    s.Start(L"K");
    std::vector<HostCall> calls = s.Host()->Calls();
    std::vector<std::pair<DISPID, std::wstring>> seen;
    for (const HostCall& c : calls)
        if (c.id != hostsink::kGetDataObject) seen.emplace_back(c.id, c.topic);
    // Without a settings file the system name is empty.
    std::vector<std::pair<DISPID, std::wstring>> expected = {
        {hostsink::kSubscribeTopic, hosttopic::kTransferPosition},
        {hostsink::kSubscribeTopic, hosttopic::kTransferOrderBlock},
        {hostsink::kSubscribeTopic, hosttopic::kRtnUniKey},
        {hostsink::kSubscribeData, hosttopic::kPositions},
        {hostsink::kWriteLog, L"<CTransPositionManager>Mutex CloseWorking : Morvex__UptCloseWorking"},
    };
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(calls[3].a, hostcommand::kSubscribeDataFlag);
    // A second start neither creates a second mutex nor logs it again.
    s.Start(L"K");
    EXPECT_EQ(s.Host()->Logs().size(), 1u);
    s.Stop();
}

TEST(Lifecycle, OnlyKindOneDoesAnything) {
    HostSession s;
    Bstr text(L"x");
    for (long code : {managercall::kStart, managercall::kStopFirst, managercall::kStopSecond})
        EXPECT_EQ(s.Manager()->OnState(managercall::kStateKind + 1, code, text.Get()), S_OK);
    for (long code : {0L, 2L, 3L, 6L, -1L})
        EXPECT_EQ(s.Manager()->OnState(managercall::kStateKind, code, text.Get()), S_OK);
    EXPECT_TRUE(s.Host()->Calls().empty());
}

TEST(Lifecycle, StopWithoutStartAndReleaseWithoutStop) {
    {
        HostSession s;
        s.Stop();
        // Only the retire thread's farewell: no message thread to end, no topic subscribed.
        EXPECT_EQ(StripPrefix(s.Host()->Logs()), (std::vector<std::wstring>{L"1-1", L"1-2"}));
        // The two calls are the two log lines above, so the stop made no other call to the host.
        EXPECT_EQ(s.Host()->Calls().size(), 2u);
    }
    {
        HostSession s;
        s.Start();
    }  // released without the stop calls
    // Getting here is the check: the release ended without a crash or a hang.
    SUCCEED();
}

TEST(Lifecycle, SystemNameFromTheSettingsFile) {
    struct Case {
        const wchar_t* system;
        const wchar_t* line;
    } cases[] = {
        {L"DEMO", L"Mutex CloseWorking : Morvex_DEMO_UptCloseWorking"},
        // A name the system cannot use for a mutex still leaves the ledger guarded.
        {L"A\\B", L"Mutex CloseWorking failed : Morvex_A\\B_UptCloseWorking"},
    };
    for (const Case& c : cases) {
        // Declared before the session, so it is in place before the start and outlives the session
        // in each round.
        SystemSettings settings(c.system);
        HostSession s;
        s.Start();
        // Exactly one line is expected, so a failure is logged instead of the success line, not
        // after it. Windows reads a backslash in a mutex name as the end of a namespace prefix,
        // and A is part of no such namespace.
        EXPECT_EQ(StripPrefix(s.Host()->Logs()), std::vector<std::wstring>{c.line});
        s.Stop();
    }
}

TEST(HostLink, WriteLogPrefixAndSendOtoManager) {
    HostSession s(Load::Linked);
    s.Object()->WriteLog(L"ParseOrderInfo");
    EXPECT_EQ(s.Host()->Logs(), std::vector<std::wstring>{L"<CTransPositionManager>ParseOrderInfo"});
    s.Object()->SendOtoManager(L"U1", L"P", L"G7");
    std::vector<HostCall> cmds = s.Host()->Commands(hosttopic::kOtoManager);
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(cmds[0].a, hostcommand::kOtoManager.a);
    EXPECT_EQ(cmds[0].b, hostcommand::kOtoManager.b);
    EXPECT_EQ(cmds[0].text, hostcommand::kOtoManagerText);
    EXPECT_EQ(cmds[0].valueType, VT_BSTR);
    EXPECT_EQ(cmds[0].valueText, L"U1;PG7");
}

TEST(HostLink, UniqueKeyAnsweredInsideTheCallOrFromAnotherThread) {
    for (UniKeyMode mode : {UniKeyMode::Inline, UniKeyMode::Thread}) {
        HostSession s(Load::Linked);
        s.Host()->SetUniKeyMode(mode, 30, L"U");
        std::wstring k1, k2;
        s.Object()->GetUniKey(k1);
        s.Object()->GetUniKey(k2);
        EXPECT_EQ(k1, L"U1");
        EXPECT_EQ(k2, L"U2");
        std::vector<HostCall> asks = s.Host()->Commands(hosttopic::kGetUniKey);
        ASSERT_EQ(asks.size(), 2u);
        EXPECT_EQ(asks[0].valueType, VT_EMPTY);
        EXPECT_EQ(asks[0].text, L"");
    }
}

TEST(HostLink, UnsolicitedKeyIsTakenByTheNextRequest) {
    HostSession s(Load::Linked);
    s.Host()->SetUniKeyMode(UniKeyMode::None);
    // A topic that differs only in case is not the key topic.
    s.Notify(L"trade.rtnunikey", L"WRONG");
    s.Notify(hosttopic::kRtnUniKey, L"EARLY");
    std::wstring key;
    s.Object()->GetUniKey(key);
    EXPECT_EQ(key, L"EARLY");
    // The event was reset: the next request waits for its own answer.
    std::thread answer([&] {
        Sleep(50);
        s.Notify(hosttopic::kRtnUniKey, L"LATE");
    });
    s.Object()->GetUniKey(key);
    answer.join();
    EXPECT_EQ(key, L"LATE");
}

TEST(HostLink, NotificationsOfOtherTopicsOrValuesDoNothing) {
    HostSession s(Load::Linked);
    s.Start();
    s.Host()->Clear();
    VARIANT text;
    VariantInit(&text);
    text.vt = VT_BSTR;
    text.bstrVal = SysAllocString(L"5");
    s.Notify(hosttopic::kTransferPosition, L"", &text);  // not a VT_I4 cookie
    VariantClear(&text);
    s.Notify(hosttopic::kTransferPosition, L"");  // VT_EMPTY
    s.Notify(L"Trade.Transfer.Position", L"");
    s.Notify(L"OTHER", L"x");
    EXPECT_TRUE(s.Host()->Calls().empty());
    s.Stop();
}

TEST(Module, CanUnloadOnlyWithoutLiveObjects) {
    HMODULE dll = GetModuleHandleW(L"MVTradeTransPositionManager.dll");
    if (!dll) dll = LoadLibraryW(L"MVTradeTransPositionManager.dll");
    ASSERT_TRUE(dll);
    using CanUnloadFn = HRESULT(STDAPICALLTYPE*)();
    // GetProcAddress returns a generic function pointer. The step through a plain void function
    // type keeps compilers from warning about a cast between unlike signatures.
    auto canUnload =
        reinterpret_cast<CanUnloadFn>(reinterpret_cast<void (*)()>(GetProcAddress(dll, "DllCanUnloadNow")));
    ASSERT_TRUE(canUnload);
    {
        HostSession s;
        EXPECT_EQ(canUnload(), S_FALSE);
    }
    // The answer covers the whole module, so an object left alive by an earlier test in this
    // process would fail this check too.
    EXPECT_EQ(canUnload(), S_OK);
    ComPtr<IClassFactory> f = ProductFactory();
    f->LockServer(TRUE);
    EXPECT_EQ(canUnload(), S_FALSE);
    // Each lock needs its matching unlock, or the module would go on refusing to unload after the
    // factory is gone.
    f->LockServer(FALSE);
    f.Reset();
    EXPECT_EQ(canUnload(), S_OK);
}
