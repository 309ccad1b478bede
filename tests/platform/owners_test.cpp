/*
 * Checks the owning wrappers for COM references, task memory and PROPVARIANT values by watching
 * what they acquire and release. A counting object on the stack makes each reference visible: its
 * count starts at zero, so it equals the number of owners at that moment. The task memory tests
 * look at the pointer or type left after a reset or a put.
 */
#include "platform/owners.h"

#include <gtest/gtest.h>

namespace {

VELTRANE_DEFINE_GUID(IID_ICounted, 0x5B0D8C11, 0x2A44, 0x4F7E, 0x8E, 0x01, 0x9C, 0x2B, 0x61, 0x70, 0x33,
                     0x10);
VELTRANE_DEFINE_GUID(IID_IOther, 0x5B0D8C12, 0x2A44, 0x4F7E, 0x8E, 0x01, 0x9C, 0x2B, 0x61, 0x70, 0x33, 0x10);

struct ICounted : IUnknown
{};

struct IOther : IUnknown
{};

} // namespace

// The calls to As below pass no interface id, so it has to be found through the type.
VELTRANE_BIND_UUID(ICounted, IID_ICounted);
VELTRANE_BIND_UUID(IOther, IID_IOther);

namespace {

// Counts its references; never deleted by Release so the test can read the count.
class Counted final : public ICounted
{
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override
    {
        // IID_IOther is deliberately not answered, which gives the As test its failing query.
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ICounted)) {
            *out = static_cast<ICounted*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    ULONG refs = 0;
};

using platform::ComPtr;

TEST(ComPtr, SharesAdoptsCopiesAndMovesWithOneReferenceEach)
{
    Counted object;
    {
        ComPtr<ICounted> shared(&object);
        EXPECT_EQ(object.refs, 1u);
        ComPtr<ICounted> copy = shared;
        EXPECT_EQ(object.refs, 2u);
        // A move hands the reference over: the count stays at 2 and the source becomes null.
        ComPtr<ICounted> moved = std::move(copy);
        EXPECT_EQ(object.refs, 2u);
        EXPECT_EQ(copy.get(), nullptr);
        moved = nullptr;
        EXPECT_EQ(object.refs, 1u);
    }
    EXPECT_EQ(object.refs, 0u);

    // Adopt takes over an existing reference without adding one, so one has to be taken by hand
    // first.
    object.AddRef();
    {
        auto adopted = ComPtr<ICounted>::Adopt(&object);
        EXPECT_EQ(object.refs, 1u);
        ICounted* raw = adopted.detach();
        EXPECT_EQ(object.refs, 1u);
        // After detach the wrapper no longer releases anything; the caller owes this call.
        raw->Release();
    }
    EXPECT_EQ(object.refs, 0u);
}

TEST(ComPtr, PutReleasesWhatItHeldBeforeHandingOutTheAddress)
{
    Counted first;
    Counted second;
    ComPtr<ICounted> ptr(&first);
    ICounted** slot = ptr.put();
    EXPECT_EQ(first.refs, 0u);
    EXPECT_EQ(*slot, nullptr);
    // An out parameter passes a reference to its receiver, so the count is raised before the
    // pointer is stored.
    second.AddRef();
    *slot = &second;
    EXPECT_EQ(ptr.get(), &second);
    ptr.reset();
    EXPECT_EQ(second.refs, 0u);
}

TEST(ComPtr, AsQueriesAndLeavesTheTargetAloneOnFailure)
{
    Counted object;
    ComPtr<ICounted> ptr(&object);
    ComPtr<IUnknown> unknown;
    EXPECT_EQ(ptr.As(unknown), S_OK);
    EXPECT_EQ(object.refs, 2u);
    ComPtr<IOther> other;
    EXPECT_EQ(ptr.As(other), E_NOINTERFACE);
    EXPECT_EQ(other.get(), nullptr);
    EXPECT_EQ(object.refs, 2u);
    ComPtr<ICounted> empty;
    // An empty source fails too, and the target keeps the object it already held.
    EXPECT_EQ(empty.As(unknown), E_POINTER);
    EXPECT_EQ(unknown.get(), &object);
}

TEST(CoTaskMemText, FreesOnResetAndPut)
{
    platform::CoTaskMemText text;
    *text.put() = static_cast<WCHAR*>(CoTaskMemAlloc(8));
    EXPECT_NE(text.get(), nullptr);
    *text.put() = static_cast<WCHAR*>(CoTaskMemAlloc(8)); // the first block is freed here
    text.reset();
    EXPECT_EQ(text.get(), nullptr);
}

TEST(PropVariantValue, ClearsOnPutAndDestruction)
{
    platform::PropVariantValue value;
    EXPECT_EQ(value->vt, VT_EMPTY);
    PROPVARIANT* raw = value.put();
    raw->vt = VT_LPWSTR;
    raw->pwszVal = static_cast<LPWSTR>(CoTaskMemAlloc(2));
    raw->pwszVal[0] = 0;
    // The second put frees the string block and resets the type before it returns the address.
    EXPECT_EQ(value.put()->vt, VT_EMPTY);
}

} // namespace
