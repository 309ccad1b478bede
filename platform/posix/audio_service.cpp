#include "platform/audio_service.h"

#include "platform/posix/com_registry.h"
#include "platform/posix/core_audio.h"

#include <new>

void platform::ReconnectAudioService() noexcept
{
    try {
        posix::ReconnectClass(CLSID_MMDeviceEnumerator);
    } catch (const std::bad_alloc&) {
        // The next call fails as the last one did; the caller tries again later.
    }
}

void platform::ConnectAudioService() noexcept
{
    try {
        posix::ConnectClass(CLSID_MMDeviceEnumerator);
    } catch (const std::bad_alloc&) {
        // The first call connects, as it would have without this.
    }
}
