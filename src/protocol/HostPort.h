// What the decision and the delayed transfer say to the host: log lines, unique keys, the
// group hand-off and the orders sent. The component's host link implements it.
#pragma once

#include <cstddef>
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

    // Where the calls held back on this thread stand, and dropping those asked for since
    // (a pass of the decision that is made again); nothing when none are held back.
    virtual size_t CallOutMark() { return 0; }
    virtual void DropCallOutsSince(size_t) {}

    // Work of ours that may call out (on a thread of ours or a record's event) is marked:
    // the host may let its last reference go from inside the call, and the owner then ends
    // once the work is done, elsewhere. LetOwnerGo tells whether it ended so; the caller then
    // touches nothing of it.
    virtual void HoldOwner() = 0;
    virtual bool LetOwnerGo() = 0;
};

// One hold for a scope of a thread of ours.
class OwnerHold {
public:
    explicit OwnerHold(HostPort& host) : m_host(&host) { m_host->HoldOwner(); }
    ~OwnerHold() { Let(); }
    OwnerHold(const OwnerHold&) = delete;
    OwnerHold& operator=(const OwnerHold&) = delete;
    // True when the owner is gone.
    bool Let() {
        HostPort* host = m_host;
        m_host = nullptr;
        return host && host->LetOwnerGo();
    }

private:
    HostPort* m_host;
};

}  // namespace transpos
