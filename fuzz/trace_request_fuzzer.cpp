// What a trace controller's packets do to the sessions of its connection, without the socket: each one
// goes through ControllerSessions as the listener hands it over, to the run time and the providers of
// this process. A refused request must change nothing; an accepted enable must reach its provider with
// the flags and level it carried and bring back the two enable-time events saying so; an accepted
// disable must empty the provider's slot. Input: packets, each a length byte and that many bytes (fewer
// when the input ends first). Length 0 closes the connection and opens a new one; 254 makes the next
// session's sink fail to be made; 255 is followed by two bytes of extra length and 32 bytes, a packet
// longer than a request of which the socket hands over the first 32.
#include "fuzz/fuzz_check.h"
#include "platform/posix/etw_remote.h"
#include "platform/posix/etw_runtime.h"
#include "tracing/trace.h"
#include "tracing/trace_events.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <tuple>
#include <utility>
#include <vector>

namespace {

namespace remote = posix::etw_remote;

// More providers than a connection may hold sessions, so its limit can be reached.
constexpr std::array<GUID, 5> kProviderGuids = {
    kAppTraceGuid,
    kDeviceUtilsTraceGuid,
    GUID{0x6D1C0E01, 0x2B3A, 0x4C5D, {0x8E, 0x9F, 0x10, 0x21, 0x32, 0x43, 0x54, 0x65}},
    GUID{0x6D1C0E02, 0x2B3A, 0x4C5D, {0x8E, 0x9F, 0x10, 0x21, 0x32, 0x43, 0x54, 0x65}},
    GUID{0x6D1C0E03, 0x2B3A, 0x4C5D, {0x8E, 0x9F, 0x10, 0x21, 0x32, 0x43, 0x54, 0x65}},
};

struct Providers
{
    std::vector<std::unique_ptr<tracing::TraceControl>> controls;

    Providers()
    {
        // No listener: this process is driven from here, not from a socket.
        unsetenv("XDG_RUNTIME_DIR");
        for (const GUID& guid : kProviderGuids)
            controls.push_back(std::make_unique<tracing::TraceControl>(guid));
    }

    const tracing::TraceControl* Find(const GUID& guid) const
    {
        for (const auto& control : controls) {
            if (control->ControlGuid() == guid)
                return control.get();
        }
        return nullptr;
    }
};

Providers& TheProviders()
{
    static Providers providers;
    return providers;
}

struct Delivered
{
    GUID controlGuid;
    std::vector<BYTE> bytes;
};

// The events the sessions of the connection receive, in order.
struct Events
{
    std::vector<Delivered> delivered;
    bool failNextSink = false;
};

class RecordingSink final : public posix::etw_runtime::EventSink
{
public:
    RecordingSink(Events& record, const GUID& guid) : events(record), controlGuid(guid) {}
    bool Deliver(const BYTE* bytes, std::size_t size, DWORD) noexcept override
    {
        events.delivered.push_back({controlGuid, std::vector<BYTE>(bytes, bytes + size)});
        return true;
    }

private:
    Events& events;
    GUID controlGuid;
};

// All that a request may change.
struct Snapshot
{
    std::vector<remote::RemoteSession> sessions;
    std::vector<std::tuple<TRACEHANDLE, ULONG, UCHAR>> slots;
    std::size_t events;
    bool forwarded;

    bool operator==(const Snapshot&) const = default;
};

Snapshot Take(const remote::ControllerSessions& sessions, const Events& events)
{
    Snapshot snapshot{
        sessions.Sessions(), {}, events.delivered.size(), posix::etw_runtime::EveryRegistrationForwarded()};
    for (const auto& control : TheProviders().controls) {
        for (int i = 0; i < tracing::TraceControl::kSlotCount; ++i) {
            const tracing::TraceSlotState slot = control->Slot(i);
            snapshot.slots.emplace_back(slot.loggerHandle, slot.enableFlags, slot.enableLevel);
        }
    }
    return snapshot;
}

const remote::RemoteSession* SessionFor(const remote::ControllerSessions& sessions, const GUID& guid)
{
    for (const remote::RemoteSession& session : sessions.Sessions()) {
        if (session.controlGuid == guid)
            return &session;
    }
    return nullptr;
}

// What the packet is, told apart a second time from the request layout.
ULONG ExpectedParse(const std::vector<BYTE>& packet, std::size_t length)
{
    if (length != 32)
        return ERROR_BAD_LENGTH;
    std::uint32_t magic = 0;
    std::uint16_t version = 0;
    std::uint16_t code = 0;
    std::memcpy(&magic, packet.data(), 4);
    std::memcpy(&version, packet.data() + 4, 2);
    std::memcpy(&code, packet.data() + 6, 2);
    if (magic != 0x43525456 || version != 1 || packet[29] != 0 || packet[30] != 0 || packet[31] != 0)
        return ERROR_INVALID_PARAMETER;
    return code == 4 || code == 5 ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
}

void CheckAccepted(const remote::Request& request, const remote::ControllerSessions& sessions,
                   const Events& events, std::size_t eventsBefore)
{
    const tracing::TraceControl* provider = TheProviders().Find(request.controlGuid);
    const remote::RemoteSession* session = SessionFor(sessions, request.controlGuid);
    if (request.code == WMI_DISABLE_EVENTS) {
        // Disabling what this connection has not enabled is no error and does nothing.
        FUZZ_CHECK(session == nullptr);
        if (provider != nullptr) {
            const tracing::TraceSlotState slot = provider->Slot(0);
            FUZZ_CHECK(slot.loggerHandle == 0 && slot.enableFlags == 0 && slot.enableLevel == 0);
        }
        FUZZ_CHECK(events.delivered.size() == eventsBefore);
        return;
    }
    FUZZ_CHECK(provider != nullptr);                        // nothing else can be enabled
    const tracing::TraceSlotState slot = provider->Slot(0); // remote sessions are ordinary ones
    FUZZ_CHECK(session != nullptr);
    FUZZ_CHECK((slot.loggerHandle & 0xFFFF) == (session->handle & 0xFFFF));
    FUZZ_CHECK(slot.enableFlags == request.enableFlags && slot.enableLevel == request.enableLevel);
    FUZZ_CHECK(provider->Slot(1).loggerHandle == 0);

    // The enable-time events, on this session only: the module, then what was enabled.
    FUZZ_CHECK(events.delivered.size() == eventsBefore + 2);
    const Delivered& module = events.delivered[eventsBefore];
    const Delivered& enable = events.delivered[eventsBefore + 1];
    FUZZ_CHECK(module.controlGuid == request.controlGuid && enable.controlGuid == request.controlGuid);
    FUZZ_CHECK(module.bytes.size() == sizeof(tracing::ModuleInfoEvent));
    FUZZ_CHECK(enable.bytes.size() == sizeof(tracing::EnableInfoEvent));
    tracing::EnableInfoEvent info;
    std::memcpy(&info, enable.bytes.data(), sizeof info);
    FUZZ_CHECK(info.header.Guid == tracing::EnableInfoGuid && info.controlGuid == request.controlGuid);
    FUZZ_CHECK(info.enableFlags == request.enableFlags && info.enableLevel == request.enableLevel);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    TheProviders();
    Events events;
    remote::ControllerSessions::SinkFactory sinkFor =
        [&events](const GUID& guid) -> std::shared_ptr<posix::etw_runtime::EventSink> {
        if (std::exchange(events.failNextSink, false))
            throw std::bad_alloc();
        return std::make_shared<RecordingSink>(events, guid);
    };
    auto sessions = std::make_unique<remote::ControllerSessions>(sinkFor);

    std::size_t at = 0;
    while (at < size) {
        const std::uint8_t lengthByte = data[at++];
        if (lengthByte == 0) {
            sessions->EndAll();
            sessions = std::make_unique<remote::ControllerSessions>(sinkFor);
            continue;
        }
        if (lengthByte == 254) {
            events.failNextSink = true;
            continue;
        }
        std::size_t length = lengthByte;
        std::size_t given = lengthByte;
        if (lengthByte == 255) {
            std::size_t extra = 0;
            for (int i = 0; i < 2 && at < size; ++i)
                extra |= static_cast<std::size_t>(data[at++]) << (8 * i);
            length = 256 + extra;
            given = sizeof(remote::Request);
        }
        given = std::min(given, size - at);
        if (lengthByte != 255)
            length = given; // a packet cut short by the end of the input is that much shorter
        // The socket hands over at most one request's bytes; the rest of a longer packet is gone.
        std::vector<BYTE> packet(sizeof(remote::Request), 0);
        std::memcpy(packet.data(), data + at, std::min(given, packet.size()));
        packet.resize(std::min(length, packet.size()));
        at += given;

        const Snapshot before = Take(*sessions, events);
        const remote::ControllerSessions::Reply reply = sessions->Answer(packet.data(), length);
        const Snapshot after = Take(*sessions, events);

        remote::Request request{};
        const ULONG parsed = remote::ParseRequest(packet.data(), length, request);
        FUZZ_CHECK(parsed == ExpectedParse(packet, length));
        FUZZ_CHECK(packet.empty() || std::memcmp(&request, packet.data(), packet.size()) == 0);
        if (parsed == ERROR_SUCCESS) {
            // What was accepted is written out again as the very bytes that came.
            std::array<BYTE, sizeof(remote::Request)> again{};
            std::memcpy(again.data(), &request, sizeof request);
            FUZZ_CHECK(std::equal(again.begin(), again.end(), packet.begin(), packet.end()));
        } else {
            FUZZ_CHECK(reply.status == parsed);
        }
        FUZZ_CHECK(reply.controlGuid == (reply.status == ERROR_BAD_LENGTH ? GUID{} : request.controlGuid));
        if (reply.status == ERROR_SUCCESS)
            CheckAccepted(request, *sessions, events, before.events);
        else
            FUZZ_CHECK(after == before);
        FUZZ_CHECK(sessions->Sessions().size() <= 4);
    }
    sessions->EndAll();
    FUZZ_CHECK(sessions->Sessions().empty());
    for (const auto& control : TheProviders().controls)
        FUZZ_CHECK(control->Slot(0).loggerHandle == 0 && control->Slot(1).loggerHandle == 0);
    return 0;
}
