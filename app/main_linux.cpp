// The program's entry on Linux: runs the application object.
#include "platform/ui/win_app.h"

int main()
{
    return platform::ui::RunApplication();
}
