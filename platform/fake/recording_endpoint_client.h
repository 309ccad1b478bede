// A client's IMMNotificationClient for tests over any backend: records every call it gets, with the thread
// it came on and the references it held meanwhile. It lives on the test's stack: the test holds the first
// reference, so the count says how many the audio system holds besides.
#pragma once

#include "platform/audio.h"
#include "platform/wide.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <ostream>
#include <thread>
#include <utility>
#include <vector>

namespace fake {

struct EndpointEvent
{
    enum class Kind
    {
        StateChanged,
        Added,
        Removed,
        DefaultChanged,
        PropertyChanged,
    };
    Kind kind = Kind::StateChanged;
    WString id = {};
    bool hasId = true; // false: OnDefaultDeviceChanged with a null id
    DWORD state = 0;
    EDataFlow flow = eRender;
    ERole role = eConsole;
    std::thread::id thread = {};
    ULONG referencesDuringCall = 0;

    // What the call said; where and with how many references it came are left out.
    friend bool operator==(const EndpointEvent& a, const EndpointEvent& b)
    {
        return a.kind == b.kind && a.id == b.id && a.hasId == b.hasId && a.state == b.state &&
               a.flow == b.flow && a.role == b.role;
    }

    static EndpointEvent StateChangedTo(WStringView id, DWORD state)
    {
        return {.kind = Kind::StateChanged, .id = WString(id), .state = state};
    }
    static EndpointEvent AddedEvent(WStringView id) { return {.kind = Kind::Added, .id = WString(id)}; }
    static EndpointEvent RemovedEvent(WStringView id) { return {.kind = Kind::Removed, .id = WString(id)}; }
    static EndpointEvent DefaultIs(EDataFlow flow, ERole role, WStringView id)
    {
        return {.kind = Kind::DefaultChanged, .id = WString(id), .flow = flow, .role = role};
    }
    static EndpointEvent NoDefault(EDataFlow flow, ERole role)
    {
        return {.kind = Kind::DefaultChanged, .hasId = false, .flow = flow, .role = role};
    }
    // The three roles' OnDefaultDeviceChanged, in the order the platform gives them.
    static std::vector<EndpointEvent> DefaultsAre(EDataFlow flow, WStringView id)
    {
        return {DefaultIs(flow, eConsole, id), DefaultIs(flow, eMultimedia, id),
                DefaultIs(flow, eCommunications, id)};
    }
    static std::vector<EndpointEvent> NoDefaults(EDataFlow flow)
    {
        return {NoDefault(flow, eConsole), NoDefault(flow, eMultimedia), NoDefault(flow, eCommunications)};
    }

    friend void PrintTo(const EndpointEvent& e, std::ostream* out)
    {
        const char* names[] = {"StateChanged", "Added", "Removed", "DefaultChanged", "PropertyChanged"};
        *out << names[static_cast<int>(e.kind)] << "(";
        if (e.kind == Kind::DefaultChanged)
            *out << (e.flow == eRender ? "render" : "capture") << ", role " << e.role << ", ";
        *out << (e.hasId ? Narrow(e.id) : std::string("null"));
        if (e.kind == Kind::StateChanged)
            *out << ", state " << e.state;
        *out << ")";
    }

private:
    static std::string Narrow(const WString& text)
    {
        std::string narrow;
        for (const WCHAR c : text)
            narrow += c < 0x80 ? static_cast<char>(c) : '?';
        return narrow;
    }
};

class RecordingEndpointClient final : public IMMNotificationClient
{
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override
    {
        if (out == nullptr)
            return E_POINTER;
        *out = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IMMNotificationClient))
            return E_NOINTERFACE;
        *out = static_cast<IMMNotificationClient*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }

    HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR id, DWORD state) override
    {
        return Record({.kind = EndpointEvent::Kind::StateChanged, .id = Text(id), .state = state});
    }
    HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR id) override
    {
        return Record({.kind = EndpointEvent::Kind::Added, .id = Text(id)});
    }
    HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR id) override
    {
        return Record({.kind = EndpointEvent::Kind::Removed, .id = Text(id)});
    }
    HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR id) override
    {
        return Record({.kind = EndpointEvent::Kind::DefaultChanged,
                       .id = Text(id),
                       .hasId = id != nullptr,
                       .flow = flow,
                       .role = role});
    }
    HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR id, const PROPERTYKEY) override
    {
        return Record({.kind = EndpointEvent::Kind::PropertyChanged, .id = Text(id)});
    }

    ULONG References() const { return refs.load(); }
    std::vector<EndpointEvent> Events() const
    {
        std::lock_guard lock(mutex);
        return events;
    }
    // Gives what has come so far and starts afresh.
    std::vector<EndpointEvent> Take()
    {
        std::lock_guard lock(mutex);
        return std::exchange(events, {});
    }
    // True once at least `count` calls have come; false when the bound passes first.
    bool AwaitCount(std::size_t count, std::chrono::milliseconds bound = std::chrono::seconds(5)) const
    {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        for (;;) {
            if (Events().size() >= count)
                return true;
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // Runs inside each call, on the caller's thread, before the call is recorded.
    std::function<void(const EndpointEvent&)> onEvent;

private:
    static WString Text(LPCWSTR id) { return id != nullptr ? WString(id) : WString(); }

    HRESULT Record(EndpointEvent event)
    {
        event.thread = std::this_thread::get_id();
        event.referencesDuringCall = refs.load();
        if (onEvent)
            onEvent(event);
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
        return S_OK;
    }

    std::atomic<ULONG> refs{1};
    mutable std::mutex mutex;
    std::vector<EndpointEvent> events;
};

} // namespace fake
