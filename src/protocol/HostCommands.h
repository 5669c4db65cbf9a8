// The fixed arguments of the component's calls to the host's sink: each command's topic
// with the two numbers that go with it and, where it has one, its fixed text; and the flag
// of the data subscription.
#pragma once

#include "protocol/HostTopics.h"

namespace transpos {

// A command as SendCommand carries it: topic, then the two numbers.
struct HostCommand {
    const wchar_t* topic;
    long a;
    long b;
};

namespace hostcommand {

// The answer to a routed order: PlaceNewOrder (with its text) when the account was not
// found, ChasePrice (empty text) otherwise; the value is the order's cookie.
constexpr HostCommand kPlaceNewOrder = {hosttopic::kPlaceNewOrder, 1, 1};
constexpr wchar_t kPlaceNewOrderText[] = L"X";
constexpr HostCommand kChasePrice = {hosttopic::kChasePrice, 1, 1};

// A unique-key request: empty text, no value.
constexpr HostCommand kGetUniKey = {hosttopic::kGetUniKey, 1, 1};

// A group's child handed over: its text, and its value made from the key, the group prefix
// and the group ID.
constexpr HostCommand kOtoManager = {hosttopic::kOtoManager, 1, 1};
constexpr wchar_t kOtoManagerText[] = L"DelayTransKey";
constexpr wchar_t kOtoManagerValue[] = L"%s;%s%s";

// An order command text sent as a new order or as a failed one; no value.
constexpr HostCommand kNewOrder = {hosttopic::kNewOrder, 1, 2};
constexpr HostCommand kFailOrder = {hosttopic::kFailOrder, 1, 1};

// SubscribeData's flag for the positions topic.
constexpr long kSubscribeDataFlag = 1;

}  // namespace hostcommand
}  // namespace transpos
