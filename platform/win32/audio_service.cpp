#include "platform/audio_service.h"

// The platform reconnects its new objects to a restarted audio service by itself.
void platform::ReconnectAudioService() noexcept {}

// Each object connects to the service as it is made.
void platform::ConnectAudioService() noexcept {}
