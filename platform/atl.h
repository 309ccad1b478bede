// The little of ATL's COM object support that we use: neither face has ATL, so this is our own.
// CComObjectRootEx<CComMultiThreadModel> gives an interlocked count and a per-object critical section;
// CComObject<T> is the final class that implements IUnknown's counting over them.
#pragma once

#include "platform/com.h"
#include "platform/sync.h"

#include <new>

class CComMultiThreadModel
{
public:
    static ULONG Increment(LONG volatile* value) { return static_cast<ULONG>(InterlockedIncrement(value)); }
    static ULONG Decrement(LONG volatile* value) { return static_cast<ULONG>(InterlockedDecrement(value)); }
};

template <class ThreadModel> class CComObjectRootEx
{
public:
    CComObjectRootEx() = default;
    CComObjectRootEx(const CComObjectRootEx&) = delete;
    CComObjectRootEx& operator=(const CComObjectRootEx&) = delete;
    ~CComObjectRootEx()
    {
        if (lockInitialised)
            DeleteCriticalSection(&lock);
    }

    // Called once after allocation; the object is unusable if it fails.
    HRESULT InitialiseLock()
    {
        if (!InitializeCriticalSectionEx(&lock, 0, 0))
            return HRESULT_FROM_WIN32(GetLastError());
        lockInitialised = true;
        return S_OK;
    }
    void Lock() { EnterCriticalSection(&lock); }
    void Unlock() { LeaveCriticalSection(&lock); }

    ULONG InternalAddRef() { return ThreadModel::Increment(&refCount); }
    ULONG InternalRelease() { return ThreadModel::Decrement(&refCount); }

private:
    LONG refCount = 0;
    CRITICAL_SECTION lock{};
    bool lockInitialised = false;
};

// Holds the object's lock for a scope.
template <class Object> class ObjectLock
{
public:
    explicit ObjectLock(Object& object) : locked(object) { object.Lock(); }
    ObjectLock(const ObjectLock&) = delete;
    ObjectLock& operator=(const ObjectLock&) = delete;
    ~ObjectLock() { locked.Unlock(); }

private:
    Object& locked;
};

// Base supplies QueryInterfaceImpl(riid, out) for its interfaces; counting and deletion live here.
template <class Base> class CComObject final : public Base
{
public:
    // out receives a new object with a count of 0; the caller takes the first reference.
    static HRESULT CreateInstance(CComObject** out)
    {
        if (out == nullptr)
            return E_POINTER;
        *out = nullptr;
        auto* object = new (std::nothrow) CComObject();
        if (object == nullptr)
            return E_OUTOFMEMORY;
        const HRESULT hr = object->InitialiseLock();
        if (FAILED(hr)) {
            delete object;
            return hr;
        }
        *out = object;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override
    {
        return this->QueryInterfaceImpl(riid, out);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return this->InternalAddRef(); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG count = this->InternalRelease();
        if (count == 0)
            delete this;
        return count;
    }

private:
    CComObject() = default;
    ~CComObject() = default;
};
