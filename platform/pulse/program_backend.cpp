// The Linux program's audio: the libpulse backend, registered for CLSID_MMDeviceEnumerator from static
// initialisation until exit. Connecting waits for the first call.
#include "platform/pulse/pulse_audio.h"

namespace {

pulse::Backend backend;

} // namespace
