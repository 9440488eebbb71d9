#pragma once
// Detached tasks. A task that ends with an exception is logged, never rethrown into the runtime.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

namespace vez::async {

void spawn(const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> task);
void spawn(boost::asio::io_context& context, boost::asio::awaitable<void> task);

}  // namespace vez::async
