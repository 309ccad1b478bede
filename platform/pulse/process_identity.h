// Which process of this machine a client's application.process.id names. A client in its own PID
// namespace (a Flatpak application, anything started under `unshare --pid`) reports its pid in that
// namespace, often 1 or 2, which here is some unrelated process; taken as it is, two sandboxed players
// become one session named after that process. So a pid is kept only when it is a process of our own
// namespace whose name is the client's, mapped when exactly one process of a nested namespace has it
// there under that name, and 0 (unidentified) otherwise. The name used to check is only what the client
// said (application.process.binary); the caller still names the session from the process itself.
#pragma once

#include "platform/audio.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace pulse {

// The pid, in our namespace, of the process that reported `reported` with the binary name `binary`.
// procRoot is a proc file system mounted in our namespace (tests give a tree made to look like one;
// procRoot/self must then be a directory with a status file). Our depth is the number of entries of
// procRoot/self's NSpid line: 1 there. A proc of an ancestor namespace would also show the processes
// of namespaces beside ours, which NSpid cannot tell from ours.
// - reported 0 gives 0.
// - reported is kept when procRoot/REPORTED is a live process (not a thread, not a zombie) of our
//   namespace, that is its status has an NSpid line with as many entries as procRoot/self's, the one at
//   our depth being reported, and its name matches binary.
// - Its name matches when binary equals the file-name part of its exe link (with or without the
//   " (deleted)" mark of a replaced file), or its comm (which the kernel cuts to 15 bytes, so binary's
//   first 15 bytes are compared), or the file-name part of the first zero-terminated field of its
//   cmdline.
// - An empty binary matches no process: with nothing to check against, a process of our namespace that
//   has the pid reported is kept, and anything else gives 0.
// - Otherwise the processes of namespaces nested in ours are searched: those whose NSpid line has more
//   entries than ours, the last of them equal to reported, and whose name matches binary. Exactly one
//   gives its pid in our namespace (its NSpid entry at our depth); none or more than one give 0, as does
//   a procRoot/self without an NSpid line.
// Each process is read through one descriptor of its directory, so two processes that held the same pid
// one after the other are never taken for one; a process that ends while it is read is left out. Reads
// are bounded; any failure, including running out of memory, gives 0. Any thread may call it.
DWORD HostProcessId(DWORD reported, std::string_view binary, const std::string& procRoot = "/proc") noexcept;

// Our depth: the number of entries of procRoot/self's NSpid line, 0 when it cannot be read. A process never
// leaves its PID namespace, so a caller that resolves many pids reads it once.
std::size_t OwnNamespaceDepth(const std::string& procRoot = "/proc") noexcept;
// HostProcessId with our depth read already (OwnNamespaceDepth of the same procRoot); depth 0 gives 0.
DWORD HostProcessId(DWORD reported, std::string_view binary, std::size_t depth,
                    const std::string& procRoot = "/proc") noexcept;

} // namespace pulse
