/*
 * Loads the component in one of three ways, ties it to a host simulator through its connection
 * point, and gives tests the checks around that session. HostSession owns the component until
 * HandOver passes the reference to the simulator; after that its calls borrow the pointer from
 * there. Start, Stop and Notify go through Manager(), so they do nothing once the component is
 * gone. StoreFailureCheck works on differences between two counter readings, taken in the test
 * executable and in the product DLL. The remaining helpers look at threads, log lines and command
 * texts, or set up the process and its settings file.
 */
#include "TestSupport.h"

#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "com/Bstr.h"
#include "com/Handle.h"
#include "MVTradeTransPositionManager.h"
#include "protocol/ManagerCalls.h"
#include "records/BaseData.h"

namespace transpos {
namespace test {

ComPtr<IClassFactory> ProductFactory() {
    // The static makes the load happen once per process, on the first call. Its outcome is kept,
    // so after a failed load later calls return an empty factory too.
    static HMODULE dll = LoadLibraryW(L"MVTradeTransPositionManager.dll");
    ComPtr<IClassFactory> factory;
    if (!dll) return factory;
    using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    // The step through void (*)() keeps compilers from warning about a cast between unrelated
    // function types.
    auto get = reinterpret_cast<GetClassObjectFn>(
        reinterpret_cast<void (*)()>(GetProcAddress(dll, "DllGetClassObject")));
    if (get) get(CLSID_TransPositionManager, IID_IClassFactory, factory.ReceiveVoid());
    return factory;
}

// Whichever way is chosen, the result lands in m_manager. If creation fails, the test is marked
// failed and the session stays empty: Manager() gives null, m_cookie stays 0 and the later calls
// fall through.
HostSession::HostSession(Load load) : m_host(CHostSimulator::Create()), m_load(load) {
    if (load == Load::Linked) {
        CTransPositionManager::CreateInstance(nullptr, IID_IMorvexManager, m_manager.ReceiveVoid());
    } else if (load == Load::ProgID) {
        CLSID clsid = {};
        HRESULT hr = CLSIDFromProgID(L"Morvex.TradeTransPositionManager.1", &clsid);
        if (SUCCEEDED(hr))
            hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IMorvexManager,
                                  m_manager.ReceiveVoid());
        if (FAILED(hr)) ADD_FAILURE() << "creation by ProgID failed: 0x" << std::hex << hr;
    } else {
        ComPtr<IClassFactory> factory = ProductFactory();
        if (factory) factory->CreateInstance(nullptr, IID_IMorvexManager, m_manager.ReceiveVoid());
    }
    if (!m_manager) {
        ADD_FAILURE() << "the component could not be created";
        return;
    }
    // The simulator gets the manager pointer before it is advised, so it already has it when the
    // first event arrives.
    m_host->SetManager(m_manager.Get());
    ComPtr<IConnectionPointContainer> container;
    ComPtr<IConnectionPoint> point;
    if (SUCCEEDED(m_manager.As(container)) &&
        SUCCEEDED(container->FindConnectionPoint(DIID_IMorvexManagerEvents, point.Receive())))
        point->Advise(static_cast<IDispatch*>(m_host.Get()), &m_cookie);
    // The cookie is still 0 if the container, the point or Advise failed, so this one check covers
    // the three steps.
    EXPECT_NE(m_cookie, 0u);
}

// A session that was already released has neither a reference nor the handed-over flag, so an
// explicit Release is not repeated here.
HostSession::~HostSession() {
    if (m_manager || m_handedOver) Release();
}

CTransPositionManager* HostSession::Object() const {
    EXPECT_EQ(m_load, Load::Linked);
    // static_cast checks nothing at run time. The pointer has this executable's class behind it
    // only when the component was created by the linked CreateInstance.
    return static_cast<CTransPositionManager*>(Manager());
}

void HostSession::Start(const std::wstring& prefix) {
    Bstr text(prefix);
    if (IMorvexManager* m = Manager()) m->OnState(managercall::kStateKind, managercall::kStart, text.Get());
}

// A host that released the component inside the first step makes no second.
void HostSession::Stop() {
    if (IMorvexManager* m = Manager()) m->OnState(managercall::kStateKind, managercall::kStopFirst, nullptr);
    if (IMorvexManager* m = Manager()) m->OnState(managercall::kStateKind, managercall::kStopSecond, nullptr);
}

void HostSession::Notify(const std::wstring& topic, const std::wstring& text, VARIANT* value) {
    Bstr t(topic), x(text);
    // Stands in when the caller passes no value, so the component gets a valid VT_EMPTY variant
    // instead of a null pointer. A value passed in still belongs to the caller.
    VARIANT empty;
    VariantInit(&empty);
    if (IMorvexManager* m = Manager())
        m->OnMessage(t.Get(), managercall::kMessageUnused, managercall::kMessageUnused, x.Get(),
                     value ? value : &empty);
}

void HostSession::NotifyCookie(const std::wstring& topic, long cookie) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = cookie;
    Notify(topic, L"", &v);
}

void HostSession::HandOver() {
    if (!m_manager || m_handedOver) return;
    // The advise cookie moves with the reference, so the session forgets it. The flag is set
    // before the session's own reference is dropped, and from then on Manager() asks the host. A
    // second call returns at the top.
    m_host->TakeOver(m_cookie);
    m_cookie = 0;
    m_handedOver = true;
    m_manager.Reset();
}

ULONG HostSession::Release() {
    if (m_handedOver) {
        m_host->JoinAnswerThreads();
        // Cleared before the host lets go: m_manager is already empty, so Manager() gives null
        // from here on and another Release returns 0.
        m_handedOver = false;
        return m_host->ReleaseManager();
    }
    if (!m_manager) return 0;
    m_host->JoinAnswerThreads();
    m_host->SetManager(nullptr);
    ComPtr<IConnectionPointContainer> container;
    ComPtr<IConnectionPoint> point;
    if (m_cookie && SUCCEEDED(m_manager.As(container)) &&
        SUCCEEDED(container->FindConnectionPoint(DIID_IMorvexManagerEvents, point.Receive())))
        point->Unadvise(m_cookie);
    m_cookie = 0;
    // Both local pointers hold references that could raise the count returned below, so they go
    // first. Detach then empties m_manager without releasing, which leaves exactly one Release to
    // make, and its result is the count tests compare.
    point.Reset();
    container.Reset();
    return m_manager.Detach()->Release();
}

StoreFailures* ProductStoreFailures() {
    // GetModuleHandleW neither loads the DLL nor adds a reference, so asking for the counters does
    // not change whether the product is loaded.
    HMODULE dll = GetModuleHandleW(L"MVTradeTransPositionManager.dll");
    if (!dll) return nullptr;
    using GetFailuresFn = StoreFailures*(STDAPICALLTYPE*)();
    auto get = reinterpret_cast<GetFailuresFn>(
        reinterpret_cast<void (*)()>(GetProcAddress(dll, "GetStoreFailures")));
    return get ? get() : nullptr;
}

StoreFailureCheck::Counts StoreFailureCheck::Snapshot(const StoreFailures* failures) {
    Counts counts{};
    // A null source skips the loop and leaves the counts at zero.
    for (size_t i = 0; failures && i < kStoreCallCount; ++i)
        counts[i] = failures->Count(static_cast<StoreCall>(i));
    return counts;
}

// A DLL loaded only later starts from nothing, which is what an empty snapshot holds.
StoreFailureCheck::StoreFailureCheck()
    : m_linked(Snapshot(&CBaseData::Failures())), m_product(Snapshot(ProductStoreFailures())) {}

void StoreFailureCheck::Expect(StoreCall call, const char* reason) {
    // One flag per call kind serves both modules: a declared failure is excused in the test
    // executable and in the DLL alike.
    m_expected[static_cast<size_t>(call)] = true;
    testing::Test::RecordProperty(std::string("expected_store_failures_") + StoreCallName(call), reason);
}

void StoreFailureCheck::Verify() {
    // The DLL's counters are looked up again here, so a DLL loaded after construction is checked
    // too, against its zero snapshot.
    const struct {
        const char* where;
        const StoreFailures* failures;
        const Counts& before;
    } modules[] = {{"test", &CBaseData::Failures(), m_linked},
                   {"product DLL", ProductStoreFailures(), m_product}};
    for (const auto& m : modules) {
        if (!m.failures) continue;
        for (size_t i = 0; i < kStoreCallCount; ++i) {
            StoreCall call = static_cast<StoreCall>(i);
            if (m_expected[i]) continue;
            // Only the growth counts: with 2 failures at construction and 5 now, 3 are reported.
            // Failures from earlier tests in the same process are thus not blamed on this one.
            uint64_t failed = m.failures->Count(call) - m.before[i];
            EXPECT_EQ(failed, 0u) << "unexpected store failure: " << StoreCallName(call) << " in the "
                                  << m.where << ", last 0x" << std::hex
                                  << static_cast<uint32_t>(m.failures->LastResult(call));
        }
    }
}

std::vector<std::wstring> StripPrefix(const std::vector<std::wstring>& logs) {
    static const std::wstring prefix = L"<CTransPositionManager>";
    std::vector<std::wstring> out;
    for (const std::wstring& l : logs) {
        EXPECT_EQ(l.compare(0, prefix.size(), prefix), 0) << "log line without prefix";
        // A line without the prefix fails the test but is kept whole, so the result has as many
        // entries as the input and indexes still match.
        out.push_back(l.substr(l.compare(0, prefix.size(), prefix) == 0 ? prefix.size() : 0));
    }
    return out;
}

namespace {

LONG WINAPI ExitOnCrash(EXCEPTION_POINTERS* info) {
    std::fprintf(stderr, "unhandled exception 0x%08lx\n",
                 info && info->ExceptionRecord ? info->ExceptionRecord->ExceptionCode : 0ul);
    std::fflush(stderr);
    // ExitProcess does not return; the statement after it only satisfies the signature. The flush
    // comes first so that the line is written out before the process ends.
    ExitProcess(3);
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

bool ThreadEnded(DWORD tid) {
    HANDLE h = OpenThread(SYNCHRONIZE, FALSE, tid);
    if (!h) return true;  // no such thread any more
    // A zero timeout makes this a poll that returns at once, which suits repeated use in
    // WaitUntil.
    bool ended = WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
    CloseHandle(h);
    return ended;
}

size_t ProcessThreadCount() {
    UniqueHandle snap(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    if (!snap) return 0;
    THREADENTRY32 te;
    // Thread32First fails unless dwSize is set beforehand.
    te.dwSize = sizeof te;
    size_t n = 0;
    // A thread snapshot covers the whole system whatever process id was passed, so the owner has
    // to be compared for each entry.
    for (BOOL ok = Thread32First(snap.Get(), &te); ok; ok = Thread32Next(snap.Get(), &te))
        if (te.th32OwnerProcessID == GetCurrentProcessId()) ++n;
    return n;
}

void ExitOnUnhandledException() {
    SetUnhandledExceptionFilter(ExitOnCrash);
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
}

SystemSettings::SystemSettings(const std::wstring& systemName) { WriteSystemName(systemName); }

// The file lasts as long as the object, so the object must outlive whatever is meant to read the
// setting.
SystemSettings::~SystemSettings() { DeleteFileW(SettingsFilePath().c_str()); }

const wchar_t* const kSideWorkingLists[2][3] = {
    {L"LevelKeyCloseWorkingBuyOrders", L"LevelKeyCloseTWorkingBuyOrders", L"LevelKeyCloseYWorkingBuyOrders"},
    {L"LevelKeyCloseWorkingSellOrders", L"LevelKeyCloseTWorkingSellOrders",
     L"LevelKeyCloseYWorkingSellOrders"}};

// Compares only at the start of each comma-separated part, so a key that ends another key does not
// match. In "A=1,BB=2,B=3" the key "B" is tried at 0, 4 and 9; "BB=2" fails against "B=", and the
// part at 9 gives "3". A missing key and a key with no value both give an empty string.
std::wstring CommandTextPair(const std::wstring& text, const std::wstring& key) {
    const std::wstring at = key + L"=";
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(L',', start);
        if (end == std::wstring::npos) end = text.size();
        if (text.compare(start, at.size(), at) == 0)
            return text.substr(start + at.size(), end - start - at.size());
        // After the last part, end equals the text's size, so start passes it and the loop ends.
        start = end + 1;
    }
    return std::wstring();
}

}  // namespace test
}  // namespace transpos
