#include "tests/support/named_processes.h"

#include "tests/support/process_names.h"

struct NamedProcesses::Seam
{
    explicit Seam(std::map<DWORD, WString> names) : processes(std::move(names)) {}
    ProcessNames processes;
};

NamedProcesses::NamedProcesses(const std::vector<WString>& names)
{
    // Made-up ids: the seam answers for them and refuses to open any.
    std::map<DWORD, WString> byPid;
    DWORD next = 500;
    for (const WString& name : names) {
        pids.emplace(name, next);
        byPid.emplace(next, name);
        next += 100;
    }
    seam = std::make_unique<Seam>(std::move(byPid));
}

NamedProcesses::~NamedProcesses() = default;
