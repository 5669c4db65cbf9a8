// The fields of a position record that one order side works on: a buy closes the short
// position, a sell the long one.
#pragma once

namespace transpos {

struct PositionSideFields {
    const wchar_t* open;      // "SumShortQty" / "SumLongQty"
    const wchar_t* comb;      // "CombShortPosition" / "CombLongPosition"
    const wchar_t* yd;        // "YdShortQty" / "YdLongQty"
    const wchar_t* working;   // the record store's working-close counts: total,
    const wchar_t* workingT;  // today,
    const wchar_t* workingY;  // previous day
    const wchar_t* list;      // the ledger's working lists: total,
    const wchar_t* listT;     // today,
    const wchar_t* listY;     // previous day
};

inline constexpr PositionSideFields kBuySideFields = {L"SumShortQty",
                                                      L"CombShortPosition",
                                                      L"YdShortQty",
                                                      L"CloseWorkingBuyOrders",
                                                      L"CloseTWorkingBuyOrders",
                                                      L"CloseYWorkingBuyOrders",
                                                      L"LevelKeyCloseWorkingBuyOrders",
                                                      L"LevelKeyCloseTWorkingBuyOrders",
                                                      L"LevelKeyCloseYWorkingBuyOrders"};
inline constexpr PositionSideFields kSellSideFields = {L"SumLongQty",
                                                       L"CombLongPosition",
                                                       L"YdLongQty",
                                                       L"CloseWorkingSellOrders",
                                                       L"CloseTWorkingSellOrders",
                                                       L"CloseYWorkingSellOrders",
                                                       L"LevelKeyCloseWorkingSellOrders",
                                                       L"LevelKeyCloseTWorkingSellOrders",
                                                       L"LevelKeyCloseYWorkingSellOrders"};

// The covered option position's fields, apart from either side.
struct CoveredFields {
    const wchar_t* position;  // "Covered"
    const wchar_t* working;   // the record store's covered working count
    const wchar_t* list;      // the ledger's covered working list
};

inline constexpr CoveredFields kCoveredFields = {L"Covered", L"CloseCoveredWorking",
                                                 L"LevelKeyCloseWorkingCovered"};

// The fields of side 1 (buy) or 2 (sell); NULL for any other side, which selects none.
inline const PositionSideFields* PositionSide(long side) {
    return side == 1 ? &kBuySideFields : side == 2 ? &kSellSideFields : nullptr;
}

}  // namespace transpos
