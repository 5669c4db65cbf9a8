// One routed order's decision: the order read, its gates, the position chosen, the rules run
// and their actions carried out on the order, the position records, the ledger and the host.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "decision/DecisionAction.h"
#include "decision/OrderFacts.h"
#include "decision/Rules.h"
#include "decision/TransKey.h"
#include "ledger/PositionWalk.h"

namespace transpos {

class CCloseWorkingLedger;
struct CLedgerUndo;
class DelayPort;
class HostPort;

// What a decision run works with; the component owns each of them.
struct DecisionServices {
    HostPort& host;
    DelayPort& delayed;
    CCloseWorkingLedger& ledger;
    CAccountBook& book;
    CTransKeys& keys;
    // A new standalone record, the base of a child order; NULL when none can be made.
    std::function<RecordPtr()> newRecord;
};

// The order's facts that every action of one outcome needs.
struct DecisionContext {
    IRecord* order = nullptr;
    uint32_t cookie = 0;
    std::wstring levelKey;
    long oriPositionEffect = 0;
    long delayTransPosition = 0;
    long side = 0;
    bool needUpdateWorking = true;
    IRecord* record = nullptr;  // the chosen position record
    IRecord* legA = nullptr;    // the legs of a spread
    IRecord* legB = nullptr;
};

// The host's unique keys for one order, asked for between passes of its decision with no
// lock held: a pass that needs more keys than it has writes nothing and says how many.
struct DecisionKeys {
    std::vector<std::wstring> keys;
    std::wstring failure;  // why the host gave no further key; empty while it may
    size_t used = 0;       // how many the last pass used
};

// Asks the host for keys until `needed` are in hand or one does not come or is refused.
void FetchUniqueKeys(HostPort& host, size_t needed, DecisionKeys& keys);

// Made per order on the pipeline's thread, under m_mtxRollOver.
class CDecisionRun {
public:
    // keys: the host's unique keys, fetched between passes by the caller with no lock held.
    CDecisionRun(DecisionServices& services, IRecord& order, uint32_t cookie, DecisionKeys& keys);
    CDecisionRun(const CDecisionRun&) = delete;
    CDecisionRun& operator=(const CDecisionRun&) = delete;

    // -1: the order's account was not found; -2: the order is left as it came (or only
    // checked); 1: a position was looked for and the outcome carried out.
    int RollOver();
    // The children's command texts in the order they were made, for the send queue.
    const std::vector<std::wstring>& NewOrders() const { return m_newOrders; }
    // How many keys the outcome needs when the pass had too few (it wrote nothing); else 0.
    size_t KeysNeeded() const { return m_keysNeeded; }
    // False while the position is still to be chosen and claimed: after a first pass that only
    // counted the keys, or a pass that had too few.
    bool Decided() const { return !m_choice.loadedOk; }
    // Once the keys are in hand: the position chosen, decided and claimed again from the
    // records the first pass loaded, against the lists as they are now.
    void DecideAgain();

    // Carries out an outcome's actions in list order. An order with children is routed all or
    // nothing: when one child cannot be made, everything the actions wrote is taken back.
    void ExecuteDecision(const DecisionActions& actions, const DecisionContext& ctx);

private:
    struct Execution;
    struct ActionVisitor;
    // What the choice of the position needs, kept from the first pass for the next.
    struct Choice {
        LoadedPositions loaded;
        bool loadedOk = false;
        std::wstring account;
        long cancelCloseWorking = 0;
        RuleRequest request;
        DecisionContext base, ctx;
    };
    // A child's record with every value written into it, for its command text.
    struct ChildRecord {
        RecordPtr record;
        OrderInfoValues written;
    };
    // A pass that claims (under the ledger mutex), or one that only counts the keys to fetch.
    enum class Pass { Claim, CountKeys };
    void ChooseAndDecide(Pass pass);
    // False, with the line, for a LevelKey that cannot key a working list.
    bool AcceptsKey(const std::wstring& levelKey);
    // The account's positions loaded and the request made from the order's facts.
    void LoadChoice(IRecord& collection);
    void ProcessSpreadRollOver(IRecord& collection);
    bool PrepareChildren(const DecisionActions& actions, Execution& x);
    void UndoDecision(Execution& x, const CLedgerUndo& undo, size_t newOrdersBefore);
    void CommitDecision(Execution& x);
    bool MakeChildOrder(const action::MakeChild& child, Execution& x);
    // The child's copy of the order with its kind's fields; false (with the reason) when no copy.
    bool MakeChildCopy(const action::MakeChild& made, Execution& x, ChildRecord& child);
    bool SendOpenChild(ChildRecord child, Execution& x);
    std::wstring ChildKey(Execution& x);
    // False when the outcome needs more keys than the pass has: nothing is done then.
    bool HasKeysFor(const DecisionActions& actions, const DecisionContext& ctx);
    // The keys the outcome's children carry, and how many more to fetch before claiming it.
    static size_t KeysOf(const DecisionActions& actions);
    size_t KeysToFetch(const DecisionActions& actions, const DecisionContext& ctx);
    std::wstring BuildCommand(ChildRecord child, const std::wstring& key, int delayed);
    void WriteLog(const std::wstring& text);

    DecisionServices& m_services;
    IRecord& m_order;
    uint32_t m_cookie;
    std::vector<std::wstring> m_newOrders;
    DecisionKeys& m_keys;
    size_t m_keyNext = 0;
    size_t m_keysNeeded = 0;
    Choice m_choice;
    // The order's fields its children copy, read at the first pass that makes children.
    OrderInfoValues m_orderInfo;
    bool m_orderInfoRead = false;
    // The order as the gates read it.
    OrderFacts m_facts;
};

}  // namespace transpos
