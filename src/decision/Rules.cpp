/*
 * Turns one order's request and the snapshot of its chosen position into an ordered list of
 * actions; nothing is carried out here. DecidePositionEffect picks one RuleRun method by request
 * code and exchange class, runs it once and takes the list. Where a rule splits the quantity, the
 * first part rewrites the order itself and later parts become child orders, with ledger claims
 * queued along the way. Free quantities are positions less working counts, so the snapshot's
 * counts have to be complete beforehand. NoPositionOutcome covers an order for which no position
 * was chosen.
 */
#include "decision/Rules.h"

#include <algorithm>

#include "base/Arith.h"
#include "base/Format.h"
#include "base/LogTexts.h"

namespace transpos {

namespace {

using namespace action;

// One run of a rule: the actions so far and whether the order has been rewritten.
class RuleRun {
public:
    // Quantities are widened to 64 bits so that later differences cannot overflow. The request is
    // held by reference and has to outlive the run; the snapshot is not kept.
    RuleRun(const RuleRequest& r, const PositionSnapshot& s)
        : m_r(r),
          m_q(r.orderQty),
          m_o(s.openQty),
          m_y(s.ydPosition),
          m_w(s.closeWorkingOrders),
          m_wt(s.closeTWorkingOrders),
          m_wy(s.closeYWorkingOrders),
          m_cv(s.coveredPosition),
          m_wc(s.closeCoveredWorking),
          m_ydCode(YdCode(r.exchange)) {}

    DecisionActions Take() { return std::move(m_out); }

    void R5();
    void T1();
    void T4();
    void N6();
    void N4();

private:
    // Quantities that reach an action lie between 0 and the order quantity, except the covered
    // part, which is bounded by the covered position; Clamp32 only guards that one.
    void Rewrite(int64_t qty, int32_t code) {
        m_out.push_back(RewriteOrder{Clamp32(qty), code});
        m_rewritten = true;
    }
    void Code(int32_t code) { m_out.push_back(SetCode{code}); }
    void Keep() { m_out.push_back(KeepOrderRecord{}); }
    void Child(ChildKind kind, int64_t qty, int32_t code, bool logNewOrder0 = false) {
        m_out.push_back(MakeChild{kind, Clamp32(qty), code, logNewOrder0});
    }
    void Log(std::wstring text) { m_out.push_back(LogLine{std::move(text)}); }
    void Work(int64_t qty, int32_t closeKind) {
        if (m_r.needUpdateWorking)
            m_out.push_back(Ledger{LedgerRecord::Chosen, m_r.side, Clamp32(qty), closeKind});
    }
    void WorkX(int32_t side, int64_t qty, int64_t today, int64_t yesterday) {
        if (m_r.needUpdateWorking)
            m_out.push_back(LedgerX{side, Clamp32(qty), Clamp32(today), Clamp32(yesterday)});
    }
    void WorkCovered(int64_t qty) {
        if (m_r.needUpdateWorking) m_out.push_back(CoveredLedger{Clamp32(qty)});
    }

    // Previous-day part of a close quantity x, bounded by the previous day's free position.
    int64_t YesterdayPart(int64_t x) const {
        // Example: ydPosition 4 with closeYWorkingOrders 1 leaves 3, so a close of 5 takes 3 from
        // the previous day and the caller counts the other 2 as today's.
        const int64_t y = m_y - m_wy;
        if (y <= 0) return 0;
        return std::min(y, x);
    }

    void LogIsCovered(int64_t avail) { Log(Format(logtext::kIsCovered, Clamp32(avail), m_cv, m_wc)); }
    // Covered part of q: -1 when q equals the uncovered free position exactly, else what q
    // takes beyond it, up to the free covered position.
    int64_t CoveredPart(int64_t avail, int64_t q) const {
        // Example: avail 10 with 3 covered and free leaves 7 uncovered. A q of 7 gives d 0 and
        // returns -1, 9 gives d -2 and returns 2, 5 gives d 2 and returns 0.
        const int64_t free = m_cv - m_wc;
        const int64_t d = avail - free - q;
        if (d == 0) return -1;
        if (d < 0) return std::min(-d, free);
        return 0;
    }
    void CloseCoveredOnly(int64_t q) {
        m_out.push_back(SetOrderQuantities{Clamp32(q)});
        WorkX(1, q, -1, -1);
        WorkCovered(q);
        m_out.push_back(SetOrderCode{PositionEffect::CloseCovered});
    }
    void CloseUncovered(int64_t u) {
        m_out.push_back(SetOrderQuantities{Clamp32(u)});
        m_out.push_back(SetOrderCode{PositionEffect::Close});
        const int64_t yesterday = YesterdayPart(u);
        WorkX(1, u, u - yesterday, yesterday);
    }
    // Code 1 on an order that fits what is free: claimed as N4's plain close is.
    void ClaimedClose() {
        Code(PositionEffect::Close);
        const int64_t yesterday = YesterdayPart(m_q);
        WorkX(m_r.side, m_q, m_q - yesterday, yesterday);
    }
    void CoveredSplitCode6(int64_t avail);
    bool CoveredSplitCode4(int64_t avail, int64_t p);

    const RuleRequest& m_r;
    const int64_t m_q, m_o, m_y, m_w, m_wt, m_wy, m_cv, m_wc;
    const int32_t m_ydCode;
    bool m_rewritten = false;
    DecisionActions m_out;
};

// Closes free previous-day quantity first and opens the remainder. With ydPosition 6,
// closeYWorkingOrders 2 and an order of 10, the order is rewritten to 4 and a child opens 6; with
// nothing free the whole order takes the open code.
void RuleRun::R5() {
    const int64_t today = m_o - m_y;
    // On a futures exchange outside the close-today class, any position from today makes the whole
    // order open, even when previous-day quantity is free.
    if (!m_r.exchange.closeToday && m_r.exchange.futures && today > 0) {
        Code(PositionEffect::Open);
        return;
    }
    int64_t rest = m_q;
    const int64_t y = m_y - m_wy;
    if (m_y > 0 && y > 0) {
        const int64_t p = std::min(y, m_q);
        if (p > 0) {
            rest = m_q - p;
            Log(Format(L"LevelKey=%s, RollOver PositionEffect = 1 (%d)", m_r.levelKey, Clamp32(p)));
            Rewrite(p, m_ydCode);
            Work(p, PositionEffect::Close);
        }
    }
    if (rest > 0) {
        Log(Format(L"LevelKey=%s, RollOver PositionEffect = 0 (0-1)", m_r.levelKey));
        if (m_rewritten) {
            Child(ChildKind::NewOrder5, rest, PositionEffect::Open);
        } else {
            Code(PositionEffect::Open);
        }
    }
}

// Closes today's part first. With openQty 10, ydPosition 4, one close of today's working and an
// order of 8, the order closes 5 of today and a child closes 3 of the previous day.
void RuleRun::T1() {
    // More than is free: the list stays empty, so the order keeps its code and quantity.
    if (m_q > m_o - m_w) return;
    int64_t rest = m_q;
    const int64_t today = m_o - m_wt - m_y;
    if (today > 0) {
        const int64_t p1 = std::min(m_q, today);
        rest = m_q - p1;
        Rewrite(p1, PositionEffect::CloseToday);
        Work(p1, PositionEffect::CloseToday);
    }
    if (rest <= 0) return;
    const int64_t y = m_y - m_wy;
    if (y <= 0) return;
    const int64_t p2 = std::min(y, rest);
    if (p2 <= 0) return;
    if (m_rewritten) {
        Child(ChildKind::PreviousDay, p2, m_ydCode);
    } else {
        Rewrite(p2, m_ydCode);
        Work(p2, PositionEffect::Close);
    }
    // Whatever rest exceeds p2 is not placed; only inconsistent working counts get here.
}

// Closes today's part, then the previous day's, and opens what is left. With openQty 10,
// ydPosition 4, nothing working and an order of 12, the order closes 6 of today, one child closes
// 4 and another opens 2.
void RuleRun::T4() {
    int64_t rest = m_q;
    const int64_t today = m_o - m_wt - m_y;
    if (today > 0) {
        const int64_t p1 = std::min(m_q, today);
        rest = m_q - p1;
        if (rest > 0) Keep();
        Rewrite(p1, PositionEffect::CloseToday);
        Work(p1, PositionEffect::CloseToday);
    }
    if (rest <= 0) return;
    const int64_t y = m_y - m_wy;
    if (y > 0) {
        const int64_t p2 = std::min(y, rest);
        rest -= p2;
        if (m_rewritten) {
            Child(ChildKind::NewOrder1, p2, m_ydCode);
        } else {
            if (rest > 0) Keep();
            Rewrite(p2, m_ydCode);
            Work(p2, PositionEffect::Close);
        }
    }
    if (rest <= 0) return;
    if (!m_rewritten) {
        Rewrite(rest, PositionEffect::Open);
        return;
    }
    Child(ChildKind::Open, rest, PositionEffect::Open, true);
}

void RuleRun::N6() {
    const int64_t avail = m_o - m_w;
    if (m_q > avail) {
        // An order larger than what is free is not split: it gets the close code for its whole
        // quantity and no ledger claim.
        Code(PositionEffect::Close);
        return;
    }
    LogIsCovered(avail);
    if (IsCoveredClose(m_r.symbol, m_r.side)) {
        CoveredSplitCode6(avail);
    } else {
        ClaimedClose();
    }
}

void RuleRun::CoveredSplitCode6(int64_t avail) {
    const int64_t k = CoveredPart(avail, m_q);
    if (k <= 0) {
        ClaimedClose();
        return;
    }
    m_out.push_back(BeginOrderUpdate{});
    const int64_t u = m_q - k;
    // With avail 3, all of it covered, and an order of 2, k is 2 and u is 0, so the order itself
    // closes covered quantity. With avail 10, 3 covered and an order of 9, u is 7 and a child
    // takes 2.
    if (u <= 0) {
        CloseCoveredOnly(m_q);
        Log(Format(L"LevelKey=%s, RollOver PositionEffect = 11 (0-2),   Covered=%d", m_r.levelKey,
                   Clamp32(k)));
    } else {
        CloseUncovered(u);
        Log(Format(L"LevelKey=%s, RollOver PositionEffect = 1 (0-1),   Covered=%d", m_r.levelKey,
                   Clamp32(k)));
        Child(ChildKind::Covered, k, PositionEffect::CloseCovered);
    }
    m_out.push_back(EndOrderUpdate{});
}

// Runs inside N4's open update; false when the split leaves p to N4's plain close.
bool RuleRun::CoveredSplitCode4(int64_t avail, int64_t p) {
    const int64_t k = CoveredPart(avail, p);
    // Only -1, an exact match with the uncovered quantity, goes back to N4. A k of 0 goes on with
    // u equal to p and closes without a child.
    if (k < 0) return false;
    const int64_t u = p - k;
    if (u <= 0) {
        CloseCoveredOnly(p);
        Log(Format(L"LevelKey=%s, RollOver PositionEffect = 11 (2-2),   Covered=%d", m_r.levelKey,
                   Clamp32(k)));
        return true;
    }
    CloseUncovered(u);
    Log(Format(L"LevelKey=%s, RollOver PositionEffect = 1 (2-2),   Covered=%d", m_r.levelKey, Clamp32(k)));
    if (k >= 1) Child(ChildKind::Covered, k, PositionEffect::CloseCovered);
    return true;
}

// Closes up to what is free and opens the rest. With openQty 10, closeWorkingOrders 3 and an order
// of 9, the order closes 7 and a child opens 2; a covered split can add a child of its own before
// that one.
void RuleRun::N4() {
    const int64_t avail = m_o - m_w;
    int64_t rest = m_q;
    if (avail > 0) {
        const int64_t p = std::min(m_q, avail);
        rest = m_q - p;
        if (rest > 0) Keep();
        LogIsCovered(avail);
        m_out.push_back(BeginOrderUpdate{});
        const bool covered = IsCoveredClose(m_r.symbol, m_r.side) && CoveredSplitCode4(avail, p);
        if (!covered) {
            m_out.push_back(SetOrderQuantities{Clamp32(p)});
            m_out.push_back(SetOrderCode{PositionEffect::Close});
            const int64_t yesterday = YesterdayPart(p);
            WorkX(m_r.side, p, p - yesterday, yesterday);
            Log(Format(L"LevelKey=%s, RollOver PositionEffect = 1 (2-1)", m_r.levelKey));
        }
        m_out.push_back(EndOrderUpdate{});
        // Set by hand because this branch does not go through Rewrite; without it the remainder
        // would overwrite the order instead of becoming a child.
        m_rewritten = true;
    }
    if (rest <= 0) return;
    if (!m_rewritten) {
        Rewrite(rest, PositionEffect::Open);
        Log(Format(L"LevelKey=%s, RollOver PositionEffect = 0 (2-3)", m_r.levelKey));
        return;
    }
    Child(ChildKind::Open, rest, PositionEffect::Open);
}

}  // namespace

std::wstring NotPositiveQtyLog(const std::wstring& levelKey, int32_t orderQty) {
    return Format(L"LevelKey=%s, OrderQty=%d not positive: position effect unchanged", levelKey, orderQty);
}

DecisionActions DecidePositionEffect(const RuleRequest& request, const PositionSnapshot& snapshot) {
    using Fn = void (RuleRun::*)();
    Fn rule = nullptr;
    const int32_t pe = request.positionEffect;
    // Tested before the exchange class, so code 5 reaches R5 on either class. On a close-today
    // exchange every other code except Close then goes to T4; elsewhere a code that is not 4, 5 or
    // 6 has no rule.
    if (pe == PositionEffect::AutoCloseYesterday) {
        rule = &RuleRun::R5;
    } else if (request.exchange.closeToday) {
        rule = pe == PositionEffect::Close ? &RuleRun::T1 : &RuleRun::T4;
    } else if (pe == PositionEffect::AutoClose) {
        rule = &RuleRun::N6;
    } else if (pe == PositionEffect::AutoOpenClose) {
        rule = &RuleRun::N4;
    }
    if (rule == nullptr) return {};
    // The rules are built for positive quantities only; anything else stays as the host sent it.
    if (request.orderQty <= 0) return {LogLine{NotPositiveQtyLog(request.levelKey, request.orderQty)}};
    RuleRun run(request, snapshot);
    (run.*rule)();
    return run.Take();
}

DecisionActions NoPositionOutcome(const std::wstring& levelKey, int32_t positionEffect) {
    switch (positionEffect) {
        case PositionEffect::AutoOpenClose:
            return {SetCode{PositionEffect::Open},
                    LogLine{Format(L"LevelKey=%s, RollOver PositionEffect = 0 (3-1)", levelKey)}};
        case PositionEffect::AutoCloseYesterday:
            return {SetCode{PositionEffect::Open},
                    LogLine{Format(L"LevelKey=%s, RollOver PositionEffect = 0 (3-3)", levelKey)}};
        case PositionEffect::AutoClose:
            // Unlike 4 and 5, code 6 does not fall back to opening, and it adds no log line.
            return {SetCode{PositionEffect::Close}};
        default:
            return {BeginOrderUpdate{}, EndOrderUpdate{}};
    }
}

}  // namespace transpos
