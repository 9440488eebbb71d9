#pragma once
// Fuzz entry for client commands: any text either decodes or fails with an error whose text is the
// message followed by " at line L column C", with a position that lies inside the text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "check.hpp"
#include "web/client_command.hpp"

namespace vez::fuzz {

namespace detail {

// Reads the decimal number that ends at `end` (exclusive); false when there is none.
inline bool number_before(std::string_view s, std::size_t end, std::size_t& begin,
                          std::size_t& value) {
    begin = end;
    while (begin > 0 && s[begin - 1] >= '0' && s[begin - 1] <= '9') --begin;
    if (begin == end || end - begin > 19) return false;
    value = 0;
    for (std::size_t i = begin; i < end; ++i)
        value = value * 10 + static_cast<std::size_t>(s[i] - '0');
    return true;
}

}  // namespace detail

inline int parse_client_command_entry(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const web::CommandDecodeResult result = web::parse_client_command(text);
    const auto* error = std::get_if<json::Error>(&result);
    if (error == nullptr) return 0;

    // The text form alone, as it reaches the log.
    const std::string form = error->text();
    std::size_t column_begin = 0;
    std::size_t column = 0;
    check(detail::number_before(form, form.size(), column_begin, column),
          "text ends with a column");
    constexpr std::string_view column_word = " column ";
    check(column_begin >= column_word.size() &&
              form.compare(column_begin - column_word.size(), column_word.size(), column_word) == 0,
          "column number follows \" column \"");
    const std::size_t line_end = column_begin - column_word.size();
    std::size_t line_begin = 0;
    std::size_t line = 0;
    check(detail::number_before(form, line_end, line_begin, line), "\" column \" follows a line");
    constexpr std::string_view line_word = " at line ";
    check(line_begin > line_word.size() &&
              form.compare(line_begin - line_word.size(), line_word.size(), line_word) == 0,
          "line number follows \" at line \" after a non-empty message");
    check(form.substr(0, line_begin - line_word.size()) == error->message,
          "text begins with the message");
    check(line == error->position.line && column == error->position.column,
          "text carries the error's position");

    // The position lies within the text: line L exists and column C is at most its length.
    check(line >= 1, "lines count from 1");
    std::size_t start = 0;
    for (std::size_t l = 1; l < line; ++l) {
        const std::size_t feed = text.find('\n', start);
        check(feed != std::string_view::npos, "line exists in the text");
        start = feed + 1;
    }
    const std::size_t feed = text.find('\n', start);
    const std::size_t length = (feed == std::string_view::npos ? text.size() : feed) - start;
    check(column <= length, "column lies within its line");
    return 0;
}

}  // namespace vez::fuzz
