#pragma once
// Fuzz entry for client commands: any text either decodes or fails with an error whose text is the
// message followed by " at line L column C", with a position that lies inside the text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "check.hpp"
#include "positioned_error.hpp"
#include "web/client_command.hpp"

namespace vez::fuzz {

inline int parse_client_command_entry(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const web::CommandDecodeResult result = web::parse_client_command(text);
    const auto* error = std::get_if<json::Error>(&result);
    if (error == nullptr) return 0;

    // The text form alone, as it reaches the log.
    const std::string form = error->text();
    const ErrorPlace place = check_positioned_error(text, form);
    check(place.message == error->message, "text begins with the message");
    check(place.line == error->position.line && place.column == error->position.column,
          "text carries the error's position");
    return 0;
}

}  // namespace vez::fuzz
