// Critical sections and interlocked counts.
#pragma once

#ifdef _WIN32
#include "platform/win32/sdk.h"
#else
#include "platform/posix/sync.h"
#endif
