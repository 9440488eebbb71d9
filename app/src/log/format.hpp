#pragma once
// The two line forms of an event: console text and one JSON object for the log file.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/debug_text.hpp"
#include "log/log.hpp"

namespace vez::log {

using SystemTime = std::chrono::system_clock::time_point;

// 2026-03-31T23:59:58.123456Z
std::string format_timestamp(SystemTime time);

// One console line with its line feed; ANSI styles when `ansi`. Control characters in the
// message and in values are escaped so that no field can move the cursor or forge a line.
void append_console_line(std::string& out, const Event& event, SystemTime time, bool ansi);

// A field's value as the console shows it (after "name=").
void append_console_value(std::string& out, const Field& field, bool ansi);

// One JSON object with its line feed, keys in the file's order.
void append_json_line(std::string& out, const Event& event, SystemTime time,
                      std::uint64_t thread_number);

// Shortest text that reads back as the same double, with ".0" when it would look integral.
std::string format_double(double value);

// The escaping of console values lives below every module, so the JSON reader can quote too.
using base::append_escaped;
using base::Escaping;

}  // namespace vez::log
