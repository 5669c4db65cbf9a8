// The delayed transfer's rules: the delay entries of open children by timer ID and by
// LevelKey, the DelayTransKey map, the two send queues, and the index of the order records
// kept open for their events. Timers and record objects are reached through two ports, so
// the rules run the same on the component's threads and on a test's hand-driven clock.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "protocol/HostPort.h"
#include "records/Record.h"
#include "timers/DelayBookPorts.h"
#include "timers/DelayPort.h"

namespace transpos {

// One delayed open child: its timer, the order it belongs to, its command text and the
// keys of the orders whose outcome it still waits for.
struct CDelayEntry {
    unsigned nID = 0;
    std::wstring strLevelKey;
    std::wstring strCommand;
    std::map<std::wstring, std::wstring> mapPending;
};

class CDelayBook : public DelayPort {
public:
    static constexpr unsigned kSendNewTimer = 888;   // drains the new orders every 10 ms
    static constexpr unsigned kSendFailTimer = 889;  // drains the failed orders every 50 ms

    // rollOver is the component's m_mtxRollOver: the delay maps and the stop flag are kept
    // under it, so the lock order stays m_mtxRollOver, then the locks of this object.
    CDelayBook(HostPort& host, std::recursive_mutex& rollOver, TimerPort& timers, KeptRecordPort& records);
    CDelayBook(const CDelayBook&) = delete;
    CDelayBook& operator=(const CDelayBook&) = delete;

    // DelayPort
    IRecord* KeepOrderRecord(uint32_t cookie, const std::wstring& levelKey) override;
    void RetireKeptRecord(IRecord* kept) override;
    unsigned HoldOpenChild(IRecord& order, const OpenChild& child) override;

    // A firing of one of the book's timers. The timer is killed first, so each fires once
    // per SetTimer.
    void OnDelayTimer(unsigned nID);
    // A kept record's update; the lines of its check go out once m_mtxRollOver is let go.
    void OnKeptRecordUpdate(IRecord& order);
    // Under m_mtxRollOver.
    void CheckDelayTransfer(IRecord& order);
    // The routed order's children, sent by timer 888.
    void QueueNewOrders(const std::vector<std::wstring>& texts);

    // Between a stop step and the next start (under m_mtxRollOver) no record is kept.
    void SetStopped(bool stopped) { m_bStopped = stopped; }
    // The retire thread's share: the records given up since its last round.
    std::vector<RecordPtr> TakeRetired();
    // The first stop step: no kept or retired record sends events any more.
    void DisconnectAll();
    // The second stop step: every kept record, then every retired one, for the caller to delete.
    std::vector<RecordPtr> TakeAllRecords();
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
    // The fields of a changed order that the check reads.
    struct COrderState {
        long nExecType = 0;
        std::wstring strLevelKey, strDelayTransKey, strChasePrice;
    };
    // What an order's final state does, decided from the maps before anything changes.
    struct CDelayCheck {
        enum class EEnd { None, Waits, Kept, SendNew, SendFail };
        EEnd eEnd = EEnd::None;
        long nExecType = 0;
        CDelayEntry* pEntry = nullptr;  // the entry that waits for the order
        std::wstring strKey;            // the key it was found by
        std::wstring strDelayTransKey;  // the order's DelayTransKey when that led to it
        // The mapping of the order's DelayTransKey goes, whatever the end.
        bool bDropMapping = false;
        std::wstring strMapping;
        std::wstring strRetireKey;  // the kept records of this key retire, unless kept
        std::wstring strLog;        // the Keep or Remove line
    };
    // A kept record with the key it is retired by.
    struct CKeptRecord {
        std::wstring strLevelKey;
        RecordPtr pRecord;
        unsigned long long nSeq = 0;  // the order in which the records were kept
    };
    using KeptList = std::list<CKeptRecord>;

    void OnTimer(unsigned nID);
    void SendDelayedNewOrder(std::wstring text);
    unsigned NextDelayTimerID();
    // Under m_mtxRollOver: decide, then carry out.
    CDelayCheck DecideCheck(const COrderState& order) const;
    void CarryOut(const CDelayCheck& check);
    // Under m_mtxKeptData: the kept records whose key is now levelKey, newest first; then
    // their move to the retired ones.
    std::vector<KeptList::iterator> RecordsToRetire(const std::wstring& levelKey);
    void Retire(const std::wstring& levelKey, const std::vector<KeptList::iterator>& records);
    // Moves a kept record to the retired ones (under m_mtxKeptData), already out of the index.
    void MoveToRetired(KeptList::iterator kept);
    // Takes a kept record out of the key index or the list of records kept without a key.
    void Unindex(KeptList::iterator kept);

    HostPort& m_host;
    std::recursive_mutex& m_mtxRollOver;
    TimerPort& m_timers;
    KeptRecordPort& m_records;
    std::vector<std::wstring> m_arSendNewOrders;
    std::vector<std::wstring> m_arSendFailOrders;
    mutable std::recursive_mutex m_mtxSendOrders;
    mutable std::recursive_mutex m_mtxRetiredData;
    std::vector<RecordPtr> m_arRetiredData;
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
