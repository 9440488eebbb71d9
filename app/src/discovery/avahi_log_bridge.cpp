/*
 * Hands each line the mDNS library logs to our logger, after mapping the library's level to ours
 * by number and, for one known message, by its text.
 */
#include "discovery/avahi_log_bridge.hpp"

#include <mutex>
#include <string>

#include <avahi-core/log.h>

namespace vez::discovery {

namespace {

void forward_line(AvahiLogLevel level, const char* text) {
    std::string_view line = text ? std::string_view(text) : std::string_view();
    const log::Level ours = avahi_line_level(static_cast<int>(level), line);
    VEZ_LOG(ours, AVAHI_LOG_TARGET, line);
}

}  // namespace

log::Level avahi_line_level(int avahi_level, std::string_view text) {
    // Tested before the level, so the text wins: this line is logged at debug even if the library
    // sends it as a warning.
    if (text.find("Detected another IPv4 mDNS stack") != std::string_view::npos ||
        text.find("Detected another IPv6 mDNS stack") != std::string_view::npos) {
        return log::Level::Debug;
    }
    switch (avahi_level) {
        case AVAHI_LOG_ERROR:
            return log::Level::Error;
        case AVAHI_LOG_WARN:
            return log::Level::Warn;
        case AVAHI_LOG_NOTICE:
        case AVAHI_LOG_INFO:
            return log::Level::Info;
        default:
            return log::Level::Debug;
    }
}

void install_avahi_log_bridge() {
    // Makes repeated and concurrent calls install the handler just once.
    static std::once_flag once;
    std::call_once(once, [] { avahi_set_log_function(&forward_line); });
}

}  // namespace vez::discovery
