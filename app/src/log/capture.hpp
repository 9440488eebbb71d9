#pragma once
// Test aid: while a Capture lives, every event (whatever the filter says) is also recorded here
// with its fields in console form, so a test can check what a path logged.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "log/log.hpp"

namespace vez::log {

struct CapturedEvent {
    Level level;
    std::string target;
    std::string message;
    std::vector<std::pair<std::string, std::string>> fields;  // name, value as on the console

    std::optional<std::string> field(std::string_view name) const;
};

class Capture {
  public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    std::vector<CapturedEvent> events() const;
    // Events with this message, in the order they were logged.
    std::vector<CapturedEvent> find(std::string_view message) const;
    void clear();
};

}  // namespace vez::log
