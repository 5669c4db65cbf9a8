// Working lists as any component instance may have written them: list, key, quantity.
#include <vector>

#include "FuzzInput.h"
#include "base/Arith.h"
#include "ledger/WorkingList.h"

using namespace transpos;

namespace {

bool Same(const WorkingListElement& a, const WorkingListElement& b) {
    return a.key == b.key && a.qty == b.qty;
}

// Order matters: the same elements in another order are not the same list.
bool SameList(const std::vector<WorkingListElement>& a, const std::vector<WorkingListElement>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!Same(a[i], b[i])) return false;
    return true;
}

// Adds without a limit, as the reference for the clamped 32-bit sums.
int64_t WideSum(const std::vector<WorkingListElement>& elements) {
    int64_t sum = 0;
    for (const WorkingListElement& e : elements) sum += e.qty;
    return sum;
}

// For a key that is empty or holds a separator, the append only has to run, since its text would
// not read back as the one element written.
void CheckAppend(const std::wstring& list, const std::vector<WorkingListElement>& before,
                 const std::wstring& key, int32_t qty, bool plainKey) {
    const std::wstring text = WorkingListAppend(list, key, qty);
    if (!plainKey) return;
    std::vector<WorkingListElement> expected = before;
    expected.push_back({key, qty});
    FUZZ_CHECK(SameList(WorkingListRead(text), expected));
    // The sum saturates at the 32-bit limits instead of wrapping.
    const int64_t wide = WideSum(before);
    FUZZ_CHECK(WorkingListSum(text) == Clamp32(wide + qty));
    // Holds only while the earlier sum fits 32 bits. With 2147483647 and 10 in the list, appending
    // -10 gives 2147483647, but SatAdd on the clamped sum would give 2147483637.
    if (wide == Clamp32(wide)) FUZZ_CHECK(WorkingListSum(text) == SatAdd(WorkingListSum(list), qty));
}

void CheckAppendUnique(const std::wstring& list, const std::vector<WorkingListElement>& before,
                       const std::wstring& key, int32_t qty, bool plainKey) {
    bool present = false;
    // A duplicate needs both key and quantity equal; the same key with another quantity is a new
    // element.
    for (const WorkingListElement& e : before) present = present || Same(e, {key, qty});

    const WorkingListAppendResult r = WorkingListAppendUnique(list, key, qty);
    // These two branches hold for any key: either the text equals a plain append, or the list
    // comes back unchanged.
    if (r.appended) {
        FUZZ_CHECK(!present);
        FUZZ_CHECK(r.text == WorkingListAppend(list, key, qty));
    } else {
        FUZZ_CHECK(r.text == list);
    }
    if (plainKey) {
        FUZZ_CHECK(r.appended == !present);
        // What was appended is found the next time.
        const WorkingListAppendResult again = WorkingListAppendUnique(r.text, key, qty);
        FUZZ_CHECK(!again.appended && again.text == r.text);
    }
    // An element the list already holds, whatever its key looks like, is never appended again.
    if (!before.empty()) {
        // The unsigned cast keeps a negative quantity from giving a negative index: -1 with two
        // elements picks 4294967295 % 2 = 1. The emptiness test above prevents a remainder by
        // zero.
        const WorkingListElement& e = before[static_cast<uint32_t>(qty) % before.size()];
        const WorkingListAppendResult same = WorkingListAppendUnique(list, e.key, e.qty);
        FUZZ_CHECK(!same.appended && same.text == list);
    }
}

// Every element with the key goes, whatever its quantity, and the others keep their order.
void CheckRemoveKey(const std::wstring& list, const std::vector<WorkingListElement>& before,
                    const std::wstring& key) {
    const WorkingListRemoveResult r = WorkingListRemoveKey(list, key);
    std::vector<WorkingListElement> expected;
    for (const WorkingListElement& e : before)
        if (e.key != key) expected.push_back(e);
    const std::vector<WorkingListElement> after = WorkingListRead(r.text);
    for (const WorkingListElement& e : after) FUZZ_CHECK(e.key != key);
    FUZZ_CHECK(SameList(after, expected));
    FUZZ_CHECK(r.changed == (expected.size() != before.size()));
    if (!r.changed) {
        // With nothing to remove, the text stays as it was, empty pieces included.
        FUZZ_CHECK(r.text == list);
    } else {
        // A rewritten list is normalised: no empty element anywhere.
        FUZZ_CHECK(r.text.empty() || (r.text.front() != L'|' && r.text.back() != L'|'));
        FUZZ_CHECK(r.text.find(L"||") == std::wstring::npos);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Fields in(data, size);
    const std::wstring list = in.Text();
    const std::wstring key = in.Text();
    const int32_t qty = in.Int32();

    const std::vector<WorkingListElement> before = WorkingListRead(list);
    // The clamp applies to the final sum, not at each step: 2147483647, 1 and -1 must give
    // 2147483647, where step-by-step saturation would give 2147483646.
    FUZZ_CHECK(WorkingListSum(list) == Clamp32(WideSum(before)));
    // Keys the ledger writes never hold the list's separators and are never empty; only those
    // read back as written.
    const bool plainKey = !key.empty() && key.find_first_of(L":|") == std::wstring::npos;

    CheckAppend(list, before, key, qty, plainKey);
    CheckAppendUnique(list, before, key, qty, plainKey);
    CheckRemoveKey(list, before, key);
    return 0;
}
