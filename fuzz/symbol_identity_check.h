// The common check of the two image readers: the outputs are written only when a record is found, and
// then hold a zero-terminated path.
#pragma once

#include "fuzz/fuzz_check.h"
#include "tracing/trace_events.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

inline void CheckSymbolIdentity(std::vector<BYTE> image)
{
    GUID guid{};
    ULONG age = 0xA5A5A5A5;
    WCHAR path[MAX_PATH];
    std::fill(std::begin(path), std::end(path), u'#');
    // Not a loaded module, so an ELF image's path stays empty.
    const HMODULE notAModule = reinterpret_cast<HMODULE>(image.data());
    if (tracing::FindSymbolFileIdentityIn(std::span<const BYTE>(image), notAModule, guid, age, path)) {
        FUZZ_CHECK(std::find(std::begin(path), std::end(path), WCHAR{0}) != std::end(path));
    } else {
        FUZZ_CHECK(age == 0xA5A5A5A5 && path[0] == u'#' && path[MAX_PATH - 1] == u'#');
    }
}
