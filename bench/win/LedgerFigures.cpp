// One ledger entry made and removed again on a position whose working lists already hold
// L elements: UpdatePositionWorking on the caller's thread, then the order block that the
// message thread turns into RemoveCloseWorking.
#include <objbase.h>
#include <ocidl.h>

#include <map>

#include "ComponentProbe.h"
#include "Figures.h"
#include "Harness.h"
#include "MVData.h"
#include "TradingWorld.h"
#include "base/Format.h"
#include "com/SmallObject.h"
#include "records/RecordStoreContract.h"
#include "protocol/HostTopics.h"

namespace transpos {
namespace bench {

namespace {

// Counts a record's update events and signals once a given number has arrived.
class CUpdateSink final : public CDispatchObject<IDispatch, Lifetime::Owned> {
public:
    // Auto-reset, so a successful Wait consumes the signal and the next round starts unsignalled.
    CUpdateSink() : m_done(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
    ~CUpdateSink() override { CloseHandle(m_done); }
    // Call this before the writes to be counted. The signal is set only when the count equals n,
    // so updates beyond n do not set it a second time.
    void Expect(LONG n) {
        m_seen = 0;
        m_expected = n;
    }
    bool Wait(DWORD ms) { return WaitForSingleObject(m_done, ms) == WAIT_OBJECT_0; }

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        // The event interface has to be answered as well as IDispatch, because a connection point
        // asks the sink for it in Advise.
        return Answer(iid, out, {&IID_IDispatch, &DIID__IMVDataRecordEvents});
    }
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        // Other events are not counted. The increment is interlocked because the entry is written
        // on the caller's thread and removed on the message thread.
        if (id == recordstore::kOnUpdate && InterlockedIncrement(&m_seen) == m_expected) SetEvent(m_done);
        return S_OK;
    }

private:
    LONG m_seen = 0;
    LONG m_expected = 0;
    HANDLE m_done;
};

// ListOf(3) gives "E0:1|E1:1|E2:1"; zero gives an empty list.
std::wstring ListOf(int n) {
    std::wstring list;
    for (int i = 0; i < n; ++i) list += Format(i ? L"|E%d:1" : L"E%d:1", i);
    return list;
}

}  // namespace

void LedgerFigures(const Options& opt) {
    const int sizes[] = {1, 100, 1000, 10000};
    std::map<int, double> us;
    for (int l : sizes) {
        test::TradingWorld w(test::Load::Linked);
        w.SimpleAccount(L"B1", L"A1");
        std::wstring list = ListOf(l);
        IMVDataRecord* position = w.AddPosition(L"A1", RecordFields()
                                                           .Text(L"Symbol", L"m2409.F.DCE")
                                                           .I4(L"SumLongQty", 5)
                                                           .Text(L"LevelKeyCloseWorkingSellOrders", list)
                                                           .Text(L"LevelKeyCloseTWorkingSellOrders", list)
                                                           .Text(L"LevelKeyCloseYWorkingSellOrders", list));
        w.Start(L"K");
        // Events inside EndUpdate: the removal is seen as soon as it is written.
        w.Store()->SetSyncEvents(TRUE);
        // Lives on this iteration's stack, so it must be unadvised before the iteration ends.
        CUpdateSink sink;
        ComPtr<IConnectionPointContainer> container;
        ComPtr<IConnectionPoint> point;
        DWORD cookie = 0;
        position->QueryInterface(IID_IConnectionPointContainer, container.ReceiveVoid());
        container->FindConnectionPoint(DIID__IMVDataRecordEvents, point.Receive());
        point->Advise(&sink, &cookie);

        ComponentProbe probe(w.Object());
        // The record as the decision hands it to the writer.
        std::unique_ptr<CBaseData> record = CBaseData::FromGitCookie(w.CookieOf(position), nullptr);
        bool removed = true;
        // KX matches none of the E keys, so the removal can hit only the entry just made, and each
        // round starts from the same list.
        auto once = [&] {
            w.Host()->Clear();
            // Two updates: the entry written, then removed. Armed first, since the first one
            // arrives while UpdatePositionWorking is still running.
            sink.Expect(2);
            Clock::time_point t0 = Clock::now();
            probe.Ledger().UpdatePositionWorking(*record, 2, 1, L"KX", 1);
            w.Session().Notify(hosttopic::kTransferOrderBlock, L"A1|m2409.F.DCE|KX|2");
            // A timeout still yields a sample of about 10 s; the flag stays false and brings the
            // note below.
            if (!sink.Wait(10000)) removed = false;
            return MicrosBetween(t0, Clock::now());
        };
        int reps = l >= 10000 ? (opt.quick ? 10 : 60) : (opt.quick ? 30 : 200);
        Samples s = Repeat(5, reps, once);
        // Compared once after all rounds: an entry left behind by any of them would still show in
        // the list.
        if (!removed || w.Text(position, L"LevelKeyCloseWorkingSellOrders") != list)
            Note("ledger_us_" + std::to_string(l) + ": the entry was not removed as expected");
        us[l] = s.Median();
        Report("ledger_us_" + std::to_string(l), s.Median(), "us", &s);
        // Disconnected and released by hand, as the destructors would run only after w.Stop().
        point->Unadvise(cookie);
        point.Reset();
        container.Reset();
        w.Store()->SetSyncEvents(FALSE);
        w.Stop();
    }
    // Ten times the elements: a ratio near 10 means cost grows linearly with the list, near 1 that
    // length hardly matters. Both keys must stay in sizes, or the map would supply 0.
    Report("scaling_ledger", us[10000] / us[1000], "x");
}

}  // namespace bench
}  // namespace transpos
