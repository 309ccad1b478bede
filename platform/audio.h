// The Core Audio interfaces (MMDevice, Device Topology, audio sessions), on whichever OS we are built for.
#pragma once

#ifdef _WIN32
#include "platform/win32/sdk.h"
#else
#include "platform/posix/core_audio.h"
#endif
