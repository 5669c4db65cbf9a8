#include "com/GlobalInterfaceTable.h"

#include <atomic>

namespace transpos {

IGlobalInterfaceTable* GlobalInterfaceTable() {
    static std::atomic<IGlobalInterfaceTable*> kept{nullptr};
    IGlobalInterfaceTable* git = kept.load(std::memory_order_acquire);
    if (git) return git;
    if (FAILED(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IGlobalInterfaceTable, reinterpret_cast<void**>(&git))) ||
        !git)
        return nullptr;
    // The table is one object per process: a thread that lost the race drops its reference.
    IGlobalInterfaceTable* expected = nullptr;
    if (!kept.compare_exchange_strong(expected, git, std::memory_order_acq_rel)) {
        git->Release();
        git = expected;
    }
    return git;
}

}  // namespace transpos
