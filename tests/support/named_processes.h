// Processes with the executable names a test asks for, named by the platform as the system reads any
// process: on Linux made up through the process-function seam (ProcessNames, no real processes); on
// Windows real processes, copies of a waiting program started under each name, once per test program and
// ended with it.
#pragma once

#include "platform/wide.h"

#include <map>
#include <memory>
#include <vector>

class NamedProcesses
{
public:
    explicit NamedProcesses(const std::vector<WString>& names);
    ~NamedProcesses();
    NamedProcesses(const NamedProcesses&) = delete;
    NamedProcesses& operator=(const NamedProcesses&) = delete;

    // The process id that the platform names `name`; every name was given to the constructor.
    DWORD Pid(const WString& name) const { return pids.at(name); }

private:
    struct Seam;
    std::map<WString, DWORD> pids;
    std::unique_ptr<Seam> seam;
};
