// The numbers of the host's calls into the component: OnState's one kind with its three
// codes, and the two numbers of OnMessage, which the component ignores and a host of ours
// passes as 0.
#pragma once

namespace transpos {
namespace managercall {

constexpr long kStateKind = 1;
// The start subscribes and opens the data topics; the first stop step ends the retire
// thread and disconnects the kept records, the second ends the message thread and frees them.
constexpr long kStart = 1;
constexpr long kStopFirst = 4;
constexpr long kStopSecond = 5;

constexpr long kMessageUnused = 0;

}  // namespace managercall
}  // namespace transpos
