// The classic ETW provider API, on whichever OS we are built for.
#pragma once

#ifdef _WIN32
#include "platform/win32/sdk.h"
#else
#include "platform/posix/etw.h"
#endif
