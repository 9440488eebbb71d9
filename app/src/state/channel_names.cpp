/*
 * Applies one channel-name edit in a fixed order: trim, check the limits, change the map under its
 * exclusive lock, save the config, publish the result. A rejected edit ends before the map is
 * touched, and the event goes out only after the save call has returned. Two conversions carry
 * whole maps between the state's type and the config's, one for saves and one for loading.
 */
#include "state/channel_names.hpp"

#include <mutex>
#include <shared_mutex>
#include <string>

#include <fmt/format.h>

#include "async/blocking.hpp"
#include "config/config.hpp"
#include "config/utf8.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"

namespace vez::state {

boost::asio::awaitable<void> set_channel_name(std::shared_ptr<AppState> app,
                                              std::string device_name, std::uint64_t channel,
                                              std::optional<std::string> name) {
    AppState& state = *app;
    // Views into `name`, which must stay unchanged until the text has been copied into the map and
    // into `stored`.
    std::optional<std::string_view> kept;
    if (name) {
        const std::string_view trimmed = config::trim_unicode_whitespace(*name);
        if (!trimmed.empty()) kept = trimmed;
    }
    const std::optional<std::size_t> name_len =
        kept ? std::optional(config::count_scalars(*kept)) : std::nullopt;
    // The limits are inclusive: channel 63 and a name of 64 scalars pass, channel 64 or 65 scalars
    // do not. The device name is measured in bytes, and a removal has no name length to check.
    if (device_name.size() > MAX_DEVICE_NAME_BYTES || channel > MAX_CHANNEL ||
        (name_len && *name_len > MAX_CHANNEL_NAME_CHARS)) {
        const std::string name_len_text = name_len ? fmt::format("Some({})", *name_len) : "None";
        VEZ_WARN(log::targets::state, "Rejected channel-name edit: out of bounds",
                 {"device_name_len", device_name.size()}, {"channel", channel},
                 {"name_len", log::debug(name_len_text)});
        co_return;
    }

    {
        // The lock must be released before the save, whose callback locks the same non-recursive
        // mutex on another thread while this task waits; holding it would deadlock.
        std::unique_lock lock(state.channel_names_lock);
        if (kept) {
            state.channel_names[device_name].insert_or_assign(channel, std::string(*kept));
        } else if (auto device = state.channel_names.find(device_name);
                   device != state.channel_names.end()) {
            device->second.erase(channel);
            // Removing a device's last name removes its entry too, so no empty inner map stays
            // behind.
            if (device->second.empty()) state.channel_names.erase(device);
        }
    }

    std::optional<std::string> stored;
    if (kept) stored.emplace(*kept);

    // The copy is taken inside the save's own serialisation, so when two edits race the file
    // ends with the names of the later one. The save runs on the blocking pool: this task waits
    // for it, every other task goes on meanwhile.
    co_await async::run_blocking([&state] {
        config::save_config_from([&state] {
            config::AppConfig copy;
            {
                std::shared_lock lock(state.channel_names_lock);
                copy.channel_names = to_config_names(state.channel_names);
            }
            copy.active_interface = state.active_interface_name();
            return copy;
        });
    });

    // A removal is published as well, without a name, even when the channel had none stored.
    state.events.send(
        StateEvent{event::ChannelNameUpdate{std::move(device_name), channel, std::move(stored)}});
}

config::ChannelNames to_config_names(const ChannelNames& names) {
    config::ChannelNames out;
    out.reserve(names.size());
    for (const auto& [device, channels] : names) {
        out.emplace(device, std::unordered_map<std::uint64_t, std::string>(channels.begin(),
                                                                           channels.end()));
    }
    return out;
}

void install_channel_names(AppState& state, const config::ChannelNames& names) {
    ChannelNames copy;
    copy.reserve(names.size());
    for (const auto& [device, channels] : names) {
        copy.emplace(device, ChannelNameMap(channels.begin(), channels.end()));
    }
    // `lock` is declared after `copy` and so is destroyed first: the old names, now in `copy`, are
    // freed with the lock already released.
    std::unique_lock lock(state.channel_names_lock);
    state.channel_names.swap(copy);
}

}  // namespace vez::state
