// What the decision and the delayed transfer say to the host: log lines, unique keys, the
// group hand-off and the orders sent. The component's host link implements it.
#pragma once

#include <string>

namespace transpos {

class HostPort {
public:
    virtual ~HostPort() = default;
    // A line with the component's prefix.
    virtual void WriteLog(const std::wstring& text) = 0;
    // False when the host gave no key within UniKeyWaitMs(); key is then empty.
    virtual bool GetUniKey(std::wstring& key) = 0;
    virtual unsigned UniKeyWaitMs() const = 0;
    // "TRADE.OTO.MANAGER" for a child of a group.
    virtual void SendOtoManager(const std::wstring& key, const std::wstring& prefix,
                                const std::wstring& groupID) = 0;
    // "TRADE.NEWORDER" and "TRADE.FAILORDER" with an order command text.
    virtual void SendNewOrder(const std::wstring& text) = 0;
    virtual void SendFailOrder(const std::wstring& text) = 0;
};

}  // namespace transpos
