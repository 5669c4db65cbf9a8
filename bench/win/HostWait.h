// Waiting for what the host receives.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "HostSimulator.h"
#include "protocol/HostTopics.h"

namespace transpos {
namespace bench {

inline size_t CountCommands(const std::vector<HostCall>& calls, const wchar_t* topic) {
    size_t n = 0;
    for (const HostCall& c : calls)
        if (c.id == hostsink::kSendCommand && c.topic == topic) ++n;
    return n;
}

// Until the host holds n new-order commands (since its last Clear).
inline bool WaitNewOrders(CHostSimulator* host, size_t n, DWORD timeoutMs = 5000) {
    return host->WaitFor(
        [n](const std::vector<HostCall>& calls) { return CountCommands(calls, hosttopic::kNewOrder) >= n; },
        timeoutMs);
}

}  // namespace bench
}  // namespace transpos
