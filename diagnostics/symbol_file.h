// The debug information of one module, read with elfutils' libdw: a module-relative code offset
// (a message id) to its source file and line.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace diagnostics {

struct SourceLine
{
    std::string file; // as the debug information names it, usually absolute
    unsigned line = 0;
};

class SymbolFile
{
public:
    ~SymbolFile();
    SymbolFile(const SymbolFile&) = delete;
    SymbolFile& operator=(const SymbolFile&) = delete;

    // Opens the ELF file with its DWARF. When identity is not empty, the file's GNU build-id
    // must begin with it (the module-information event carries its first 16 bytes, zero-padded).
    static std::unique_ptr<SymbolFile> Open(const std::string& path, std::span<const std::uint8_t> identity,
                                            std::string& error);

    // The line of the call whose return address lies at offset from the module's start (where its
    // first byte is mapped): the trace point that computed this message id.
    std::optional<SourceLine> FindReturnSite(std::uint64_t offset) const;

private:
    SymbolFile() = default;
    struct State;
    std::unique_ptr<State> state;
};

} // namespace diagnostics
