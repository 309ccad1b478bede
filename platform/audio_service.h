// The audio service as a whole, beside the Core Audio interfaces.
#pragma once

namespace platform {

// Once the audio service has been lost, every call fails at once (AUDCLNT_E_SERVICE_NOT_RUNNING) until
// this is called: a job pays for a lost service once, whatever it touches. A long-running client calls
// it before it looks for the service again. On Windows new objects reach a restarted service by
// themselves, so there it does nothing. Any thread; not from inside a platform callback.
void ReconnectAudioService() noexcept;

// Makes the connection to the audio service now, unless one is made or being made already: a program
// that runs this on a thread of its own while it builds its window finds the connection ready (or on its
// way) at its first call. Returns once it is made or has failed, within the service's bound; a failure
// is what the first call then answers. On Windows there is nothing to make ahead, so it does nothing.
// Any thread; not from inside a platform callback.
void ConnectAudioService() noexcept;

} // namespace platform
