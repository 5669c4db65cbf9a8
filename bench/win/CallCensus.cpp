/*
 * Counts COM calls by swapping four vtable slots for hooks that tally a name and then forward the
 * unchanged arguments to the saved original. The constructor installs the hooks and the destructor
 * puts the originals back; between them, Start and Stop bound a pass. State lives in file-wide
 * variables because the hooks are plain functions entered with the patched object as self, so one
 * census may exist at a time: a second would save the hooks as originals and they would call
 * themselves.
 */
#include "CallCensus.h"

#include <objbase.h>
#include <oleauto.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "records/RecordStoreContract.h"

namespace transpos {
namespace bench {

namespace {

using InvokeFn = HRESULT(STDMETHODCALLTYPE*)(IDispatch*, DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*,
                                             EXCEPINFO*, UINT*);
using RegisterFn = HRESULT(STDMETHODCALLTYPE*)(IGlobalInterfaceTable*, IUnknown*, REFIID, DWORD*);
using RevokeFn = HRESULT(STDMETHODCALLTYPE*)(IGlobalInterfaceTable*, DWORD);
using GetFn = HRESULT(STDMETHODCALLTYPE*)(IGlobalInterfaceTable*, DWORD, REFIID, void**);

InvokeFn g_invoke = nullptr;
RegisterFn g_register = nullptr;
RevokeFn g_revoke = nullptr;
GetFn g_get = nullptr;
// Thread whose calls are counted; 0, which is no valid thread id, turns counting off.
std::atomic<DWORD> g_thread{0};
std::mutex g_mutex;
CallCounts g_counts;
std::map<DWORD, std::string> g_causes;

void Count(const std::string& name) {
    // Checked before the lock, so calls on other threads do not wait for the census mutex.
    if (GetCurrentThreadId() != g_thread.load()) return;
    std::lock_guard<std::mutex> lock(g_mutex);
    ++g_counts.calls[name];
}

std::string InvokeName(DISPID id, const DISPPARAMS* p) {
    switch (id) {
        case recordstore::kBeginUpdate:
            return "BeginUpdate";
        case recordstore::kSetValue:
            return "SetValue";
        case recordstore::kEndUpdate:
            return "EndUpdate";
        case recordstore::kGetData: {
            // The query is the first argument, the last in DISPPARAMS.
            long query = p && p->cArgs == 2 && p->rgvarg[1].vt == VT_I4 ? p->rgvarg[1].lVal : -1;
            // With TRANSPOS_CENSUS_FIELDS set, each field read is counted by its name too.
            static const bool byName = std::getenv("TRANSPOS_CENSUS_FIELDS") != nullptr;
            // Arguments are stored in reverse, so the field name is at index 0. The read is
            // tallied here and again under its GetData name by the caller.
            if (byName && query == recordstore::kQueryField && p->rgvarg[0].vt == VT_BSTR) {
                std::string name;
                for (const wchar_t* c = p->rgvarg[0].bstrVal; c && *c; ++c) name += static_cast<char>(*c);
                Count("field." + name);
            }
            return "GetData(" + std::to_string(query) + ")";
        }
        case recordstore::kLock:
            return "Lock";
        case recordstore::kGetText:
            return "GetText";
        default:
            return "Invoke(" + std::to_string(id) + ")";
    }
}

HRESULT STDMETHODCALLTYPE CountInvoke(IDispatch* self, DISPID id, REFIID iid, LCID lcid, WORD flags,
                                      DISPPARAMS* p, VARIANT* r, EXCEPINFO* e, UINT* a) {
    Count(InvokeName(id, p));
    return g_invoke(self, id, iid, lcid, flags, p, r, e, a);
}
HRESULT STDMETHODCALLTYPE CountRegister(IGlobalInterfaceTable* self, IUnknown* u, REFIID iid, DWORD* c) {
    Count("GIT.Register");
    return g_register(self, u, iid, c);
}
HRESULT STDMETHODCALLTYPE CountRevoke(IGlobalInterfaceTable* self, DWORD c) {
    Count("GIT.Revoke");
    return g_revoke(self, c);
}
HRESULT STDMETHODCALLTYPE CountGet(IGlobalInterfaceTable* self, DWORD c, REFIID iid, void** out) {
    Count("GIT.Get");
    if (GetCurrentThreadId() == g_thread.load()) {
        std::string cause = "navigation";
        if (iid == IID_IUnknown) {
            cause = "sink";
        } else {
            // The lock ends with this block because Count below takes the same mutex, which is not
            // recursive.
            std::lock_guard<std::mutex> lock(g_mutex);
            auto it = g_causes.find(c);
            if (it != g_causes.end()) cause = it->second;
        }
        Count("GIT.Get[" + cause + "]");
    }
    return g_get(self, c, iid, out);
}

// Objects of one class share a vtable, so patching through one object affects them all. The
// original is saved before the slot changes, since a hook may be entered as soon as it is in
// place. Restoring passes null for original, which leaves the saved pointer as it was.
template <typename Fn>
void Patch(void* object, int slot, Fn hook, Fn* original) {
    void** vtbl = *reinterpret_cast<void***>(object);
    DWORD old = 0;
    VirtualProtect(&vtbl[slot], sizeof(void*), PAGE_READWRITE, &old);
    if (original) *original = reinterpret_cast<Fn>(vtbl[slot]);
    vtbl[slot] = reinterpret_cast<void*>(hook);
    VirtualProtect(&vtbl[slot], sizeof(void*), old, &old);
}

IDispatch* g_record = nullptr;
IGlobalInterfaceTable* g_git = nullptr;

}  // namespace

std::string CallCounts::Text() const {
    std::string out;
    // Names come out in map order, for example "GIT.Get=2 Lock=1".
    for (const auto& kv : calls) out += (out.empty() ? "" : " ") + kv.first + "=" + std::to_string(kv.second);
    return out;
}

CallCensus::CallCensus(IDispatch* record, IGlobalInterfaceTable* git) {
    // No reference is added, so the caller must keep both objects alive until the census is
    // destroyed.
    g_record = record;
    g_git = git;
    // Slots: IDispatch::Invoke 6; the table's Register 3, Revoke 4, Get 5.
    Patch(record, 6, &CountInvoke, &g_invoke);
    Patch(git, 3, &CountRegister, &g_register);
    Patch(git, 4, &CountRevoke, &g_revoke);
    Patch(git, 5, &CountGet, &g_get);
}

CallCensus::~CallCensus() {
    g_thread = 0;
    Patch(g_record, 6, g_invoke, static_cast<InvokeFn*>(nullptr));
    Patch(g_git, 3, g_register, static_cast<RegisterFn*>(nullptr));
    Patch(g_git, 4, g_revoke, static_cast<RevokeFn*>(nullptr));
    Patch(g_git, 5, g_get, static_cast<GetFn*>(nullptr));
}

void CallCensus::Start(std::map<DWORD, std::string> causes) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_counts = CallCounts();
    g_causes = std::move(causes);
    // Set last, so that counting starts with empty counts and the new causes in place.
    g_thread = GetCurrentThreadId();
}

CallCounts CallCensus::Stop() {
    // Counting is switched off before the copy is taken; the counts stay until the next Start
    // clears them.
    g_thread = 0;
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_counts;
}

}  // namespace bench
}  // namespace transpos
