// The audio service as a whole, beside the Core Audio interfaces.
#pragma once

namespace platform {

// Once the audio service has been lost, every call fails at once (AUDCLNT_E_SERVICE_NOT_RUNNING) until
// this is called: a job pays for a lost service once, whatever it touches. A long-running client calls
// it before it looks for the service again. On Windows new objects reach a restarted service by
// themselves, so there it does nothing. Any thread; not from inside a platform callback.
void ReconnectAudioService() noexcept;

} // namespace platform
