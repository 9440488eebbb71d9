#include "base/thread_name.hpp"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <cstddef>

namespace vez::base {

void name_this_thread(std::string_view name) {
    constexpr std::size_t MOST_BYTES = 15;  // the system's limit, without the terminating NUL
    std::array<char, MOST_BYTES + 1> text{};
    std::copy_n(name.begin(), std::min(name.size(), MOST_BYTES), text.begin());
    pthread_setname_np(pthread_self(), text.data());
}

}  // namespace vez::base
