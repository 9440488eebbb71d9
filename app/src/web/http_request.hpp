#pragma once
// The request type of the web server. No handler reads a request body, so the body is read off
// the connection and dropped as it arrives: a large upload costs no memory.

#include <cstdint>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>

namespace vez::web {

namespace http = boost::beast::http;

struct DiscardBody {
    struct value_type {};

    class reader {
      public:
        template <bool IsRequest, class Fields>
        reader(http::header<IsRequest, Fields>&, value_type&) {}

        void init(const boost::optional<std::uint64_t>&, boost::beast::error_code& ec) { ec = {}; }

        template <class ConstBufferSequence>
        std::size_t put(const ConstBufferSequence& buffers, boost::beast::error_code& ec) {
            ec = {};
            return boost::asio::buffer_size(buffers);
        }

        void finish(boost::beast::error_code& ec) { ec = {}; }
    };
};

using HttpRequest = http::request<DiscardBody>;

}  // namespace vez::web
