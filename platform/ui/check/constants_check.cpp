// Every number and layout that platform/posix/ui_types.h declares for Linux, compared at compile
// time with the Windows SDK's own definition.
#include "platform/ui_types.h"

#define VELTRANE_UI_CONSTANTS_ONLY
#define VELTRANE_UI_CONSTANT(type, name, value) static_assert((name) == (value), #name);
#define VELTRANE_UI_SIZE(type, bytes) static_assert(sizeof(type) == (bytes), #type);
#include "platform/posix/ui_types.h"
