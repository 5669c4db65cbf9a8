/*
 * Tallies failures per call in atomics, without a lock: Record stores the result, raises the
 * count, then runs the hook on the same thread. Readers load each atomic separately, so a count
 * and a last result may come from different failures.
 */
#include "records/StoreFailures.h"

namespace transpos {

const char* StoreCallName(StoreCall call) {
    static const char* const kNames[kStoreCallCount] = {
        "BeginUpdate",    "SetValue",       "EndUpdate", "GetData",  "Lock",      "GetText",     "FindClass",
        "CreateInstance", "QueryInterface", "Advise",    "Unadvise", "GitLookup", "GitRegister", "GitRevoke",
    };
    size_t i = static_cast<size_t>(call);
    return i < kStoreCallCount ? kNames[i] : "?";
}

void StoreFailures::Record(StoreCall call, int32_t hr) {
    size_t i = static_cast<size_t>(call);
    // A value outside the enum is dropped before it can index the arrays, and the hook does not
    // hear of it.
    if (i >= kStoreCallCount) return;
    m_lastResults[i].store(hr, std::memory_order_relaxed);
    m_counts[i].fetch_add(1, std::memory_order_relaxed);
    // Loaded once, so a hook removed after the test is still called, not a null pointer.
    if (Hook hook = m_hook.load(std::memory_order_acquire)) hook(call, hr);
}

uint64_t StoreFailures::Count(StoreCall call) const {
    size_t i = static_cast<size_t>(call);
    return i < kStoreCallCount ? m_counts[i].load(std::memory_order_relaxed) : 0;
}

int32_t StoreFailures::LastResult(StoreCall call) const {
    size_t i = static_cast<size_t>(call);
    return i < kStoreCallCount ? m_lastResults[i].load(std::memory_order_relaxed) : 0;
}

uint64_t StoreFailures::Total() const {
    uint64_t total = 0;
    for (const auto& c : m_counts) total += c.load(std::memory_order_relaxed);
    return total;
}

StoreFailures::Hook StoreFailures::SetHook(Hook hook) {
    return m_hook.exchange(hook, std::memory_order_acq_rel);
}

}  // namespace transpos
