/*
 * Hands each libFuzzer input unchanged to the config.json property check.
 */
#include "config_entry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return vez::fuzz::parse_config_entry(data, size);
}
