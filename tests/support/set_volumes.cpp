// Another application's client that sets sink inputs' volumes when asked: set_volumes reads lines
// "INDEX VOLUME..." (raw volumes, one per channel), sets them on the server PULSE_SERVER names, and prints
// "set" once the server has answered, or "failed: WHY". It prints "ready" first and ends when its input
// ends. A program of its own, so that the test's process holds no second libpulse client beside the
// backend under test.
#include "tests/support/volume_client.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

int main()
{
    const char* address = std::getenv("PULSE_SERVER");
    if (address == nullptr)
        return std::fprintf(stderr, "usage: PULSE_SERVER=... set_volumes\n"), 2;
    try {
        audiotest::VolumeClient client(address);
        std::cout << "ready" << std::endl;
        for (std::string line; std::getline(std::cin, line);) {
            std::istringstream words(line);
            unsigned index = 0;
            std::vector<std::uint32_t> volumes;
            words >> index;
            for (std::uint32_t volume = 0; words >> volume;)
                volumes.push_back(volume);
            try {
                client.SetVolumes({index}, volumes);
                std::cout << "set" << std::endl;
            } catch (const std::exception& error) {
                std::cout << "failed: " << error.what() << std::endl;
            }
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "set_volumes: %s\n", error.what());
        return 1;
    }
    return 0;
}
