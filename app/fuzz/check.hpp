#pragma once
// A property the fuzz entries assert; a violation aborts, which libFuzzer and the replay test
// both report as a failure together with the input.

#include <cstdio>
#include <cstdlib>

namespace vez::fuzz {

inline void check(bool holds, const char* property) {
    if (!holds) {
        std::fprintf(stderr, "fuzz property violated: %s\n", property);
        std::abort();
    }
}

}  // namespace vez::fuzz
