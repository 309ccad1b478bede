// Win32 user-interface types, messages and constants (windows, dialogs, buttons, list views,
// common controls), on whichever OS we are built for.
#pragma once

#ifdef _WIN32
#include "platform/win32/sdk.h"
#else
#include "platform/posix/ui_types.h"
#endif
