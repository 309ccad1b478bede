// Holds the texts that list a program's exit statuses to the one table in its header: the man page's
// EXIT STATUS items must be the table's codes in its order, each beginning with the code's summary, and
// the README must have an "Exit status:" paragraph that names every code with its summary, in order.
//   exit_status_check veltranectl|veltrane MAN_PAGE README
#include "app/exit_codes.h"
#include "ctl/exit_codes.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

// One row of either program's table in a common form, so the checks need not know which table they
// hold. The summary is a view of the table's text, so the table must outlive the entry.
struct Entry
{
    int code;
    std::string_view summary;
};

// A template because it needs nothing of a table but that it can be walked and that its rows have
// a code and a summary. Order is kept, since both checks compare by order.
template <typename Table> std::vector<Entry> EntriesOf(const Table& table)
{
    std::vector<Entry> entries;
    for (const auto& status : table)
        entries.push_back({status.code, status.summary});
    return entries;
}

// Throws when the file cannot be opened, which main reports and turns into status 1. An empty file
// gives no lines and is left for the checks to refuse.
std::vector<std::string> Lines(const char* path)
{
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error(std::string("cannot read ") + path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Lets a text begin with a capital where the table's summary does not: "Success." matches
// "success". Only the first letter of the text is lowered, so a summary that itself began with a
// capital would match nothing.
bool StartsWithIgnoringFirstCase(std::string_view text, std::string_view start)
{
    // Guards text[0] and the substr calls below, and keeps an empty summary from matching every
    // text.
    if (text.size() < start.size() || start.empty())
        return false;
    // The cast is needed because tolower is undefined for negative values, which a plain char
    // outside ASCII can have.
    return std::tolower(static_cast<unsigned char>(text[0])) == start[0] &&
           text.substr(1, start.size() - 1) == start.substr(1);
}

// roff escapes the man page uses in running text.
std::string Plain(std::string line)
{
    // Removes just the backslash of each pair, so "\-\-help" becomes "--help". Each pass shortens
    // the line, so the loop ends.
    for (std::string::size_type at; (at = line.find("\\-")) != std::string::npos;)
        line.erase(at, 1);
    return line;
}

// Returns the number of mismatches, each already reported on stderr; a missing section counts as
// one.
int CheckManPage(const std::vector<Entry>& entries, const char* path)
{
    const std::vector<std::string> lines = Lines(path);
    auto section = std::find(lines.begin(), lines.end(), ".SH EXIT STATUS");
    if (section == lines.end()) {
        std::fprintf(stderr, "%s: no .SH EXIT STATUS section\n", path);
        return 1;
    }
    std::vector<std::pair<std::string, std::string>> items; // code, first line of its text
    for (auto line = section + 1; line != lines.end() && !line->starts_with(".SH"); ++line) {
        // An item takes three lines: ".TP", then ".B 2", then its text. substr(3) drops ".B " and
        // leaves "2". A ".TP" followed by any other kind of line is not counted as a status.
        if (*line == ".TP" && line + 2 < lines.end() && (line + 1)->starts_with(".B "))
            items.emplace_back((line + 1)->substr(3), Plain(*(line + 2)));
    }
    int failures = 0;
    // A wrong count does not end the check: the pairs both sides have are still compared, so the
    // messages also show where the lists part.
    if (items.size() != entries.size()) {
        std::fprintf(stderr, "%s: EXIT STATUS lists %zu statuses, the header %zu\n", path, items.size(),
                     entries.size());
        ++failures;
    }
    for (std::size_t i = 0; i < std::min(items.size(), entries.size()); ++i) {
        const std::string code = std::to_string(entries[i].code);
        if (items[i].first != code) {
            std::fprintf(stderr, "%s: status %zu is %s, the header's is %s\n", path, i + 1,
                         items[i].first.c_str(), code.c_str());
            ++failures;
        } else if (!StartsWithIgnoringFirstCase(items[i].second, entries[i].summary)) {
            // The summary is a string_view with no promised terminator, so it is printed with an
            // explicit length, which printf takes as an int.
            std::fprintf(stderr, "%s: status %s begins \"%s\", not \"%.*s\"\n", path, code.c_str(),
                         items[i].second.c_str(), static_cast<int>(entries[i].summary.size()),
                         entries[i].summary.data());
            ++failures;
        }
    }
    return failures;
}

// The README's paragraphs, each on one line.
std::vector<std::string> Paragraphs(const std::vector<std::string>& lines)
{
    // Starting with one empty paragraph keeps back() valid. Several blank lines in a row add only
    // one new paragraph, and an empty one left at the end names nothing.
    std::vector<std::string> paragraphs(1);
    for (const std::string& line : lines) {
        if (line.empty()) {
            if (!paragraphs.back().empty())
                paragraphs.emplace_back();
        } else {
            // Joining with a space lets a summary that wraps over two README lines still be found.
            paragraphs.back() += (paragraphs.back().empty() ? "" : " ") + line;
        }
    }
    return paragraphs;
}

// True when the text after "Exit status:" names "CODE summary" for every entry, in order.
bool NamesAll(std::string_view paragraph, const std::vector<Entry>& entries)
{
    std::string_view::size_type at = paragraph.find("Exit status:");
    if (at == std::string_view::npos)
        return false;
    for (const Entry& entry : entries) {
        const std::string named = std::to_string(entry.code) + ' ' + std::string(entry.summary);
        // Each search starts after the previous match, which is what enforces the order. Text
        // between the matches is allowed, as in "0 success, 1 failure".
        at = paragraph.find(named, at);
        if (at == std::string_view::npos)
            return false;
        at += named.size();
    }
    return true;
}

int CheckReadme(const std::vector<Entry>& entries, const char* path)
{
    const std::vector<std::string> paragraphs = Paragraphs(Lines(path));
    // One paragraph must name every entry, but others may fail to, so the README can hold an "Exit
    // status:" paragraph for each program.
    if (std::any_of(paragraphs.begin(), paragraphs.end(),
                    [&](const std::string& paragraph) { return NamesAll(paragraph, entries); }))
        return 0;
    std::fprintf(stderr, "%s: no \"Exit status:\" paragraph names, in this order:", path);
    for (const Entry& entry : entries)
        std::fprintf(stderr, " \"%d %.*s\"", entry.code, static_cast<int>(entry.summary.size()),
                     entry.summary.data());
    std::fputc('\n', stderr);
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: exit_status_check veltranectl|veltrane MAN_PAGE README\n");
        return 2;
    }
    const std::string_view program = argv[1];
    const std::vector<Entry> entries = program == "veltranectl" ? EntriesOf(ctl::kExitStatuses)
                                       : program == "veltrane"  ? EntriesOf(app::kExitStatuses)
                                                                : std::vector<Entry>{};
    // An unknown program ends up with no entries. It must stop here, because with nothing to look
    // for NamesAll would accept any "Exit status:" paragraph.
    if (entries.empty()) {
        std::fprintf(stderr, "exit_status_check: no program %s\n", argv[1]);
        return 2;
    }
    try {
        // Both checks run even when one finds mismatches, so a single run reports on both texts;
        // only a file that cannot be read cuts it short.
        const int failures = CheckManPage(entries, argv[2]) + CheckReadme(entries, argv[3]);
        // The count is reduced to 0 or 1 because a POSIX exit status keeps only eight bits: 256
        // mismatches would otherwise read as success.
        return failures == 0 ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "exit_status_check: %s\n", error.what());
        return 1;
    }
}
