// Spread orders: closing against both legs' positions, the rest opened as a child.
#include "base/Arith.h"
#include "component/TransPositionManager.h"
#include "decision/SpreadRules.h"
#include "decision/Symbol.h"
#include "ledger/CloseWorkingCount.h"
#include "ledger/PositionWalk.h"

namespace transpos {

// Finds one record for each leg, reads both, and passes them to DecideSpreadRollOver, whose
// actions ExecuteDecision carries out. The walk hands over ownership of its records, so each is
// either deleted in the walk or kept as a leg and deleted at the end.
void CTransPositionManager::ProcessSpreadRollOver(CBaseData* pOrder, CBaseData* collection) {
    WriteLog(L"ProcessSpreadRollOver");
    SpreadRequest request;
    std::wstring orderAccount = pOrder->GetString(L"Account");
    request.levelKey = pOrder->GetString(L"LevelKey");
    std::wstring symbolA = pOrder->GetString(L"SymbolA");
    std::wstring symbolB = pOrder->GetString(L"SymbolB");
    request.orderQty = pOrder->GetLong(L"OrderQty", kMissing32);
    long side = SideFromText(pOrder->GetString(L"Side"));
    request.side1 = SpreadLegSide(pOrder->GetString(L"Side1"));
    request.side2 = SpreadLegSide(pOrder->GetString(L"Side2"));

    CBaseData* legA = nullptr;
    CBaseData* legB = nullptr;
    // The walk ends once both legs are set, so a replacement happens just while the other leg is
    // still missing: records A, A, B leave the second A and B.
    WalkPositionCollection(collection, -1, [&](CBaseData* record, long) {
        std::wstring symbol = record->GetString(L"Symbol");
        // A later record of the same symbol replaces an earlier one.
        if (symbol == symbolA) {
            delete legA;
            legA = record;
        } else if (symbol == symbolB) {
            delete legB;
            legB = record;
        } else {
            delete record;
        }
        return legA && legB ? WalkStep::Stop : WalkStep::Next;
    });

    auto log = [this](const std::wstring& line) { WriteLog(line); };
    auto readLeg = [&](CBaseData* record, long legSide, long listSide) {
        SpreadLeg leg;
        if (!record) return leg;
        leg = ReadSpreadLeg(
            legSide, [&](const wchar_t* name) { return record->GetLong(name, kMissing32); },
            [&](const wchar_t* name) { return record->GetString(name); });
        AddSpreadCloseWorking(log, leg.list, listSide, leg.working);
        return leg;
    };
    // Both legs read and claimed in one hold of the ledger mutex.
    CloseWorkingGuard guard(m_pCloseWorkingMutex.get());
    // Unless both records were found, both legs keep found = false. They then count as having
    // nothing free, and an order with a positive quantity is opened whole.
    SpreadLeg a, b;
    if (legA && legB) {
        a = readLeg(legA, request.side1, side);
        b = readLeg(legB, request.side2, request.side2);
    }

    DecisionContext ctx;
    ctx.pOrder = pOrder;
    ctx.levelKey = request.levelKey;
    ctx.account = orderAccount;
    ctx.legA = legA;
    ctx.legB = legB;
    // The guard is still in scope, so no other holder of the ledger mutex can change the lists
    // between the counts read above and the entries made here. The context holds plain pointers to
    // the leg records, so they must not be deleted before this call returns.
    ExecuteDecision(DecideSpreadRollOver(request, a, b), ctx);
    delete legA;
    delete legB;
}

}  // namespace transpos
