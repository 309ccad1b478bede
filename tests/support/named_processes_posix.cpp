#include "tests/support/named_processes.h"

#include "platform/module.h"
#include "tests/support/process_names.h"

struct NamedProcesses::Seam
{
    explicit Seam(std::map<DWORD, WString> names) : processes(std::move(names)) {}
    ProcessNames processes;
};

NamedProcesses::NamedProcesses(const std::vector<WString>& names)
{
    // Made-up ids: the seam answers for them and refuses to open any. Never our own, which the finder
    // names without asking (in a fresh PID namespace, as in CI, it can be one of these).
    std::map<DWORD, WString> byPid;
    DWORD next = 500;
    for (const WString& name : names) {
        if (next == GetCurrentProcessId())
            next += 100;
        pids.emplace(name, next);
        byPid.emplace(next, name);
        next += 100;
    }
    seam = std::make_unique<Seam>(std::move(byPid));
}

NamedProcesses::~NamedProcesses() = default;
