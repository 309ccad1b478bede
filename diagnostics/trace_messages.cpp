/*
 * Produces and reads the descriptions that give each trace point its message text. ScanTracePoints
 * collects the points from source code, FormatDescription writes them as tab-separated lines, and
 * ParseDescription reads those back for TraceMessageTable, which finds a text by file and line.
 * Writer and parser must agree on the header line and the order of the five fields. Line numbers
 * count from 1 throughout.
 */
#include "diagnostics/trace_messages.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace diagnostics {

namespace {

// Carriage returns are dropped at the end only, which lets files with CRLF line ends work.
std::string_view Trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Returns views into text, which must outlive them. A final newline adds no empty line, but blank
// lines in between are kept, so that index + 1 is the line number.
std::vector<std::string_view> Lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

constexpr std::string_view kTextPrefix = "// trace:";

} // namespace

std::vector<TraceMessageText> ScanTracePoints(const std::string& file, std::string_view source,
                                              std::vector<std::string>& warnings)
{
    static constexpr std::string_view kLevels[] = {"ERROR", "WARNING", "VERBOSE"};
    const std::vector<std::string_view> lines = Lines(source);
    std::vector<TraceMessageText> found;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = Trim(lines[i]);
        for (const std::string_view level : kLevels) {
            const std::string call = "TRACE_" + std::string(level) + "(";
            if (!line.starts_with(call))
                continue;
            TraceMessageText message;
            message.file = file;
            message.line = static_cast<unsigned>(i + 1);
            message.level = std::string(level);
            const std::string_view rest = line.substr(call.size());
            message.provider = std::string(Trim(rest.substr(0, rest.find(','))));
            if (!message.provider.empty() && message.provider.back() == ')')
                message.provider.pop_back();
            if (i > 0) {
                // Only the line directly above counts; a blank line in between leaves the point
                // without its text.
                const std::string_view above = Trim(lines[i - 1]);
                if (above.starts_with(kTextPrefix))
                    message.text = std::string(Trim(above.substr(kTextPrefix.size())));
            }
            // The point is kept in spite of the warning, so it still appears in the description.
            if (message.text.empty())
                warnings.push_back(file + ":" + std::to_string(message.line) +
                                   ": trace point without a text");
            found.push_back(std::move(message));
        }
    }
    return found;
}

std::string FormatDescription(const std::vector<TraceMessageText>& messages)
{
    std::string out = std::string(kDescriptionHeader) + "\n";
    for (const TraceMessageText& m : messages)
        out += m.file + "\t" + std::to_string(m.line) + "\t" + m.level + "\t" + m.provider + "\t" + m.text +
               "\n";
    return out;
}

// All or nothing: a single malformed line rejects the whole description, while blank lines are
// skipped.
std::optional<std::vector<TraceMessageText>> ParseDescription(std::string_view text, std::string& error)
{
    const std::vector<std::string_view> lines = Lines(text);
    if (lines.empty() || Trim(lines[0]) != kDescriptionHeader) {
        error = "not a trace message description";
        return std::nullopt;
    }
    std::vector<TraceMessageText> messages;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (Trim(lines[i]).empty())
            continue;
        std::vector<std::string> fields;
        std::string_view rest = lines[i];
        // Splits at the first four tabs only, so the text, which comes last, may contain tabs
        // itself. Five fields result exactly when all four tabs were found, even if the text is
        // empty.
        for (int f = 0; f < 4; ++f) {
            const auto tab = rest.find('\t');
            if (tab == std::string_view::npos)
                break;
            fields.emplace_back(rest.substr(0, tab));
            rest.remove_prefix(tab + 1);
        }
        fields.emplace_back(Trim(rest));
        unsigned number = 0;
        std::istringstream in(fields.size() == 5 ? fields[1] : std::string());
        if (fields.size() != 5 || !(in >> number) || number == 0) {
            error = "line " + std::to_string(i + 1) + " of the description is malformed";
            return std::nullopt;
        }
        messages.push_back({fields[0], number, fields[2], fields[3], fields[4]});
    }
    return messages;
}

bool TraceMessageTable::Load(const std::string& path, std::string& error)
{
    // Named by a recording, it may be anything: only a regular file of sane size is read.
    std::error_code failed;
    const bool regular = std::filesystem::is_regular_file(path, failed);
    // The limit is 64 MiB. The file type is tested before opening, because opening a named pipe
    // could block.
    if (!regular || std::filesystem::file_size(path, failed) > (64u << 20) || failed) {
        error = "cannot read " + path;
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = ParseDescription(text.str(), error);
    if (!parsed) {
        error = path + ": " + error;
        return false;
    }
    // Replaced only after a successful parse, so a failed Load leaves the earlier table in place.
    messages = std::move(*parsed);
    return true;
}

// Returns the first match, as a pointer into the table that the next successful Load invalidates.
const TraceMessageText* TraceMessageTable::Find(std::string_view path, unsigned line) const
{
    for (const TraceMessageText& m : messages) {
        if (m.line != line)
            continue;
        // A stored name may be the tail of the path, but only from a slash on: app/a.cpp matches
        // /src/app/a.cpp and not /src/myapp/a.cpp. The size test keeps the index of that slash in
        // range.
        if (path == m.file || (path.size() > m.file.size() && path.ends_with(m.file) &&
                               path[path.size() - m.file.size() - 1] == '/'))
            return &m;
    }
    return nullptr;
}

} // namespace diagnostics
