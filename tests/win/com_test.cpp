// The COM and Win32 helpers on their own: who owns what after each operation, the
// out-parameter slots, the argument order of a dispatch call, and the connection point.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "com/Bstr.h"
#include "com/ComPtr.h"
#include "com/ConnectionPoint.h"
#include "com/Dispatch.h"
#include "com/GlobalInterfaceTable.h"
#include "com/Handle.h"
#include "com/ObjectLock.h"
#include "com/SmallObject.h"
#include "com/Variant.h"

using namespace transpos;

namespace {

// An object on the stack that counts the references it is given and given back.
class CCounted final : public IDispatch {
public:
    // Answers for two interfaces only. A refusal clears the slot, as COM requires, and counts
    // nothing.
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (iid != IID_IUnknown && iid != IID_IDispatch) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        *out = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override {
        // Adds and releases are counted apart, so a test sees how many references were taken in
        // all and not just the balance. Nothing is deleted at zero, because the object lives on
        // the stack.
        return static_cast<ULONG>(InterlockedIncrement(&m_adds) - m_releases);
    }
    STDMETHODIMP_(ULONG) Release() override {
        return static_cast<ULONG>(m_adds - InterlockedIncrement(&m_releases));
    }
    STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return S_OK;
    }

    LONG Adds() const { return m_adds; }
    LONG Releases() const { return m_releases; }
    // 0 when all references are given back; negative when one was released too often.
    LONG Outstanding() const { return m_adds - m_releases; }

private:
    volatile LONG m_adds = 0;
    volatile LONG m_releases = 0;
};

// ---- ComPtr ----

struct PtrCase {
    const char* name;
    // Runs on a and b; whatever it leaves held is released when its pointers go.
    std::function<void(CCounted& a, CCounted& b)> run;
    LONG addsA, addsB;  // references taken in all; each is given back by the end
};

void RunPtrCases(const std::vector<PtrCase>& cases) {
    for (const PtrCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh counters for each case, so the totals start at zero.
        CCounted a, b;
        c.run(a, b);
        // The locals of the case are gone by now. Comparing the totals as well as the balance also
        // catches an extra AddRef that is matched by an extra Release.
        EXPECT_EQ(a.Adds(), c.addsA);
        EXPECT_EQ(b.Adds(), c.addsB);
        EXPECT_EQ(a.Outstanding(), 0);
        EXPECT_EQ(b.Outstanding(), 0);
    }
}

TEST(ComPtrOwnership, EveryOperationGivesBackWhatItTook) {
    const std::vector<PtrCase> cases = {
        {"from a raw pointer", [](CCounted& a, CCounted&) { ComPtr<IDispatch> p(&a); }, 1, 0},
        {"adopted",
         [](CCounted& a, CCounted&) {
             // This is the reference that Adopt takes over. Adopt adds none itself, so the total
             // stays at 1.
             a.AddRef();
             auto p = ComPtr<IDispatch>::Adopt(&a);
         },
         1, 0},
        {"copied",
         [](CCounted& a, CCounted&) {
             ComPtr<IDispatch> p(&a);
             // The copy takes the second reference, and each pointer gives back its own.
             ComPtr<IDispatch> q(p);
             EXPECT_EQ(q.Get(), &a);
         },
         2, 0},
        {"moved",
         [](CCounted& a, CCounted&) {
             ComPtr<IDispatch> p(&a);
             // A move hands the reference over without counting; had it copied, the total would be
             // 2.
             ComPtr<IDispatch> q(std::move(p));
             EXPECT_FALSE(p);
             EXPECT_EQ(q.Get(), &a);
         },
         1, 0},
        {"copy-assigned over another",
         [](CCounted& a, CCounted& b) {
             ComPtr<IDispatch> p(&a), q(&b);
             // The old target b is released at the assignment, not when q goes; a is then held
             // twice.
             q = p;
             EXPECT_EQ(b.Outstanding(), 0);
             EXPECT_EQ(q.Get(), &a);
         },
         2, 1},
        {"move-assigned over another",
         [](CCounted& a, CCounted& b) {
             ComPtr<IDispatch> p(&a), q(&b);
             q = std::move(p);
             EXPECT_EQ(b.Outstanding(), 0);
             EXPECT_FALSE(p);
             EXPECT_EQ(q.Get(), &a);
         },
         1, 1},
        {"assigned to itself",
         [](CCounted& a, CCounted&) {
             ComPtr<IDispatch> p(&a);
             // The alias keeps compilers from warning about an obvious self-assignment.
             ComPtr<IDispatch>& same = p;
             // The constructor took one reference and this copy takes a second, giving 2. The
             // self-move adds none and must not empty the pointer.
             p = same;
             p = std::move(same);
             EXPECT_EQ(p.Get(), &a);
             EXPECT_EQ(a.Outstanding(), 1);
         },
         2, 0},
        {"detached, then released by the taker",
         [](CCounted& a, CCounted&) {
             ComPtr<IDispatch> p(&a);
             // Detach empties p without a release, so the reference now belongs to raw and the
             // test has to give it back.
             IDispatch* raw = p.Detach();
             EXPECT_FALSE(p);
             EXPECT_EQ(a.Outstanding(), 1);
             raw->Release();
         },
         1, 0},
        {"reset",
         [](CCounted& a, CCounted&) {
             ComPtr<IDispatch> p(&a);
             p.Reset();
             EXPECT_EQ(a.Outstanding(), 0);
             // Resetting an empty pointer must not release a second time.
             p.Reset();
         },
         1, 0},
        {"received into while holding",
         [](CCounted& a, CCounted& b) {
             ComPtr<IDispatch> p(&a);
             // Receive lets go of the held object before it gives out the slot. Otherwise the
             // callee would overwrite the pointer and the reference to a would leak.
             IDispatch** slot = p.Receive();
             EXPECT_EQ(a.Outstanding(), 0);
             EXPECT_EQ(*slot, nullptr);
             b.QueryInterface(IID_IDispatch, reinterpret_cast<void**>(slot));
             EXPECT_EQ(p.Get(), &b);
         },
         1, 1},
        {"queried into one that holds",
         [](CCounted& a, CCounted& b) {
             ComPtr<IDispatch> p(&a);
             ComPtr<IUnknown> q(&b);
             // As is a QueryInterface on a, which brings its count to 2, and it releases what q
             // held before storing the answer.
             EXPECT_EQ(p.As(q), S_OK);
             EXPECT_EQ(b.Outstanding(), 0);
             EXPECT_EQ(q.Get(), static_cast<IUnknown*>(&a));
         },
         2, 1},
        {"swapped",
         [](CCounted& a, CCounted& b) {
             ComPtr<IDispatch> p(&a), q(&b);
             // Swapping exchanges the pointers alone, so each object keeps its single reference.
             p.Swap(q);
             EXPECT_EQ(p.Get(), &b);
             EXPECT_EQ(q.Get(), &a);
         },
         1, 1},
    };
    RunPtrCases(cases);
}

TEST(ComPtrOwnership, EmptyPointerRefusesQueries) {
    ComPtr<IDispatch> empty;
    ComPtr<IUnknown> out;
    void* raw = &out;
    // There is no object to ask, so both calls must report an error and not go through a null
    // pointer.
    EXPECT_EQ(empty.As(out), E_POINTER);
    EXPECT_EQ(empty.QueryTo(IID_IUnknown, &raw), E_POINTER);
    EXPECT_FALSE(out);
}

// ---- Bstr and Variant ----

static_assert(!std::is_copy_constructible<Bstr>::value && !std::is_copy_assignable<Bstr>::value,
              "a BSTR has one owner");
// A bitwise copy would leave two owners of the same string or interface, and both would free it.
// Deliberate copies go through Variant::Copy.
static_assert(!std::is_copy_constructible<Variant>::value && !std::is_copy_assignable<Variant>::value,
              "a VARIANT has one owner");

// Counts the task allocator's frees while it is registered. Strings are freed through the
// task allocator once the string cache is off (the test runs with OANOCACHE set).
class FreeCounter final : public CSmallObject<IMallocSpy, Lifetime::Owned> {
public:
    // COM accepts one spy per process at a time, so a counter must be gone before the next one
    // registers.
    FreeCounter() { m_ok = SUCCEEDED(CoRegisterMallocSpy(this)); }
    ~FreeCounter() override {
        if (m_ok) CoRevokeMallocSpy();
    }
    bool Registered() const { return m_ok; }
    LONG Frees() const { return m_frees; }

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, {&IID_IMallocSpy});
    }
    STDMETHODIMP_(SIZE_T) PreAlloc(SIZE_T cb) override { return cb; }
    STDMETHODIMP_(void*) PostAlloc(void* p) override { return p; }
    STDMETHODIMP_(void*) PreFree(void* p, BOOL) override {
        // Freeing null gives nothing back and is not counted. Frees can come from several threads,
        // hence the interlocked increment.
        if (p) InterlockedIncrement(&m_frees);
        return p;
    }
    STDMETHODIMP_(void) PostFree(BOOL) override {}
    STDMETHODIMP_(SIZE_T) PreRealloc(void* p, SIZE_T cb, void** out, BOOL) override {
        *out = p;
        // The block goes through *out and the size through the return value; passing both on
        // unchanged leaves the reallocation as it was.
        return cb;
    }
    STDMETHODIMP_(void*) PostRealloc(void* p, BOOL) override { return p; }
    STDMETHODIMP_(void*) PreGetSize(void* p, BOOL) override { return p; }
    STDMETHODIMP_(SIZE_T) PostGetSize(SIZE_T cb, BOOL) override { return cb; }
    STDMETHODIMP_(void*) PreDidAlloc(void* p, BOOL) override { return p; }
    STDMETHODIMP_(int) PostDidAlloc(void*, BOOL, int found) override { return found; }
    STDMETHODIMP_(void) PreHeapMinimize() override {}
    STDMETHODIMP_(void) PostHeapMinimize() override {}

private:
    bool m_ok = false;
    volatile LONG m_frees = 0;
};

struct TextCase {
    const char* name;
    std::function<void()> run;
    LONG frees;  // strings given back to the allocator while the case ran
};

TEST(BstrOwnership, EachStringIsFreedOnceByItsLastOwner) {
    const std::vector<TextCase> cases = {
        {"destroyed", [] { Bstr s(L"one"); }, 1},
        {"received into while holding",
         [] {
             Bstr s(L"one");
             // Receive frees "one" here, and the destructor frees "two" later, which makes 2.
             BSTR* slot = s.Receive();
             EXPECT_EQ(*slot, nullptr);
             *slot = SysAllocString(L"two");
             EXPECT_EQ(s.Str(), L"two");
         },
         2},
        {"received into while empty",
         [] {
             Bstr s;
             *s.Receive() = SysAllocString(L"two");
         },
         1},
        {"moved",
         [] {
             Bstr s(L"one");
             // The string changes owner, so it is freed once; a source that kept its pointer would
             // free it again.
             Bstr t(std::move(s));
             EXPECT_EQ(s.Get(), nullptr);
             EXPECT_EQ(t.Str(), L"one");
         },
         1},
        {"move-assigned over another",
         [] {
             Bstr s(L"one"), t(L"two");
             // Assigning frees "two" at once. The self-move below must keep "one", which is freed
             // at the end, for a total of 2.
             t = std::move(s);
             EXPECT_EQ(t.Str(), L"one");
             Bstr& same = t;
             t = std::move(same);
             EXPECT_EQ(t.Str(), L"one");
         },
         2},
        {"released to the caller",
         [] {
             Bstr s(L"one");
             // After Release the Bstr is empty, and the only free is the caller's SysFreeString.
             BSTR raw = s.Release();
             EXPECT_EQ(s.Get(), nullptr);
             SysFreeString(raw);
         },
         1},
        {"variant text destroyed", [] { Variant v = Variant::Text(L"one"); }, 1},
        {"variant received into while holding text",
         [] {
             Variant v = Variant::Text(L"one");
             // The old text is freed before the slot is handed out.
             VARIANT* slot = v.Receive();
             EXPECT_EQ(slot->vt, VT_EMPTY);
             // The type has to be set along with the pointer: clearing a VARIANT frees bstrVal
             // only when vt says VT_BSTR.
             slot->vt = VT_BSTR;
             slot->bstrVal = SysAllocString(L"two");
             EXPECT_EQ(v.AsText(), L"two");
         },
         2},
        {"variant moved and move-assigned",
         [] {
             Variant v = Variant::Text(L"one"), w = Variant::Text(L"two");
             // Moving empties v without a free. The assignment to w then frees "two", and w frees
             // "one" at the end.
             Variant x(std::move(v));
             EXPECT_EQ(v.Type(), VT_EMPTY);
             w = std::move(x);
             EXPECT_EQ(x.Type(), VT_EMPTY);
             EXPECT_EQ(w.AsText(), L"one");
         },
         2},
        {"variant copied from a VARIANT",
         [] {
             Variant v = Variant::Text(L"one");
             Variant c = Variant::Copy(v.Get());
             // Different addresses show that the copy has a string of its own; sharing one would
             // mean a double free.
             EXPECT_NE(c.Get().bstrVal, v.Get().bstrVal);
             EXPECT_EQ(c.AsText(), L"one");
         },
         2},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Created inside the loop so that it is registered only while its case runs. The strings
        // are destroyed before run returns, so the count is complete when it is read.
        FreeCounter counter;
        // With no spy registered the count would stay 0 and every comparison would mislead.
        ASSERT_TRUE(counter.Registered());
        c.run();
        EXPECT_EQ(counter.Frees(), c.frees);
    }
}

TEST(VariantOwnership, AnInterfaceItHoldsIsReleasedOnce) {
    const std::vector<PtrCase> cases = {
        {"destroyed",
         [](CCounted& a, CCounted&) {
             Variant v;
             // The VARIANT is filled by hand, as a callee would do it. QueryInterface takes the
             // reference, and the type makes the Variant its owner.
             v.Ptr()->vt = VT_DISPATCH;
             a.QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&v.Ptr()->pdispVal));
         },
         1, 0},
        {"received into while holding",
         [](CCounted& a, CCounted& b) {
             Variant v;
             v.Ptr()->vt = VT_DISPATCH;
             a.QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&v.Ptr()->pdispVal));
             // The held interface is released here already, so a can be checked before b is
             // stored.
             VARIANT* slot = v.Receive();
             EXPECT_EQ(a.Outstanding(), 0);
             slot->vt = VT_UNKNOWN;
             b.QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&slot->punkVal));
         },
         1, 1},
        {"copied takes a reference of its own",
         [](CCounted& a, CCounted&) {
             Variant v;
             v.Ptr()->vt = VT_DISPATCH;
             a.QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&v.Ptr()->pdispVal));
             Variant c = Variant::Copy(v.Get());
             // Clearing the source releases only the source's reference; the remaining one is the
             // copy's.
             v.Clear();
             EXPECT_EQ(a.Outstanding(), 1);
         },
         2, 0},
        {"move-assigned over another",
         [](CCounted& a, CCounted& b) {
             Variant v, w;
             v.Ptr()->vt = VT_DISPATCH;
             a.QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&v.Ptr()->pdispVal));
             w.Ptr()->vt = VT_DISPATCH;
             b.QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&w.Ptr()->pdispVal));
             // The reference to b is given back at the assignment, while the one to a moves over
             // uncounted.
             w = std::move(v);
             EXPECT_EQ(b.Outstanding(), 0);
             EXPECT_EQ(a.Outstanding(), 1);
         },
         1, 1},
    };
    RunPtrCases(cases);
}

// ---- owned handles ----

bool IsOpen(HANDLE h) {
    DWORD flags = 0;
    // The call fails for a closed handle. Handle values are reused, so the answer says something
    // about the old object only until a new handle is opened.
    return GetHandleInformation(h, &flags) != FALSE;
}

HANDLE NewEvent() { return CreateEventW(nullptr, TRUE, FALSE, nullptr); }

TEST(HandleOwnership, ClosedOnceByTheLastOwner) {
    HANDLE h = NewEvent();
    HANDLE replacement = nullptr;
    {
        UniqueHandle moved(h);
        // From here on the handle belongs to owner alone, and the test does not close h itself.
        UniqueHandle owner(std::move(moved));
        EXPECT_FALSE(moved);
        EXPECT_EQ(owner.Get(), h);
        owner.Reset();
        EXPECT_FALSE(IsOpen(h));
        // The freed value is the next one handed out: a second close by the moved-from
        // owner would close this event instead.
        replacement = NewEvent();
    }
    // Both owners are destroyed by now, so an extra close by either of them would show here.
    EXPECT_TRUE(IsOpen(replacement));
    CloseHandle(replacement);

    HANDLE first = NewEvent(), second = NewEvent();
    {
        UniqueHandle a(first), b(second);
        // The assignment closes second and takes over first, which must stay open.
        b = std::move(a);
        EXPECT_FALSE(IsOpen(second));
        EXPECT_TRUE(IsOpen(first));
        // The new event belongs to b and is closed at the end of the scope.
        b.Reset(NewEvent());
        EXPECT_FALSE(IsOpen(first));
    }
}

TEST(HandleOwnership, FailureValuesAreEmpty) {
    // Win32 calls report failure with either value, depending on the function. Both must count as
    // empty, whether they come through the constructor or through Reset.
    for (HANDLE h : {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE}) {
        UniqueHandle owner(h);
        EXPECT_FALSE(owner);
        owner.Reset(h);
        EXPECT_FALSE(owner);
    }
}

TEST(HandleOwnership, ModuleIsFreedOnceByItsOwner) {
    // The record store double: nothing else in this test loads it.
    const wchar_t kModule[] = L"MV_DataBase64.dll";
    // The load counts below work out only if the module starts unloaded.
    ASSERT_EQ(GetModuleHandleW(kModule), nullptr);
    HMODULE ours = LoadLibraryW(kModule);
    ASSERT_NE(ours, nullptr);
    {
        // This second load raises the module's count to 2, one for ours and one for the owner.
        UniqueModule moved(LoadLibraryW(kModule));
        UniqueModule owner(std::move(moved));
        EXPECT_EQ(owner.Get(), ours);
    }
    // One free for one load: the module is still there for our own load.
    EXPECT_EQ(GetModuleHandleW(kModule), ours);
    FreeLibrary(ours);
    // Our own free was the last one. If the owner had not freed its load, the module would still
    // be here; had it freed twice, the check before would have failed.
    EXPECT_EQ(GetModuleHandleW(kModule), nullptr);
}

// ---- InvokeMethod ----

// Records each call it receives, with its arguments as given and as InvokeArg reads them.
class CRecordingDispatch final : public CDispatchObject<IDispatch, Lifetime::Owned> {
public:
    struct Call {
        DISPID id = 0;
        WORD flags = 0;
        LCID lcid = 0;
        UINT named = 0;
        bool wantsResult = false;
        std::vector<std::wstring> stored;   // rgvarg from 0 up
        std::vector<std::wstring> natural;  // InvokeArg from 0 up
    };
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, {&IID_IDispatch});
    }
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO*, UINT*) override {
        Call c;
        c.id = id;
        c.flags = flags;
        c.lcid = lcid;
        c.named = params->cNamedArgs;
        c.wantsResult = result != nullptr;
        // The arguments are turned into text at once, because the VARIANTs belong to the caller
        // and may be gone after the call.
        for (UINT i = 0; i < params->cArgs; ++i) c.stored.push_back(Show(params->rgvarg[i]));
        for (UINT i = 0; i < params->cArgs; ++i) c.natural.push_back(Show(*InvokeArg(params, i)));
        calls.push_back(c);
        // A caller that wants no result passes null, so the slot is filled only when there is one.
        if (result) {
            result->vt = VT_I4;
            result->lVal = 42;
        }
        return answer;
    }

    static std::wstring Show(const VARIANT& v) {
        // The type is part of the text, so an I4 of 3 ("i4:3") does not pass for an I8 of 3
        // ("i8:3").
        switch (v.vt) {
            case VT_I4:
                return L"i4:" + std::to_wstring(v.lVal);
            case VT_I8:
                return L"i8:" + std::to_wstring(v.llVal);
            case VT_BSTR:
                return L"text:" + Bstr::ToString(v.bstrVal);
            // A reference is shown as such and not followed, which lets a test tell the stored
            // argument from the one InvokeArg resolves.
            case VT_BYREF | VT_VARIANT:
                return L"ref";
            default:
                return L"vt:" + std::to_wstring(v.vt);
        }
    }

    std::vector<Call> calls;
    HRESULT answer = S_OK;
};

// A DISPPARAMS array holds the last argument first. For the case "two" the target finds text:b at
// index 0 and i4:1 at index 1, and InvokeArg turns that around again.
TEST(InvokeMethod, ArgumentsArriveReversedAndReadBackInOrder) {
    struct Case {
        const char* name;
        std::vector<std::wstring> natural;
    };
    const std::vector<Case> cases = {
        {"none", {}},
        {"one", {L"i4:1"}},
        {"two", {L"i4:1", L"text:b"}},
        {"four", {L"i4:1", L"text:b", L"i8:3", L"i4:-4"}},
        // More than the arguments kept on the stack.
        {"nine", {L"i4:1", L"text:b", L"i8:3", L"i4:-4", L"i4:1", L"text:b", L"i8:3", L"i4:-4", L"i4:1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Variant all[] = {Variant::I4(1), Variant::Text(L"b"), Variant::I8(3), Variant::I4(-4)};
        std::vector<VARIANT*> args;
        // The four values repeat: in the case "nine" the last index is 8, and 8 % 4 is 0, so it
        // ends with i4:1 again.
        for (size_t i = 0; i < c.natural.size(); ++i) args.push_back(all[i % 4].Ptr());
        CRecordingDispatch target;
        Variant result;
        // Starts as a failure, so the check below passes only if a call set it.
        HRESULT hr = E_FAIL;
        // A braced argument list has its length fixed in the source, so each count needs a call of
        // its own.
        switch (args.size()) {
            case 0:
                hr = InvokeMethod(&target, 7, {}, result.Ptr());
                break;
            case 1:
                hr = InvokeMethod(&target, 7, {args[0]}, result.Ptr());
                break;
            case 2:
                hr = InvokeMethod(&target, 7, {args[0], args[1]}, result.Ptr());
                break;
            case 4:
                hr = InvokeMethod(&target, 7, {args[0], args[1], args[2], args[3]}, result.Ptr());
                break;
            default:
                hr = InvokeMethod(
                    &target, 7,
                    {args[0], args[1], args[2], args[3], args[4], args[5], args[6], args[7], args[8]},
                    result.Ptr());
                break;
        }
        EXPECT_EQ(hr, S_OK);
        ASSERT_EQ(target.calls.size(), 1u);
        const CRecordingDispatch::Call& call = target.calls[0];
        EXPECT_EQ(call.id, 7);
        EXPECT_EQ(call.flags, DISPATCH_METHOD);
        EXPECT_EQ(call.named, 0u);
        // The locale that InvokeMethod passes when the caller names none; the next test gives one
        // explicitly.
        EXPECT_EQ(call.lcid, static_cast<LCID>(0x400));
        EXPECT_TRUE(call.wantsResult);
        EXPECT_EQ(call.natural, c.natural);
        EXPECT_EQ(call.stored, std::vector<std::wstring>(c.natural.rbegin(), c.natural.rend()));
        EXPECT_EQ(result.AsI4(), 42);
        // The callers keep their values.
        EXPECT_EQ(all[1].AsText(), L"b");
    }
}

TEST(InvokeMethod, ResultSlotErrorsAndReferencedArguments) {
    CRecordingDispatch target;
    target.answer = DISP_E_MEMBERNOTFOUND;
    Variant a = Variant::I4(5);
    // The target's error code must come back unchanged, and the null result and the given locale
    // must reach the target as they are.
    EXPECT_EQ(InvokeMethod(&target, 3, {a.Ptr()}, nullptr, 0x409), DISP_E_MEMBERNOTFOUND);
    ASSERT_EQ(target.calls.size(), 1u);
    EXPECT_FALSE(target.calls[0].wantsResult);
    EXPECT_EQ(target.calls[0].lcid, static_cast<LCID>(0x409));
    // A null target is reported as an error, not called.
    EXPECT_EQ(InvokeMethod(nullptr, 3, {a.Ptr()}, nullptr), E_POINTER);

    // A caller may pass a VARIANT by reference; InvokeArg reads through it.
    Variant inner = Variant::Text(L"inner");
    // A plain VARIANT, because it only borrows inner and has nothing of its own to clear.
    VARIANT ref;
    VariantInit(&ref);
    ref.vt = VT_BYREF | VT_VARIANT;
    ref.pvarVal = inner.Ptr();
    target.answer = S_OK;
    EXPECT_EQ(InvokeMethod(&target, 3, {a.Ptr(), &ref}, nullptr), S_OK);
    ASSERT_EQ(target.calls.size(), 2u);
    // The reference was passed second, so it is stored first. In natural order it comes after i4:5
    // and shows the text behind it.
    EXPECT_EQ(target.calls[1].stored, (std::vector<std::wstring>{L"ref", L"i4:5"}));
    EXPECT_EQ(target.calls[1].natural, (std::vector<std::wstring>{L"i4:5", L"text:inner"}));

    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    // Index 0 is already past the end of an empty list; that and missing parameters both give
    // null.
    EXPECT_EQ(InvokeArg(&none, 0), nullptr);
    EXPECT_EQ(InvokeArg(nullptr, 0), nullptr);
}

// ---- the interface table ----

// Before any other test here reaches the table, so that the threads race for its first use.
TEST(InterfaceTable, OneTableForEveryThread) {
    std::vector<IGlobalInterfaceTable*> seen(8, nullptr);
    std::vector<std::thread> threads;
    // Each thread writes to its own element, and the vector does not grow, so the references stay
    // valid and no lock is needed.
    for (IGlobalInterfaceTable*& out : seen)
        threads.emplace_back([&out] {
            // A new thread belongs to no apartment yet, so it has to enter one before it uses COM.
            MtaScope mta;
            out = GlobalInterfaceTable();
        });
    for (std::thread& t : threads) t.join();
    ASSERT_NE(seen[0], nullptr);
    for (IGlobalInterfaceTable* git : seen) EXPECT_EQ(git, seen[0]);
    EXPECT_EQ(GlobalInterfaceTable(), seen[0]);

    // What one thread registers, another resolves through the same accessor.
    CCounted record;
    DWORD cookie = 0;
    // The table holds its own reference to record until the cookie is revoked, so this stack
    // object must not go before that.
    ASSERT_EQ(GlobalInterfaceTable()->RegisterInterfaceInGlobal(&record, IID_IDispatch, &cookie), S_OK);
    IUnknown* resolved = nullptr;
    std::thread([&] {
        MtaScope mta;
        ComPtr<IDispatch> d;
        // Both threads are in the multithreaded apartment, so the lookup gives the object itself
        // and no proxy. That is what makes the comparison of addresses below valid.
        if (GlobalInterfaceTable()->GetInterfaceFromGlobal(cookie, IID_IDispatch, d.ReceiveVoid()) == S_OK)
            resolved = d.Get();
    }).join();
    EXPECT_EQ(resolved, static_cast<IUnknown*>(&record));
    // Revoking gives back the table's reference. The worker's pointer went with its thread, so
    // nothing may be outstanding afterwards.
    EXPECT_EQ(GlobalInterfaceTable()->RevokeInterfaceFromGlobal(cookie), S_OK);
    EXPECT_EQ(record.Outstanding(), 0);
}

// ---- connection point ----

// The smallest container: one point, whose references are the container's.
class CPointOwner final : public CSmallObject<IConnectionPointContainer, Lifetime::Owned> {
public:
    // The lock is initialized in the body, before a caller can reach the point.
    explicit CPointOwner(bool useGit) : m_point(this, m_lock, IID_IDispatch, useGit) { m_lock.Init(); }
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, {&IID_IConnectionPointContainer});
    }
    STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints** out) override {
        return CreateConnectionPointEnum({&m_point}, out);
    }
    STDMETHODIMP FindConnectionPoint(REFIID, IConnectionPoint** out) override {
        *out = &m_point;
        // The interface id is ignored, as there is just one point. The pointer handed out carries
        // a reference that the caller must release.
        m_point.AddRef();
        return S_OK;
    }
    CConnectionPoint& Point() { return m_point; }

private:
    // Declared before m_point, whose constructor takes it, so it is built first and destroyed
    // last.
    ObjectLock m_lock;
    CConnectionPoint m_point;
};

std::vector<DWORD> Cookies(IConnectionPoint& point) {
    std::vector<DWORD> out;
    ComPtr<IEnumConnections> e;
    // A failed enumeration looks like an empty list, which the comparisons with expected cookies
    // then reject.
    if (FAILED(point.EnumConnections(e.Receive()))) return out;
    CONNECTDATA d;
    ULONG fetched = 0;
    while (e->Next(1, &d, &fetched) == S_OK && fetched == 1) {
        out.push_back(d.dwCookie);
        // Next hands out each sink with a reference for the caller; without this release the sinks
        // would never get back to zero.
        d.pUnk->Release();
    }
    return out;
}

// The parameter is the point's useGit flag, so each test runs once with it and once without.
class ConnectionPointTest : public testing::TestWithParam<bool> {};

TEST_P(ConnectionPointTest, SinksAreReachedFromAnyThreadAndGivenBackOnUnadvise) {
    CCounted sinks[3];  // outlive the point, which may still hold them on a failed check
    CPointOwner owner(GetParam());
    CConnectionPoint& point = owner.Point();
    DWORD cookies[3] = {};
    for (int i = 0; i < 3; ++i) ASSERT_EQ(point.Advise(&sinks[i], &cookies[i]), S_OK);
    // Cookies count from 1 in the order of the Advise calls, while slots count from 0: slot 1
    // holds the sink with cookie 2.
    EXPECT_EQ(Cookies(point), (std::vector<DWORD>{1, 2, 3}));

    // A slot's sink is the same object on this thread and on another of the apartment.
    EXPECT_EQ(point.SinkAt(1).Get(), static_cast<IUnknown*>(&sinks[1]));
    IUnknown* seen = nullptr;
    std::thread([&] {
        MtaScope mta;
        // The temporary pointer releases its reference at once; seen is kept only to compare the
        // address.
        seen = point.SinkAt(2).Get();
    }).join();
    EXPECT_EQ(seen, static_cast<IUnknown*>(&sinks[2]));
    // A slot past the end gives an empty pointer.
    EXPECT_FALSE(point.SinkAt(99));

    // A snapshot keeps its sinks after they are unadvised, until it goes.
    ComPtr<IEnumConnections> snapshot;
    ASSERT_EQ(point.EnumConnections(snapshot.Receive()), S_OK);
    EXPECT_EQ(point.Unadvise(cookies[1]), S_OK);
    // The slot is emptied, not closed up: were the later sinks moved down, slot 1 would now give
    // the third one.
    EXPECT_FALSE(point.SinkAt(1));
    // The point has let go of this sink, so what is left is the reference held by the snapshot.
    EXPECT_GT(sinks[1].Outstanding(), 0);
    EXPECT_EQ(Cookies(point), (std::vector<DWORD>{1, 3}));
    CONNECTDATA d[4];
    ULONG fetched = 0;
    // Four are asked for and three exist. S_FALSE means fewer than asked, so the three entries are
    // valid and must be released.
    EXPECT_EQ(snapshot->Next(4, d, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 3u);
    for (ULONG i = 0; i < fetched; ++i) d[i].pUnk->Release();
    snapshot.Reset();
    EXPECT_EQ(sinks[1].Outstanding(), 0);

    // Drops the two sinks still advised and removes the slots themselves, unlike Unadvise, which
    // left an empty one.
    point.UnadviseAll();
    EXPECT_EQ(point.SlotCount(), 0u);
    for (CCounted& s : sinks) EXPECT_EQ(s.Outstanding(), 0);
    EXPECT_EQ(point.Unadvise(cookies[0]), CONNECT_E_NOCONNECTION);
}

TEST_P(ConnectionPointTest, ThePointCountsAsItsContainer) {
    CPointOwner owner(GetParam());
    IConnectionPoint& point = owner.Point();
    ComPtr<IConnectionPointContainer> container;
    EXPECT_EQ(point.GetConnectionPointContainer(container.Receive()), S_OK);
    EXPECT_EQ(container.Get(), static_cast<IConnectionPointContainer*>(&owner));
    // Starts as a value the point cannot return, so an id that was not written would show.
    IID iid = IID_NULL;
    EXPECT_EQ(point.GetConnectionInterface(&iid), S_OK);
    EXPECT_EQ(iid, IID_IDispatch);
    EXPECT_EQ(point.GetConnectionPointContainer(nullptr), E_POINTER);
    EXPECT_EQ(point.EnumConnections(nullptr), E_POINTER);
    ComPtr<IUnknown> unknown;
    EXPECT_EQ(point.QueryInterface(IID_IUnknown, unknown.ReceiveVoid()), S_OK);
    // Although its references count for the container, the point keeps an identity of its own: its
    // IUnknown is the point and not the owner.
    EXPECT_EQ(unknown.Get(), static_cast<IUnknown*>(static_cast<IConnectionPoint*>(&point)));
    // IDispatch is the interface expected of the sinks; the point itself does not offer it.
    EXPECT_EQ(point.QueryInterface(IID_IDispatch, unknown.ReceiveVoid()), E_NOINTERFACE);
}

INSTANTIATE_TEST_SUITE_P(SinkList, ConnectionPointTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& i) {
                             // The flag becomes the end of the test name, so a failure shows which
                             // way of keeping sinks was in use.
                             return i.param ? "InTable" : "Direct";
                         });

}  // namespace
