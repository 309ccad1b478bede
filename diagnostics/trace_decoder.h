// Turns trace frames into one line of text each:
//     TIME PID PROVIDER LEVEL FILE:LINE MESSAGE
// The module-information event of each process names the module and its build-id; the module's
// debug information maps message ids to file:line, and the description file next to the module
// (MODULE.tracemsg, or the one given) maps file:line to the message text; an installed program has
// its description in the data folder of its prefix instead (InstalledMessagesPath). Frames are decoded
// in order of arrival, so a recording decodes to the same lines as the live run that made it.
#pragma once

#include "diagnostics/symbol_file.h"
#include "diagnostics/trace_client.h"
#include "diagnostics/trace_messages.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace diagnostics {

class TraceDecoder
{
public:
    // messagesPath: a description to use for every module instead of the one beside it.
    explicit TraceDecoder(std::string messagesPath = {});
    ~TraceDecoder();

    // The line of an event frame; nullopt for a reply.
    std::optional<std::string> Decode(const TraceFrame& frame);
    // Problems met while finding symbols and texts (each once), for the user's standard error.
    std::vector<std::string> TakeNotes();

private:
    struct Module;
    std::string DecodeTracePoint(const std::string& prefix, const TraceFrame& frame);
    std::string DecodeModuleInfo(const std::string& prefix, const TraceFrame& frame);
    std::shared_ptr<Module> LoadModule(const std::string& path, const std::uint8_t (&identity)[16]);
    void Note(std::string note);

    std::string messagesPath;
    std::map<std::pair<std::uint32_t, std::uint64_t>, std::shared_ptr<Module>> modules; // (pid, base)
    std::map<std::string, std::shared_ptr<Module>> loaded;                              // by path and id
    std::vector<std::string> notes;
    std::vector<std::string> noted;
};

// Where `cmake --install` and the package put a program's description: PREFIX/share/veltrane/NAME.tracemsg
// for PREFIX/bin/NAME, since a data file has no place in bin. Looked for when none is beside the module.
std::string InstalledMessagesPath(const std::string& modulePath);

// The parts of a line, for tests of the formatting.
std::string FormatTime(std::uint64_t timeNs);
std::string EscapeWide(const std::u16string& text);
std::string FormatHresult(std::uint32_t hr);
std::string ProviderName(const GUID& controlGuid);
std::string LevelName(unsigned level);
std::string FormatGuid(const GUID& guid);

} // namespace diagnostics
