// The texts of the trace points. Each trace point of the system's code has its text on the line
// above it, where a reader sees it:
//     // trace: creating the device enumerator failed: {1:hr}
//     TRACE_ERROR(g_deviceUtilsTrace, kDeviceUtilsTraceFlags, hr);
// {N} stands for the N-th argument formatted by its kind, {N:hr} for an HRESULT, {N:x} for hex.
// The build scans the sources into a description file, one trace point a line:
//     file <TAB> line <TAB> level <TAB> provider <TAB> text
// which the decoder reads to give each message id, once resolved to file:line, its text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace diagnostics {

struct TraceMessageText
{
    std::string file; // relative to the source root, with '/'
    unsigned line = 0;
    std::string level;    // ERROR, WARNING, VERBOSE
    std::string provider; // the provider object's name
    std::string text;     // empty when the trace point has none
    bool operator==(const TraceMessageText&) const = default;
};

// The trace points of one source file; a trace point without a text is named in warnings.
std::vector<TraceMessageText> ScanTracePoints(const std::string& file, std::string_view source,
                                              std::vector<std::string>& warnings);

inline constexpr std::string_view kDescriptionHeader = "# veltrane trace messages 1";
std::string FormatDescription(const std::vector<TraceMessageText>& messages);
// nullopt with the reason when the text is not a description.
std::optional<std::vector<TraceMessageText>> ParseDescription(std::string_view text, std::string& error);

class TraceMessageTable
{
public:
    TraceMessageTable() = default;
    explicit TraceMessageTable(std::vector<TraceMessageText> texts) : messages(std::move(texts)) {}
    bool Load(const std::string& path, std::string& error);
    bool Empty() const noexcept { return messages.empty(); }
    // The trace point at line of the file whose path (absolute, as debug information names it)
    // ends with the description's relative path.
    const TraceMessageText* Find(std::string_view path, unsigned line) const;

private:
    std::vector<TraceMessageText> messages;
};

} // namespace diagnostics
