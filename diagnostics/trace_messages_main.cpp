// Writes the trace message description of the given sources:
//     trace_messages OUTPUT SOURCE_ROOT FILE...   (FILE relative to SOURCE_ROOT)
// A trace point without a text is reported, and described with an empty one.
#include "diagnostics/trace_messages.h"

#include <fstream>
#include <iostream>
#include <sstream>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::cerr << "usage: trace_messages OUTPUT SOURCE_ROOT FILE...\n";
        return 2;
    }
    std::vector<diagnostics::TraceMessageText> all;
    std::vector<std::string> warnings;
    for (int i = 3; i < argc; ++i) {
        const std::string file = argv[i];
        std::ifstream in(std::string(argv[2]) + "/" + file, std::ios::binary);
        if (!in) {
            std::cerr << "trace_messages: cannot read " << file << "\n";
            return 1;
        }
        std::stringstream text;
        text << in.rdbuf();
        const auto found = diagnostics::ScanTracePoints(file, text.str(), warnings);
        all.insert(all.end(), found.begin(), found.end());
    }
    for (const std::string& warning : warnings)
        std::cerr << warning << "\n";
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << diagnostics::FormatDescription(all);
    return out ? 0 : 1;
}
