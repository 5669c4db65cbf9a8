// The close-working ledger: the working lists kept inside the position records, the position
// store they are read from, and the lock every instance takes around them.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/Log.h"
#include "ledger/LedgerMutex.h"
#include "ledger/PositionClaims.h"
#include "ledger/PositionCollections.h"
#include "records/Record.h"

namespace transpos {

// The working lists as they stood before one order's decision wrote them. The decision holds
// the ledger mutex throughout, so writing them back removes exactly what it entered.
struct CLedgerUndo {
    struct List {
        IRecord* record;
        std::wstring field;
        std::wstring before;
    };
    std::vector<List> lists;
};

class CCloseWorkingLedger {
public:
    // How the position store (hosttopic::kPositions) is opened, on first need.
    using StoreOpener = std::function<RecordPtr()>;
    CCloseWorkingLedger(StoreOpener openStore, LogFn log);
    CCloseWorkingLedger(const CCloseWorkingLedger&) = delete;
    CCloseWorkingLedger& operator=(const CCloseWorkingLedger&) = delete;

    // The ledger mutex, handed over once at the first start; until then the lists are
    // guarded by nothing but the caller's own locks.
    bool HasMutex() const { return static_cast<bool>(m_pCloseWorkingMutex); }
    void SetMutex(std::unique_ptr<LedgerMutex> mutex);
    void DropMutex() { m_pCloseWorkingMutex.reset(); }
    LedgerMutex* Mutex() const { return m_pCloseWorkingMutex.get(); }

    // m_pPosition, opened once on first need; NULL when the host gives none.
    IRecord* PositionStore();
    // The account's position collection for the decision, kept from one order to the next
    // while the store gives it under the same cookie; NULL when it has none. Under
    // m_mtxRollOver, as the walks over it below.
    std::shared_ptr<IRecord> PositionCollection(const std::wstring& account);
    int WalkPositions(IRecord& collection, int failureLimit,
                      const std::function<WalkStep(const PositionEntryPtr& entry, long index)>& visit) {
        return m_decisionCollections.Walk(collection, failureLimit, visit);
    }
    // symbol, when given, keeps only that symbol's records (the count is of all of them).
    LoadedPositions LoadPositions(IRecord& collection, int failureLimit,
                                  const std::wstring* symbol = nullptr) {
        return m_decisionCollections.Load(collection, failureLimit, symbol);
    }
    // Lets go of the store and of every collection and entry kept.
    void ClosePositionStore();
    // The position store if it is open, without opening it (what the tests observe).
    IRecord* Position() const { return m_pPosition.get(); }

    // One decision's hold of the ledger mutex, from reading the claims to its last entry. The
    // claims read inside it are kept by record, and its own entries start from them, as they
    // stand after its earlier entries, instead of reading the record again: no other writer
    // can touch the lists while the hold lasts. On the decision's thread, as m_pLedgerUndo.
    class DecisionHold {
    public:
        explicit DecisionHold(CCloseWorkingLedger& ledger);
        ~DecisionHold();
        DecisionHold(const DecisionHold&) = delete;
        DecisionHold& operator=(const DecisionHold&) = delete;

    private:
        CCloseWorkingLedger& m_ledger;
        CloseWorkingGuard m_guard;
    };
    // A side's claims on a position record; inside a DecisionHold they are kept for its writers.
    PositionClaims ReadClaims(IRecord& position, int32_t side, const std::wstring& symbol,
                              bool readTotalCount);

    // The writers: each enters one order's claim into the record handed in, the one the
    // decision chose. A quantity of 0 or less never enters a list.
    void UpdatePositionWorking(IRecord& position, long side, long qty, const std::wstring& levelKey,
                               long positionEffect);
    void UpdatePositionWorkingX(IRecord& position, long side, long qty, long todayQty, long yesterdayQty,
                                const std::wstring& levelKey);
    void UpdateCoveredWorking(IRecord& position, long qty, const std::wstring& levelKey);

    // Enters a close order whose position effect stays as the order has it.
    void CheckCloseWorking(IRecord& order);

    // An order block: the order's elements leave every record of the symbol in the account.
    void HandleOrderBlock(const std::wstring& text);
    void RemoveCloseWorking(const std::wstring& account, const std::wstring& symbol,
                            const std::wstring& levelKey, long side);

    // While a journal is set, the writers keep each list's first text in it; RestoreLists
    // writes them back.
    void SetUndo(CLedgerUndo* undo) { m_pLedgerUndo = undo; }
    void RestoreLists(const CLedgerUndo& undo);

private:
    // The frame both side writers share: the refusal, the read, one update, the two lines.
    template <typename EnterLists>
    void WriteSideLists(IRecord& position, long side, long qty, const std::wstring& levelKey,
                        const wchar_t* writer, EnterLists enterLists);
    bool RefuseNonPositive(const std::wstring& levelKey, long qty);
    // The claims this hold read of the record, NULL when none (or outside a hold).
    PositionClaims* HeldClaims(IRecord* record);
    // A list the hold's own entry wrote, so that the next entry starts from it.
    void NoteHeldList(IRecord* record, const wchar_t* field, const std::wstring& text);
    void NoteLedgerUndo(IRecord* record, const wchar_t* field, const std::wstring& before);

    StoreOpener m_openStore;
    LogFn m_log;
    RecordPtr m_pPosition;
    std::mutex m_csPosition;  // opens m_pPosition once when two threads need it at once
    // The decision's (under m_mtxRollOver) and the order blocks' (the message thread's, or a
    // host thread's after a stop): apart, so that neither waits for the other's walk.
    PositionCollections m_decisionCollections;
    PositionCollections m_blockCollections;
    std::unique_ptr<LedgerMutex> m_pCloseWorkingMutex;
    CLedgerUndo* m_pLedgerUndo = nullptr;  // the running decision's, on the pipeline's thread
    bool m_bHolding = false;               // a DecisionHold is open
    std::vector<std::pair<IRecord*, PositionClaims>> m_heldClaims;
};

}  // namespace transpos
