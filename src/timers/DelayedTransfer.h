// The delayed transfer on Windows: the delay book's rules with a CTimer behind its timer port
// and record-store clients behind its kept-record port.
#pragma once

#include <windows.h>

#include <cstdint>
#include <mutex>
#include <string>

#include "protocol/HostPort.h"
#include "records/BaseData.h"
#include "timers/DelayBook.h"
#include "timers/DelayBookPorts.h"
#include "timers/Timer.h"

namespace transpos {

// The ports come first among the bases: the book is handed them while it is built.
class CDelayedTransfer final : private TimerPort,
                               private KeptRecordPort,
                               public CDelayBook,
                               public CBaseDataEventReceiver {
public:
    CDelayedTransfer(HostPort& host, std::recursive_mutex& rollOver);
    ~CDelayedTransfer() override;
    CDelayedTransfer(const CDelayedTransfer&) = delete;
    CDelayedTransfer& operator=(const CDelayedTransfer&) = delete;

    // The kept records' events.
    void OnBaseDataUpdate(CBaseData* pSource, long nHandle, std::wstring strKey) override;
    // A record that the retire thread took: no more events from it.
    void DisconnectRetired(IRecord& retired) { Disconnect(retired); }
    // The second stop step: every kept and retired record released.
    void ReleaseAll();
    // No timer callback runs after this returns.
    void StopTimers() { m_timer.StopAll(); }

private:
    // TimerPort
    bool SetTimer(unsigned id, unsigned periodMs) override;
    void KillTimer(unsigned id) override;
    // KeptRecordPort
    RecordPtr OpenKept(uint32_t cookie) override;
    void Disconnect(IRecord& kept) override;

    static void OnTimerThread(unsigned nID, void* param);

    HostPort& m_host;
    CTimer m_timer;
};

}  // namespace transpos
