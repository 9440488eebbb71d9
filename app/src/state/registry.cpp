/*
 * Keeps the map of known devices, keyed by address, in step with discovery, monitoring reports and
 * interface changes. Each operation changes the map under the unique devices lock, takes out what
 * it needs for later, and logs totals and publishes events only after unlocking. upsert_device has
 * one more stage: merging a report can reveal masters whose gain moved, and these are collected
 * under the lock and handed to propagate_link_gain at the end, which takes the lock again itself.
 */
#include "state/registry.hpp"

#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "json/writer.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "model/product_id.hpp"
#include "state/link_gain.hpp"

namespace vez::state {

namespace asio = boost::asio;
using log::targets::state;

namespace {

bool is_link_local(std::string_view address) { return address.starts_with("169.254."); }

std::string utc_text(model::UtcTime time) {
    char buf[json::kMaxTimeChars];
    return std::string(buf, json::format_utc_time(time, buf));
}

std::string optional_text(const std::optional<std::string>& value) {
    return log::debug_optional(value ? &*value : nullptr);
}

// Takes the lock itself, so the caller must have released devices_lock first. Other coroutines may
// change the map in between, so the count suits logs only.
std::size_t device_count(const AppState& app) {
    std::shared_lock lock(app.devices_lock);
    return app.devices.size();
}

// A channel whose gain moved and its new value, copied so that followers can be moved after the
// lock is released.
struct LinkMaster {
    std::size_t channel;
    std::int16_t pdb;
};

// Merges a MONITORING report into the stored entry and notes the channels whose reported gain
// moved while others follow them.
void merge_monitoring(model::Device& stored, const model::Device& incoming,
                      std::vector<LinkMaster>& masters) {
    // Only a report compared with a report says the device's gain moved; the defaults that
    // discovery stores are no gain the device ever had, and moving followers to them would send
    // gains nobody asked for.
    const bool had_report = stored.monitoring.has_value();
    // The old channels are moved out before the new list overwrites them, because both the offsets
    // and the gain comparison below need them.
    std::vector<model::ChannelState> previous = std::move(stored.channels);

    stored.monitoring = incoming.monitoring;
    stored.last_seq = incoming.last_seq;
    stored.packets_lost = incoming.packets_lost;
    stored.channels = incoming.channels;

    const std::size_t common = std::min(previous.size(), stored.channels.size());
    // The stored offset wins over the one in the incoming record, matched by channel index.
    // Channels beyond the previous count have no stored offset and keep the incoming one.
    for (std::size_t i = 0; i < common; ++i) {
        stored.channels[i].link_offset_pdb = previous[i].link_offset_pdb;
    }
    if (!had_report) return;
    for (std::size_t i = 0; i < common; ++i) {
        if (stored.channels[i].pdb == previous[i].pdb) continue;
        // Followers are searched in the whole new list, not just the common part. One is enough,
        // and the break keeps a master from being listed twice: if channel 0 goes from 100 to 200
        // and channels 1 and 2 follow it, the result is a single {0, 200}.
        for (std::size_t j = 0; j < stored.channels.size(); ++j) {
            if (j != i && stored.channels[j].link_id == i) {
                masters.push_back({i, stored.channels[i].pdb});
                break;
            }
        }
    }
}

// Optional fields overwrite only when the incoming record has them, so a sparse record does not
// erase a name, model or firmware version learned earlier. The other fields are replaced each
// time, and channels change only along with a monitoring report.
void merge(model::Device& stored, const model::Device& incoming,
           std::vector<LinkMaster>& masters) {
    stored.instance_name = incoming.instance_name;
    if (incoming.device_name) stored.device_name = incoming.device_name;
    if (incoming.model) stored.model = incoming.model;
    stored.product_id = incoming.product_id;
    if (incoming.firmware_version) stored.firmware_version = incoming.firmware_version;
    stored.last_seen = incoming.last_seen;
    stored.online = incoming.online;
    if (incoming.monitoring) merge_monitoring(stored, incoming, masters);
}

}  // namespace

asio::awaitable<void> upsert_device(std::shared_ptr<AppState> app, model::Device device,
                                    std::optional<std::uint64_t> generation) {
    // Copied because `device` is moved into the event before the followers are handled.
    const std::string address = device.address;
    std::optional<std::string> stale;
    std::vector<LinkMaster> masters;
    bool inserted = false;
    std::uint64_t current_generation = 0;
    bool from_old_selection = false;
    {
        std::unique_lock lock(app->devices_lock);
        // Checked under the registry lock: set_interface advances the generation before it
        // clears the registry, so an update is either cleared with the rest or dropped here.
        current_generation = app->selection_generation.load();
        // An update without a generation is never treated as old. One begun under generation 3 is
        // dropped once the current one is 4, while an equal generation passes.
        from_old_selection = generation && *generation < current_generation;
        if (!from_old_selection) {
            // Without a name there is nothing to match a device that changed address, so the
            // search is skipped and the record is filed by address alone.
            if (device.device_name) {
                for (const auto& [key, entry] : app->devices) {
                    // A stored entry without a name never equals the incoming one here, so it is
                    // not mistaken for the same device.
                    if (key == address || entry.device_name != device.device_name) continue;
                    // The routable address wins only in this direction: a 169.254.x.x record
                    // arriving second is ignored without an event, whereas a routable one arriving
                    // second replaces the link-local entry below.
                    if (is_link_local(address) && !is_link_local(key)) {
                        VEZ_DEBUG(state, "Ignoring link-local duplicate, keeping routable address",
                                  {"device_name", *device.device_name}, {"kept_address", key},
                                  {"ignored_address", address});
                        co_return;
                    }
                    VEZ_INFO(state, "Device address changed, removing stale entry",
                             {"device_name", *device.device_name}, {"old_address", key},
                             {"new_address", address});
                    // The key is copied and erased only after the loop, since erasing here would
                    // destroy the entry that `key` and `entry` refer to. The copy also feeds the
                    // DeviceOffline event.
                    stale = key;
                    break;
                }
                if (stale) app->devices.erase(*stale);
            }
            const auto it = app->devices.find(address);
            if (it != app->devices.end()) {
                merge(it->second, device, masters);
            } else {
                // Only the clone goes into the map; `device` itself is still needed for the log
                // and the event. A first record yields no masters, as there is no earlier gain to
                // compare with.
                app->devices.emplace(address, model::clone_device(device));
                inserted = true;
            }
        }
    }
    if (from_old_selection) {
        VEZ_DEBUG(state, "Dropping device update from a previous interface selection",
                  {"address", address}, {"generation", *generation},
                  {"current_generation", current_generation});
        co_return;
    }

    // The old address goes offline before the new one comes online, so a subscriber does not hold
    // both entries for one device.
    if (stale) app->events.send(event::DeviceOffline{std::move(*stale)});

    if (inserted) {
        const std::size_t total = device_count(*app);
        VEZ_INFO(state, "Device discovered (new)", {"address", address},
                 {"product", log::display(model::product_log_text(device.product_id))},
                 {"instance", device.instance_name},
                 {"device_name", log::debug(optional_text(device.device_name))},
                 {"total_devices", total});
    } else {
        VEZ_TRACE(state, "Device updated", {"address", address},
                  {"product", log::display(model::product_log_text(device.product_id))},
                  {"device_name", log::debug(optional_text(device.device_name))},
                  {"firmware", log::debug(optional_text(device.firmware_version))},
                  {"seq", log::debug(device.last_seq ? fmt::format("Some({})", *device.last_seq)
                                                     : std::string("None"))},
                  {"packets_lost", device.packets_lost});
    }

    // The event takes the incoming record by move, so nothing below may read `device`.
    app->events.send(event::DeviceOnline{std::move(device)});

    // Runs after DeviceOnline, so subscribers see the master's new gain before the updates of its
    // followers.
    for (const auto& master : masters) {
        co_await propagate_link_gain(app, address, master.channel, master.pdb);
    }
}

asio::awaitable<void> remove_device(std::shared_ptr<AppState> app, std::string address) {
    std::optional<model::Device> removed;
    {
        std::unique_lock lock(app->devices_lock);
        // extract unlinks the entry without copying it, which keeps the record available for the
        // log after unlocking.
        if (auto node = app->devices.extract(address)) removed = std::move(node.mapped());
    }
    if (removed) {
        const std::size_t remaining = device_count(*app);
        VEZ_WARN(state, "Device removed (offline)", {"address", address},
                 {"product", log::display(model::product_log_text(removed->product_id))},
                 {"device_name", log::debug(optional_text(removed->device_name))},
                 {"last_seen", log::display(utc_text(removed->last_seen))},
                 {"remaining_devices", remaining});
    } else {
        VEZ_DEBUG(state, "Tried to remove unknown device (already gone)", {"address", address});
    }
    // Sent even when no entry was found. The address is moved away here, so this has to come after
    // the logging.
    app->events.send(event::DeviceOffline{std::move(address)});
    // No co_await appears in this body, so this statement is what makes the function a coroutine.
    co_return;
}

asio::awaitable<void> set_broadcasting(std::shared_ptr<AppState> app, std::string address,
                                       bool broadcasting) {
    std::optional<model::Device> changed;
    {
        std::unique_lock lock(app->devices_lock);
        const auto it = app->devices.find(address);
        // An unknown address and an unchanged flag both leave `changed` empty, which ends the call
        // without an event.
        if (it != app->devices.end() && it->second.online != broadcasting) {
            it->second.online = broadcasting;
            changed = model::clone_device(it->second);
        }
    }
    if (!changed) co_return;
    VEZ_DEBUG(state, "Monitoring state changed", {"address", address},
              {"broadcasting", broadcasting});
    // DeviceOnline is used for both directions; with broadcasting false the record it carries has
    // its online flag cleared.
    app->events.send(event::DeviceOnline{std::move(*changed)});
}

asio::awaitable<void> clear_devices(std::shared_ptr<AppState> app) {
    std::vector<std::string> addresses;
    {
        std::unique_lock lock(app->devices_lock);
        addresses.reserve(app->devices.size());
        // The keys are copied before clear() destroys them, since the log and the offline events
        // need them after the lock is released.
        for (const auto& entry : app->devices) addresses.push_back(entry.first);
        app->devices.clear();
    }
    std::vector<std::string> quoted;
    quoted.reserve(addresses.size());
    for (const auto& a : addresses) quoted.push_back(log::debug_quoted(a));
    VEZ_INFO(state, "Cleared all devices (interface change)", {"removed_count", addresses.size()},
             {"addresses", log::debug(log::debug_list(quoted))});
    for (auto& a : addresses) app->events.send(event::DeviceOffline{std::move(a)});
    co_return;
}

}  // namespace vez::state
