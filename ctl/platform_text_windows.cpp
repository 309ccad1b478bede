#include "ctl/platform_text.h"

namespace ctl {

MachineLookup ThisMachine()
{
    // The text names no address here.
    const auto nothing = [](const auto&) {
        return std::optional<std::string>();
    };
    return {nothing, nothing, nothing};
}

// AUDCLNT_E_SERVICE_NOT_RUNNING is the Windows Audio service's (Audiosrv) own state, whatever the machine.
std::string AudioServiceNotRunning(const MachineLookup&)
{
    return "the Windows Audio service is not running: start it in Services (services.msc), or with "
           "'net start audiosrv' as an administrator";
}

const char* const kExampleProcessName = "firefox.exe";

} // namespace ctl
