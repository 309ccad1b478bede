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
    explicit ComPtr(T* p) noexcept : ptr_(p) { AddRefIfSet(); }
    ComPtr(const ComPtr& other) noexcept : ptr_(other.ptr_) { AddRefIfSet(); }
    ComPtr(ComPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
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
        result.ptr_ = p;
        return result;
    }

    T* get() const noexcept { return ptr_; }
    T* operator->() const noexcept { return ptr_; }
    explicit operator bool() const noexcept { return ptr_ != nullptr; }

    void reset() noexcept
    {
        if (T* old = std::exchange(ptr_, nullptr))
            old->Release();
    }
    T** put() noexcept
    {
        reset();
        return &ptr_;
    }
    void** put_void() noexcept { return reinterpret_cast<void**>(put()); }
    // Gives the reference to the caller, who then owns it.
    [[nodiscard]] T* detach() noexcept { return std::exchange(ptr_, nullptr); }
    void swap(ComPtr& other) noexcept { std::swap(ptr_, other.ptr_); }

    // QueryInterface into another owner; the result is set only on success.
    template <class U> HRESULT As(ComPtr<U>& out) const noexcept { return Query(ptr_, out); }

private:
    void AddRefIfSet() noexcept
    {
        if (ptr_ != nullptr)
            ptr_->AddRef();
    }

    T* ptr_ = nullptr;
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
    CoTaskMemPtr(CoTaskMemPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    CoTaskMemPtr& operator=(CoTaskMemPtr&& other) noexcept
    {
        reset(std::exchange(other.ptr_, nullptr));
        return *this;
    }
    ~CoTaskMemPtr() { reset(); }

    T* get() const noexcept { return ptr_; }
    void reset(T* p = nullptr) noexcept
    {
        // CoTaskMemFree accepts null, and the platform's contract frees it unconditionally.
        CoTaskMemFree(std::exchange(ptr_, p));
    }
    T** put() noexcept
    {
        reset();
        return &ptr_;
    }

private:
    T* ptr_ = nullptr;
};
using CoTaskMemText = CoTaskMemPtr<WCHAR>;

// A PROPVARIANT that is cleared with PropVariantClear when it goes.
class PropVariantValue
{
public:
    PropVariantValue() noexcept { PropVariantInit(&value_); }
    PropVariantValue(const PropVariantValue&) = delete;
    PropVariantValue& operator=(const PropVariantValue&) = delete;
    ~PropVariantValue() { PropVariantClear(&value_); }

    const PROPVARIANT& get() const noexcept { return value_; }
    const PROPVARIANT* operator->() const noexcept { return &value_; }
    PROPVARIANT* put() noexcept
    {
        PropVariantClear(&value_);
        return &value_;
    }
    void clear() noexcept { PropVariantClear(&value_); }

private:
    PROPVARIANT value_;
};

// A handle closed with CloseHandle; null and INVALID_HANDLE_VALUE mean none.
class UniqueHandle
{
public:
    UniqueHandle() noexcept = default;
    explicit UniqueHandle(HANDLE h) noexcept : handle_(h) {}
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept
    {
        reset(std::exchange(other.handle_, nullptr));
        return *this;
    }
    ~UniqueHandle() { reset(); }

    static bool IsValid(HANDLE h) noexcept { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    HANDLE get() const noexcept { return handle_; }
    explicit operator bool() const noexcept { return IsValid(handle_); }
    void reset(HANDLE h = nullptr) noexcept
    {
        if (HANDLE old = std::exchange(handle_, h); IsValid(old))
            CloseHandle(old);
    }
    [[nodiscard]] HANDLE release() noexcept { return std::exchange(handle_, nullptr); }

private:
    HANDLE handle_ = nullptr;
};

} // namespace platform
