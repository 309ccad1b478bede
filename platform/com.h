// Base types, results, GUIDs, IUnknown and the COM run time, on whichever OS we are built for.
#pragma once

#ifdef _WIN32
#include "platform/win32/sdk.h"
#else
#include "platform/posix/com.h"
#endif
