/*
 * Gives each thread its own last error and apartment count, keeps one process-wide table of class
 * creators, and builds task memory, GUIDs and property values on the standard library.
 * CoCreateInstance checks its arguments and the calling thread's apartment, then looks the class
 * up in the table RegisterClass fills, so entering an apartment and registering must both come
 * first. One mutex guards the table; callbacks are copied out and run after it is released.
 * Property values allocate and free through the task allocator, so the free observer also sees the
 * blocks a clear gives back.
 */
#include "platform/posix/com.h"
#include "platform/posix/com_registry.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>
#include <random>
#include <vector>

namespace {

thread_local DWORD t_lastError = ERROR_SUCCESS;

// One thread's state: mode counts only while count is above 0, and left tells a thread that went
// out from one that never came in.
struct Apartment
{
    int count = 0;
    DWORD mode = COINIT_MULTITHREADED;
    bool left = false; // the last CoUninitialize brought count to 0
};
thread_local Apartment t_apartment;
// Sum of the counts of all threads; a thread that ends without its CoUninitialize calls leaves its
// entries in here.
std::atomic<long> g_openEntries{0};

// Only the apartment-threaded bit decides: 0x4 alone is multithreaded, 0x6 is not.
bool IsMultithreaded(DWORD coInit)
{
    return (coInit & COINIT_APARTMENTTHREADED) == 0;
}

struct Registration
{
    CLSID clsid;
    posix::ClassCreator creator;
    posix::ClassReconnector reconnect;
    posix::ClassConnector connect;
};

std::mutex& RegistryMutex()
{
    // Built on first use, so a registration made during another file's static initialisation
    // already finds it.
    static std::mutex mutex;
    return mutex;
}

std::vector<Registration>& Registry()
{
    static std::vector<Registration> registry;
    return registry;
}

// Runs the class's hook, if it has one, with the registry unlocked: connecting may wait on the audio
// server for its whole bound.
void RunHook(REFCLSID clsid, std::function<void()> Registration::*hook)
{
    // A copy, so the hook stays valid if the class is replaced or unregistered while it runs.
    std::function<void()> run;
    {
        std::lock_guard lock(RegistryMutex());
        for (const auto& registration : Registry()) {
            if (registration.clsid == clsid)
                run = registration.*hook;
        }
    }
    if (run)
        run();
}

std::atomic<posix::TaskMemFreeObserver> g_freeObserver{nullptr};

} // namespace

extern "C" DWORD GetLastError()
{
    return t_lastError;
}
extern "C" void SetLastError(DWORD error)
{
    t_lastError = error;
}

extern "C" HRESULT CoInitializeEx(LPVOID reserved, DWORD coInit)
{
    if (reserved != nullptr)
        return E_INVALIDARG;
    Apartment& apartment = t_apartment;
    if (apartment.count == 0) {
        apartment.mode = coInit;
        apartment.count = 1;
        apartment.left = false;
        ++g_openEntries;
        return S_OK;
    }
    // A refused call leaves both counts alone, so it must not be paired with a CoUninitialize.
    if (IsMultithreaded(apartment.mode) != IsMultithreaded(coInit))
        return RPC_E_CHANGED_MODE;
    ++apartment.count;
    ++g_openEntries;
    return S_FALSE;
}

extern "C" void CoUninitialize()
{
    Apartment& apartment = t_apartment;
    // Surplus calls change nothing. After two successful entries the count goes 2, 1, 0; left
    // turns true at 0 and a third call keeps it so.
    if (apartment.count > 0) {
        --g_openEntries;
        apartment.left = --apartment.count == 0;
    }
}

bool posix::LeftApartment() noexcept
{
    return t_apartment.left;
}

long posix::OpenApartmentEntries() noexcept
{
    return g_openEntries.load();
}

void posix::RegisterClass(REFCLSID clsid, ClassCreator creator, ClassReconnector reconnect,
                          ClassConnector connect)
{
    std::lock_guard lock(RegistryMutex());
    // Replacing in place keeps at most one entry per class, which the lookups rely on.
    for (auto& registration : Registry()) {
        if (registration.clsid == clsid) {
            registration.creator = std::move(creator);
            registration.reconnect = std::move(reconnect);
            registration.connect = std::move(connect);
            return;
        }
    }
    Registry().push_back({clsid, std::move(creator), std::move(reconnect), std::move(connect)});
}

void posix::ReconnectClass(REFCLSID clsid)
{
    RunHook(clsid, &Registration::reconnect);
}

void posix::ConnectClass(REFCLSID clsid)
{
    RunHook(clsid, &Registration::connect);
}

void posix::UnregisterClass(REFCLSID clsid)
{
    std::lock_guard lock(RegistryMutex());
    std::erase_if(Registry(), [&](const Registration& r) { return r.clsid == clsid; });
}

extern "C" HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID riid, LPVOID* ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    if (outer != nullptr)
        return CLASS_E_NOAGGREGATION;
    // One known context bit is enough: CLSCTX_ALL is 0x17, so 0x8 is refused and 0x9 passes.
    if ((context & CLSCTX_ALL) == 0)
        return E_INVALIDARG;
    if (t_apartment.count == 0)
        return CO_E_NOTINITIALIZED;
    // A C entry point never throws: running out of memory is E_OUTOFMEMORY.
    try {
        // Copied under the lock and called without it, so a slow creator does not hold up other
        // threads' lookups.
        posix::ClassCreator creator;
        {
            std::lock_guard lock(RegistryMutex());
            for (const auto& registration : Registry()) {
                if (registration.clsid == clsid)
                    creator = registration.creator;
            }
        }
        if (!creator)
            return REGDB_E_CLASSNOTREG;
        return creator(riid, ppv);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

extern "C" LPVOID CoTaskMemAlloc(SIZE_T cb)
{
    // malloc(0) may answer null, which callers would take for lack of memory.
    return std::malloc(cb == 0 ? 1 : cb);
}
extern "C" LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb)
{
    // A size of 0 could free the block; asking for 1 byte keeps it alive. When this answers null,
    // the old block still belongs to the caller.
    return std::realloc(pv, cb == 0 ? 1 : cb);
}
extern "C" void CoTaskMemFree(LPVOID pv)
{
    // Runs before the free, while the address cannot yet be handed out again.
    if (const auto observer = g_freeObserver.load(std::memory_order_acquire))
        observer(pv);
    std::free(pv);
}

void posix::SetTaskMemFreeObserver(TaskMemFreeObserver observer)
{
    g_freeObserver.store(observer, std::memory_order_release);
}

namespace {

std::atomic<HRESULT> g_failNextGuid{S_OK};

} // namespace

void posix::FailNextCoCreateGuid(HRESULT hr)
{
    g_failNextGuid.store(hr);
}

extern "C" HRESULT CoCreateGuid(GUID* guid)
{
    if (guid == nullptr)
        return E_INVALIDARG;
    // The exchange takes the pending failure, so one call fails, whichever thread makes it. A null
    // guid returns earlier and leaves it pending.
    if (const HRESULT hr = g_failNextGuid.exchange(S_OK); FAILED(hr))
        return hr;
    thread_local std::mt19937_64 engine{std::random_device{}()};
    const std::uint64_t high = engine();
    const std::uint64_t low = engine();
    guid->Data1 = static_cast<std::uint32_t>(high >> 32);
    guid->Data2 = static_cast<std::uint16_t>(high >> 16);
    // Version 4 in the top nibble of Data3, variant 10xx in the top bits of Data4[0].
    guid->Data3 = static_cast<std::uint16_t>((high & 0x0FFFu) | 0x4000u);
    // Most significant byte first: i = 0 shifts by 56, i = 7 by 0.
    for (int i = 0; i < 8; ++i)
        guid->Data4[i] = static_cast<std::uint8_t>(low >> (8 * (7 - i)));
    // Keeps the low six bits: 0xFF becomes 0xBF and 0x00 becomes 0x80.
    guid->Data4[0] = static_cast<std::uint8_t>((guid->Data4[0] & 0x3Fu) | 0x80u);
    return S_OK;
}

namespace {

HRESULT CopyTaskMem(const void* source, SIZE_T size, void** copy)
{
    *copy = CoTaskMemAlloc(size);
    if (*copy == nullptr)
        return E_OUTOFMEMORY;
    std::memcpy(*copy, source, size);
    return S_OK;
}

} // namespace

extern "C" HRESULT PropVariantClear(PROPVARIANT* pv)
{
    if (pv == nullptr)
        return S_OK;
    switch (pv->vt) {
    case VT_LPWSTR:
        CoTaskMemFree(pv->pwszVal);
        break;
    case VT_LPSTR:
        CoTaskMemFree(pv->pszVal);
        break;
    case VT_BLOB:
        CoTaskMemFree(pv->blob.pBlobData);
        break;
    case VT_CLSID:
        CoTaskMemFree(pv->puuid);
        break;
    case VT_EMPTY:
    case VT_NULL:
    case VT_I1:
    case VT_UI1:
    case VT_I2:
    case VT_UI2:
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_I8:
    case VT_UI8:
    case VT_R4:
    case VT_R8:
    case VT_BOOL:
    case VT_ERROR:
    case VT_FILETIME:
        break;
    default:
        // The value stays untouched, because what such a type owns is not known here.
        return DISP_E_BADVARTYPE;
    }
    // Zeroing the type and the pointer makes a second clear find nothing to free.
    PropVariantInit(pv);
    return S_OK;
}

extern "C" HRESULT PropVariantCopy(PROPVARIANT* dest, const PROPVARIANT* source)
{
    if (dest == nullptr || source == nullptr)
        return E_INVALIDARG;
    // Starts as a bitwise copy whose owned pointer is then replaced. dest is written only on
    // success, and what it held before is not freed.
    PROPVARIANT copy = *source;
    HRESULT hr = S_OK;
    switch (source->vt) {
    case VT_LPWSTR: {
        SIZE_T units = 0;
        while (source->pwszVal[units] != 0)
            ++units;
        // The terminator is copied too: a text of 2 units takes 3.
        hr = CopyTaskMem(source->pwszVal, (units + 1) * sizeof(WCHAR),
                         reinterpret_cast<void**>(&copy.pwszVal));
        break;
    }
    case VT_LPSTR:
        hr = CopyTaskMem(source->pszVal, std::strlen(source->pszVal) + 1,
                         reinterpret_cast<void**>(&copy.pszVal));
        break;
    case VT_BLOB:
        hr = CopyTaskMem(source->blob.pBlobData, source->blob.cbSize,
                         reinterpret_cast<void**>(&copy.blob.pBlobData));
        break;
    case VT_CLSID:
        hr = CopyTaskMem(source->puuid, sizeof(CLSID), reinterpret_cast<void**>(&copy.puuid));
        break;
    default:
        break;
    }
    if (SUCCEEDED(hr))
        *dest = copy;
    return hr;
}
