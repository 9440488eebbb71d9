#include "async/blocking.hpp"

namespace vez::async {

namespace {
// Saves are serialised among themselves; a second thread keeps one slow save from holding up
// whatever else is handed over meanwhile.
constexpr std::size_t BLOCKING_THREADS = 2;
}  // namespace

boost::asio::thread_pool& blocking_pool() {
    static boost::asio::thread_pool pool(BLOCKING_THREADS);
    return pool;
}

}  // namespace vez::async
