// The GNU build-id reader of an ELF image, fed any bytes after the ELF magic as the image.
#include "fuzz/symbol_identity_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<BYTE> image{0x7F, 'E', 'L', 'F'};
    image.insert(image.end(), data, data + size);
    CheckSymbolIdentity(std::move(image));
    return 0;
}
