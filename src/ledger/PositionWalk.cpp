#include "ledger/PositionWalk.h"

namespace transpos {

CBaseData* FetchPositionEntry(CBaseData* collection, long index) {
    for (int retries = 0;; ++retries) {
        Variant cookie = collection->GetData(6, Variant::I4(index).Get());
        CBaseData* record = cookie.IsI4() ? CBaseData::FromGitCookie(static_cast<DWORD>(cookie.AsI4()), nullptr)
                                          : nullptr;
        if (record) return record;
        Sleep(50);
        if (retries == 10) return nullptr;
    }
}

int WalkPositionCollection(CBaseData* collection, int failureLimit,
                           const std::function<WalkStep(CBaseData* record, long index)>& visit) {
    collection->Lock(1);
    Variant count = collection->GetData(6, Variant::I4(-1).Get());
    long n = count.IsI4() ? count.AsI4() : 0;
    int failures = 0;
    for (long i = 0; i < n; ++i) {
        if (failureLimit >= 0 && failures > failureLimit) break;
        CBaseData* record = FetchPositionEntry(collection, i);
        if (!record) {
            ++failures;
            continue;
        }
        if (visit(record, i) == WalkStep::Stop) break;
    }
    collection->Lock(0);
    return failures;
}

}  // namespace transpos
