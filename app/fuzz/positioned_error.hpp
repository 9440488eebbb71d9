#pragma once
// The property every reader error shares: its text is a non-empty message followed by
// " at line L column C", and that position lies inside the text that was read.

#include <cstddef>
#include <string_view>

#include "check.hpp"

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

struct ErrorPlace {
    std::string_view message;
    std::size_t line = 0;
    std::size_t column = 0;
};

// Splits `form` into message, line and column, checking the layout and that line L exists in
// `text` and column C is at most its length.
inline ErrorPlace check_positioned_error(std::string_view text, std::string_view form) {
    ErrorPlace place;
    std::size_t column_begin = 0;
    check(detail::number_before(form, form.size(), column_begin, place.column),
          "text ends with a column");
    constexpr std::string_view column_word = " column ";
    check(column_begin >= column_word.size() &&
              form.compare(column_begin - column_word.size(), column_word.size(), column_word) == 0,
          "column number follows \" column \"");
    const std::size_t line_end = column_begin - column_word.size();
    std::size_t line_begin = 0;
    check(detail::number_before(form, line_end, line_begin, place.line),
          "\" column \" follows a line");
    constexpr std::string_view line_word = " at line ";
    check(line_begin > line_word.size() &&
              form.compare(line_begin - line_word.size(), line_word.size(), line_word) == 0,
          "line number follows \" at line \" after a non-empty message");
    place.message = form.substr(0, line_begin - line_word.size());

    check(place.line >= 1, "lines count from 1");
    std::size_t start = 0;
    for (std::size_t l = 1; l < place.line; ++l) {
        const std::size_t feed = text.find('\n', start);
        check(feed != std::string_view::npos, "line exists in the text");
        start = feed + 1;
    }
    const std::size_t feed = text.find('\n', start);
    const std::size_t length = (feed == std::string_view::npos ? text.size() : feed) - start;
    check(place.column <= length, "column lies within its line");
    return place;
}

}  // namespace vez::fuzz
