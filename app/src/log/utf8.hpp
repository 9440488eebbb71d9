#pragma once

#include <string_view>

namespace vez::log {

// Well-formed UTF-8: environment values count as text only when they are.
bool is_valid_utf8(std::string_view text);

}  // namespace vez::log
