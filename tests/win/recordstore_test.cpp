// The record store double from a client's side: every record call goes through
// IDispatch::Invoke as the component makes it; the control interface builds fixtures.
#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MVData.h"
#include "RecordStoreControl.h"
#include "TestSupport.h"
#include "com/Bstr.h"
#include "com/ComPtr.h"
#include "com/Dispatch.h"
#include "com/Handle.h"
#include "com/SmallObject.h"
#include "com/Variant.h"
#include "records/RecordStoreContract.h"
#include "protocol/HostTopics.h"

using namespace transpos;
using namespace transpos::test;
using namespace transpos::recordstore;

namespace {

// An upper limit for waits on other threads. Waits end as soon as their event comes, so the length
// costs time only when something fails.
const DWORD kLooseWaitMs = 10000;

// ---- record calls through IDispatch ----

HRESULT TryCall(IUnknown* record, DISPID id, std::initializer_list<VARIANT*> args,
                Variant* result = nullptr) {
    // Asks for IDispatch on each call, so the helpers accept any interface of a record. A failure
    // to get it is returned like a failure of the call itself.
    ComPtr<IDispatch> disp;
    HRESULT hr = record->QueryInterface(IID_IDispatch, disp.ReceiveVoid());
    if (FAILED(hr)) return hr;
    Variant ignored;
    // Without a result from the caller, the returned value goes into a local Variant that is
    // destroyed on return.
    return InvokeMethod(disp.Get(), id, args, result ? result->Receive() : ignored.Receive());
}

// For calls that must succeed. A failure is reported with its DISPID, but the test goes on with
// whatever the result holds; use TryCall where a failure is expected.
Variant Call(IUnknown* record, DISPID id, std::initializer_list<VARIANT*> args) {
    Variant result;
    EXPECT_EQ(TryCall(record, id, args, &result), S_OK) << "DISPID " << id;
    return result;
}

// The handle ties the following SetValue calls and the EndUpdate together. It is used up by
// EndUpdate.
long BeginUpdate(IUnknown* r) {
    Variant h = Call(r, kBeginUpdate, {});
    EXPECT_EQ(h.Type(), VT_I4);
    return h.AsI4();
}

// Adds a value to an open update; readers see it after EndUpdate. The arguments are passed as
// addresses of locals, which live until the call has returned.
void SetValue(IUnknown* r, long handle, const std::wstring& name, Variant value) {
    Variant h = Variant::I4(handle), mode = Variant::I4(kSetByName), n = Variant::Text(name);
    Call(r, kSetValue, {h.Ptr(), mode.Ptr(), n.Ptr(), value.Ptr()});
}

void EndUpdate(IUnknown* r, long handle) {
    Variant h = Variant::I4(handle);
    Call(r, kEndUpdate, {h.Ptr()});
}

// The kind of argument depends on the query: fields, children and topics are named by text, while
// entries and texts are chosen by a number. A mismatch gives VT_EMPTY, not an error.
Variant GetData(IUnknown* r, long query, Variant arg) {
    Variant q = Variant::I4(query);
    return Call(r, kGetData, {q.Ptr(), arg.Ptr()});
}

// Gives the value in its stored type, and VT_EMPTY for a field that does not exist. GetText turns
// the same fields into text and gives an empty string for an absent one.
Variant Field(IUnknown* r, const std::wstring& name) { return GetData(r, kQueryField, Variant::Text(name)); }

// Locks nest, so each kLockTable needs its own kUnlockTable before the held table is let go.
void Lock(IUnknown* r, long lock) {
    Variant l = Variant::I4(lock);
    Call(r, kLock, {l.Ptr()});
}

std::wstring GetText(IUnknown* r, const std::wstring& name) {
    Variant n = Variant::Text(name);
    Variant text = Call(r, kGetText, {n.Ptr()});
    EXPECT_EQ(text.Type(), VT_BSTR);
    return text.AsText();
}

// One update of one field; gives its handle.
long Update(IUnknown* r, const std::wstring& name, Variant value) {
    // The returned handle has already ended. Tests use it to recognise the event of this update,
    // or to check that an ended handle is refused.
    long h = BeginUpdate(r);
    SetValue(r, h, name, std::move(value));
    EndUpdate(r, h);
    return h;
}

// COM promises equal pointers for one object only when both come from QueryInterface for IUnknown.
// Null gives null, so two missing objects would compare equal.
ComPtr<IUnknown> Identity(IUnknown* p) {
    ComPtr<IUnknown> unk;
    if (p) p->QueryInterface(IID_IUnknown, unk.ReceiveVoid());
    return unk;
}

// The object behind a cookie as the calling thread sees it.
ComPtr<IMVDataRecord> Resolve(DWORD cookie) {
    // The global interface table is shared by the whole process, so a cookie registered on one
    // thread can be turned into a pointer on another. An unknown or revoked cookie gives null, and
    // the calling thread must have initialised COM.
    ComPtr<IGlobalInterfaceTable> git;
    ComPtr<IMVDataRecord> record;
    if (SUCCEEDED(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IGlobalInterfaceTable, git.ReceiveVoid())))
        git->GetInterfaceFromGlobal(cookie, IID_IMVDataRecord, record.ReceiveVoid());
    return record;
}

ComPtr<IMVDataRecord> ResolveResult(const Variant& v) {
    EXPECT_EQ(v.Type(), VT_I4);
    // Cookies travel as signed 32-bit values and are cast back to DWORD. An empty result is
    // reported and gives null instead of being looked up as cookie 0.
    return v.IsI4() ? Resolve(static_cast<DWORD>(v.AsI4())) : ComPtr<IMVDataRecord>();
}

// Runs f on a new thread of the given apartment and waits for it.
template <typename F>
void OnThread(DWORD apartment, F f) {
    // Capturing f by reference is sound because the join below keeps this function from returning
    // while the thread runs.
    std::thread t([&] {
        HRESULT hr = CoInitializeEx(nullptr, apartment);
        f();
        // Only a successful CoInitializeEx may be balanced. It follows f, so f must have released
        // its COM pointers by the time it returns.
        if (SUCCEEDED(hr)) CoUninitialize();
    });
    t.join();
}

// ---- an event sink as the client has one ----

struct SinkEvent {
    DISPID id = 0;
    // The first argument of the event: the update's handle for kOnUpdate, the number given to
    // FireReplace for kOnReplace.
    long value = 0;
    // Filled from the second argument, which only kOnUpdate has; otherwise it stays empty.
    std::wstring key;
    DWORD thread = 0;
};

// Stores each event with the thread it came on, for the test thread to read under the mutex. It
// can also stop a delivery halfway through and report its own destruction, which the test of
// changing sink lists needs.
class CTestSink final : public CDispatchObject<> {
public:
    // The caller gets the object's first reference. A destroyed flag, if given, has to outlive the
    // sink, since the destructor writes to it.
    static ComPtr<CTestSink> Create(std::atomic<bool>* destroyed = nullptr) {
        return ComPtr<CTestSink>::Adopt(new CTestSink(destroyed));
    }

    // The next event waits inside Invoke until Open.
    void HoldNextCall() {
        // Both events are of the manual-reset kind and start unset, so after Open later calls pass
        // through as well. Call this before the sink is advised, because Invoke looks at the gate
        // without a lock.
        m_entered.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        m_gate.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    }
    // Gives false after the time limit, so a delivery that does not come fails the test instead of
    // hanging it.
    bool WaitEntered() { return WaitForSingleObject(m_entered.Get(), kLooseWaitMs) == WAIT_OBJECT_0; }
    void Open() { SetEvent(m_gate.Get()); }

    // Returns a copy, so the caller can go through it while further events are being added.
    std::vector<SinkEvent> Events() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    // Counts all events since the sink was made, not those after the call. If n are already there
    // it returns at once, so an event that came early is not missed.
    bool WaitFor(size_t n) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(kLooseWaitMs),
                                  [&] { return m_events.size() >= n; });
    }

    // The event interface is a dispinterface, so its methods are reached through the same
    // IDispatch pointer under either id.
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, {&IID_IDispatch, &DIID__IMVDataRecordEvents});
    }
    STDMETHODIMP Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* p, VARIANT*, EXCEPINFO*,
                        UINT*) override {
        EXPECT_TRUE(iid == IID_NULL);
        EXPECT_EQ(lcid, 0x400u);
        EXPECT_EQ(flags, DISPATCH_METHOD);
        SinkEvent e;
        e.id = id;
        e.thread = GetCurrentThreadId();
        // Arguments arrive reversed: the first one is the last of rgvarg.
        if (p && p->cArgs >= 1 && p->rgvarg[p->cArgs - 1].vt == VT_I4) e.value = p->rgvarg[p->cArgs - 1].lVal;
        if (p && p->cArgs == 2 && p->rgvarg[0].vt == VT_BSTR) e.key = Bstr::ToString(p->rgvarg[0].bstrVal);
        // An update carries two arguments and any other event one. For an update, rgvarg[1] is
        // therefore the handle and rgvarg[0] the key.
        EXPECT_EQ(p ? p->cArgs : 0u, id == kOnUpdate ? 2u : 1u);
        // Waits before the mutex is taken and before the event is stored. Events() thus stays
        // usable during the wait and does not yet show the held event.
        if (m_gate) {
            SetEvent(m_entered.Get());
            WaitForSingleObject(m_gate.Get(), kLooseWaitMs);
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(e);
        m_changed.notify_all();
        return S_OK;
    }

private:
    explicit CTestSink(std::atomic<bool>* destroyed) : m_destroyed(destroyed) {}
    // Runs when the last reference is dropped, which tells a test whether a delivery still holds
    // the sink.
    ~CTestSink() override {
        if (m_destroyed) *m_destroyed = true;
    }
    std::atomic<bool>* m_destroyed;
    UniqueHandle m_entered, m_gate;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<SinkEvent> m_events;
};

// Gives null when the record has no event point; Advise reports that as a failure, Unadvise passes
// over it.
ComPtr<IConnectionPoint> EventPoint(IUnknown* record) {
    ComPtr<IConnectionPointContainer> container;
    ComPtr<IConnectionPoint> point;
    if (SUCCEEDED(record->QueryInterface(IID_IConnectionPointContainer, container.ReceiveVoid())))
        container->FindConnectionPoint(DIID__IMVDataRecordEvents, point.Receive());
    return point;
}

// The returned cookie identifies the connection at this record's event point and has nothing to do
// with the interface table's cookies. It is 0 if no connection was made.
DWORD Advise(IUnknown* record, CTestSink* sink) {
    DWORD cookie = 0;
    ComPtr<IConnectionPoint> point = EventPoint(record);
    EXPECT_TRUE(point);
    if (point) {
        EXPECT_EQ(point->Advise(static_cast<IDispatch*>(sink), &cookie), S_OK);
    }
    return cookie;
}

void Unadvise(IUnknown* record, DWORD cookie) {
    ComPtr<IConnectionPoint> point = EventPoint(record);
    if (point) {
        EXPECT_EQ(point->Unadvise(cookie), S_OK);
    }
}

std::wstring Guid(REFGUID g) {
    // A GUID in braces takes 38 characters and a terminator, so 64 are enough.
    wchar_t buf[64] = {};
    StringFromGUID2(g, buf, 64);
    return buf;
}

std::wstring RegValue(const std::wstring& path, const wchar_t* name = nullptr) {
    wchar_t buf[1024] = {};
    // The size is in bytes, not characters. Without a name the key's default value is read, and
    // anything but a string counts as missing.
    DWORD size = sizeof(buf);
    LONG rc = RegGetValueW(HKEY_CLASSES_ROOT, path.c_str(), name, RRF_RT_REG_SZ, nullptr, buf, &size);
    // The marker cannot be mistaken for a real value, so a missing key shows up plainly in a
    // failed comparison.
    return rc == ERROR_SUCCESS ? std::wstring(buf) : std::wstring(L"<missing>");
}

std::wstring ModulePath(HMODULE module) {
    // One element more than the length passed on, and all zero, so the path stays terminated even
    // if it was cut short.
    wchar_t path[MAX_PATH + 1] = {};
    GetModuleFileNameW(module, path, MAX_PATH);
    return path;
}

// ---- the fixture: every test ends with the store back to nothing ----

class RecordStore : public testing::Test {
protected:
    // A fatal failure here keeps the test body from running without a store.
    void SetUp() override { ASSERT_EQ(OpenRecordStoreControl(m_store.Receive()), S_OK); }
    void TearDown() override {
        // The test's local pointers are gone by now, so a count above zero means that something
        // still holds a record, cookie or connection. Pointers kept in the fixture must be
        // released before this runs.
        ASSERT_EQ(m_store->Reset(), S_OK);
        EXPECT_EQ(m_store->LiveRecords(), 0);
        EXPECT_EQ(m_store->GitRegistrations(), 0);
        EXPECT_EQ(m_store->Connections(), 0);
    }

    // Like the three helpers below, it reports a failure without ending the test and then returns
    // null.
    ComPtr<IMVDataRecord> Record(const wchar_t* key) {
        ComPtr<IMVDataRecord> r;
        EXPECT_EQ(m_store->CreateRecord(key, r.Receive()), S_OK);
        return r;
    }
    // The prefix stands before the name in the list's text: "01" and "T1" give "01T1". Lookups use
    // the name alone.
    ComPtr<IMVDataRecord> Topic(IUnknown* list, const wchar_t* prefix, const wchar_t* name) {
        ComPtr<IMVDataRecord> r;
        EXPECT_EQ(m_store->AddTopic(list, prefix, name, r.Receive()), S_OK);
        return r;
    }
    // Children are found by their key through kQueryChild; they do not count as entries.
    ComPtr<IMVDataRecord> Child(IUnknown* parent, const wchar_t* key) {
        ComPtr<IMVDataRecord> r;
        EXPECT_EQ(m_store->AddChild(parent, key, r.Receive()), S_OK);
        return r;
    }
    // Entries are found by position, in the order in which they were appended.
    ComPtr<IMVDataRecord> Entry(IUnknown* table, const wchar_t* key) {
        ComPtr<IMVDataRecord> r;
        EXPECT_EQ(m_store->AppendEntry(table, key, r.Receive()), S_OK);
        return r;
    }

    ComPtr<IRecordStoreControl> m_store;
};

// Accounts and positions as the component finds them.
struct Topology {
    ComPtr<IMVDataRecord> accounts, topic1, topic2, account1, account2, permissions;
    ComPtr<IMVDataRecord> positions, collection, position1, position2;
};

class RecordStoreTopology : public RecordStore {
protected:
    void SetUp() override {
        RecordStore::SetUp();
        Topology& t = m_t;
        t.accounts = Record(hosttopic::kAccounts);
        t.topic1 = Topic(t.accounts.Get(), L"01", L"T1");
        t.topic2 = Topic(t.accounts.Get(), L"02", L"T2");
        t.account1 = Entry(t.topic1.Get(), L"A1");
        t.account2 = Entry(t.topic1.Get(), L"A2");
        t.permissions = Child(t.topic1.Get(), L"Permissions");
        RecordFields()
            .Text(L"BrokerID", L"B1")
            .Text(L"Account", L"A1")
            .ApplyTo(m_store.Get(), t.account1.Get());
        RecordFields().Text(L"TransAutoPosition", L"1").ApplyTo(m_store.Get(), t.permissions.Get());
        t.positions = Record(hosttopic::kPositions);
        t.collection = Child(t.positions.Get(), L"A1");
        t.position1 = Entry(t.collection.Get(), L"IF2409");
        t.position2 = Entry(t.collection.Get(), L"IF2412");
        RecordFields()
            .Text(L"Symbol", L"IF2409")
            .I4(L"SumLongQty", 5)
            .I8(L"Volume", 9000000000LL)
            .I4(L"YdLongQty", -5)
            .ApplyTo(m_store.Get(), t.position1.Get());
    }
    void TearDown() override {
        m_t = Topology();
        RecordStore::TearDown();
    }
    Topology m_t;
};

}  // namespace

// ---- creation ----

TEST_F(RecordStore, CreatedByEitherProgIDForEachInterfaceAsAnEmptyRecordAcceptingAnyField) {
    // The name with a version and the one without must lead to the same class.
    const wchar_t* progIDs[] = {L"MV_Data.BaseData.1", L"MV_Data.BaseData"};
    const IID* iids[] = {&IID_IMVDataRecord, &IID_IDispatch, &IID_IUnknown};
    for (const wchar_t* progID : progIDs) {
        CLSID clsid = {};
        ASSERT_EQ(CLSIDFromProgID(progID, &clsid), S_OK);
        EXPECT_TRUE(clsid == CLSID_BaseData);
        for (const IID* iid : iids) {
            SCOPED_TRACE(Guid(*iid).c_str());
            // All three interfaces derive from IUnknown, so one pointer type can take whichever
            // was asked for.
            ComPtr<IUnknown> obj;
            ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, *iid, obj.ReceiveVoid()), S_OK);
            EXPECT_EQ(m_store->LiveRecords(), 1);
            EXPECT_EQ(Field(obj.Get(), L"Anything").Type(), VT_EMPTY);
            EXPECT_EQ(GetData(obj.Get(), kQueryEntry, Variant::I4(kCountIndex)).AsI4(), 0);
            EXPECT_EQ(GetData(obj.Get(), kQueryText, Variant::I4(kTextRecord)).AsText(), L"");
            Update(obj.Get(), L"Any Name At All", Variant::Text(L"v"));
            EXPECT_EQ(Field(obj.Get(), L"Any Name At All").AsText(), L"v");
            // Its queued event holds it until delivered.
            obj.Reset();
            // Without this the count below could still be 1, depending on how far the store's
            // thread had got.
            m_store->Flush();
            EXPECT_EQ(m_store->LiveRecords(), 0);
        }
    }
}

TEST_F(RecordStore, RegistrationNamesTheLoadedDllAndItsTypeLibrary) {
    const std::wstring clsid = L"CLSID\\" + Guid(CLSID_BaseData);
    // Compares with the module that is actually loaded, so a registration left behind by a copy
    // elsewhere would fail.
    EXPECT_EQ(RegValue(clsid + L"\\InprocServer32"), ModulePath(GetModuleHandleW(L"MV_DataBase64.dll")));
    EXPECT_EQ(RegValue(clsid + L"\\InprocServer32", L"ThreadingModel"), L"Both");
    EXPECT_EQ(RegValue(clsid + L"\\ProgID"), L"MV_Data.BaseData.1");
    EXPECT_EQ(RegValue(clsid + L"\\TypeLib"), Guid(LIBID_MVDataLib));
    EXPECT_EQ(RegValue(L"MV_Data.BaseData\\CurVer"), L"MV_Data.BaseData.1");
    ComPtr<ITypeLib> lib;
    ASSERT_EQ(LoadRegTypeLib(LIBID_MVDataLib, 1, 0, 0, lib.Receive()), S_OK);
    ComPtr<ITypeInfo> info;
    EXPECT_EQ(lib->GetTypeInfoOfGuid(IID_IMVDataRecord, info.Receive()), S_OK);
}

TEST_F(RecordStore, ControlIsReachableFromEveryRecordOfTheStore) {
    ComPtr<IMVDataRecord> list = Record(hosttopic::kAccounts);
    ComPtr<IMVDataRecord> topic = Topic(list.Get(), L"01", L"T1");
    ComPtr<IUnknown> made;
    ASSERT_EQ(
        CoCreateInstance(CLSID_BaseData, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, made.ReceiveVoid()),
        S_OK);
    for (IUnknown* record : {static_cast<IUnknown*>(topic.Get()), made.Get()}) {
        ComPtr<IRecordStoreControl> control;
        ASSERT_EQ(record->QueryInterface(IID_IRecordStoreControl, control.ReceiveVoid()), S_OK);
        EXPECT_EQ(control.Get(), m_store.Get());
    }
}

// The client loads "...\MorvexRelease\\Components\MV_DataBase64.dll" (two backslashes, as it
// forms the name) through DllGetClassObject, with nothing registered for that file.
TEST_F(RecordStore, CopyInAComponentsFolderWorksThroughItsClassFactory) {
    const std::wstring release = ExeDirectory() + L"MorvexRelease";
    // The results are not checked because the folders may exist from an earlier run. If they could
    // not be made, the copy below fails.
    CreateDirectoryW(release.c_str(), nullptr);
    CreateDirectoryW((release + L"\\Components").c_str(), nullptr);
    ASSERT_TRUE(CopyFileW((ExeDirectory() + L"MV_DataBase64.dll").c_str(),
                          (release + L"\\Components\\MV_DataBase64.dll").c_str(), FALSE));
    // Looked up before the second copy is loaded, while the bare file name still stands for a
    // single module.
    HMODULE registered = GetModuleHandleW(L"MV_DataBase64.dll");
    HMODULE copy = LoadLibraryW((release + L"\\\\Components\\MV_DataBase64.dll").c_str());
    ASSERT_TRUE(copy);
    // A file at another path is loaded as a separate module with its own global data, which is why
    // it can hold a second store.
    EXPECT_NE(copy, registered);
    using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    using CanUnloadFn = HRESULT(STDAPICALLTYPE*)();
    auto getClassObject = reinterpret_cast<GetClassObjectFn>(
        reinterpret_cast<void (*)()>(GetProcAddress(copy, "DllGetClassObject")));
    auto canUnload =
        reinterpret_cast<CanUnloadFn>(reinterpret_cast<void (*)()>(GetProcAddress(copy, "DllCanUnloadNow")));
    ASSERT_TRUE(getClassObject && canUnload);
    {
        // The block's end releases the factory, control and sink. They would otherwise keep the
        // module in use for the last DllCanUnloadNow.
        ComPtr<IClassFactory> factory;
        ASSERT_EQ(getClassObject(CLSID_BaseData, IID_IClassFactory, factory.ReceiveVoid()), S_OK);
        ComPtr<IMVDataRecord> record;
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_IMVDataRecord, record.ReceiveVoid()), S_OK);
        ComPtr<IDispatch> disp;
        ASSERT_EQ(record->QueryInterface(IID_IDispatch, disp.ReceiveVoid()), S_OK);
        ComPtr<ITypeInfo> info;
        // Type information has to be available although this copy of the file was not registered.
        EXPECT_EQ(disp->GetTypeInfo(0, 0, info.Receive()), S_OK);

        // The copy is a store of its own.
        ComPtr<IRecordStoreControl> control;
        ASSERT_EQ(record->QueryInterface(IID_IRecordStoreControl, control.ReceiveVoid()), S_OK);
        EXPECT_NE(control.Get(), m_store.Get());
        // The new record is counted by the copy's store and not by the fixture's. With its child,
        // the copy then holds 2.
        EXPECT_EQ(m_store->LiveRecords(), 0);
        ComPtr<IMVDataRecord> child;
        ASSERT_EQ(control->AddChild(record.Get(), L"C", child.Receive()), S_OK);
        EXPECT_EQ(control->LiveRecords(), 2);

        ComPtr<CTestSink> sink = CTestSink::Create();
        DWORD advise = Advise(child.Get(), sink.Get());
        long h = Update(child.Get(), L"Qty", Variant::I4(7));
        ASSERT_TRUE(sink->WaitFor(1));
        EXPECT_EQ(sink->Events()[0].value, h);
        // Used to compare addresses only. The reference taken on the other thread is gone by the
        // time of the comparison.
        IMVDataRecord* seen = nullptr;
        DWORD cookie = static_cast<DWORD>(GetData(record.Get(), kQueryChild, Variant::Text(L"C")).AsI4());
        OnThread(COINIT_MULTITHREADED, [&] {
            ComPtr<IMVDataRecord> there = Resolve(cookie);
            seen = there.Get();
            if (there) {
                EXPECT_EQ(GetText(there.Get(), L"Qty"), L"7");
            }
        });
        // The same address means that the other thread reached the object directly and not through
        // a proxy.
        EXPECT_EQ(seen, child.Get());
        Unadvise(child.Get(), advise);
        // The record, child and factory are still alive, so the module must not agree to be
        // unloaded.
        EXPECT_EQ(canUnload(), S_FALSE);
        // The references go first, then the reset drops what the store itself holds. After that
        // the three counts can reach 0.
        child.Reset();
        record.Reset();
        info.Reset();
        disp.Reset();
        ASSERT_EQ(control->Reset(), S_OK);
        EXPECT_EQ(control->LiveRecords(), 0);
        EXPECT_EQ(control->GitRegistrations(), 0);
        EXPECT_EQ(control->Connections(), 0);
    }
    EXPECT_EQ(canUnload(), S_OK);
    // Comes last, since releasing a pointer into the unloaded module would run code that is no
    // longer there.
    FreeLibrary(copy);
}

// ---- updates and events ----

TEST_F(RecordStore, ValuesTakeEffectAtEndUpdateWhichFiresOneOnUpdateOnTheStoresThread) {
    ComPtr<IMVDataRecord> r = Record(L"K1");
    Update(r.Get(), L"Qty", Variant::I4(1));
    m_store->Flush();  // a sink advised now must not see that update
    ComPtr<CTestSink> sink = CTestSink::Create();
    DWORD advise = Advise(r.Get(), sink.Get());

    long h = BeginUpdate(r.Get());
    SetValue(r.Get(), h, L"Qty", Variant::I4(5));
    SetValue(r.Get(), h, L"Name", Variant::Text(L"x"));
    // Between SetValue and EndUpdate a reader still gets the old 1, and the new field does not
    // exist yet.
    EXPECT_EQ(Field(r.Get(), L"Qty").AsI4(), 1);
    EXPECT_EQ(Field(r.Get(), L"Name").Type(), VT_EMPTY);
    EXPECT_EQ(GetText(r.Get(), L"Name"), L"");
    EXPECT_TRUE(sink->Events().empty());
    EndUpdate(r.Get(), h);
    EXPECT_EQ(Field(r.Get(), L"Qty").AsI4(), 5);
    EXPECT_EQ(Field(r.Get(), L"Name").AsText(), L"x");

    ASSERT_TRUE(sink->WaitFor(1));
    // The first event has already arrived. Flushing again brings in a possible second one, so the
    // count of exactly 1 means something.
    m_store->Flush();
    std::vector<SinkEvent> events = sink->Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, kOnUpdate);
    EXPECT_EQ(events[0].value, h);
    EXPECT_EQ(events[0].key, L"K1");
    EXPECT_NE(events[0].thread, GetCurrentThreadId());
    Unadvise(r.Get(), advise);
}

TEST_F(RecordStore, UpdateHandlesIncreaseAcrossTheWholeStore) {
    ComPtr<IMVDataRecord> a = Record(L"A"), b = Record(L"B");
    long h1 = BeginUpdate(a.Get());
    long h2 = BeginUpdate(b.Get());
    long h3 = BeginUpdate(a.Get());
    // The handles come from two records in turn, so their order shows one counter for the store
    // and not one for each record.
    EXPECT_LT(h1, h2);
    EXPECT_LT(h2, h3);
    // Two open updates of one record are kept apart.
    SetValue(a.Get(), h1, L"F", Variant::I4(1));
    SetValue(a.Get(), h3, L"G", Variant::I4(3));
    // Ends the later update first: G appears while F, set under the earlier handle, stays hidden
    // until that handle ends too.
    EndUpdate(a.Get(), h3);
    EXPECT_EQ(Field(a.Get(), L"F").Type(), VT_EMPTY);
    EXPECT_EQ(Field(a.Get(), L"G").AsI4(), 3);
    EndUpdate(a.Get(), h1);
    EXPECT_EQ(Field(a.Get(), L"F").AsI4(), 1);
    // An update without any values can be ended like any other.
    EndUpdate(b.Get(), h2);
}

TEST_F(RecordStore, UnknownOrEndedHandlesChangeNothingAndFireNothing) {
    ComPtr<IMVDataRecord> r = Record(L"K");
    ComPtr<CTestSink> sink = CTestSink::Create();
    DWORD advise = Advise(r.Get(), sink.Get());
    long h = Update(r.Get(), L"F", Variant::I4(1));
    Variant handle = Variant::I4(h), mode = Variant::I4(kSetByName), name = Variant::Text(L"F"),
            value = Variant::I4(2);
    // Both calls use the handle that Update has just ended. The refused value 2 must not reach the
    // field.
    EXPECT_EQ(TryCall(r.Get(), kSetValue, {handle.Ptr(), mode.Ptr(), name.Ptr(), value.Ptr()}), E_INVALIDARG);
    EXPECT_EQ(TryCall(r.Get(), kEndUpdate, {handle.Ptr()}), E_INVALIDARG);
    m_store->Flush();
    // The one event belongs to the valid update. The flush before it rules out another that is
    // still queued.
    EXPECT_EQ(sink->Events().size(), 1u);
    EXPECT_EQ(Field(r.Get(), L"F").AsI4(), 1);
    Unadvise(r.Get(), advise);
}

TEST_F(RecordStore, OnUpdateCarriesTheBuiltKeyElseTheLevelKeyField) {
    ComPtr<IMVDataRecord> list = Record(hosttopic::kAccounts);
    ComPtr<IMVDataRecord> topic = Topic(list.Get(), L"01", L"T1");
    ComPtr<IMVDataRecord> entry = Entry(topic.Get(), L"A1");
    ComPtr<IMVDataRecord> child = Child(topic.Get(), L"Permissions");
    ComPtr<IMVDataRecord> made, bare;
    ASSERT_EQ(CoCreateInstance(CLSID_BaseData, nullptr, CLSCTX_INPROC_SERVER, IID_IMVDataRecord,
                               made.ReceiveVoid()),
              S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_BaseData, nullptr, CLSCTX_INPROC_SERVER, IID_IMVDataRecord,
                               bare.ReceiveVoid()),
              S_OK);
    Update(made.Get(), L"LevelKey", Variant::Text(L"O17"));
    m_store->Flush();
    struct Row {
        IUnknown* record;
        const wchar_t* key;
    } rows[] = {
        {list.Get(), hosttopic::kAccounts}, {topic.Get(), L"T1"}, {entry.Get(), L"A1"},
        {child.Get(), L"Permissions"},      {made.Get(), L"O17"}, {bare.Get(), L""},
    };
    for (const Row& row : rows) {
        ComPtr<CTestSink> sink = CTestSink::Create();
        DWORD advise = Advise(row.record, sink.Get());
        Update(row.record, L"X", Variant::I4(1));
        ASSERT_TRUE(sink->WaitFor(1));
        EXPECT_EQ(sink->Events()[0].key, row.key);
        Unadvise(row.record, advise);
    }
}

TEST_F(RecordStore, EventsOfEachRecordArriveInUpdateOrderOnOneStoreThread) {
    ComPtr<IMVDataRecord> records[] = {Record(L"A"), Record(L"B")};
    ComPtr<CTestSink> sinks[] = {CTestSink::Create(), CTestSink::Create()};
    DWORD advises[2];
    for (int i = 0; i < 2; ++i) advises[i] = Advise(records[i].Get(), sinks[i].Get());
    std::vector<long> handles[2];
    // Updates alternate between the two records, 40 each. A single queue has to keep the order
    // within each record although the events are mixed.
    for (int n = 0; n < 40; ++n)
        for (int i = 0; i < 2; ++i) handles[i].push_back(Update(records[i].Get(), L"N", Variant::I4(n)));
    DWORD thread = 0;
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(sinks[i]->WaitFor(handles[i].size()));
        std::vector<long> seen;
        for (const SinkEvent& e : sinks[i]->Events()) {
            seen.push_back(e.value);
            // The first event of the first record sets the thread, and the events of both records
            // are compared with it.
            if (!thread) thread = e.thread;
            EXPECT_EQ(e.thread, thread);
        }
        // Comparing the full lists finds a lost, doubled or swapped event at once.
        EXPECT_EQ(seen, handles[i]);
        Unadvise(records[i].Get(), advises[i]);
    }
    EXPECT_NE(thread, GetCurrentThreadId());
}

TEST_F(RecordStore, SynchronousDeliveryHappensInsideEndUpdateOnTheCallersThread) {
    ComPtr<IMVDataRecord> r = Record(L"K");
    ComPtr<CTestSink> sink = CTestSink::Create();
    DWORD advise = Advise(r.Get(), sink.Get());
    Update(r.Get(), L"F", Variant::I4(0));  // queued, and still first
    ASSERT_EQ(m_store->SetSyncEvents(TRUE), S_OK);
    long h = Update(r.Get(), L"F", Variant::I4(1));
    std::vector<SinkEvent> events = sink->Events();
    // Read without waiting: by the time the synchronous EndUpdate returns, the event queued before
    // it must have been delivered too.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_NE(events[0].thread, GetCurrentThreadId());
    EXPECT_EQ(events[1].value, h);
    EXPECT_EQ(events[1].thread, GetCurrentThreadId());
    ASSERT_EQ(m_store->SetSyncEvents(FALSE), S_OK);
    Update(r.Get(), L"F", Variant::I4(2));
    ASSERT_TRUE(sink->WaitFor(3));
    // Switching back returns delivery to the store's thread, so this event has to be waited for
    // again.
    EXPECT_NE(sink->Events()[2].thread, GetCurrentThreadId());
    Unadvise(r.Get(), advise);
}

TEST_F(RecordStore, OnReplaceReachesEverySink) {
    ComPtr<IMVDataRecord> r = Record(L"K");
    ComPtr<CTestSink> sinks[] = {CTestSink::Create(), CTestSink::Create()};
    DWORD advises[] = {Advise(r.Get(), sinks[0].Get()), Advise(r.Get(), sinks[1].Get())};
    // Fires the event directly with a number of the test's choice; no update is involved.
    ASSERT_EQ(m_store->FireReplace(r.Get(), 7), S_OK);
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(sinks[i]->WaitFor(1));
        EXPECT_EQ(sinks[i]->Events()[0].id, kOnReplace);
        EXPECT_EQ(sinks[i]->Events()[0].value, 7);
        Unadvise(r.Get(), advises[i]);
    }
}

// A sink unadvised and released on another thread while its event is being delivered
// lives through that call; the sinks of the snapshot still get the event, a sink advised
// meanwhile gets only later ones.
TEST_F(RecordStore, SinkListChangingDuringDeliveryIsSafe) {
    ComPtr<IMVDataRecord> r = Record(L"K");
    std::atomic<bool> destroyed{false};
    ComPtr<CTestSink> held = CTestSink::Create(&destroyed);
    ComPtr<CTestSink> other = CTestSink::Create(), late = CTestSink::Create();
    // Set before the sink is advised, so the first event is sure to be caught inside Invoke.
    held->HoldNextCall();
    DWORD heldAdvise = Advise(r.Get(), held.Get());
    DWORD otherAdvise = Advise(r.Get(), other.Get());
    long first = Update(r.Get(), L"F", Variant::I4(1));
    // From here on the store's thread stands inside the sink's Invoke, which is the moment the
    // list has to change.
    ASSERT_TRUE(held->WaitEntered());

    DWORD lateAdvise = 0;
    // Both calls must finish while a delivery is still running. A store that kept its list locked
    // during Invoke would block here.
    OnThread(COINIT_MULTITHREADED, [&] {
        Unadvise(r.Get(), heldAdvise);
        lateAdvise = Advise(r.Get(), late.Get());
    });
    // Keeps the bare address after the last own reference is dropped. The running delivery still
    // holds the sink, which the flag below confirms, and after Open the address is not used again.
    CTestSink* raw = held.Get();
    held.Reset();
    EXPECT_FALSE(destroyed);
    // The two connections are other and late; the held sink no longer counts although its call has
    // not returned.
    EXPECT_EQ(m_store->Connections(), 2);
    raw->Open();
    // Lets the delivery finish. Only when it drops its reference can the held sink be destroyed.
    m_store->Flush();
    EXPECT_TRUE(destroyed);

    long second = Update(r.Get(), L"F", Variant::I4(2));
    m_store->Flush();
    std::vector<SinkEvent> o = other->Events(), l = late->Events();
    ASSERT_EQ(o.size(), 2u);
    EXPECT_EQ(o[0].value, first);
    EXPECT_EQ(o[1].value, second);
    // The late sink was advised after the list for the first event had been taken, so it knows the
    // second event alone.
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].value, second);
    Unadvise(r.Get(), otherAdvise);
    Unadvise(r.Get(), lateAdvise);
}

// ---- queries ----

TEST_F(RecordStoreTopology, QueriesGiveTheirTypesAndFailWithEmpty) {
    const Topology& t = m_t;
    // Says which column makes the argument: n for I4, text for Text. The other column is not read,
    // so it may hold 0 or a null pointer.
    enum Kind { I4, Text };
    struct Row {
        const char* what;
        IUnknown* record;
        long query;
        Kind kind;
        long n;
        const wchar_t* text;
        VARTYPE expected;
    } rows[] = {
        {"32-bit field", t.position1.Get(), kQueryField, Text, 0, L"SumLongQty", VT_I4},
        {"64-bit field", t.position1.Get(), kQueryField, Text, 0, L"Volume", VT_I8},
        {"text field", t.position1.Get(), kQueryField, Text, 0, L"Symbol", VT_BSTR},
        {"absent field", t.position1.Get(), kQueryField, Text, 0, L"Nothing", VT_EMPTY},
        {"field by number", t.position1.Get(), kQueryField, I4, 1, nullptr, VT_EMPTY},
        {"entry count", t.collection.Get(), kQueryEntry, I4, kCountIndex, nullptr, VT_I4},
        {"first entry", t.collection.Get(), kQueryEntry, I4, 0, nullptr, VT_I4},
        {"last entry", t.collection.Get(), kQueryEntry, I4, 1, nullptr, VT_I4},
        {"entry past the end", t.collection.Get(), kQueryEntry, I4, 2, nullptr, VT_EMPTY},
        {"negative entry", t.collection.Get(), kQueryEntry, I4, -2, nullptr, VT_EMPTY},
        {"entry by text", t.collection.Get(), kQueryEntry, Text, 0, L"0", VT_EMPTY},
        {"count without entries", t.position1.Get(), kQueryEntry, I4, kCountIndex, nullptr, VT_I4},
        {"child", t.positions.Get(), kQueryChild, Text, 0, L"A1", VT_I4},
        {"absent child", t.positions.Get(), kQueryChild, Text, 0, L"A9", VT_EMPTY},
        {"permissions", t.topic1.Get(), kQueryChild, Text, 0, L"Permissions", VT_I4},
        {"locked count", t.collection.Get(), kQueryLockedEntry, I4, kCountIndex, nullptr, VT_I4},
        {"locked entry", t.collection.Get(), kQueryLockedEntry, I4, 1, nullptr, VT_I4},
        {"locked entry past the end", t.collection.Get(), kQueryLockedEntry, I4, 2, nullptr, VT_EMPTY},
        {"topic", t.accounts.Get(), kQueryTopic, Text, 0, L"T2", VT_I4},
        {"absent topic", t.accounts.Get(), kQueryTopic, Text, 0, L"T3", VT_EMPTY},
        {"topic as child", t.accounts.Get(), kQueryChild, Text, 0, L"T1", VT_EMPTY},
        {"topic list", t.accounts.Get(), kQueryText, I4, kTextTopicList, nullptr, VT_BSTR},
        {"record text", t.position1.Get(), kQueryText, I4, kTextRecord, nullptr, VT_BSTR},
        {"unknown text", t.position1.Get(), kQueryText, I4, 5, nullptr, VT_EMPTY},
        {"unknown query", t.position1.Get(), 2, I4, 0, nullptr, VT_EMPTY},
        {"unknown query", t.position1.Get(), 99, Text, 0, L"Symbol", VT_EMPTY},
    };
    // Held for all rows, so the locked queries see one unchanged table.
    Lock(t.collection.Get(), kLockTable);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Variant arg = row.kind == I4 ? Variant::I4(row.n) : Variant::Text(row.text);
        // Only the type is compared. A count with no entries is still a number, while an absent
        // entry, child or topic is empty; a topic is not found as a child.
        EXPECT_EQ(GetData(row.record, row.query, std::move(arg)).Type(), row.expected);
    }
    Lock(t.collection.Get(), kUnlockTable);
}

TEST_F(RecordStoreTopology, QueriesReachTheRecordsTheyName) {
    const Topology& t = m_t;
    struct Row {
        const char* what;
        IUnknown* record;
        long query;
        // A function and not a value, so that each row makes a fresh Variant when it is used.
        Variant (*arg)();
        IUnknown* expected;
    } rows[] = {
        {"entry 0", t.collection.Get(), kQueryEntry, [] { return Variant::I4(0); }, t.position1.Get()},
        {"entry 1", t.collection.Get(), kQueryEntry, [] { return Variant::I4(1); }, t.position2.Get()},
        {"locked entry 1", t.collection.Get(), kQueryLockedEntry, [] { return Variant::I4(1); },
         t.position2.Get()},
        {"collection", t.positions.Get(), kQueryChild, [] { return Variant::Text(L"A1"); },
         t.collection.Get()},
        {"permissions", t.topic1.Get(), kQueryChild, [] { return Variant::Text(L"Permissions"); },
         t.permissions.Get()},
        {"account", t.topic1.Get(), kQueryEntry, [] { return Variant::I4(1); }, t.account2.Get()},
        {"topic", t.accounts.Get(), kQueryTopic, [] { return Variant::Text(L"T2"); }, t.topic2.Get()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.query == kQueryLockedEntry) Lock(row.record, kLockTable);
        ComPtr<IMVDataRecord> found = ResolveResult(GetData(row.record, row.query, row.arg()));
        // The cookie has been resolved by now, so the table can be released before the records are
        // compared.
        if (row.query == kQueryLockedEntry) Lock(row.record, kUnlockTable);
        // Compares through IUnknown because the two pointers may be for different interfaces. A
        // failed lookup gives null and cannot match.
        EXPECT_EQ(Identity(found.Get()).Get(), Identity(row.expected).Get());
    }
    EXPECT_EQ(GetData(t.collection.Get(), kQueryEntry, Variant::I4(kCountIndex)).AsI4(), 2);
    EXPECT_EQ(GetData(t.topic2.Get(), kQueryEntry, Variant::I4(kCountIndex)).AsI4(), 0);
}

TEST_F(RecordStoreTopology, TextsOfRecordsAndTopicLists) {
    const Topology& t = m_t;
    EXPECT_EQ(GetData(t.accounts.Get(), kQueryText, Variant::I4(kTextTopicList)).AsText(), L"01T1;02T2");
    EXPECT_EQ(GetData(t.position1.Get(), kQueryText, Variant::I4(kTextRecord)).AsText(),
              L"Symbol=IF2409;SumLongQty=5;Volume=9000000000;YdLongQty=-5");
    // A topic added again keeps its place and takes the new prefix.
    ComPtr<IMVDataRecord> again = Topic(t.accounts.Get(), L"09", L"T1");
    EXPECT_EQ(GetData(t.accounts.Get(), kQueryText, Variant::I4(kTextTopicList)).AsText(), L"09T1;02T2");
    // A text set this way is returned exactly as given, empty parts included, whatever topics the
    // list really has.
    ASSERT_EQ(m_store->SetTopicListText(t.accounts.Get(), L";;01T1;;XX;"), S_OK);
    EXPECT_EQ(GetData(t.accounts.Get(), kQueryText, Variant::I4(kTextTopicList)).AsText(), L";;01T1;;XX;");
    // Null removes the set text, and the list is again put together from the topics, with the
    // newer prefix 09 still in place.
    ASSERT_EQ(m_store->SetTopicListText(t.accounts.Get(), nullptr), S_OK);
    EXPECT_EQ(GetData(t.accounts.Get(), kQueryText, Variant::I4(kTextTopicList)).AsText(), L"09T1;02T2");

    struct Row {
        const wchar_t* field;
        const wchar_t* text;
    } rows[] = {
        {L"Symbol", L"IF2409"},     {L"SumLongQty", L"5"}, {L"YdLongQty", L"-5"},
        {L"Volume", L"9000000000"}, {L"Nothing", L""},
    };
    // Numbers become plain decimal text with their sign, and an absent field gives an empty text
    // without an error.
    for (const Row& row : rows) EXPECT_EQ(GetText(t.position1.Get(), row.field), row.text) << row.field;
}

TEST_F(RecordStoreTopology, LockHoldsTheTableOfAWalk) {
    IUnknown* c = m_t.collection.Get();
    Lock(c, kLockTable);
    Lock(c, kLockTable);  // nested: held until the last Lock(0)
    // The table goes from IF2409, IF2412 to IF2412, IF2503 while it is locked. Query 4 follows the
    // change; query 6 keeps to the old table.
    ComPtr<IMVDataRecord> added = Entry(c, L"IF2503");
    ASSERT_EQ(m_store->RemoveEntry(c, 0), S_OK);
    EXPECT_EQ(GetData(c, kQueryEntry, Variant::I4(kCountIndex)).AsI4(), 2);
    EXPECT_EQ(Identity(ResolveResult(GetData(c, kQueryEntry, Variant::I4(1))).Get()).Get(),
              Identity(added.Get()).Get());
    Lock(c, kUnlockTable);
    // One unlock is not enough, as the table was locked twice. Both tables have 2 entries, so the
    // identity of entry 0 has to show which one is being read.
    EXPECT_EQ(GetData(c, kQueryLockedEntry, Variant::I4(kCountIndex)).AsI4(), 2);
    EXPECT_EQ(Identity(ResolveResult(GetData(c, kQueryLockedEntry, Variant::I4(0))).Get()).Get(),
              Identity(m_t.position1.Get()).Get());
    Lock(c, kUnlockTable);
    // With the last lock gone, query 6 sees the present table, where entry 0 is the former second
    // position.
    EXPECT_EQ(Identity(ResolveResult(GetData(c, kQueryLockedEntry, Variant::I4(0))).Get()).Get(),
              Identity(m_t.position2.Get()).Get());
    EXPECT_EQ(GetData(c, kQueryLockedEntry, Variant::I4(1)).Type(), VT_I4);
}

// ---- cookies ----

TEST_F(RecordStoreTopology, CookiesAreCachedAndGiveTheSameObjectOnEveryThread) {
    IUnknown* positions = m_t.positions.Get();
    const LONG before = m_store->GitRegistrations();
    Variant first = GetData(positions, kQueryChild, Variant::Text(L"A1"));
    const LONG after = m_store->GitRegistrations();
    // The first query registers the collection once; the repeated ones must give the same cookie
    // and leave the count alone.
    EXPECT_EQ(after, before + 1);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(GetData(positions, kQueryChild, Variant::Text(L"A1")).AsI4(), first.AsI4());
    // The control interface and the query share one cookie for a record.
    EXPECT_EQ(m_store->CookieOf(m_t.collection.Get()), static_cast<DWORD>(first.AsI4()));
    EXPECT_EQ(m_store->GitRegistrations(), after);

    // Tries a multithreaded and a single-threaded apartment. An object that needed a proxy in
    // either would show up there under another address.
    const DWORD apartments[] = {COINIT_MULTITHREADED, COINIT_APARTMENTTHREADED};
    for (DWORD apartment : apartments) {
        SCOPED_TRACE(apartment);
        IMVDataRecord* seen = nullptr;
        std::wstring text;
        OnThread(apartment, [&] {
            ComPtr<IMVDataRecord> there = Resolve(static_cast<DWORD>(first.AsI4()));
            seen = there.Get();
            // Goes one step further on the other thread: the first entry's cookie is fetched and
            // resolved there as well.
            if (there)
                text = GetText(ResolveResult(GetData(there.Get(), kQueryEntry, Variant::I4(0))).Get(),
                               L"Symbol");
        });
        EXPECT_EQ(seen, m_t.collection.Get());
        EXPECT_EQ(text, L"IF2409");
    }
}

TEST_F(RecordStoreTopology, LeavingTheTopologyRevokesTheCookiesBelow) {
    DWORD entry = m_store->CookieOf(m_t.position1.Get());
    DWORD topic = m_store->CookieOf(m_t.topic1.Get());
    DWORD account = m_store->CookieOf(m_t.account1.Get());
    DWORD permissions = m_store->CookieOf(m_t.permissions.Get());
    // One cookie each for the position, the topic, its account and its permissions; building the
    // fixture registered none.
    EXPECT_EQ(m_store->GitRegistrations(), 4);
    ASSERT_EQ(m_store->RemoveEntry(m_t.collection.Get(), 0), S_OK);
    EXPECT_FALSE(Resolve(entry));
    EXPECT_EQ(m_store->GitRegistrations(), 3);
    // A topic replaced by one of the same name takes its records' cookies along.
    ComPtr<IMVDataRecord> replaced = Topic(m_t.accounts.Get(), L"01", L"T1");
    EXPECT_FALSE(Resolve(topic));
    EXPECT_FALSE(Resolve(account));
    EXPECT_FALSE(Resolve(permissions));
    EXPECT_EQ(m_store->GitRegistrations(), 0);
    // One entry is left, so index 5 is past the end and is refused.
    EXPECT_EQ(m_store->RemoveEntry(m_t.collection.Get(), 5), E_INVALIDARG);
}

// ---- lag ----

TEST_F(RecordStoreTopology, LaggingEntryFailsItsFirstFetchesOrNeverComes) {
    IUnknown* c = m_t.collection.Get();
    struct Row {
        const char* what;
        // The number of fetches that fail before the entry comes; 0 means none and -1 means that
        // it does not come at all.
        LONG failures;
        std::vector<long> queries;  // the fetches, in order
        std::vector<VARTYPE> results;
    } rows[] = {
        {"none", 0, {4, 6}, {VT_I4, VT_I4}},
        {"two by query 4",
         2,
         {kQueryEntry, kQueryEntry, kQueryEntry, kQueryEntry},
         {VT_EMPTY, VT_EMPTY, VT_I4, VT_I4}},
        {"shared by queries 4 and 6",
         3,
         {kQueryEntry, kQueryLockedEntry, kQueryEntry, kQueryLockedEntry},
         {VT_EMPTY, VT_EMPTY, VT_EMPTY, VT_I4}},
        {"never", -1, std::vector<long>(30, 6), std::vector<VARTYPE>(30, VT_EMPTY)},
    };
    Lock(c, kLockTable);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Sets the failures anew for each row, so nothing carries over. It takes effect although
        // the table is locked.
        ASSERT_EQ(m_store->SetFetchFailures(c, 1, row.failures), S_OK);
        // With 3 failures, queries 4, 6 and 4 come back empty and the next query 6 succeeds: both
        // kinds of fetch use up the same number.
        for (size_t i = 0; i < row.queries.size(); ++i)
            EXPECT_EQ(GetData(c, row.queries[i], Variant::I4(1)).Type(), row.results[i]) << "fetch " << i;
        // The count and the other entries are not affected.
        EXPECT_EQ(GetData(c, kQueryLockedEntry, Variant::I4(kCountIndex)).AsI4(), 2);
        EXPECT_EQ(GetData(c, kQueryLockedEntry, Variant::I4(0)).Type(), VT_I4);
    }
    Lock(c, kUnlockTable);
    // Clears the endless failure of the last row, after which the entry can be fetched at once.
    ASSERT_EQ(m_store->SetFetchFailures(c, 1, 0), S_OK);
    EXPECT_EQ(GetData(c, kQueryEntry, Variant::I4(1)).Type(), VT_I4);
    EXPECT_EQ(m_store->SetFetchFailures(c, 2, 1), E_INVALIDARG);
}

// ---- counts and reset ----

TEST_F(RecordStore, CountsFollowRecordsCookiesAndConnections) {
    ComPtr<IMVDataRecord> list = Record(hosttopic::kAccounts);
    ComPtr<IMVDataRecord> topic = Topic(list.Get(), L"01", L"T1");
    ComPtr<IMVDataRecord> entry = Entry(topic.Get(), L"A1");
    ComPtr<IMVDataRecord> order = Record(L"O1");
    EXPECT_EQ(m_store->LiveRecords(), 4);
    m_store->CookieOf(list.Get());
    m_store->CookieOf(order.Get());
    GetData(list.Get(), kQueryTopic, Variant::Text(L"T1"));
    EXPECT_EQ(m_store->GitRegistrations(), 3);

    ComPtr<CTestSink> sink = CTestSink::Create();
    DWORD a1 = Advise(list.Get(), sink.Get());
    DWORD a2 = Advise(topic.Get(), sink.Get());
    ComPtr<IMVDataRecord> loose = Record(L"L");
    Advise(loose.Get(), sink.Get());
    EXPECT_EQ(m_store->Connections(), 3);
    Unadvise(list.Get(), a1);
    EXPECT_EQ(m_store->Connections(), 2);
    // A record that goes away takes its connections along.
    loose.Reset();
    EXPECT_EQ(m_store->Connections(), 1);
    EXPECT_EQ(m_store->LiveRecords(), 4);

    // Records still held outlive a reset, without cookies or topology.
    ASSERT_EQ(m_store->Reset(), S_OK);
    EXPECT_EQ(m_store->GitRegistrations(), 0);
    EXPECT_EQ(GetData(list.Get(), kQueryTopic, Variant::Text(L"T1")).Type(), VT_EMPTY);
    EXPECT_EQ(GetData(list.Get(), kQueryText, Variant::I4(kTextTopicList)).AsText(), L"");
    EXPECT_EQ(GetData(topic.Get(), kQueryEntry, Variant::I4(kCountIndex)).AsI4(), 0);
    EXPECT_EQ(m_store->LiveRecords(), 4);
    Unadvise(topic.Get(), a2);
    list.Reset();
    topic.Reset();
    entry.Reset();
    order.Reset();
    EXPECT_EQ(m_store->LiveRecords(), 0);
}

// ---- IDispatch itself ----

TEST_F(RecordStore, InvokeTakesArgumentsByReferenceAndStoresCopies) {
    ComPtr<IMVDataRecord> r = Record(L"K");
    LONG handle = BeginUpdate(r.Get());
    LONG mode = 3;
    LONGLONG qty = 9000000000LL;
    Bstr name(L"Qty");
    // A VARIANT by reference needs the address of a BSTR variable, not the text itself.
    BSTR nameBstr = name.Get();
    // Plain VARIANTs that point at the locals above. They own nothing, so they are not cleared,
    // and the locals must outlive the calls.
    VARIANT h, m, n, v;
    h.vt = VT_BYREF | VT_I4;
    h.plVal = &handle;
    m.vt = VT_BYREF | VT_I4;
    m.plVal = &mode;
    n.vt = VT_BYREF | VT_BSTR;
    n.pbstrVal = &nameBstr;
    v.vt = VT_BYREF | VT_I8;
    v.pllVal = &qty;
    EXPECT_EQ(TryCall(r.Get(), kSetValue, {&h, &m, &n, &v}), S_OK);
    // Changed between SetValue and EndUpdate. The stored value stays 9000000000, so it was copied
    // when SetValue was called.
    qty = 1;
    EXPECT_EQ(TryCall(r.Get(), kEndUpdate, {&h}), S_OK);
    Variant stored = Field(r.Get(), L"Qty");
    EXPECT_EQ(stored.Type(), VT_I8);
    EXPECT_EQ(stored.Get().llVal, 9000000000LL);
    EXPECT_EQ(GetText(r.Get(), L"Qty"), L"9000000000");

    Variant byRefResult;
    LONG query = kQueryField;
    VARIANT q;
    q.vt = VT_BYREF | VT_I4;
    q.plVal = &query;
    // Both the query number and the field name arrive by reference here, the same way as for
    // SetValue.
    EXPECT_EQ(TryCall(r.Get(), kGetData, {&q, &n}, &byRefResult), S_OK);
    EXPECT_EQ(byRefResult.Type(), VT_I8);
}

TEST_F(RecordStore, MalformedCallsAreRefused) {
    ComPtr<IMVDataRecord> r = Record(L"K");
    ComPtr<IDispatch> disp;
    ASSERT_EQ(r->QueryInterface(IID_IDispatch, disp.ReceiveVoid()), S_OK);
    Variant i = Variant::I4(1), t = Variant::Text(L"x");
    struct Row {
        const char* what;
        DISPID id;
        std::vector<VARIANT*> args;
        HRESULT expected;
    } rows[] = {
        {"unknown DISPID", 2, {}, DISP_E_MEMBERNOTFOUND},
        {"BeginUpdate with an argument", kBeginUpdate, {i.Ptr()}, DISP_E_BADPARAMCOUNT},
        {"GetData without its argument", kGetData, {i.Ptr()}, DISP_E_BADPARAMCOUNT},
        {"EndUpdate of a text", kEndUpdate, {t.Ptr()}, DISP_E_TYPEMISMATCH},
        {"GetText of a number", kGetText, {i.Ptr()}, DISP_E_TYPEMISMATCH},
        {"SetValue of a numbered field",
         kSetValue,
         {i.Ptr(), i.Ptr(), i.Ptr(), i.Ptr()},
         DISP_E_TYPEMISMATCH},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<VARIANTARG> reversed;
        // DISPPARAMS holds the last argument first. The copies are shallow: the text still belongs
        // to t, so the vector must not clear them.
        for (auto a = row.args.rbegin(); a != row.args.rend(); ++a) reversed.push_back(**a);
        DISPPARAMS p = {reversed.empty() ? nullptr : reversed.data(), nullptr,
                        static_cast<UINT>(reversed.size()), 0};
        Variant result;
        EXPECT_EQ(
            disp->Invoke(row.id, IID_NULL, 0x400, DISPATCH_METHOD, &p, result.Receive(), nullptr, nullptr),
            row.expected);
    }
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    Variant result;
    // The call is right apart from the interface id, which has to be IID_NULL.
    EXPECT_EQ(disp->Invoke(kBeginUpdate, IID_IUnknown, 0x400, DISPATCH_METHOD, &none, result.Receive(),
                           nullptr, nullptr),
              DISP_E_UNKNOWNINTERFACE);
    // Names the only argument as parameter 0. Named arguments are refused even where the position
    // would have been right.
    DISPID named = 0;
    VARIANTARG arg = i.Get();
    DISPPARAMS withName = {&arg, &named, 1, 1};
    EXPECT_EQ(disp->Invoke(kEndUpdate, IID_NULL, 0x400, DISPATCH_METHOD, &withName, result.Receive(), nullptr,
                           nullptr),
              DISP_E_NONAMEDARGS);
}

TEST_F(RecordStore, NamesAndTypeInformationComeFromTheEmbeddedTypeLibrary) {
    ComPtr<IMVDataRecord> r = Record(L"K");
    struct Row {
        const wchar_t* name;
        DISPID id;
    } rows[] = {{L"BeginUpdate", kBeginUpdate}, {L"SetValue", kSetValue}, {L"EndUpdate", kEndUpdate},
                {L"GetData", kGetData},         {L"lock", kLock},         {L"GetText", kGetText}};
    for (const Row& row : rows) {
        // The interface takes a pointer to non-const text, though the lookup only reads the name.
        LPOLESTR name = const_cast<LPOLESTR>(row.name);
        DISPID id = 0;
        EXPECT_EQ(r->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), S_OK);
        EXPECT_EQ(id, row.id) << row.name;
    }
    // A name outside the interface must give an error and not some other method's number.
    LPOLESTR unknown = const_cast<LPOLESTR>(L"Refresh");
    DISPID id = 0;
    EXPECT_EQ(r->GetIDsOfNames(IID_NULL, &unknown, 1, 0, &id), DISP_E_UNKNOWNNAME);

    UINT count = 0;
    EXPECT_EQ(r->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    ComPtr<ITypeInfo> info;
    ASSERT_EQ(r->GetTypeInfo(0, 0, info.Receive()), S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    // Not a fatal check, so that the attributes are released below even when it fails. They belong
    // to the type information and must go back to it.
    EXPECT_TRUE(attr->guid == IID_IMVDataRecord);
    info->ReleaseTypeAttr(attr);
    // The type library states the method numbers too; it must agree with the contract header.
    for (const Row& row : rows) {
        LPOLESTR name = const_cast<LPOLESTR>(row.name);
        MEMBERID memid = 0;
        // Here the names are looked up in the type information itself, while the loop above asked
        // the record.
        EXPECT_EQ(info->GetIDsOfNames(&name, 1, &memid), S_OK) << row.name;
        EXPECT_EQ(memid, row.id) << row.name;
    }
}
