/*
 * Reads and edits texts made of elements joined by "|", each a key and a quantity split by ":".
 * One scanner walks the text and hands each element to a visitor as pointers into it; the
 * visitor's return value decides whether the walk goes on. Reading, summing, the duplicate check
 * and removal all go through that scanner, so they agree on what an element is. No state is kept
 * between calls.
 */
#include "ledger/WorkingList.h"

#include "base/Arith.h"
#include "base/Format.h"
#include "base/Text.h"

#include <algorithm>

namespace transpos {

namespace {

// One element of a list, as pointers into the list text.
struct ElementView {
    const wchar_t* begin;  // the element as written
    const wchar_t* end;
    const wchar_t* keyBegin;
    const wchar_t* keyEnd;
    int32_t qty;
};

const wchar_t* Find(const wchar_t* p, const wchar_t* end, wchar_t c) {
    while (p < end && *p != c) ++p;
    return p;
}

// Calls visit for every non-empty element, in order, without copying the text: lists can be
// long, and every order that finds its position reads several of them.
template <typename Visit>
void ForEachElement(const std::wstring& list, Visit visit) {
    const wchar_t* p = list.data();
    const wchar_t* end = p + list.size();
    while (p < end) {
        const wchar_t* elementEnd = Find(p, end, L'|');
        if (elementEnd > p) {
            // ":K1::5:x" gives key K1 and quantity 5; a lone ":" gives an empty key and 0.
            ElementView e{p, elementEnd, nullptr, nullptr, 0};
            const wchar_t* q = p;
            while (q < elementEnd && *q == L':') ++q;  // leading ":" are skipped
            e.keyBegin = q;
            q = Find(q, elementEnd, L':');
            e.keyEnd = q;
            while (q < elementEnd && *q == L':') ++q;  // a run of ":" is one delimiter
            e.qty = ParseDecimal32(q, Find(q, elementEnd, L':'));
            if (!visit(e)) return;
        }
        // After the last element p lands one beyond end, which the loop test takes as the finish.
        p = elementEnd + 1;
    }
}

bool KeyEquals(const ElementView& e, const std::wstring& key) {
    // The length test comes first, so std::equal cannot read past the key.
    return static_cast<size_t>(e.keyEnd - e.keyBegin) == key.size() &&
           std::equal(e.keyBegin, e.keyEnd, key.data());
}

}  // namespace

std::vector<WorkingListElement> WorkingListRead(const std::wstring& list) {
    std::vector<WorkingListElement> elements;
    ForEachElement(list, [&](const ElementView& e) {
        elements.push_back(WorkingListElement{std::wstring(e.keyBegin, e.keyEnd), e.qty});
        return true;
    });
    return elements;
}

int32_t WorkingListSum(const std::wstring& list) {
    int64_t sum = 0;
    ForEachElement(list, [&](const ElementView& e) {
        sum += e.qty;
        return true;
    });
    // 2147483647 and 1 add up to 2147483648 here and come back as 2147483647.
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
    bool present = false;
    ForEachElement(list, [&](const ElementView& e) {
        // Set anew for each element; a match survives because it ends the walk at once. Parsed
        // values are compared, so A::5 counts as A:5.
        present = e.qty == qty && KeyEquals(e, key);
        return !present;
    });
    if (present) return {list, false};
    return {Format(L"%s|%s", list, element), true};
}

WorkingListRemoveResult WorkingListRemoveKey(const std::wstring& list, const std::wstring& key) {
    std::wstring kept;
    bool dropped = false;
    // "K1:5|K10:2|K1:3" without K1 leaves "K10:2".
    ForEachElement(list, [&](const ElementView& e) {
        if (KeyEquals(e, key)) {
            dropped = true;
        } else {
            if (!kept.empty()) kept.push_back(L'|');
            kept.append(e.begin, e.end);
        }
        return true;
    });
    // The input goes back rather than kept, which has lost empty pieces: "A:1||B:2" would come
    // back as "A:1|B:2".
    if (!dropped) return {list, false};
    return {kept, true};
}

bool IsWorkingListKey(const std::wstring& key) {
    return !key.empty() && key.find_first_of(L":|") == std::wstring::npos;
}

}  // namespace transpos
