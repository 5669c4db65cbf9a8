// The working lists kept in a position record's text fields: key:qty elements joined by "|".
// Lists are written by every component instance on the machine, so reading is tolerant and
// the written format never changes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace transpos {

struct WorkingListElement {
    std::wstring key;
    int32_t qty;
};

// The elements as a list is read: empty pieces between "|" are skipped; the key is the first
// ":"-delimited token (runs of ":" are one delimiter), the quantity the next one read as a
// decimal (no digits or no token gives 0); further tokens are ignored.
std::vector<WorkingListElement> WorkingListRead(const std::wstring& list);

// Sum of the quantities, computed in 64 bits and clamped to the 32-bit range, so that
// lists written with extreme quantities cannot wrap around.
int32_t WorkingListSum(const std::wstring& list);

// The list with key:qty appended, whatever the list already holds.
std::wstring WorkingListAppend(const std::wstring& list, const std::wstring& key, int32_t qty);

struct WorkingListAppendResult {
    std::wstring text;
    bool appended;
};

// Appends key:qty unless an element already reads as the same key and the same quantity.
// Keys are compared whole: A:5 is appended beside BA:5, and A:5 beside A:50.
WorkingListAppendResult WorkingListAppendUnique(const std::wstring& list, const std::wstring& key,
                                                int32_t qty);

struct WorkingListRemoveResult {
    std::wstring text;
    bool changed;
};

// Drops the elements whose key equals key (K1 leaves K10 and K17 alone). When one was dropped
// the result is the other elements, each as written, joined by "|"; otherwise the list is
// returned unchanged and nothing needs to be written.
WorkingListRemoveResult WorkingListRemoveKey(const std::wstring& list, const std::wstring& key);

// Whether a key can stand in a working list and be read back as itself: not empty, and
// holding neither ":" nor "|".
bool IsWorkingListKey(const std::wstring& key);

}  // namespace transpos
