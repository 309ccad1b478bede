/*
 * Exercises the COM runtime calls that the platform layer offers: joining and leaving apartments,
 * creating registered classes, making GUIDs, owning PROPVARIANT data and mapping error codes.
 * Apartment state belongs to a thread, so tests either use a thread of their own or balance each
 * successful CoInitializeEx with a CoUninitialize. Class registration outlives a single call, so
 * the test that registers a factory also removes it.
 */
#include "platform/com.h"
#include "platform/posix/com_registry.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace {

VELTRANE_DEFINE_GUID(CLSID_TestThing, 0x1D1B7B4C, 0x6E0F, 0x4D8B, 0x9A, 0x3E, 0x11, 0x22, 0x33, 0x44, 0x55,
                     0x66);

TEST(Apartment, SecondInitialisationOfTheSameKindCountsAndTheOtherKindFails)
{
    // A new thread starts without an apartment, whatever the main thread has done before.
    std::thread([] {
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);
        // Two calls for two successes: S_FALSE counts as one, while the refused RPC_E_CHANGED_MODE
        // call must not be paired.
        CoUninitialize();
        CoUninitialize();
        // Fully left: a new kind may now be chosen.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        CoUninitialize();
    }).join();
}

TEST(Apartment, StateIsPerThread)
{
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    std::thread([] {
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        CoUninitialize();
    }).join();
    CoUninitialize();
}

TEST(CoCreateInstance, NeedsAnInitialisedThreadAndARegisteredClass)
{
    // Starts as a non-null value so that the null check below proves the failing call cleared it.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(CLSID_TestThing, nullptr, CLSCTX_ALL, IID_IUnknown, &object),
              CO_E_NOTINITIALIZED);
    EXPECT_EQ(object, nullptr);

    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    EXPECT_EQ(CoCreateInstance(CLSID_TestThing, nullptr, CLSCTX_ALL, IID_IUnknown, &object),
              REGDB_E_CLASSNOTREG);

    int created = 0;
    // The factory captures a local by reference, so it must be unregistered before the test
    // returns. The address of the counter merely stands for an object and is never used as an
    // interface.
    posix::RegisterClass(CLSID_TestThing, [&](REFIID riid, void** out) {
        ++created;
        EXPECT_TRUE(IsEqualIID(riid, IID_IUnknown));
        *out = &created;
        return S_OK;
    });
    EXPECT_EQ(CoCreateInstance(CLSID_TestThing, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object), S_OK);
    EXPECT_EQ(object, &created);
    EXPECT_EQ(created, 1);
    EXPECT_EQ(CoCreateInstance(CLSID_TestThing, nullptr, CLSCTX_ALL, IID_IUnknown, nullptr), E_POINTER);

    posix::UnregisterClass(CLSID_TestThing);
    EXPECT_EQ(CoCreateInstance(CLSID_TestThing, nullptr, CLSCTX_ALL, IID_IUnknown, &object),
              REGDB_E_CLASSNOTREG);
    CoUninitialize();
}

TEST(CoCreateGuid, GivesDistinctVersion4Guids)
{
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        GUID guid{};
        ASSERT_EQ(CoCreateGuid(&guid), S_OK);
        // The version is the top four bits of Data3 and the variant the top two of Data4[0]:
        // 0x4D8B >> 12 is 4, and 0x9A & 0xC0 is 0x80.
        EXPECT_EQ(guid.Data3 >> 12, 4);
        EXPECT_EQ(guid.Data4[0] & 0xC0, 0x80);
        // The length is passed explicitly because the raw bytes may contain zeros.
        seen.insert(std::string(reinterpret_cast<const char*>(&guid), sizeof guid));
    }
    EXPECT_EQ(seen.size(), 100u);
    EXPECT_EQ(CoCreateGuid(nullptr), E_INVALIDARG);
}

TEST(PropVariant, ClearFreesOwnedDataAndLeavesItEmpty)
{
    PROPVARIANT text;
    PropVariantInit(&text);
    text.vt = VT_LPWSTR;
    text.pwszVal = static_cast<LPWSTR>(CoTaskMemAlloc(4 * sizeof(WCHAR)));
    std::memcpy(text.pwszVal, u"abc", 4 * sizeof(WCHAR));

    PROPVARIANT copy;
    PropVariantInit(&copy);
    ASSERT_EQ(PropVariantCopy(&copy, &text), S_OK);
    // The copy must own a separate block, since both values are cleared below and a shared one
    // would be freed twice.
    EXPECT_NE(copy.pwszVal, text.pwszVal);
    EXPECT_EQ(std::u16string_view(copy.pwszVal), u"abc");

    EXPECT_EQ(PropVariantClear(&text), S_OK);
    EXPECT_EQ(text.vt, VT_EMPTY);
    EXPECT_EQ(text.pwszVal, nullptr);
    EXPECT_EQ(PropVariantClear(&copy), S_OK);

    PROPVARIANT strange;
    PropVariantInit(&strange);
    strange.vt = 0x7FFF;
    EXPECT_EQ(PropVariantClear(&strange), DISP_E_BADVARTYPE);
}

TEST(Results, Win32ErrorsMapIntoTheWin32Facility)
{
    // Success must stay S_OK and not be wrapped into a failure code.
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_SUCCESS), S_OK);
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER), E_INVALIDARG);
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_NOT_FOUND), E_NOTFOUND);
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_OUTOFMEMORY), E_OUTOFMEMORY);
    EXPECT_TRUE(FAILED(E_FAIL));
    EXPECT_TRUE(SUCCEEDED(S_FALSE));
}

} // namespace
