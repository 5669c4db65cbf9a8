// Counts of the record-store and Global Interface Table calls made on one thread, so that
// the floor can be checked to make the same calls as the component. The store double has
// no call counters, so the census patches the shared vtables of the store's records and of
// the interface table for the length of a census pass and restores them afterwards.
#pragma once

#include <windows.h>
#include <objbase.h>

#include <map>
#include <string>

namespace transpos {
namespace bench {

struct CallCounts {
    std::map<std::string, long> calls;  // "GetData(3)", "SetValue", "GIT.Get", ...
    std::string Text() const;
    bool operator==(const CallCounts& o) const { return calls == o.calls; }
};

class CallCensus {
public:
    // record: any record object of the store; git: the process's interface table.
    CallCensus(IDispatch* record, IGlobalInterfaceTable* git);
    ~CallCensus();
    CallCensus(const CallCensus&) = delete;
    CallCensus& operator=(const CallCensus&) = delete;

    // Counts the calls the calling thread makes until Stop. Interface-table lookups are also
    // counted by cause: "sink" (a sink, looked up as IUnknown), the cause named for the
    // cookie, or "navigation" for any other record.
    void Start(std::map<DWORD, std::string> causes = {});
    CallCounts Stop();
};

}  // namespace bench
}  // namespace transpos
