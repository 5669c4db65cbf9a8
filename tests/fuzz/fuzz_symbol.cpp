// An order's "Symbol", the account's exchange lists and the order fields the gates read.
#include "FuzzInput.h"
#include "base/Text.h"
#include "decision/Gates.h"

using namespace transpos;

namespace {

// The codes for which a roll-over effect may be reported at all; the entry point uses this set as
// an upper bound on what IsRollOverEffect accepts.
bool IsRollOverCode(int32_t pe) {
    return pe == PositionEffect::Close || pe == PositionEffect::AutoOpenClose ||
           pe == PositionEffect::AutoCloseYesterday || pe == PositionEffect::AutoClose;
}

// Close is left out because no check here settles its result when the exchange list is empty.
bool IsAutomaticCode(int32_t pe) { return pe != PositionEffect::Close && IsRollOverCode(pe); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The reads run in a fixed order, so moving one changes what an already stored input means.
    fuzz::Fields in(data, size);
    GateInput gate;
    const std::wstring symbol = in.Text();
    gate.closeTodayList = in.Text();
    gate.positionEffect = in.Int32();
    gate.transAutoPosition = in.Text();
    gate.transAutoPositionExg = in.Text();
    gate.dontTransPosition = in.Int32();
    const std::wstring sideText = in.Text();

    const SymbolFields f = SplitSymbol(symbol);
    FUZZ_CHECK(f.kind.find(L'.') == std::wstring::npos && f.exchange.find(L'.') == std::wstring::npos);
    FUZZ_CHECK(f.kind.empty() || Contains(symbol, L"." + f.kind));
    // An exchange needs a kind before it: "cu2501.F.SHFE" can give F and SHFE, but an exchange
    // with an empty kind fails.
    FUZZ_CHECK(f.exchange.empty() || (!f.kind.empty() && Contains(symbol, L"." + f.exchange)));
    // The gate gets the same split parts as the direct calls below, so its outcome can be compared
    // with rollOver.
    gate.kind = f.kind;
    gate.exchange = f.exchange;

    const ExchangeClass c = ClassifyExchange(f.exchange, gate.closeTodayList);
    FUZZ_CHECK(!c.shfeOrIne || c.futures);
    FUZZ_CHECK(c.closeToday == IsCloseTodayExchange(gate.closeTodayList, f.exchange));
    if (gate.closeTodayList.empty()) FUZZ_CHECK(c.closeToday == c.shfeOrIne);
    const int32_t yd = YdCode(c);
    FUZZ_CHECK(yd == PositionEffect::Close || yd == PositionEffect::CloseYesterday);
    // The overload taking the exchange text must agree with the one taking its class.
    FUZZ_CHECK(yd == YdCode(f.exchange));

    const bool rollOver = IsRollOverEffect(gate.positionEffect, f.exchange, gate.closeTodayList);
    if (rollOver) FUZZ_CHECK(IsRollOverCode(gate.positionEffect));
    if (gate.closeTodayList.empty() && IsAutomaticCode(gate.positionEffect)) FUZZ_CHECK(rollOver);

    const GateOutcome outcome = RollOverGate(gate);
    // Checked one way only: these conditions are necessary for Decide, not sufficient.
    if (outcome == GateOutcome::Decide) {
        FUZZ_CHECK(!IsStockKind(f.kind) && gate.dontTransPosition != 1 && rollOver);
    }
    if (gate.dontTransPosition == 1) FUZZ_CHECK(outcome == GateOutcome::LeftUnchanged);

    // The close test keeps the sign of the remainder, the smallest value included.
    const int32_t r = gate.positionEffect % 10;
    // For example 12 leaves 2 and is a close code, while -12 leaves -2 and is not.
    FUZZ_CHECK(IsCloseCode(gate.positionEffect) == (r >= 1 && r <= 3));

    const int32_t side = SideFromText(sideText);
    FUZZ_CHECK(side >= 0 && side <= 2);
    const int32_t legSide = SpreadLegSide(sideText);
    // The leg reading may give 0 for a text SideFromText knows, but never a different side.
    FUZZ_CHECK(legSide == 0 || legSide == side);
    if (IsCoveredClose(symbol, side)) FUZZ_CHECK(side == 1 && IsStockOption(symbol));
    if (IsTransAutoPositionExg(gate.transAutoPositionExg, f.exchange))
        FUZZ_CHECK(Contains(gate.transAutoPositionExg, f.exchange));
    return 0;
}
