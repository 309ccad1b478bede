// The program's entry on Windows: runs the application object. It reads no command line.
#include "platform/ui/win_app.h"

int WINAPI wWinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, PWSTR /*commandLine*/, int /*show*/)
{
    return platform::ui::RunApplication();
}
