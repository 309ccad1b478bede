// Links the tracing library for Windows and passes every trace form once (silent: no session).
#include "tracing/emit_check.h"

int wmain()
{
    const WString name = L"player.exe";
    EmitEveryTraceForm(E_FAIL, 4, 2, 1, 2L, 3, 4, name, nullptr, VARTYPE{19}, true);
    return 0;
}
