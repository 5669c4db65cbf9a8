// Failed record-store calls, counted by call, and one hook that hears each of them: the
// component itself answers a failed call only with NULL, FALSE or a default, so this is where
// a test or a host-side tool can see that the store refused something.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace transpos {

// The store call a record client made when it failed.
enum class StoreCall : uint8_t {
    // The record methods, by their DISPIDs.
    BeginUpdate,
    SetValue,
    EndUpdate,
    GetData,
    Lock,
    GetText,
    // Making a record object: the store's class (by its ProgID or its file's class object),
    // an instance of it, and the interfaces asked of a record.
    FindClass,
    CreateInstance,
    QueryInterface,
    // The record's event connection, its connection point found first.
    Advise,
    Unadvise,
    // Cookies of the Global Interface Table: resolved (the table itself made included),
    // registered, revoked.
    GitLookup,
    GitRegister,
    GitRevoke,
};
constexpr size_t kStoreCallCount = static_cast<size_t>(StoreCall::GitRevoke) + 1;

// The call's name as this enum spells it, for messages.
const char* StoreCallName(StoreCall call);

// Only failures touch it: a call that succeeds costs nothing here.
class StoreFailures {
public:
    // Called on the failing call's thread, possibly with the component's locks held: it must
    // not call into the component or the record store.
    using Hook = void (*)(StoreCall call, int32_t hr);

    StoreFailures() = default;
    StoreFailures(const StoreFailures&) = delete;
    StoreFailures& operator=(const StoreFailures&) = delete;

    void Record(StoreCall call, int32_t hr);
    uint64_t Count(StoreCall call) const;
    uint64_t Total() const;
    // The result the call failed with last; 0 while it has not failed.
    int32_t LastResult(StoreCall call) const;
    // Returns the hook it replaces; NULL removes the hook. A hook being removed may still be
    // running on another thread.
    Hook SetHook(Hook hook);

private:
    std::array<std::atomic<uint64_t>, kStoreCallCount> m_counts{};
    std::array<std::atomic<int32_t>, kStoreCallCount> m_lastResults{};
    std::atomic<Hook> m_hook{nullptr};
};

}  // namespace transpos
