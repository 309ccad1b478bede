// The CodeView record reader of a PE image, fed any bytes as the image.
#include "fuzz/symbol_identity_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<BYTE> image(data, data + size);
    if (image.size() >= 2) {
        image[0] = 'M'; // never the ELF reader
        image[1] = 'Z';
    }
    CheckSymbolIdentity(std::move(image));
    return 0;
}
