// The delayed transfer: the timers and send queues of the child orders, the delay entries of
// open children that wait for other orders, and the order records held open for their events.
#pragma once

#include <windows.h>

#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "protocol/HostPort.h"
#include "records/BaseData.h"
#include "timers/DelayPort.h"
#include "timers/Timer.h"

namespace transpos {

class CDelayedTransfer final : public DelayPort, public CBaseDataEventReceiver {
public:
    // rollOver is the component's m_mtxRollOver: the delay maps and the stop flag are kept
    // under it, so the lock order stays m_mtxRollOver, then the locks of this object.
    CDelayedTransfer(HostPort& host, std::recursive_mutex& rollOver);
    ~CDelayedTransfer() override;
    CDelayedTransfer(const CDelayedTransfer&) = delete;
    CDelayedTransfer& operator=(const CDelayedTransfer&) = delete;

    // DelayPort
    IRecord* KeepOrderRecord(uint32_t cookie, const std::wstring& levelKey) override;
    void RetireKeptRecord(IRecord* kept) override;
    unsigned NextDelayTimerID() override;
    void MapDelayTransKey(const std::wstring& transKey, const std::wstring& levelKey) override;
    void StartDelayTimer(IRecord& order, std::unique_ptr<CDelayEntry> entry, long delayMs) override;

    // The kept records' events (under m_mtxRollOver).
    void OnBaseDataUpdate(CBaseData* pSource, long nHandle, std::wstring strKey) override;
    void CheckDelayTransfer(IRecord& order);

    // The routed order's children, sent by timer 888.
    void QueueNewOrders(const std::vector<std::wstring>& texts);

    // Between a stop step and the next start (under m_mtxRollOver) no record is kept.
    void SetStopped(bool stopped) { m_bStopped = stopped; }
    // The retire thread's share: the records given up since its last round.
    std::vector<std::unique_ptr<CBaseData>> TakeRetired();
    // The first stop step: no kept or retired record sends events any more.
    void DisconnectAll();
    // The second stop step: every kept and retired record released.
    void ReleaseAll();
    // No timer callback runs after this returns.
    void StopTimers() { m_timer.StopAll(); }
    // Frees every delay entry (the object is going away).
    void FreeDelayEntries();

    // What the tests observe.
    size_t KeptCount() const;
    size_t RetiredCount() const;
    size_t DelayEntries() const;
    size_t QueuedNewOrders() const;
    // Pending keys of the delay entry registered for a LevelKey; empty when there is none.
    std::vector<std::wstring> PendingKeys(const std::wstring& levelKey) const;
    std::wstring DelayTransKeyTarget(const std::wstring& delayTransKey) const;
    long& DelayTimerID() { return m_nDelayTimerID; }
    std::recursive_mutex& SendOrdersLock() { return m_mtxSendOrders; }

private:
    static void OnDelayTimer(UINT nID, void* param);
    void OnTimer(UINT nID);
    void SendDelayedNewOrder(std::wstring text);
    // A kept record with the key it is retired by.
    struct CKeptRecord {
        std::wstring strLevelKey;
        std::unique_ptr<CBaseData> pRecord;
        unsigned long long nSeq = 0;  // the order in which the records were kept
    };
    using KeptList = std::list<CKeptRecord>;
    // Moves a kept record to the retired ones (under m_mtxKeptData); the caller takes it out
    // of m_mapKeptByLevelKey.
    void Retire(KeptList::iterator kept);
    // Retires every kept record whose key is now levelKey, newest first (under m_mtxKeptData).
    void RetireKept(const std::wstring& levelKey);
    // Takes a kept record out of the key index or the list of records kept without a key.
    void Unindex(KeptList::iterator kept);

    HostPort& m_host;
    std::recursive_mutex& m_mtxRollOver;
    CTimer m_timer;
    std::vector<std::wstring> m_arSendNewOrders;
    std::vector<std::wstring> m_arSendFailOrders;
    mutable std::recursive_mutex m_mtxSendOrders;
    mutable std::recursive_mutex m_mtxRetiredData;
    std::vector<std::unique_ptr<CBaseData>> m_arRetiredData;
    mutable std::recursive_mutex m_mtxKeptData;
    // In the order they were kept; the index names each key's records in that order, so an
    // event touches only the records of its own key.
    KeptList m_arKeptData;
    std::unordered_map<std::wstring, std::vector<KeptList::iterator>> m_mapKeptByLevelKey;
    // Records kept before they had a key (a covered child's copy): their key is read at each
    // final state, as it may have come since.
    std::vector<KeptList::iterator> m_arKeptWithoutKey;
    unsigned long long m_nKeptSeq = 0;
    // The entries by timer ID own them; the map by LevelKey names the newest of each order.
    std::map<std::wstring, CDelayEntry*> m_mapDelayByLevelKey;
    std::map<std::wstring, std::unique_ptr<CDelayEntry>> m_mapDelayByTimerID;
    std::map<std::wstring, std::wstring> m_mapDelayTransKey;
    long m_nDelayTimerID = 6000;
    bool m_bStopped = false;
};

}  // namespace transpos
