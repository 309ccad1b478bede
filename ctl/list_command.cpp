/*
 * Turns collected sessions into the text table or the JSON of the list command, and holds the
 * wording and exit codes that other commands share with it. RunList collects the sessions, adds
 * unread levels to the shortfall, sorts, prints in one of the two forms, and only then reports
 * what was missed. Data goes to out and complaints to err, so a script reading out gets no error
 * lines. Both writers scale a channel by its session's master volume, and show unreadable levels
 * as a dash in text or as null and empty arrays in JSON.
 */
#include "ctl/list_command.h"

#include "ctl/exit_codes.h"
#include "ctl/hresult_text.h"
#include "ctl/platform_text.h"
#include "ctl/text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <ostream>

namespace ctl {

namespace {

std::string ProcessText(const SessionEntry& entry)
{
    const std::string name = Escaped(entry.process.processName);
    // The mark is added even when the session has a name, so system sounds stay distinguishable
    // from an application's session of the same process name.
    if (entry.process.isSystemSounds)
        return name.empty() ? "(system sounds)" : name + " (system sounds)";
    return name.empty() ? "(unknown)" : name;
}

// Columns are padded by code points, which is what a terminal shows for most names.
std::size_t DisplayWidth(const std::string& text)
{
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped. An "é", stored as C3 A9,
    // therefore counts once, for its lead byte.
    return static_cast<std::size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

} // namespace

std::string PercentText(float level)
{
    // Halves round away from zero: a level of 0.375 gives 37.5 and prints as "38%".
    return std::to_string(std::lround(static_cast<double>(level) * 100.0)) + "%";
}

std::string LevelsText(const std::optional<std::vector<float>>& levels, float master)
{
    if (!levels || levels->empty())
        return "-";
    std::string text;
    for (const float level : *levels) {
        if (!text.empty())
            text += ' ';
        // The product is rounded, not the level: 0.5 under a master of 0.5 prints as "25%".
        text += PercentText(level * master);
    }
    return text;
}

std::string ShownChange(IAudioSessionControl* control, const std::optional<std::vector<float>>& before,
                        const std::optional<std::vector<float>>& after)
{
    float master = 1.0f;
    if (FAILED(ReadMasterVolume(control, master)))
        return "- -> -";
    // One master reading scales both sides, so the text shows only the change in channel levels.
    return LevelsText(before, master) + " -> " + LevelsText(after, master);
}

std::string DescribeSession(const SessionEntry& entry)
{
    return ProcessText(entry) + " (pid " + std::to_string(entry.process.processId) + ") on " +
           Escaped(EndpointName(entry.endpoint));
}

void WriteListText(const std::vector<SessionEntry>& entries, std::ostream& out)
{
    using Row = std::array<std::string, 6>;
    std::vector<Row> rows{{"PROCESS", "PID", "ENDPOINT", "CHANNELS", "VOLUMES", "ONE-SIDED"}};
    for (const SessionEntry& entry : entries) {
        rows.push_back({ProcessText(entry), std::to_string(entry.process.processId),
                        Escaped(EndpointName(entry.endpoint)),
                        entry.levels ? std::to_string(entry.levels->size()) : "-",
                        LevelsText(entry.levels, entry.master),
                        entry.levels && IsOneSided(*entry.levels) ? "yes" : "no"});
    }
    // The first pass finds each column's widest cell, header included, which is why nothing can be
    // printed until every row is built.
    std::array<std::size_t, 6> widths{};
    for (const Row& row : rows)
        for (std::size_t c = 0; c < row.size(); ++c)
            widths[c] = std::max(widths[c], DisplayWidth(row[c]));
    for (const Row& row : rows) {
        std::string line;
        for (std::size_t c = 0; c < row.size(); ++c) {
            line += row[c];
            // The last column gets no padding, so lines have no trailing spaces. Elsewhere a gap
            // of two follows the widest cell: "player" in a column 9 wide gets 9 - 6 + 2 = 5
            // spaces. The subtraction cannot wrap, since no cell exceeds its column's width.
            if (c + 1 < row.size())
                line += std::string(widths[c] - DisplayWidth(row[c]) + 2, ' ');
        }
        out << line << '\n';
    }
}

namespace {

// Percent to one decimal, for scripts.
double JsonPercent(float level)
{
    // Scaling to tenths before rounding keeps one decimal: 0.1234 becomes 123.4, then 123, then
    // 12.3.
    return std::round(static_cast<double>(level) * 1000.0) / 10.0;
}

} // namespace

void WriteListJson(const std::vector<SessionEntry>& entries, std::ostream& out)
{
    // The ordered variant keeps keys in insertion order; the plain json type would sort them by
    // name.
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const SessionEntry& entry : entries) {
        nlohmann::ordered_json levels = nlohmann::ordered_json::array();
        nlohmann::ordered_json volumes = nlohmann::ordered_json::array();
        // When this is skipped both arrays stay empty and oneSided below is false, so a null in
        // channels is what tells unread levels from balanced ones.
        if (entry.levels) {
            for (const float level : *entry.levels) {
                levels.push_back(JsonPercent(level));
                volumes.push_back(JsonPercent(level * entry.master));
            }
        }
        array.push_back({
            {"processName", ToUtf8(entry.process.processName)},
            {"processNameEscaped", Escaped(entry.process.processName)},
            {"processId", entry.process.processId},
            {"endpointId", ToUtf8(entry.endpoint.id)},
            {"endpointName", ToUtf8(EndpointName(entry.endpoint))},
            {"systemSounds", entry.process.isSystemSounds},
            {"channels",
             entry.levels ? nlohmann::ordered_json(entry.levels->size()) : nlohmann::ordered_json()},
            {"levels", std::move(levels)},
            {"oneSided", entry.levels && IsOneSided(*entry.levels)},
            {"master",
             entry.levels ? nlohmann::ordered_json(JsonPercent(entry.master)) : nlohmann::ordered_json()},
            {"volumes", std::move(volumes)},
        });
    }
    // With the replace handler, invalid UTF-8 in a name becomes U+FFFD; the default handler would
    // throw and lose the whole list.
    out << array.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
}

std::string LevelsNotRead(const SessionEntry& entry)
{
    return "the levels of " + DescribeSession(entry) + " could not be read";
}

std::string NoAudioSystem(HRESULT hr)
{
    if (IsServerLost(hr))
        return AudioServiceNotRunning();
    return "no audio system reachable: " + DescribeResult(hr);
}

int TellShortfall(const Shortfall& shortfall, std::ostream& err, std::string_view afterLoss)
{
    // One line for a lost server whatever it cost: every call after it failed the same way, and its code
    // says no more than the line (the trace has it).
    if (shortfall.Lost()) {
        err << "veltranectl: the audio server was lost; " << afterLoss << '\n';
        return kExitNoAudioSystem;
    }
    // Reached only when the server was not lost; a loss returns above without printing misses
    // collected before it.
    for (const Miss& miss : shortfall.Misses())
        err << "veltranectl: " << miss.what << ": " << DescribeResult(miss.result) << '\n';
    return shortfall.Misses().empty() ? kExitDone : kExitFailed;
}

int RunList(bool json, std::ostream& out, std::ostream& err)
{
    std::vector<SessionEntry> entries;
    Shortfall shortfall;
    const HRESULT hr = CollectSessions(entries, shortfall);
    // Failure here ends the job with nothing printed on out, while trouble with single sessions or
    // endpoints arrives through shortfall and still lets the rest be listed.
    if (FAILED(hr)) {
        err << "veltranectl: " << NoAudioSystem(hr) << '\n';
        return kExitNoAudioSystem;
    }
    // A row without its levels is a row only in part.
    for (const SessionEntry& entry : entries)
        if (FAILED(entry.levelsResult))
            shortfall.Add(LevelsNotRead(entry), entry.levelsResult);
    SortForDisplay(entries);
    if (json)
        WriteListJson(entries, out);
    else
        WriteListText(entries, out);
    return TellShortfall(shortfall, err, "the list is incomplete");
}

} // namespace ctl
