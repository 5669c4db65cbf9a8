// The methods of the host's event sink by DISPID, as the host link fires them and the host
// simulator answers them. Numbers only, no Windows types.
#pragma once

namespace transpos {
namespace hostsink {

constexpr long kSubscribeData = 1;
constexpr long kSubscribeTopic = 2;
constexpr long kGetDataObject = 4;
constexpr long kSendCommand = 5;
constexpr long kWriteLog = 7;

}  // namespace hostsink
}  // namespace transpos
