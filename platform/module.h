// Process id, module handles and file names, and the ANSI-to-UTF-16 conversion, on whichever OS we
// are built for.
#pragma once

#ifdef _WIN32
#include "platform/win32/sdk.h"
#else
#include "platform/posix/module.h"
#endif
