/*
 * Plays one scenario against the registered component and fills a RunRecord with what the host
 * saw. RunScenario hands over to Replay::Run, which builds accounts and positions in the record
 * store, creates the component, connects it to the host simulator, sends the start state, plays
 * the steps in order, then stops and releases the component. A Phase around calls into the
 * component or the store arms the Watchdog, which ends the process when one overruns. A step that
 * succeeds is followed by Settle, so that its effects reach the host before the next step begins.
 */
#include "Runner.h"

#include <windows.h>
#include <objbase.h>
#include <ocidl.h>
#include <oleauto.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "Attribution.h"
#include "HostFolder.h"
#include "HostSimulator.h"
#include "MorvexManager.h"
#include "RecordStoreControl.h"
#include "Report.h"
#include "com/Bstr.h"
#include "com/ComPtr.h"
#include "base/Text.h"
#include "com/Variant.h"
#include "records/RecordStoreContract.h"
#include "protocol/HostTopics.h"
#include "protocol/ManagerCalls.h"

namespace transpos {
namespace replay {

namespace {

const wchar_t kProgID[] = L"Morvex.TradeTransPositionManager.1";
const wchar_t kProductDll[] = L"MVTradeTransPositionManager.dll";
const wchar_t kStoreDll[] = L"MV_DataBase64.dll";
// How long the host may take to receive the orders the log says were queued.
const DWORD kSendWaitMs = 5000;
// How long the message thread may take over one order block.
const DWORD kOrderBlockWaitMs = 3000;

// Guards g_phase and g_writtenSettings. Both are global because the watchdog thread needs them on
// its way out, where it has no access to the Replay or its SettingsFile.
std::mutex g_phaseMutex;
std::string g_phase = "starting";
// The settings file this run wrote where there was none before, while it exists.
std::wstring g_writtenSettings;

// Eight hex digits with leading zeros: E_POINTER gives "0x80004003", ten characters and a
// terminator, which fit the buffer of 16.
std::string Hex(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(hr));
    return text;
}

// Ends the process when one call into the component or the store does not return.
class Watchdog {
public:
    Watchdog() : m_thread([this] { Run(); }) {}
    ~Watchdog() {
        {
            // The flag changes under the mutex, so Run either sees it at its next test or is
            // already waiting and gets the notification.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    void Enter(const std::string& phase) {
        {
            // This lock is given up before m_mutex is taken. Run takes the two the other way
            // round, m_mutex first and then g_phaseMutex through CurrentPhase, so holding both
            // here could deadlock.
            std::lock_guard<std::mutex> lock(g_phaseMutex);
            g_phase = phase;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        // There is a single deadline, set anew by each Enter. Phases therefore follow one another
        // and must not nest: the Leave of an inner one would disarm the outer one as well.
        m_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCallLimitMs);
        m_armed = true;
        m_changed.notify_all();
    }
    void Leave() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_armed = false;
    }

private:
    void Run() {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_stop) {
            if (m_armed && std::chrono::steady_clock::now() >= m_deadline) {
                std::fprintf(stderr, "transpos-replay: %s did not return within %u s\n",
                             CurrentPhase().c_str(), kCallLimitMs / 1000);
                // ExitProcess does not unwind the other threads' stacks, so ~SettingsFile will not
                // run. The message is flushed and the written settings file removed by hand first.
                std::fflush(stderr);
                RemoveSettingsFile();
                ExitProcess(1);
            }
            // Waiting gives up m_mutex, which lets Enter and Leave in. The wait ends after about
            // 100 ms even without a notification, so an overrun is noticed roughly that long after
            // the deadline.
            m_changed.wait_for(lock, std::chrono::milliseconds(100));
        }
    }
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stop = false;
    bool m_armed = false;
    std::chrono::steady_clock::time_point m_deadline;
    // Declared last, so that the mutex, the condition variable and the flags exist before Run
    // starts to use them.
    std::thread m_thread;
};

// A phase of the run under the watchdog.
class Phase {
public:
    Phase(Watchdog& dog, const std::string& name) : m_dog(dog) { m_dog.Enter(name); }
    ~Phase() { m_dog.Leave(); }

private:
    Watchdog& m_dog;
};

// "ComShared\SystemSettings.ini" beside the executable, where the component looks for the
// system name, for the length of the run; a file that was there before comes back after.
class SettingsFile {
public:
    explicit SettingsFile(const Scenario& s) : m_dir(SettingsFolder()), m_path(SettingsFilePath()) {
        std::ifstream old(m_path.c_str(), std::ios::binary);
        if (old) {
            m_hadFile = true;
            m_saved.assign(std::istreambuf_iterator<char>(old), std::istreambuf_iterator<char>());
        }
        // Closed first, as an open stream can keep DeleteFileW from removing the file. The
        // deletion also happens for a scenario without a system name, so that an earlier file does
        // not supply one.
        old.close();
        DeleteFileW(m_path.c_str());
        if (!s.hasSystemName) return;
        m_createdDir = WriteSystemName(s.systemName);
        std::lock_guard<std::mutex> lock(g_phaseMutex);
        if (!m_hadFile) g_writtenSettings = m_path;
    }
    // Forgets the path, deletes the run's file, writes the saved bytes back and removes the folder
    // if this run made it. RemoveDirectoryW succeeds only on an empty folder, so the file has to
    // go first, and a folder that holds anything else stays.
    ~SettingsFile() {
        {
            std::lock_guard<std::mutex> lock(g_phaseMutex);
            g_writtenSettings.clear();
        }
        DeleteFileW(m_path.c_str());
        if (m_hadFile) {
            std::ofstream back(m_path.c_str(), std::ios::binary);
            back.write(m_saved.data(), static_cast<std::streamsize>(m_saved.size()));
        }
        if (m_createdDir) RemoveDirectoryW(m_dir.c_str());
    }
    // A copy would delete and restore the same file a second time.
    SettingsFile(const SettingsFile&) = delete;
    SettingsFile& operator=(const SettingsFile&) = delete;

private:
    std::wstring m_dir, m_path;
    bool m_hadFile = false, m_createdDir = false;
    std::string m_saved;
};

// Registers the record store double that lies beside the executable (machine-wide, as the
// class lookup of the prefix needs it). The component is never registered here: that is the
// installation's step.
HRESULT RegisterBeside(const wchar_t* dll) {
    // A library that does not load gives the Windows error as an HRESULT, and one without
    // DllRegisterServer gives E_NOINTERFACE. BuildWorld tries the store again only when this
    // function succeeds.
    HMODULE module = LoadLibraryW((ExeDirectory() + dll).c_str());
    if (!module) return HRESULT_FROM_WIN32(GetLastError());
    using RegisterFn = HRESULT(STDAPICALLTYPE*)();
    auto reg = reinterpret_cast<RegisterFn>(
        reinterpret_cast<void (*)()>(GetProcAddress(module, "DllRegisterServer")));
    HRESULT hr = reg ? reg() : E_NOINTERFACE;
    FreeLibrary(module);
    if (SUCCEEDED(hr)) std::fprintf(stderr, "transpos-replay: registered %ls\n", dll);
    return hr;
}

// Writes all fields with one SetFields call, through two parallel arrays. names borrows the
// strings of fields, which must stay unchanged until the call returns; values owns the BSTRs made
// here, and they are freed whether the call succeeds or not. Without fields, both arrays go as
// null with a count of 0.
HRESULT Apply(IRecordStoreControl* store, IUnknown* record, const Fields& fields) {
    std::vector<LPCWSTR> names;
    std::vector<VARIANT> values(fields.size());
    for (size_t i = 0; i < fields.size(); ++i) {
        const FieldValue& f = fields[i].second;
        names.push_back(fields[i].first.c_str());
        VariantInit(&values[i]);
        if (f.kind == FieldValue::Kind::Text) {
            values[i].vt = VT_BSTR;
            // The length is passed along, so a text with an embedded null character is not cut
            // short.
            values[i].bstrVal = SysAllocStringLen(f.text.data(), static_cast<UINT>(f.text.size()));
        } else if (f.kind == FieldValue::Kind::I4) {
            values[i].vt = VT_I4;
            values[i].lVal = static_cast<LONG>(f.number);
        } else {
            values[i].vt = VT_I8;
            values[i].llVal = f.number;
        }
    }
    HRESULT hr =
        store->SetFields(record, static_cast<ULONG>(fields.size()), names.empty() ? nullptr : names.data(),
                         values.empty() ? nullptr : values.data(), nullptr);
    for (VARIANT& v : values) VariantClear(&v);
    return hr;
}

// False, with out untouched, when the store refuses the query, when the value is empty or null, or
// when a type other than text, I4 and I8 does not convert to text. ReadFields then leaves the
// field out, and WaitForOrderBlock takes that list as not holding the key.
bool ReadField(IMVDataRecord* record, const std::wstring& name, FieldValue& out) {
    Variant arg = Variant::Text(name), value;
    if (FAILED(record->GetData(recordstore::kQueryField, arg.Get(), value.Receive()))) return false;
    switch (value.Type()) {
        case VT_BSTR:
            out = FieldValue::Text(value.AsText());
            return true;
        case VT_I4:
            out = FieldValue::I4(value.AsI4());
            return true;
        case VT_I8:
            out = FieldValue::I8(value.Get().llVal);
            return true;
        case VT_EMPTY:
        case VT_NULL:
            return false;
        default: {
            Variant text;
            if (FAILED(VariantChangeType(text.Ptr(), value.Ptr(), 0, VT_BSTR))) return false;
            out = FieldValue::Text(text.AsText());
            return true;
        }
    }
}

// Every field of a record: the names its text form lists (in the store's order), then
// those of extra, each read with its type.
Fields ReadFields(IMVDataRecord* record, const std::vector<std::wstring>& extra) {
    std::vector<std::wstring> names;
    Variant selector = Variant::I4(recordstore::kTextRecord), text;
    if (SUCCEEDED(record->GetData(recordstore::kQueryText, selector.Get(), text.Receive())) &&
        text.IsText()) {
        // Only names are taken from the text; ReadField fetches the values again to keep their
        // types. "Symbol=ABC;OrderQty=5" yields Symbol and OrderQty, while a piece without "=" or
        // beginning with it is skipped.
        for (const std::wstring& piece : TolerantSplit(text.AsText(), L';')) {
            size_t eq = piece.find(L'=');
            if (eq != std::wstring::npos && eq > 0) names.push_back(piece.substr(0, eq));
        }
    }
    names.insert(names.end(), extra.begin(), extra.end());
    Fields fields;
    for (const std::wstring& name : names) {
        // The text form and extra may name the same field. A field already read keeps its first
        // place and appears once.
        if (FindField(fields, name)) continue;
        FieldValue v;
        if (ReadField(record, name, v)) fields.emplace_back(name, v);
    }
    return fields;
}

std::vector<std::wstring> Names(const Fields& fields) {
    std::vector<std::wstring> names;
    for (const auto& f : fields) names.push_back(f.first);
    return names;
}

using Clock = std::chrono::steady_clock;

// Negative when t lies before start, as for a host call received before OnState(1, 1).
int64_t MicrosSince(Clock::time_point start, Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::microseconds>(t - start).count();
}

// Maps the VARIANT type to the Windows-free Value, with Other for any type but empty, I4 and BSTR.
// valueI4 and valueText are copied whatever the type is, so a reader has to look at value first.
HostCallRecord Convert(const HostCall& c, Clock::time_point start) {
    HostCallRecord r;
    r.id = static_cast<int>(c.id);
    r.topic = c.topic;
    r.a = c.a;
    r.b = c.b;
    r.text = c.text;
    switch (c.valueType) {
        case VT_EMPTY:
            r.value = HostCallRecord::Value::Empty;
            break;
        case VT_I4:
            r.value = HostCallRecord::Value::I4;
            break;
        case VT_BSTR:
            r.value = HostCallRecord::Value::Text;
            break;
        default:
            r.value = HostCallRecord::Value::Other;
            break;
    }
    r.valueI4 = c.valueI4;
    r.valueText = c.valueText;
    r.thread = c.threadId;
    r.atUs = MicrosSince(start, c.when);
    return r;
}

std::vector<HostCallRecord> Convert(const std::vector<HostCall>& calls, Clock::time_point start = {}) {
    std::vector<HostCallRecord> out;
    out.reserve(calls.size());
    for (const HostCall& c : calls) out.push_back(Convert(c, start));
    return out;
}

class Replay {
public:
    Replay(const Scenario& s, RunRecord& run) : m_s(s), m_run(run) {}
    bool Run(std::string& error);

private:
    bool Fail(std::string& error, const std::string& what) {
        error = what;
        return false;
    }
    bool BuildWorld(std::string& error);
    bool CreateComponent(std::string& error);
    bool PlayStep(size_t index, std::string& error);
    HRESULT Route(size_t index);
    void WaitForOrderBlock(const std::wstring& text);
    void Settle();
    size_t CallCount();
    void Stop();
    void Release();
    IMVDataRecord* PositionRecord(const std::wstring& account, const std::wstring& symbol);

    const Scenario& m_s;
    RunRecord& m_run;
    // Members are destroyed in reverse order: the component and record pointers go before m_store,
    // and the watchdog goes last.
    Watchdog m_dog;
    ComPtr<IRecordStoreControl> m_store;
    ComPtr<IMVDataRecord> m_accounts, m_positions;
    std::vector<ComPtr<IMVDataRecord>> m_built;                         // every record of the world
    // m_positionRecords[c][r] is the store's record for m_s.positions[c].records[r].
    // PositionRecord and the final reading in Run depend on these equal indices.
    std::vector<std::vector<ComPtr<IMVDataRecord>>> m_positionRecords;  // per scenario collection
    std::vector<ComPtr<IMVDataRecord>> m_orders;                        // per step
    ComPtr<CHostSimulator> m_host;
    ComPtr<IMorvexManager> m_manager;
    ComPtr<IConnectionPoint> m_point;
    DWORD m_adviseCookie = 0;
    SendTally m_sends;  // over the host's calls up to m_tallied
    size_t m_tallied = 0;
    Clock::time_point m_start = Clock::now();  // OnState(1, 1): the times of the report count from here
};

bool Replay::BuildWorld(std::string& error) {
    Phase phase(m_dog, "building the record store");
    HRESULT hr = OpenRecordStoreControl(m_store.Receive());
    // Only an unregistered class is worth a second try: the library beside the executable is
    // registered once and the store opened again. Other errors go straight to the message below.
    if (hr == REGDB_E_CLASSNOTREG && SUCCEEDED(RegisterBeside(kStoreDll)))
        hr = OpenRecordStoreControl(m_store.Receive());
    if (FAILED(hr) || !m_store)
        return Fail(
            error,
            "the record store \"MV_Data.BaseData.1\" (MV_DataBase64.dll) could not be created: " + Hex(hr));
    // Made for chaining with "||": the first failure writes the error and the calls behind it are
    // not evaluated, so Apply is not reached with a record whose creation failed.
    auto check = [&](HRESULT h, const std::string& what) {
        if (SUCCEEDED(h)) return true;
        error = "the record store refused " + what + ": " + Hex(h);
        return false;
    };
    if (!check(m_store->CreateRecord(hosttopic::kAccounts, m_accounts.Receive()),
               "the \"" + ToUtf8(hosttopic::kAccounts) + "\" object") ||
        !check(m_store->CreateRecord(hosttopic::kPositions, m_positions.Receive()),
               "the \"" + ToUtf8(hosttopic::kPositions) + "\" object"))
        return false;
    for (const AccountTopic& a : m_s.accounts) {
        ComPtr<IMVDataRecord> topic;
        if (!check(
                m_store->AddTopic(m_accounts.Get(), a.entryPrefix.c_str(), a.topic.c_str(), topic.Receive()),
                "the topic " + ToUtf8(a.topic)))
            return false;
        m_built.push_back(topic);
        if (a.hasPermissions) {
            ComPtr<IMVDataRecord> permissions;
            if (!check(m_store->AddChild(topic.Get(), L"Permissions", permissions.Receive()),
                       "the permissions of topic " + ToUtf8(a.topic)) ||
                !check(Apply(m_store.Get(), permissions.Get(), a.permissions),
                       "the permissions of topic " + ToUtf8(a.topic)))
                return false;
            m_built.push_back(permissions);
        }
        for (const Fields& fields : a.records) {
            const FieldValue* account = FindField(fields, L"Account");
            // An account record without an Account field is entered under an empty key.
            std::wstring key = account ? account->Display() : std::wstring();
            ComPtr<IMVDataRecord> record;
            if (!check(m_store->AppendEntry(topic.Get(), key.c_str(), record.Receive()),
                       "an account of topic " + ToUtf8(a.topic)) ||
                !check(Apply(m_store.Get(), record.Get(), fields), "an account of topic " + ToUtf8(a.topic)))
                return false;
            m_built.push_back(record);
        }
    }
    for (const PositionCollection& c : m_s.positions) {
        ComPtr<IMVDataRecord> collection;
        if (!check(m_store->AddChild(m_positions.Get(), c.account.c_str(), collection.Receive()),
                   "the positions of account " + ToUtf8(c.account)))
            return false;
        m_built.push_back(collection);
        // Added before the records are read, so that a collection without positions still takes up
        // its index.
        m_positionRecords.emplace_back();
        for (const Fields& fields : c.records) {
            ComPtr<IMVDataRecord> record;
            if (!check(m_store->AppendEntry(collection.Get(), L"", record.Receive()),
                       "a position of account " + ToUtf8(c.account)) ||
                !check(Apply(m_store.Get(), record.Get(), fields),
                       "a position of account " + ToUtf8(c.account)))
                return false;
            m_positionRecords.back().push_back(record);
        }
    }
    // Delivers the events raised by the building now, while there is no component yet to receive
    // them.
    m_store->Flush();
    return true;
}

bool Replay::CreateComponent(std::string& error) {
    Phase phase(m_dog, "creating the component");
    m_host = CHostSimulator::Create();
    m_host->SetUniKeyMode(m_s.uniKeyAnswer == UniKeyAnswer::Inline ? UniKeyMode::Inline : UniKeyMode::Thread,
                          20, m_s.uniKeyPrefix);
    // The host knows the cookies of both root records before the component is connected, so it can
    // answer for them from the first request on.
    m_host->SetDataObject(hosttopic::kAccounts, static_cast<long>(m_store->CookieOf(m_accounts.Get())));
    m_host->SetDataObject(hosttopic::kPositions, static_cast<long>(m_store->CookieOf(m_positions.Get())));

    CLSID clsid = {};
    HRESULT hr = CLSIDFromProgID(kProgID, &clsid);
    if (SUCCEEDED(hr))
        hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IMorvexManager,
                              m_manager.ReceiveVoid());
    if (FAILED(hr) || !m_manager)
        return Fail(error,
                    "the component \"Morvex.TradeTransPositionManager.1\" could not be created: " + Hex(hr));
    m_host->SetManager(m_manager.Get());
    ComPtr<IConnectionPointContainer> container;
    hr = m_manager.As(container);
    if (SUCCEEDED(hr)) hr = container->FindConnectionPoint(DIID_IMorvexManagerEvents, m_point.Receive());
    // From here the component can call the host. m_adviseCookie stays 0 if this point is not
    // reached, and Release calls Unadvise only for a cookie other than 0.
    if (SUCCEEDED(hr)) hr = m_point->Advise(static_cast<IDispatch*>(m_host.Get()), &m_adviseCookie);
    if (FAILED(hr)) return Fail(error, "the component refused the host's sink: " + Hex(hr));
    return true;
}

// Finds the record through the scenario's starting fields, not the store's present values, so a
// step that rewrites Symbol does not change what is found. Symbol must be of kind Text; the first
// match wins, and null means there is none. The pointer is borrowed: m_positionRecords keeps the
// reference.
IMVDataRecord* Replay::PositionRecord(const std::wstring& account, const std::wstring& symbol) {
    for (size_t c = 0; c < m_s.positions.size(); ++c) {
        if (m_s.positions[c].account != account) continue;
        for (size_t r = 0; r < m_s.positions[c].records.size(); ++r) {
            const FieldValue* s = FindField(m_s.positions[c].records[r], L"Symbol");
            if (s && s->kind == FieldValue::Kind::Text && s->text == symbol)
                return m_positionRecords[c][r].Get();
        }
    }
    return nullptr;
}

// The message thread handles an order block some time after the notification returned;
// the next step must not overtake it. Waits until the key has left the lists that the
// block names (it may not be in them at all).
void Replay::WaitForOrderBlock(const std::wstring& text) {
    // The text is account|symbols|key|code, and a missing part counts as empty. Two symbols joined
    // by "^" carry one digit of the code each: "ACC|A^B|K1|21" gives A the code 2 and B the code
    // 1. Code 1 looks in the first three of kWorkingLists and code 2 in the next three, so K1 is
    // looked for in lists 3 to 5 of A and 0 to 2 of B. Legs with another code, or without a
    // position record, are passed over.
    std::vector<std::wstring> fields = TolerantSplit(text, L'|');
    auto field = [&](size_t i) { return i < fields.size() ? fields[i] : std::wstring(); };
    const std::wstring account = field(0), symbols = field(1), key = field(2);
    const int32_t code = ParseDecimal32(field(3));
    std::vector<std::pair<std::wstring, int32_t>> legs;
    if (symbols.find(L'^') != std::wstring::npos) {
        std::vector<std::wstring> parts = TolerantSplit(symbols, L'^');
        legs.emplace_back(parts.size() > 0 ? parts[0] : std::wstring(), code / 10);
        legs.emplace_back(parts.size() > 1 ? parts[1] : std::wstring(), code % 10);
    } else {
        legs.emplace_back(symbols, code);
    }
    auto holdsKey = [&]() {
        for (const auto& leg : legs) {
            if (leg.second != 1 && leg.second != 2) continue;
            IMVDataRecord* record = PositionRecord(account, leg.first);
            if (!record) continue;
            for (int list = 0; list < 3; ++list) {
                FieldValue v;
                if (ReadField(record, kWorkingLists[(leg.second == 1 ? 0 : 3) + list], v) &&
                    Contains(v.Display(), key))
                    return true;
            }
        }
        return false;
    };
    // Looks every 5 ms and returns at once when no list holds the key. Running out of time is not
    // an error: the replay simply goes on.
    for (DWORD waited = 0; holdsKey() && waited < kOrderBlockWaitMs; waited += 5) Sleep(5);
}

// Lets what a step set going come to rest: the store's events delivered, and every order the
// log says was queued received by the host.
void Replay::Settle() {
    m_store->Flush();
    // Only the calls since the last look are read: the wait stays as cheap in a long run.
    m_host->WaitFor(
        [this](const std::vector<HostCall>& calls) {
            // m_tallied moves on with each call added, so however often this predicate runs, a
            // call enters m_sends once. The result of WaitFor is not used: after kSendWaitMs the
            // replay continues with orders still pending.
            for (; m_tallied < calls.size(); ++m_tallied) m_sends.Add(Convert(calls[m_tallied], m_start));
            return m_sends.Pending() == 0;
        },
        kSendWaitMs);
    // The first flush may make the component queue orders, and their sending may change records
    // again; this second one delivers the events of those changes.
    m_store->Flush();
}

// How many calls the host has received, without copying them.
size_t Replay::CallCount() {
    // The predicate is true at its first look and the timeout is 0, so this reads the count
    // without waiting for further calls.
    size_t count = 0;
    m_host->WaitFor(
        [&count](const std::vector<HostCall>& calls) {
            count = calls.size();
            return true;
        },
        0);
    return count;
}

HRESULT Replay::Route(size_t index) {
    const Step& step = m_s.steps[index];
    // Kept under the step's own index, where a later Update step finds it through orderStep. Run
    // has sized m_orders beforehand, so this reference stays valid.
    ComPtr<IMVDataRecord>& record = m_orders[index];
    HRESULT hr = m_store->CreateRecord(nullptr, record.Receive());
    // A success that brings no object is turned into a failure, because everything after it needs
    // the record.
    if (SUCCEEDED(hr) && !record) hr = E_POINTER;
    if (SUCCEEDED(hr)) hr = Apply(m_store.Get(), record.Get(), step.fields);
    if (FAILED(hr)) return hr;
    m_store->Flush();
    RoutedOrder o;
    o.step = index;
    o.levelKey = OrderLevelKey(step);
    // Read after the flush and before OnMessage, so it shows the order as the component is about
    // to find it.
    o.before = ReadFields(record.Get(), Names(step.fields));
    o.cookie = m_store->CookieOf(record.Get());
    o.routeThread = GetCurrentThreadId();
    // With 12 calls received before OnMessage and 15 after it, the range is [12, 15), which is
    // calls 12, 13 and 14. Calls that other threads make in that time fall into it too.
    o.firstCall = CallCount();
    o.atUs = MicrosSince(m_start, Clock::now());
    Bstr topic(std::wstring(hosttopic::kTransferPosition)), text(std::wstring(L""));
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_I4;
    // The order itself is not passed, only its cookie. One above 2147483647 becomes a negative
    // LONG with the same 32 bits.
    value.lVal = static_cast<LONG>(o.cookie);
    m_manager->OnMessage(topic.Get(), managercall::kMessageUnused, managercall::kMessageUnused, text.Get(),
                         &value);
    o.endCall = CallCount();
    // Asks for the earlier fields and the four named here, so that one of these appears even if
    // the order lacked it before. ReadFields drops the duplicates and leaves out those without a
    // value.
    std::vector<std::wstring> names = Names(o.before);
    for (const wchar_t* written : {L"PositionEffect", L"OrderQty", L"LeavesQty", L"SendQty"})
        names.push_back(written);
    o.after = ReadFields(record.Get(), names);
    m_run.orders.push_back(std::move(o));
    return S_OK;
}

bool Replay::PlayStep(size_t index, std::string& error) {
    const Step& step = m_s.steps[index];
    const std::string at = "steps[" + std::to_string(index) + "]";
    HRESULT hr = S_OK;
    switch (step.kind) {
        case Step::Kind::Order: {
            Phase phase(m_dog, at + " (order " + ToUtf8(OrderLevelKey(step)) + ")");
            hr = Route(index);
            break;
        }
        case Step::Kind::Update: {
            Phase phase(m_dog, at + " (update of " + ToUtf8(step.levelKey) + ")");
            // Writes to the record that Route made for step orderStep, so that order step must
            // have been played earlier.
            hr = Apply(m_store.Get(), m_orders[step.orderStep].Get(), step.fields);
            break;
        }
        case Step::Kind::Position: {
            Phase phase(m_dog, at + " (position " + ToUtf8(step.symbol) + ")");
            hr = Apply(m_store.Get(), PositionRecord(step.account, step.symbol), step.fields);
            break;
        }
        case Step::Kind::OrderBlock: {
            Phase phase(m_dog, at + " (orderblock)");
            Bstr topic(std::wstring(hosttopic::kTransferOrderBlock)), text(step.text);
            VARIANT empty;
            VariantInit(&empty);
            m_manager->OnMessage(topic.Get(), managercall::kMessageUnused, managercall::kMessageUnused,
                                 text.Get(), &empty);
            // Still inside this step's Phase, so the wait counts towards its limit: kCallLimitMs
            // has to stay above kOrderBlockWaitMs, and above kSendWaitMs for Settle.
            WaitForOrderBlock(step.text);
            break;
        }
        case Step::Kind::AccountsEvent: {
            Phase phase(m_dog, at + " (accounts_event)");
            // Writes no fields at all: the SetFields call on the accounts record is the whole
            // step.
            hr = Apply(m_store.Get(), m_accounts.Get(), Fields());
            break;
        }
        case Step::Kind::Wait:
            // Outside any Phase, so a scenario may wait longer than kCallLimitMs without the
            // watchdog stepping in.
            Sleep(step.waitMs);
            break;
    }
    // hr comes from the store calls alone, which is why the message names the store. What
    // OnMessage returns is not part of it.
    if (FAILED(hr)) return Fail(error, at + ": the record store refused the fields: " + Hex(hr));
    Phase phase(m_dog, at + " (settling)");
    Settle();
    return true;
}

void Replay::Stop() {
    {
        // The two stop calls run in separate Phases: each gets the full time limit, and a hang is
        // reported under the call that caused it.
        Phase phase(m_dog, "OnState(1, 4)");
        m_manager->OnState(managercall::kStateKind, managercall::kStopFirst, nullptr);
    }
    Phase phase(m_dog, "OnState(1, 5)");
    m_manager->OnState(managercall::kStateKind, managercall::kStopSecond, nullptr);
}

void Replay::Release() {
    Phase phase(m_dog, "releasing the component");
    // Also called after CreateComponent failed halfway, hence the tests for what exists. The
    // answer threads are joined before the host loses its pointer to the component, and the
    // connection is ended before the last pointers here are dropped.
    if (m_host) {
        m_host->JoinAnswerThreads();
        m_host->SetManager(nullptr);
    }
    if (m_point && m_adviseCookie) m_point->Unadvise(m_adviseCookie);
    m_point.Reset();
    m_manager.Reset();
}

bool Replay::Run(std::string& error) {
    // Lives until Run returns, so the settings are in place before the component is created and
    // are put back on every return from here.
    SettingsFile settings(m_s);
    if (!BuildWorld(error)) return false;
    // The component was never started here, so it is released without Stop. A step that fails
    // further down comes after the start and needs both.
    if (!CreateComponent(error)) {
        Release();
        return false;
    }
    m_orders.resize(m_s.steps.size());
    {
        Phase phase(m_dog, "OnState(1, 1)");
        Bstr prefix(m_s.keyPrefix);
        // Taken just before the call, so that what the component does during its start already
        // counts from zero.
        m_start = Clock::now();
        m_manager->OnState(managercall::kStateKind, managercall::kStart, prefix.Get());
    }
    for (size_t i = 0; i < m_s.steps.size(); ++i) {
        if (!PlayStep(i, error)) {
            Stop();
            Release();
            return false;
        }
    }
    Sleep(m_s.settleMs);
    {
        Phase phase(m_dog, "settling");
        Settle();
    }
    Stop();
    {
        Phase phase(m_dog, "settling after the stop");
        // Settled once more, so that the positions read next include what the stop changed.
        Settle();
    }
    for (size_t c = 0; c < m_s.positions.size(); ++c) {
        PositionCollection end;
        end.account = m_s.positions[c].account;
        for (size_t r = 0; r < m_positionRecords[c].size(); ++r) {
            // The working lists are asked for by name as well, so that they are read even when
            // neither the scenario nor the record's text form names them.
            std::vector<std::wstring> names = Names(m_s.positions[c].records[r]);
            names.insert(names.end(), std::begin(kWorkingLists), std::end(kWorkingLists));
            end.records.push_back(ReadFields(m_positionRecords[c][r].Get(), names));
        }
        m_run.positions.push_back(std::move(end));
    }
    // m_host outlives the component, so the calls converted below also include those made during
    // the stop and the release.
    Release();
    // Converted where they lie: the log of a long run is large, one copy of it is enough.
    m_host->WaitFor(
        [this](const std::vector<HostCall>& calls) {
            m_run.calls = Convert(calls, m_start);
            return true;
        },
        0);

    Phase phase(m_dog, "emptying the record store");
    // Every record pointer held here is dropped before the store is reset and counted, since one
    // still held would show up as a live record. A count other than 0 only prints a warning; the
    // run still succeeds.
    m_orders.clear();
    m_positionRecords.clear();
    m_built.clear();
    m_accounts.Reset();
    m_positions.Reset();
    m_store->Flush();
    m_store->Reset();
    LONG live = m_store->LiveRecords();
    if (live != 0) std::fprintf(stderr, "transpos-replay: warning: %ld record objects left alive\n", live);
    return true;
}

}  // namespace

// Returns a copy made under the lock, as the phase may change on another thread right after.
std::string CurrentPhase() {
    std::lock_guard<std::mutex> lock(g_phaseMutex);
    return g_phase;
}

void RemoveSettingsFile() {
    std::lock_guard<std::mutex> lock(g_phaseMutex);
    // Does nothing when this run wrote no file or found one there before. The path is cleared
    // afterwards, so a second call has no effect either.
    if (!g_writtenSettings.empty()) DeleteFileW(g_writtenSettings.c_str());
    g_writtenSettings.clear();
}

bool ComponentRegistered(std::string& error) {
    CLSID clsid = {};
    // Only looks up the ProgID; the component is neither loaded nor created, so CreateComponent
    // can still fail later. error is written only when the lookup fails.
    if (SUCCEEDED(CLSIDFromProgID(kProgID, &clsid))) return true;
    error =
        "the component \"Morvex.TradeTransPositionManager.1\" is not registered; register it with\n"
        "  regsvr32 \"" +
        ToUtf8(ExeDirectory() + kProductDll) + "\"\n(INSTALL.txt, step 2)";
    return false;
}

bool RunScenario(const Scenario& scenario, RunRecord& run, std::string& error) {
    // Whatever run held is discarded. When a step fails, run keeps the orders routed so far, but
    // calls and positions stay empty, as they are filled after the last step. The calling thread
    // needs COM initialised, because the replay creates its objects on it.
    run = RunRecord();
    Replay replay(scenario, run);
    return replay.Run(error);
}

}  // namespace replay
}  // namespace transpos
