// Links the portable libraries for Windows; run under Wine where it is installed.
#include "platform/owners.h"
#include "platform/wide.h"

int wmain()
{
    GUID guid{};
    return SUCCEEDED(CoCreateGuid(&guid)) ? 0 : 1;
}
