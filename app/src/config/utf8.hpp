#pragma once
// UTF-8 checks and the Unicode White_Space trimming that names and files need.

#include <cstddef>
#include <string_view>

namespace vez::config {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

// Unicode scalar values in well-formed UTF-8 text.
std::size_t count_scalars(std::string_view text);

// Removes Unicode White_Space characters at both ends of well-formed UTF-8 text.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace vez::config
