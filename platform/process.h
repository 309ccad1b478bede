// Process and tool-help functions, the shell's PathFindFileNameW and the C run time's wcscpy_s and
// _wcsicmp, on whichever OS we are built for.
#pragma once

#ifdef _WIN32
#include "platform/win32/sdk.h"

#include <wchar.h>
#else
#include "platform/posix/handles.h"
#include "platform/posix/process.h"
#include "platform/posix/text.h"
#endif
