// The Win32 functions that the program calls directly, answered by the linked backend. Linux only:
// on Windows they are the system's own.
#include "platform/ui/backend.h"

extern "C" int GetSystemMetrics(int nIndex)
{
    return platform::ui::GetBackend().GetSystemMetric(nIndex);
}

extern "C" BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* picce)
{
    return platform::ui::GetBackend().InitCommonControls(picce);
}
