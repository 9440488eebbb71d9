#pragma once
// One HTTP answer as the handlers build it. Handlers set at most a Content-Type; the connection
// adds the framing headers (length, keep-alive) when it writes the answer.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <ostream>  // boost/core string_view needs it complete

#include <boost/beast/http/status.hpp>

namespace vez::web {

namespace http = boost::beast::http;

inline constexpr std::string_view TEXT_PLAIN = "text/plain; charset=utf-8";
inline constexpr std::string_view APPLICATION_JSON = "application/json";

struct Response {
    http::status status = http::status::ok;
    std::string_view content_type;  // static text; empty: no Content-Type header
    std::string_view allow;         // static text; empty: no Allow header
    // Owned bytes (text, or a JSON byte buffer), or bytes that live for the whole run (the
    // embedded files, fixed texts).
    std::variant<std::string_view, std::string, std::vector<std::uint8_t>> body;

    std::string_view body_bytes() const {
        if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&body)) {
            return {reinterpret_cast<const char*>(bytes->data()), bytes->size()};
        }
        if (const auto* text = std::get_if<std::string>(&body)) return *text;
        return std::get<std::string_view>(body);
    }

    static Response bytes(http::status status, std::string_view content_type,
                          std::string_view static_body) {
        return Response{status, content_type, {}, static_body};
    }
    static Response owned(http::status status, std::string_view content_type, std::string body) {
        return Response{status, content_type, {}, std::move(body)};
    }
    static Response json(std::vector<std::uint8_t> body) {
        return Response{http::status::ok, APPLICATION_JSON, {}, std::move(body)};
    }
    static Response text(http::status status, std::string_view static_text) {
        return bytes(status, TEXT_PLAIN, static_text);
    }
    static Response method_not_allowed(std::string_view allow) {
        return Response{http::status::method_not_allowed, {}, allow, std::string_view{}};
    }
};

}  // namespace vez::web
