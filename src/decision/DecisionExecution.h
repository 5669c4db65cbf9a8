// What one outcome's execution carries from action to action: shared by the execution of the
// actions and the making of children, both parts of CDecisionRun.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "decision/DecisionRun.h"
#include "ledger/CloseWorkingLedger.h"
#include "protocol/HostPort.h"
#include "timers/DelayPort.h"

namespace transpos {

// What one outcome's actions leave to do once every child is made, and what an undo takes back.
struct CDecisionRun::Execution {
    explicit Execution(const DecisionContext& c) : ctx(c) {}
    const DecisionContext& ctx;
    long orderUpdate = -1;  // the update that the order's own actions opened
    bool updateOpen = false;
    std::wstring transKey;  // generated for this outcome, empty until made
    struct Oto {
        std::wstring key, prefix, groupID;
    };
    std::vector<Oto> oto;                // SendOtoManager calls
    std::vector<OpenChild> delayed;      // open children held back
    std::vector<IRecord*> keptChildren;  // child records held open
    std::vector<std::pair<std::wstring, std::unique_ptr<IRecord::KeptField>>> orderFields;  // as they came
    std::wstring failure;  // why a child could not be made
};

}  // namespace transpos
