// The audio CLSIDs, IIDs and property keys live in no import library: define them here, once.
#include <initguid.h>

#include "platform/win32/sdk.h"
