#include "ledger/WorkingList.h"

#include "base/Arith.h"
#include "base/Format.h"
#include "base/Text.h"

namespace transpos {

namespace {

WorkingListElement ReadElement(const std::wstring& element) {
    std::vector<std::wstring> tokens = TolerantSplit(element, L':');
    WorkingListElement e{std::wstring(), 0};
    if (!tokens.empty()) e.key = tokens[0];
    if (tokens.size() > 1) e.qty = ParseDecimal32(tokens[1]);
    return e;
}

}  // namespace

std::vector<WorkingListElement> WorkingListRead(const std::wstring& list) {
    std::vector<WorkingListElement> elements;
    for (const std::wstring& piece : TolerantSplit(list, L'|')) elements.push_back(ReadElement(piece));
    return elements;
}

int32_t WorkingListSum(const std::wstring& list) {
    int64_t sum = 0;
    for (const WorkingListElement& e : WorkingListRead(list)) sum += e.qty;
    return Clamp32(sum);
}

std::wstring WorkingListAppend(const std::wstring& list, const std::wstring& key, int32_t qty) {
    if (list.empty()) return Format(L"%s:%d", key, qty);
    return Format(L"%s|%s:%d", list, key, qty);
}

WorkingListAppendResult WorkingListAppendUnique(const std::wstring& list, const std::wstring& key,
                                                int32_t qty) {
    std::wstring element = Format(L"%s:%d", key, qty);
    if (list.empty()) return {element, true};
    for (const WorkingListElement& e : WorkingListRead(list)) {
        if (e.key == key && e.qty == qty) return {list, false};
    }
    return {Format(L"%s|%s", list, element), true};
}

WorkingListRemoveResult WorkingListRemoveKey(const std::wstring& list, const std::wstring& key) {
    std::wstring kept;
    bool dropped = false;
    for (const std::wstring& piece : TolerantSplit(list, L'|')) {
        if (ReadElement(piece).key == key) {
            dropped = true;
            continue;
        }
        if (!kept.empty()) kept.push_back(L'|');
        kept += piece;
    }
    if (!dropped) return {list, false};
    return {kept, true};
}

}  // namespace transpos
