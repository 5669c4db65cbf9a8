// The position-effect rules and the spread rollover on any 32-bit quantities, the missing-value
// marker included: a position record's fields and working lists, and the order's request.
#include <cstdint>
#include <string>

#include "FuzzInput.h"
#include "base/Text.h"
#include "FuzzRecord.h"
#include "decision/Rules.h"
#include "decision/SpreadRules.h"
#include "ledger/CloseWorkingCount.h"

using namespace transpos;
using namespace transpos::action;

namespace {

// Stands in for a position record holding arbitrary numbers and texts. Long and short field names,
// and buy and sell ones, share one stored number, so whichever side the code under test reads, it
// meets the same value.
struct Record {
    int32_t open, yd, working, workingT, workingY, covered, coveredWorking, combLong, combShort;
    std::wstring symbol, totalList, todayList, yesterdayList, coveredList;

    // Names must match exactly. An unknown name fails the check before the 0 is returned, so a
    // reader that starts asking for a new numeric field needs an entry here first.
    int32_t Field(const std::wstring& name) const {
        if (name == L"SumShortQty" || name == L"SumLongQty") return open;
        if (name == L"YdShortQty" || name == L"YdLongQty") return yd;
        if (name == L"CloseWorkingBuyOrders" || name == L"CloseWorkingSellOrders") return working;
        if (name == L"CloseTWorkingBuyOrders" || name == L"CloseTWorkingSellOrders") return workingT;
        if (name == L"CloseYWorkingBuyOrders" || name == L"CloseYWorkingSellOrders") return workingY;
        if (name == L"Covered") return covered;
        if (name == L"CloseCoveredWorking") return coveredWorking;
        if (name == L"CombLongPosition") return combLong;
        if (name == L"CombShortPosition") return combShort;
        FUZZ_CHECK(!"a field the record does not have");
        return 0;
    }
    // Matches by part of the name, and any other name falls through to the total list. Unlike
    // Field, this never reports an unknown name.
    std::wstring Text(const std::wstring& name) const {
        if (Contains(name, L"CloseTWorking")) return todayList;
        if (Contains(name, L"CloseYWorking")) return yesterdayList;
        if (Contains(name, L"Covered")) return coveredList;
        return totalList;
    }
};

// Codes an order or child may carry once the rules have decided. The automatic codes a request can
// hold are not among them, so one that leaks into a result fails.
bool IsResultCode(int32_t code) {
    return code == PositionEffect::Open || code == PositionEffect::Close ||
           code == PositionEffect::CloseToday || code == PositionEffect::CloseYesterday ||
           code == PositionEffect::CloseCovered;
}

// With q zero or negative no quantity passes, so any action that carries a quantity fails for such
// an order.
bool InOrder(int32_t qty, int32_t q) { return qty >= 1 && qty <= q; }

// What every list of actions must satisfy: positive quantities within the order's, result codes
// only, one quantity and one code for the order, updates opened and closed in turn.
struct Tally {
    // Kept apart from the quantity so that a second setting of it can be detected.
    bool orderQtySet = false;
    // Both sums are 64-bit, so adding the children to the order's quantity cannot wrap at the
    // 32-bit limit and hide an excess.
    int64_t orderQty = 0;
    int64_t children = 0;
    bool anyQuantity = false;
};

// Walks the list once, as a small state machine over "update open" and "quantity set". A null
// rules pointer means a spread: the checks tied to a request are skipped, and LedgerX and
// CoveredLedger are then not allowed at all.
Tally CheckActions(const DecisionActions& actions, int32_t q, const RuleRequest* rules) {
    Tally t;
    int codes = 0;
    bool open = false;
    for (const DecisionAction& a : actions) {
        (void)Describe(a);
        // Counts only codes given to the order itself; child codes are checked separately and do
        // not use up the single code allowed.
        auto code = [&](int32_t c) {
            ++codes;
            FUZZ_CHECK(IsResultCode(c));
            // Close-yesterday needs an SHFE or INE class, while close-today needs only the wider
            // close-today class, which a listed exchange can also have.
            if (rules && c == PositionEffect::CloseYesterday) FUZZ_CHECK(rules->exchange.shfeOrIne);
            if (rules && c == PositionEffect::CloseToday) FUZZ_CHECK(rules->exchange.closeToday);
            if (rules && c == PositionEffect::CloseCovered)
                FUZZ_CHECK(IsCoveredClose(rules->symbol, rules->side));
        };
        auto orderQty = [&](int32_t qty) {
            FUZZ_CHECK(!t.orderQtySet);
            FUZZ_CHECK(InOrder(qty, q));
            t.orderQtySet = true;
            t.orderQty = qty;
        };
        // Sets quantity and code in one step, so it must stand outside an open update and cannot
        // be combined with SetCode or a second quantity.
        if (auto* x = std::get_if<RewriteOrder>(&a)) {
            FUZZ_CHECK(!open);
            orderQty(x->qty);
            code(x->code);
        } else if (auto* x = std::get_if<SetCode>(&a)) {
            FUZZ_CHECK(!open);
            code(x->code);
        } else if (std::holds_alternative<BeginOrderUpdate>(a)) {
            FUZZ_CHECK(!open);
            open = true;
        } else if (std::holds_alternative<EndOrderUpdate>(a)) {
            FUZZ_CHECK(open);
            open = false;
        } else if (auto* x = std::get_if<SetOrderQuantities>(&a)) {
            FUZZ_CHECK(open);
            orderQty(x->qty);
        } else if (auto* x = std::get_if<SetOrderCode>(&a)) {
            FUZZ_CHECK(open);
            code(x->code);
        } else if (auto* x = std::get_if<MakeChild>(&a)) {
            // A child may appear inside or outside an open update. Its quantity is added up here
            // and compared with the order's after the loop.
            FUZZ_CHECK(InOrder(x->qty, q));
            FUZZ_CHECK(IsResultCode(x->code));
            if (rules && x->code == PositionEffect::CloseCovered)
                FUZZ_CHECK(IsCoveredClose(rules->symbol, rules->side));
            t.children += x->qty;
        } else if (auto* x = std::get_if<Ledger>(&a)) {
            FUZZ_CHECK(InOrder(x->qty, q));
            // The ledger knows two kinds only: a previous-day close sent with the close-yesterday
            // code is still entered as Close.
            FUZZ_CHECK(x->closeKind == PositionEffect::Close || x->closeKind == PositionEffect::CloseToday);
            if (rules) FUZZ_CHECK(x->record == LedgerRecord::Chosen && x->side == rules->side);
        } else if (auto* x = std::get_if<LedgerX>(&a)) {
            FUZZ_CHECK(rules);
            FUZZ_CHECK(InOrder(x->qty, q));
            FUZZ_CHECK(x->side == rules->side || x->side == 1);
            // -1, -1 marks a covered close, which goes into the total list only.
            const bool coveredOnly = x->todayQty == -1 && x->yesterdayQty == -1;
            // The parts must add up to the whole, for example 4 as 2 today and 2 yesterday. A
            // single -1 beside a normal part fails, and the first part is widened so the sum
            // cannot wrap.
            FUZZ_CHECK(coveredOnly || (x->todayQty >= 0 && x->yesterdayQty >= 0 &&
                                       int64_t{x->todayQty} + x->yesterdayQty == x->qty));
        } else if (auto* x = std::get_if<CoveredLedger>(&a)) {
            FUZZ_CHECK(rules);
            FUZZ_CHECK(InOrder(x->qty, q));
        }
        t.anyQuantity = t.anyQuantity || !std::holds_alternative<LogLine>(a);
    }
    FUZZ_CHECK(!open);
    FUZZ_CHECK(codes <= 1);
    // Children only come off an order whose own quantity was cut, and never add up to more.
    if (t.children > 0) FUZZ_CHECK(t.orderQtySet);
    // Only an upper bound, because a plain close may leave a part unplaced: an order of 10 can
    // become 3 plus a child of 2. Callers check equality where it must hold.
    if (t.orderQtySet) FUZZ_CHECK(t.orderQty + t.children <= q);
    return t;
}

// An order without a positive quantity must come back untouched: either no action or a single log
// line.
void CheckNotPositive(const DecisionActions& actions, int32_t q) {
    if (q > 0) return;
    FUZZ_CHECK(actions.size() <= 1);
    for (const DecisionAction& a : actions) FUZZ_CHECK(std::holds_alternative<LogLine>(a));
}

// Runs one request against one snapshot and checks the result. The three log builders are then
// called with the same snapshot and their texts dropped, so they too meet extreme values.
void Decide(const RuleRequest& request, const PositionSnapshot& s) {
    const DecisionActions actions = DecidePositionEffect(request, s);
    CheckNotPositive(actions, request.orderQty);
    const Tally t = CheckActions(actions, request.orderQty, &request);
    // Every rule but the plain close on a close-today exchange places the whole order once it cuts it.
    const bool t1 = request.exchange.closeToday && request.positionEffect == PositionEffect::Close;
    // For example, an order of 10 cut to 6 with children of 3 and 1 is fully placed. A list that
    // never sets the quantity is exempt, since the order then keeps its own.
    if (t.orderQtySet && !t1) FUZZ_CHECK(t.orderQty + t.children == request.orderQty);
    (void)SnapshotReadLog(request.levelKey, s);
    (void)SnapshotRaisedLog(request.levelKey, s);
    (void)PositionNotChosenLog(request.side, request.levelKey, s);
}

// What a leg can still close, subtracted in 64 bits because both operands may lie at opposite ends
// of the 32-bit range. An absent leg or one without quantities has 0 free, so any ledger entry,
// which is at least 1, fails against it.
int64_t Free(const SpreadLeg& leg) {
    return leg.found && !leg.quantitiesMissing ? int64_t{leg.open} - leg.working : 0;
}

// Passes no RuleRequest to CheckActions, so the ledger's record and side are checked here against
// the spread's two sides instead.
void DecideSpread(const SpreadRequest& request, const SpreadLeg& a, const SpreadLeg& b) {
    const DecisionActions actions = DecideSpreadRollOver(request, a, b);
    CheckNotPositive(actions, request.orderQty);
    const Tally t = CheckActions(actions, request.orderQty, nullptr);
    if (t.orderQtySet) FUZZ_CHECK(t.orderQty + t.children == request.orderQty);
    for (const DecisionAction& x : actions) {
        const Ledger* l = std::get_if<Ledger>(&x);
        if (!l) continue;
        // A leg closes no more than both legs have free.
        FUZZ_CHECK(l->closeKind == PositionEffect::Close);
        // With 5 free on one leg and 3 on the other, neither leg may close more than 3.
        FUZZ_CHECK(l->qty <= Free(a) && l->qty <= Free(b));
        // The conditional covers both legs: an entry for LegA must carry side1, and any other
        // entry must be for LegB with side2.
        FUZZ_CHECK(l->record == LedgerRecord::LegA
                       ? l->side == request.side1
                       : l->record == LedgerRecord::LegB && l->side == request.side2);
    }
}

}  // namespace

// The libFuzzer entry point. The order of the reads is the layout of an input, so moving or
// inserting one changes what every saved input means.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Fields in(data, size);
    RuleRequest request;
    request.orderQty = in.Int32();
    request.positionEffect = in.Int32();
    request.side = in.Int32();
    const int32_t flags = in.Int32();
    // The flag bits are independent, so classes that ClassifyExchange would not give, such as SHFE
    // or INE without futures, are tried as well.
    request.exchange.closeToday = flags & 1;
    request.exchange.shfeOrIne = flags & 2;
    request.exchange.futures = flags & 4;
    // Inverted: a clear bit asks for ledger updates, so flags of zero exercise the ledger actions.
    request.needUpdateWorking = !(flags & 8);
    Record r;
    r.open = in.Int32();
    r.yd = in.Int32();
    r.working = in.Int32();
    r.workingT = in.Int32();
    r.workingY = in.Int32();
    r.covered = in.Int32();
    r.coveredWorking = in.Int32();
    r.combLong = in.Int32();
    r.combShort = in.Int32();
    const int32_t cancelCloseWorking = in.Int32();
    request.levelKey = in.Text();
    request.symbol = in.Text();
    r.symbol = in.Text();
    r.totalList = in.Text();
    r.todayList = in.Text();
    r.yesterdayList = in.Text();
    r.coveredList = in.Text();

    // As the decision builds it: the record's fields, raised by the lists' sums.
    ReadOnlyRecord record([&r](const wchar_t* name, FieldKind kind) {
        // Captures the record by reference, so r must outlive the reader. Any kind other than text
        // is answered as a 32-bit number.
        return kind == FieldKind::Text ? FieldValue::Text(r.Text(name)) : FieldValue::I4(r.Field(name));
    });
    PositionSnapshot s = ReadPositionSnapshot(request.side, r.symbol, record, cancelCloseWorking);
    // Holds for the counts as read, whatever the record held, so it has to stand before the list
    // sums and the cancel step change them.
    FUZZ_CHECK(s.closeWorkingOrders >= 0 && s.closeTWorkingOrders >= 0 && s.closeYWorkingOrders >= 0);
    AddCloseWorking(nullptr, s.totalList, s.yesterdayList, s.todayList, s.side, s.closeWorkingOrders,
                    s.closeTWorkingOrders, s.closeYWorkingOrders, s.coveredList, s.closeCoveredWorking);
    ApplyCancelCloseWorking(s, cancelCloseWorking);
    Decide(request, s);

    // Any snapshot at all, negative working counts included.
    PositionSnapshot raw;
    // Filled directly from the raw numbers, past ReadPositionSnapshot and the non-negative counts
    // checked above.
    raw.side = request.side;
    raw.symbol = r.symbol;
    raw.openQty = r.open;
    raw.ydPosition = r.yd;
    raw.closeWorkingOrders = r.working;
    raw.closeTWorkingOrders = r.workingT;
    raw.closeYWorkingOrders = r.workingY;
    raw.coveredPosition = r.covered;
    raw.closeCoveredWorking = r.coveredWorking;
    Decide(request, raw);

    for (const DecisionAction& a : NoPositionOutcome(request.levelKey, request.positionEffect)) {
        // With no position there is nothing to divide, so the order may get a new code but neither
        // a new quantity nor a child.
        FUZZ_CHECK(!std::holds_alternative<RewriteOrder>(a) && !std::holds_alternative<MakeChild>(a));
        if (auto* c = std::get_if<SetCode>(&a)) FUZZ_CHECK(IsResultCode(c->code));
    }

    // A spread: leg A from the record on the order's side, leg B on the second side.
    SpreadRequest spread;
    spread.levelKey = request.levelKey;
    spread.orderQty = request.orderQty;
    spread.side1 = request.side;
    // Gives 0 to 3, so values other than the sides 1 and 2 are tried too; flags of 32, for
    // example, give 2.
    spread.side2 = (flags >> 4) & 3;
    SpreadLeg a = ReadSpreadLeg(spread.side1, record);
    SpreadLeg b = ReadSpreadLeg(spread.side2, record);
    // Overrides what the read left in the leg, so that absent legs are covered even when the
    // record has quantities.
    a.found = !(flags & 64);
    b.found = !(flags & 128);
    AddSpreadCloseWorking(nullptr, a.list, spread.side1, a.working);
    AddSpreadCloseWorking(nullptr, b.list, spread.side2, b.working);
    DecideSpread(spread, a, b);
    // Legs as raw numbers, the marker not yet recognised.
    SpreadLeg rawA{true, false, r.open, r.working, std::wstring()};
    // Takes the second pair of numbers, so the two legs can have different free quantities, which
    // legs read from the one record share at the start.
    SpreadLeg rawB{true, false, r.yd, r.workingY, std::wstring()};
    DecideSpread(spread, rawA, rawB);
    return 0;
}
