// The Core Audio layer on Windows, over the real COM run time: its enumerator is a class object registered
// for CLSID_MMDeviceEnumerator (in process, for many uses) in the multithreaded apartment, so that the
// system's CoCreateInstance reaches it as it would the platform's; a malloc spy tells which blocks come
// back to CoTaskMemFree.
#include "platform/coreaudio/model.h"
#include "platform/coreaudio/objects.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace coreaudio::detail {

namespace {

class EnumeratorFactory final : public IClassFactory
{
public:
    explicit EnumeratorFactory(std::weak_ptr<Model> model) : weak(std::move(model)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override
    {
        if (out == nullptr)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
            *out = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG left = --refs;
        if (left == 0)
            delete this;
        return left;
    }

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** out) override
    {
        if (out == nullptr)
            return E_POINTER;
        *out = nullptr;
        if (outer != nullptr)
            return CLASS_E_NOAGGREGATION;
        const auto locked = weak.lock();
        return locked ? CreateEnumerator(locked, riid, out) : REGDB_E_CLASSNOTREG;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

private:
    ~EnumeratorFactory() = default;

    std::weak_ptr<Model> weak;
    std::atomic<ULONG> refs{1};
};

// A thread of its own keeps the multithreaded apartment, and the registration in it, from the first
// AudioSystem call to the last: the thread that makes an AudioSystem need not be in an apartment yet, and
// may have left it before the AudioSystem goes.
class WindowsEnumeratorClass final : public EnumeratorClass
{
public:
    explicit WindowsEnumeratorClass(std::weak_ptr<Model> model)
    {
        holder = std::thread([this, model = std::move(model)]() mutable { Hold(std::move(model)); });
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return registered; });
    }
    ~WindowsEnumeratorClass() override
    {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        changed.notify_all();
        holder.join();
    }

private:
    void Hold(std::weak_ptr<Model> model)
    {
        const bool entered = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
        DWORD cookie = 0;
        bool done = false;
        if (entered) {
            auto* factory = new EnumeratorFactory(std::move(model));
            done = SUCCEEDED(CoRegisterClassObject(CLSID_MMDeviceEnumerator, factory, CLSCTX_INPROC_SERVER,
                                                   REGCLS_MULTIPLEUSE, &cookie));
            // The run time holds its own reference while registered.
            factory->Release();
        }
        {
            std::unique_lock lock(mutex);
            registered = true;
            changed.notify_all();
            changed.wait(lock, [&] { return stopping; });
        }
        if (done)
            CoRevokeClassObject(cookie);
        if (entered)
            CoUninitialize();
    }

    std::mutex mutex;
    std::condition_variable changed;
    bool registered = false;
    bool stopping = false;
    std::thread holder;
};

void (*g_freeObserver)(void* block) = nullptr;

// Sees every CoTaskMemFree of the process and leaves every call as it is.
class FreeSpy final : public IMallocSpy
{
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override
    {
        if (out == nullptr)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMallocSpy)) {
            *out = static_cast<IMallocSpy*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // Never destroyed: the run time may call it until the process ends.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    SIZE_T STDMETHODCALLTYPE PreAlloc(SIZE_T request) override { return request; }
    void* STDMETHODCALLTYPE PostAlloc(void* actual) override { return actual; }
    void* STDMETHODCALLTYPE PreFree(void* request, BOOL) override
    {
        if (g_freeObserver != nullptr)
            g_freeObserver(request);
        return request;
    }
    void STDMETHODCALLTYPE PostFree(BOOL) override {}
    SIZE_T STDMETHODCALLTYPE PreRealloc(void* request, SIZE_T size, void** actual, BOOL) override
    {
        *actual = request;
        return size;
    }
    void* STDMETHODCALLTYPE PostRealloc(void* actual, BOOL) override { return actual; }
    void* STDMETHODCALLTYPE PreGetSize(void* request, BOOL) override { return request; }
    SIZE_T STDMETHODCALLTYPE PostGetSize(SIZE_T actual, BOOL) override { return actual; }
    void* STDMETHODCALLTYPE PreDidAlloc(void* request, BOOL) override { return request; }
    int STDMETHODCALLTYPE PostDidAlloc(void*, BOOL, int actual) override { return actual; }
    void STDMETHODCALLTYPE PreHeapMinimize() override {}
    void STDMETHODCALLTYPE PostHeapMinimize() override {}
};

} // namespace

std::unique_ptr<EnumeratorClass> RegisterEnumeratorClass(std::weak_ptr<Model> state)
{
    return std::make_unique<WindowsEnumeratorClass>(std::move(state));
}

void ObserveTaskMemFree(void (*observer)(void* block))
{
    g_freeObserver = observer;
    static FreeSpy* const spy = [] {
        auto* created = new FreeSpy;
        CoRegisterMallocSpy(created);
        return created;
    }();
    (void)spy;
}

// The run time cannot tell a thread that left its apartment from one that never entered one (both are in
// the implicit multithreaded apartment while another thread keeps it), nor count entries: the Linux
// stand-in's counts check the system's use of apartments, as both faces share that code.
bool LeftApartment() noexcept
{
    return false;
}

std::optional<long> CountOpenApartmentEntries() noexcept
{
    return std::nullopt;
}

} // namespace coreaudio::detail
