// The program's entry on Linux: runs the application object.
#include "platform/posix/etw_remote.h"
#include "platform/ui/win_app.h"

int main()
{
    // Started for tracing (VELTRANE_TRACE_WAIT=seconds), it waits until a trace controller has
    // enabled its providers, so that start-up is traced as well; nothing else changes.
    posix::etw_remote::WaitForControllersIfAsked();
    return platform::ui::RunApplication();
}
