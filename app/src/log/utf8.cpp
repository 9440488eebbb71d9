/*
 * Checks text by asking ICU for its UTF-16 length without an output buffer, so an overflow status
 * means well-formed, non-empty text.
 */
#include "log/utf8.hpp"

#include <cstdint>

#include <unicode/ustring.h>

namespace vez::log {

bool is_valid_utf8(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    u_strFromUTF8(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), &status);
    return status == U_ZERO_ERROR || status == U_BUFFER_OVERFLOW_ERROR ||
           status == U_STRING_NOT_TERMINATED_WARNING;
}

}  // namespace vez::log
