#include "com/GlobalInterfaceTable.h"

#include <atomic>

namespace transpos {

IGlobalInterfaceTable* GlobalInterfaceTable(HRESULT* failure) {
    static std::atomic<IGlobalInterfaceTable*> kept{nullptr};
    IGlobalInterfaceTable* git = kept.load(std::memory_order_acquire);
    if (git) return git;
    HRESULT hr = CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IGlobalInterfaceTable, reinterpret_cast<void**>(&git));
    if (FAILED(hr) || !git) {
        if (failure) *failure = FAILED(hr) ? hr : E_NOINTERFACE;
        return nullptr;
    }
    // The table is one object per process: a thread that lost the race drops its reference.
    IGlobalInterfaceTable* expected = nullptr;
    if (!kept.compare_exchange_strong(expected, git, std::memory_order_acq_rel)) {
        git->Release();
        git = expected;
    }
    return git;
}

}  // namespace transpos
