/*
 * Hands each libFuzzer input unchanged to the instance-name property check.
 */
#include "instance_name_entry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return vez::fuzz::parse_instance_name_entry(data, size);
}
