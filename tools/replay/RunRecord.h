// What a replay saw, without Windows types: every call the host received, in order, the
// routed orders before and after the component handled them, and the positions at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Scenario.h"
#include "protocol/HostSinkContract.h"

namespace transpos {
namespace replay {

// One call into the host's sink.
struct HostCallRecord {
    enum : int {
        kSubscribeData = hostsink::kSubscribeData,
        kSubscribeTopic = hostsink::kSubscribeTopic,
        kGetDataObject = hostsink::kGetDataObject,
        kSendCommand = hostsink::kSendCommand,
        kWriteLog = hostsink::kWriteLog
    };
    enum class Value { Empty, I4, Text, Other };
    int id = 0;
    std::wstring topic;  // topic, or the log text
    long a = 0, b = 0;   // SendCommand's integers; SubscribeData's flag in a
    std::wstring text;   // SendCommand's text
    Value value = Value::Empty;
    long valueI4 = 0;
    std::wstring valueText;
    uint32_t thread = 0;
    int64_t atUs = 0;  // when the host received it, in microseconds since OnState(1, 1)
};

struct RoutedOrder {
    size_t step = 0;
    std::wstring levelKey;
    Fields before;
    Fields after;
    uint32_t cookie = 0;
    // The calls the host received while the notification ran: [firstCall, endCall).
    size_t firstCall = 0;
    size_t endCall = 0;
    uint32_t routeThread = 0;
    int64_t atUs = 0;  // when the host routed it, in microseconds since OnState(1, 1)
};

struct RunRecord {
    std::vector<HostCallRecord> calls;
    std::vector<RoutedOrder> orders;
    std::vector<PositionCollection> positions;  // every record's fields at the end
};

// The KEY=VALUE pairs of an order command text in their order, repeated keys kept; a piece
// without "=" is a key with an empty value.
std::vector<std::pair<std::wstring, std::wstring>> CommandPairs(const std::wstring& text);

// Whether a command's text is an order command text.
bool IsOrderCommand(const std::wstring& topic);

// The log text without the component's prefix (unchanged when it lacks it).
std::wstring LogText(const std::wstring& line);

}  // namespace replay
}  // namespace transpos
