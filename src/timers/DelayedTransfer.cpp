#include "timers/DelayedTransfer.h"

#include <utility>
#include <vector>

#include "com/Handle.h"

namespace transpos {

namespace {

// The kept record whose event this thread is handling: a stop asked from inside its lines
// must not delete it here, inside its own event.
thread_local CBaseData* t_pEventSource = nullptr;

// Deletes a record on a thread of its own: its client waits for the event in progress on
// the calling thread to return. Without a thread it is left alive rather than freed inside
// its event.
void DeleteElsewhere(RecordPtr record) {
    auto proc = [](LPVOID param) -> DWORD {
        MtaScope mta;
        delete static_cast<IRecord*>(param);
        return 0;
    };
    if (HANDLE thread = CreateThread(nullptr, 0, proc, record.get(), 0, nullptr)) {
        record.release();
        CloseHandle(thread);
        return;
    }
    record.release();
}

}  // namespace

CDelayedTransfer::CDelayedTransfer(HostPort& host, std::recursive_mutex& rollOver)
    : CDelayBook(host, rollOver, *this, *this), m_host(host) {}

// Timers stop first: a callback still running would look up entries while they are being freed.
CDelayedTransfer::~CDelayedTransfer() {
    m_timer.StopAll();
    FreeDelayEntries();
}

void CDelayedTransfer::OnTimerThread(unsigned nID, void* param) {
    static_cast<CDelayedTransfer*>(param)->OnDelayTimer(nID);
}

bool CDelayedTransfer::SetTimer(unsigned id, unsigned periodMs) {
    return m_timer.SetTimer(id, periodMs, OnTimerThread, this);
}

void CDelayedTransfer::KillTimer(unsigned id) { m_timer.KillTimer(id); }

RecordPtr CDelayedTransfer::OpenKept(uint32_t cookie) { return CBaseData::FromGitCookie(cookie, this); }

// Every record the book holds was made by OpenKept. The record whose event this thread is in
// holds its own lock: it goes with its deletion.
void CDelayedTransfer::Disconnect(IRecord& kept) {
    auto& record = static_cast<CBaseData&>(kept);
    if (&record != t_pEventSource) record.Disconnect();
}

void CDelayedTransfer::OnBaseDataUpdate(CBaseData* pSource, long, std::wstring) {
    OwnerHold hold(m_host);
    CBaseData* outerSource = t_pEventSource;
    t_pEventSource = pSource;
    OnKeptRecordUpdate(*pSource);
    t_pEventSource = outerSource;
}

void CDelayedTransfer::ReleaseAll() {
    std::vector<RecordPtr> records = TakeAllRecords();
    for (RecordPtr& record : records) {
        if (record.get() == static_cast<IRecord*>(t_pEventSource))
            DeleteElsewhere(std::move(record));
        else
            record.reset();
    }
}

}  // namespace transpos
