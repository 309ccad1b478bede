// The Core Audio interfaces over libpulse, for PulseAudio and PipeWire (pipewire-pulse) alike: the COM
// objects of platform/coreaudio over a model that mirrors the audio server (see docs/pulse-backend.md).
//
// One connection to the server, on one pa_threaded_mainloop, serves the whole backend; it is made on the
// first call that needs it. Once lost (the server ended or refused it, or a wait reached kServerBound),
// every call fails at once with AUDCLNT_E_SERVICE_NOT_RUNNING until platform::ReconnectAudioService(), so
// a job waits at most one bound for a hung server. A stream or endpoint that has gone gives
// AUDCLNT_E_DEVICE_INVALIDATED. Notifications are delivered on the backend's delivery thread, never
// on the main loop's thread and never under its lock. While an IMMNotificationClient is registered, the
// server's sink, source, card and server events make the backend list the devices again by itself, once
// for a burst, and tell what differs; a lost connection makes every endpoint DEVICE_STATE_NOTPRESENT.
#pragma once

#include "platform/coreaudio/audio_system.h"

#include <atomic>
#include <chrono>
#include <memory>

namespace pulse {

// The bound of every wait on the server: connecting, one request, one round trip.
inline constexpr std::chrono::milliseconds kServerBound{3000};

// How long what the server last said of its streams answers for them without asking again: a list of the
// sink inputs answers one session enumeration of each endpoint, a list or a read of a stream the reads of
// its state (docs/pulse-backend.md). About what a collection over a few endpoints takes.
inline constexpr std::chrono::milliseconds kListingReuse{20};

// The backend: while it exists, CoCreateInstance(CLSID_MMDeviceEnumerator) gives its enumerator. It talks
// to the server that libpulse finds (PULSE_SERVER, or the user's own), read again at each connection.
// `audio` gives the layer's tools on the real server too: call counts, scripts, leaks, WaitForDeliveries.
// Construct and destroy on one thread; destruction ends the connection, then the deliveries.
class Backend
{
public:
    Backend();
    ~Backend();
    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;

    coreaudio::AudioSystem& Audio() noexcept { return *audio; }
    // How many times the backend has listed the server's devices of its own accord: after a sink, source,
    // card or server event while an IMMNotificationClient is registered, once for a burst of them. For
    // tests.
    unsigned ListingsAfterEvents() const noexcept;

private:
    std::shared_ptr<const std::atomic<unsigned>> eventListings; // set while `audio` is made
    std::unique_ptr<coreaudio::AudioSystem> audio;
};

} // namespace pulse
