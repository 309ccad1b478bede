// Owners for what the platform hands out: COM references, CoTaskMem blocks, PROPVARIANTs, handles.
// Each releases exactly once; put() releases what was held before handing out the address to fill.
#pragma once

#include "platform/com.h"

#include <cstddef>
#include <utility>

namespace platform {

template <class T> class ComPtr;
template <class U, class T> HRESULT Query(T* source, ComPtr<U>& out) noexcept;

// One counted COM reference, or none.
template <class T> class ComPtr
{
public:
    ComPtr() noexcept = default;
    ComPtr(std::nullptr_t) noexcept {}
    // Shares p: takes a reference of its own.
    explicit ComPtr(T* p) noexcept : ptr(p) { AddRefIfSet(); }
    ComPtr(const ComPtr& other) noexcept : ptr(other.ptr) { AddRefIfSet(); }
    ComPtr(ComPtr&& other) noexcept : ptr(std::exchange(other.ptr, nullptr)) {}
    ~ComPtr() { reset(); }

    ComPtr& operator=(const ComPtr& other) noexcept
    {
        ComPtr(other).swap(*this);
        return *this;
    }
    ComPtr& operator=(ComPtr&& other) noexcept
    {
        ComPtr(std::move(other)).swap(*this);
        return *this;
    }
    ComPtr& operator=(std::nullptr_t) noexcept
    {
        reset();
        return *this;
    }

    // Takes over a reference the caller owns.
    static ComPtr Adopt(T* p) noexcept
    {
        ComPtr result;
        result.ptr = p;
        return result;
    }

    T* get() const noexcept { return ptr; }
    T* operator->() const noexcept { return ptr; }
    explicit operator bool() const noexcept { return ptr != nullptr; }

    void reset() noexcept
    {
        if (T* old = std::exchange(ptr, nullptr))
            old->Release();
    }
    T** put() noexcept
    {
        reset();
        return &ptr;
    }
    void** put_void() noexcept { return reinterpret_cast<void**>(put()); }
    // Gives the reference to the caller, who then owns it.
    [[nodiscard]] T* detach() noexcept { return std::exchange(ptr, nullptr); }
    void swap(ComPtr& other) noexcept { std::swap(ptr, other.ptr); }

    // QueryInterface into another owner; the result is set only on success.
    template <class U> HRESULT As(ComPtr<U>& out) const noexcept { return Query(ptr, out); }

private:
    void AddRefIfSet() noexcept
    {
        if (ptr != nullptr)
            ptr->AddRef();
    }

    T* ptr = nullptr;
};

// QueryInterface on a pointer the caller does not own; out is set only on success.
template <class U, class T> HRESULT Query(T* source, ComPtr<U>& out) noexcept
{
    if (source == nullptr)
        return E_POINTER;
    U* raw = nullptr;
    const HRESULT hr = source->QueryInterface(__uuidof(U), reinterpret_cast<void**>(&raw));
    if (SUCCEEDED(hr))
        out = ComPtr<U>::Adopt(raw);
    else if (raw != nullptr)
        raw->Release();
    return hr;
}

// A block from CoTaskMemAlloc, typically a text the platform returned.
template <class T> class CoTaskMemPtr
{
public:
    CoTaskMemPtr() noexcept = default;
    CoTaskMemPtr(const CoTaskMemPtr&) = delete;
    CoTaskMemPtr& operator=(const CoTaskMemPtr&) = delete;
    CoTaskMemPtr(CoTaskMemPtr&& other) noexcept : ptr(std::exchange(other.ptr, nullptr)) {}
    CoTaskMemPtr& operator=(CoTaskMemPtr&& other) noexcept
    {
        reset(std::exchange(other.ptr, nullptr));
        return *this;
    }
    ~CoTaskMemPtr() { reset(); }

    T* get() const noexcept { return ptr; }
    void reset(T* p = nullptr) noexcept
    {
        // CoTaskMemFree accepts null, and the platform's contract frees it unconditionally.
        CoTaskMemFree(std::exchange(ptr, p));
    }
    T** put() noexcept
    {
        reset();
        return &ptr;
    }

private:
    T* ptr = nullptr;
};
using CoTaskMemText = CoTaskMemPtr<WCHAR>;

// A PROPVARIANT that is cleared with PropVariantClear when it goes.
class PropVariantValue
{
public:
    PropVariantValue() noexcept { PropVariantInit(&value); }
    PropVariantValue(const PropVariantValue&) = delete;
    PropVariantValue& operator=(const PropVariantValue&) = delete;
    ~PropVariantValue() { PropVariantClear(&value); }

    const PROPVARIANT& get() const noexcept { return value; }
    const PROPVARIANT* operator->() const noexcept { return &value; }
    PROPVARIANT* put() noexcept
    {
        PropVariantClear(&value);
        return &value;
    }
    void clear() noexcept { PropVariantClear(&value); }

private:
    PROPVARIANT value;
};

// A handle closed with CloseHandle; null and INVALID_HANDLE_VALUE mean none.
class UniqueHandle
{
public:
    UniqueHandle() noexcept = default;
    explicit UniqueHandle(HANDLE h) noexcept : handle(h) {}
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    UniqueHandle(UniqueHandle&& other) noexcept : handle(std::exchange(other.handle, nullptr)) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept
    {
        reset(std::exchange(other.handle, nullptr));
        return *this;
    }
    ~UniqueHandle() { reset(); }

    static bool IsValid(HANDLE h) noexcept { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    HANDLE get() const noexcept { return handle; }
    explicit operator bool() const noexcept { return IsValid(handle); }
    void reset(HANDLE h = nullptr) noexcept
    {
        if (HANDLE old = std::exchange(handle, h); IsValid(old))
            CloseHandle(old);
    }
    [[nodiscard]] HANDLE release() noexcept { return std::exchange(handle, nullptr); }

private:
    HANDLE handle = nullptr;
};

} // namespace platform
