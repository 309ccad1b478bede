// What every COM object of the Core Audio layer is made of (reference counting and tracking, scripted
// calls, tracked CoTaskMem blocks), the makers of the objects, and what differs between the faces. For the
// layer's own files only: a source and the in-memory system work on the model (model.h).
#pragma once

#include "platform/audio.h"
#include "platform/coreaudio/faults.h"
#include "platform/coreaudio/values.h"
#include "platform/owners.h"
#include "platform/wide.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace coreaudio {
struct Model;
struct DeviceData;
struct SessionData;
} // namespace coreaudio

namespace coreaudio::detail {

// What differs between the faces, in the file the build picks (platform_posix.cpp or platform_windows.cpp).
// The audio system's enumerator, found by the system's CoCreateInstance(CLSID_MMDeviceEnumerator) while
// this lives: a class registered with the Linux stand-in, or a class object registered with the real COM
// run time. The creator answers REGDB_E_CLASSNOTREG once the model has gone.
class EnumeratorClass
{
public:
    virtual ~EnumeratorClass() = default;
};
std::unique_ptr<EnumeratorClass> RegisterEnumeratorClass(std::weak_ptr<Model> state);
// Calls observer with every block CoTaskMemFree is given, before it is freed; set once, kept for good.
void ObserveTaskMemFree(void (*observer)(void* block));
// Whether the calling thread has left the apartment it had entered (and not entered one since).
bool LeftApartment() noexcept;
// Successful CoInitializeEx calls of all threads not yet matched by CoUninitialize; none where the
// platform cannot count them.
std::optional<long> CountOpenApartmentEntries() noexcept;

// Blocks handed out by any audio system, until CoTaskMemFree sees them.
void TrackBlock(void* block, std::uint64_t owner, std::string what);
void ForgetBlocks(std::uint64_t owner);
std::vector<std::string> OutstandingBlocks(std::uint64_t owner);

// The tracked, reference-counted part of every COM object of the layer.
class ObjectBase
{
public:
    ObjectBase(std::shared_ptr<Model> state, Faults& targetFaults, const char* interfaceName,
               std::string ownerLabel);
    virtual ~ObjectBase();
    ObjectBase(const ObjectBase&) = delete;
    ObjectBase& operator=(const ObjectBase&) = delete;

    ULONG References() const noexcept { return refs.load(); }
    const char* Kind() const noexcept { return kind; }
    const std::string& Owner() const noexcept { return owner; }

protected:
    ULONG AddRefImpl() noexcept { return ++refs; }
    ULONG ReleaseImpl() noexcept
    {
        const ULONG left = --refs;
        if (left == 0) {
            NoteLastRelease();
            delete this;
        }
        return left;
    }

    Model& model() const noexcept { return *sharedState; }

    // Runs body unless a script answers the call; see Reply for what a scripted reply does to out.
    template <class Out, class Body> HRESULT Run(Method method, Out out, Body&& body);
    template <class Body> HRESULT Run(Method method, Body&& body) { return Run(method, nullptr, body); }

    LPWSTR Text(WStringView text, const char* method) const;
    // The platform's rules for a last release: not in a callback (a session object), not out of the
    // apartment.
    void NoteLastRelease() const noexcept;

    std::shared_ptr<Model> sharedState;

private:
    // Run's calls into the model (model.cpp), out of line so that this header needs no more of it: count
    // the call and take the script that answers it; copy a scripted property value into tracked blocks.
    std::optional<Reply> Enter(Method method);
    void CopyReplyValue(const PropertyValue& value, PROPVARIANT* out, Method method) const;

    Faults& faults;
    const char* kind;
    std::string owner;
    std::uint64_t serial = 0;
    std::atomic<ULONG> refs{1};
};

// An out-array of floats, as GetAllVolumes fills it.
struct FloatArray
{
    float* data;
    UINT32 count;
};

// What a scripted value writes, per kind of out-parameter.
inline void WriteValue(const Value&, std::nullptr_t) {}
template <class T> void WriteValue(const Value& value, T* out)
{
    if constexpr (std::is_arithmetic_v<T> || std::is_enum_v<T>) {
        if (const auto* number = std::get_if<std::int64_t>(&value))
            *out = static_cast<T>(*number);
        if constexpr (std::is_floating_point_v<T>) {
            if (const auto* real = std::get_if<float>(&value))
                *out = *real;
        }
    } else if constexpr (std::is_same_v<T, GUID>) {
        if (const auto* guid = std::get_if<GUID>(&value))
            *out = *guid;
    }
}
void WriteValue(const Value& value, FloatArray out);

inline void ClearOut(std::nullptr_t) {}
template <class T> void ClearOut(T*) {}
template <class T> void ClearOut(T** out)
{
    if (out != nullptr)
        *out = nullptr;
}
inline void ClearOut(FloatArray) {}

// A COM method never throws: running out of memory is E_OUTOFMEMORY, as on the platform.
template <class Out, class Body> HRESULT ObjectBase::Run(Method method, Out out, Body&& body)
try {
    const std::optional<Reply> reply = Enter(method);
    if (!reply)
        return body();
    if (!std::holds_alternative<std::monostate>(reply->value)) {
        if constexpr (std::is_same_v<Out, LPWSTR*>) {
            if (out != nullptr) {
                const auto* text = std::get_if<WString>(&reply->value);
                *out = text != nullptr ? Text(*text, Info(method).name) : nullptr;
            }
        } else if constexpr (std::is_same_v<Out, PROPVARIANT*>) {
            if (const auto* property = std::get_if<PropertyValue>(&reply->value); property && out) {
                PropVariantInit(out);
                CopyReplyValue(*property, out, method);
            }
        } else if constexpr (std::is_same_v<Out, FloatArray>) {
            if (out.data != nullptr)
                WriteValue(reply->value, out);
        } else if constexpr (!std::is_same_v<Out, std::nullptr_t>) {
            if (out != nullptr)
                WriteValue(reply->value, out);
        }
        return reply->result;
    }
    if (FAILED(reply->result)) {
        ClearOut(out);
        return reply->result;
    }
    const HRESULT normal = body();
    return SUCCEEDED(normal) ? reply->result : normal;
} catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
}

// IUnknown for an object with the given interfaces; Self supplies Find(riid) and kQueryInterface.
template <class Self, class First, class... Others>
class ComObject : public First, public Others..., public ObjectBase
{
public:
    using ObjectBase::ObjectBase;

    ULONG STDMETHODCALLTYPE AddRef() override { return AddRefImpl(); }
    ULONG STDMETHODCALLTYPE Release() override { return ReleaseImpl(); }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override
    {
        return Run(Self::kQueryInterface, out, [&]() -> HRESULT {
            if (out == nullptr)
                return E_POINTER;
            *out = IsEqualIID(riid, IID_IUnknown) ? static_cast<IUnknown*>(static_cast<First*>(this))
                                                  : static_cast<Self*>(this)->Find(riid);
            if (*out == nullptr)
                return E_NOINTERFACE;
            AddRefImpl();
            return S_OK;
        });
    }
};

// The enumerator that CoCreateInstance hands out for CLSID_MMDeviceEnumerator.
HRESULT CreateEnumerator(const std::shared_ptr<Model>& state, REFIID riid, void** out);
// New objects with one reference, which the caller owns.
IMMDevice* NewDeviceObject(const std::shared_ptr<Model>& state, DeviceData& device);
IAudioSessionManager2* NewSessionManager(const std::shared_ptr<Model>& state, DeviceData& device);
// The control holds the session; the caller has the mutex or holds the session itself.
IAudioSessionControl* NewSessionControl(const std::shared_ptr<Model>& state, SessionData& session);

} // namespace coreaudio::detail
