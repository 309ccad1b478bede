// The real Windows SDK, as mingw-w64 installs it. Only platform/ includes OS headers.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <objbase.h>
#include <propidl.h>
#include <propvarutil.h>

#include <audioclient.h>
#include <audiopolicy.h>
#include <devicetopology.h>
#include <endpointvolume.h>
#include <functiondiscoverykeys_devpkey.h>
#include <mmdeviceapi.h>

#include "platform/win32/audio_keys.h"

// The SDK's name; mingw-w64 spells it ISubUnit.
using ISubunit = ISubUnit;

#include <evntrace.h>
#include <wmistr.h>

#include <commctrl.h>
#include <shlwapi.h>
#include <tlhelp32.h>
