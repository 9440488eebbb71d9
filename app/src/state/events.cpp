/*
 * Turns a state event into JSON text: an object with the variant's name as type and its data as
 * payload. serialize_state_event visits the variant, takes the name from type_name and lets
 * overload resolution pick the matching write_payload. A new variant therefore needs an entry in
 * both, and its overload has to stand above serialize_state_event, whose generic lambda finds
 * these helpers among the names declared before it.
 */
#include "state/events.hpp"

#include <charconv>
#include <type_traits>

#include "json/writer.hpp"
#include "model/json.hpp"

namespace vez::state {

namespace {

using Writer = json::Writer<std::string>;

// The names are part of the message format. A type without a line here would run off the end
// without a value, whereas a missing write_payload overload stops the build.
template <typename E>
constexpr std::string_view type_name() {
    if constexpr (std::is_same_v<E, event::DeviceOnline>) return "DeviceOnline";
    if constexpr (std::is_same_v<E, event::DeviceOffline>) return "DeviceOffline";
    if constexpr (std::is_same_v<E, event::InterfaceChanged>) return "InterfaceChanged";
    if constexpr (std::is_same_v<E, event::DeviceList>) return "DeviceList";
    if constexpr (std::is_same_v<E, event::InterfaceList>) return "InterfaceList";
    if constexpr (std::is_same_v<E, event::ChannelUpdate>) return "ChannelUpdate";
    if constexpr (std::is_same_v<E, event::ChannelNameUpdate>) return "ChannelNameUpdate";
    if constexpr (std::is_same_v<E, event::ChannelNamesSnapshot>) return "ChannelNamesSnapshot";
    if constexpr (std::is_same_v<E, event::FsUpdate>) return "FsUpdate";
    if constexpr (std::is_same_v<E, event::LedUpdate>) return "LedUpdate";
    if constexpr (std::is_same_v<E, event::PotLockUpdate>) return "PotLockUpdate";
    if constexpr (std::is_same_v<E, event::MrefUpdate>) return "MrefUpdate";
}

// This overload and the next three pass on the record or list itself as the payload, with no
// object of their own around it.
void write_payload(Writer& w, const event::DeviceOnline& e) { model::write_json(w, e.device); }
void write_payload(Writer& w, const event::InterfaceChanged& e) {
    model::write_json(w, e.interface);
}
void write_payload(Writer& w, const event::DeviceList& e) { model::write_json(w, e.devices); }
void write_payload(Writer& w, const event::InterfaceList& e) {
    model::write_json(w, e.interfaces);
}

void write_payload(Writer& w, const event::DeviceOffline& e) {
    w.begin_object();
    w.key("address").string(e.address);
    w.end_object();
}

void write_payload(Writer& w, const event::ChannelUpdate& e) {
    w.begin_object();
    w.key("address").string(e.address);
    w.key("channel").integer(e.channel);
    w.key("state");
    // The whole channel record goes out, not only the fields that were edited.
    model::write_json(w, e.state);
    w.end_object();
}

void write_payload(Writer& w, const event::ChannelNameUpdate& e) {
    w.begin_object();
    w.key("device_name").string(e.device_name);
    w.key("channel").integer(e.channel);
    // The key is written even when the event holds no name, so optional_string has to supply a
    // value for it.
    w.key("name").optional_string(e.name);
    w.end_object();
}

void write_payload(Writer& w, const event::ChannelNamesSnapshot& e) {
    w.begin_object();
    // Device names become keys, as in {"Stage":{"3":"Vox"}}. The maps are unordered, so two
    // snapshots of the same names can list them differently.
    for (const auto& [device_name, channels] : e.names) {
        w.key(device_name).begin_object();
        for (const auto& [channel, name] : channels) {
            // JSON keys are strings, so the number is spelled out. The largest 64-bit value has 20
            // digits, so the buffer suffices and to_chars cannot fail; it adds no terminator,
            // hence the explicit length.
            char digits[24];
            const auto end = std::to_chars(digits, digits + sizeof digits, channel).ptr;
            w.key(std::string_view(digits, static_cast<std::size_t>(end - digits))).string(name);
        }
        w.end_object();
    }
    w.end_object();
}

void write_payload(Writer& w, const event::FsUpdate& e) {
    w.begin_object();
    w.key("address").string(e.address);
    // This is the code and not a frequency: 1 means 96 k.
    w.key("fs").integer(e.fs);
    w.end_object();
}

void write_payload(Writer& w, const event::LedUpdate& e) {
    w.begin_object();
    w.key("address").string(e.address);
    w.key("led").integer(e.led);
    w.end_object();
}

void write_payload(Writer& w, const event::PotLockUpdate& e) {
    w.begin_object();
    w.key("address").string(e.address);
    w.key("locked").boolean(e.locked);
    w.end_object();
}

void write_payload(Writer& w, const event::MrefUpdate& e) {
    w.begin_object();
    w.key("address").string(e.address);
    w.key("index").integer(e.index);
    // Signed, in 1/256 dB: a threshold of -10 dB goes out as -2560.
    w.key("value").integer(e.value);
    w.end_object();
}

}  // namespace

std::string serialize_state_event(const StateEvent& event) {
    std::string out;
    // A device record is about 3.4 KB: one allocation instead of a string that doubles its way up.
    if (std::holds_alternative<event::DeviceOnline>(event)) out.reserve(4096);
    {
        Writer w(out);  // hands the text over when it goes away
        std::visit(
            [&w](const auto& e) {
                w.begin_object();
                // decltype(e) is a const reference; without decay_t none of the comparisons in
                // type_name would match.
                w.key("type").string(type_name<std::decay_t<decltype(e)>>());
                w.key("payload");
                write_payload(w, e);
                w.end_object();
            },
            event);
    }
    // Has to stay after the block: while the writer lives, out may still lack text.
    return out;
}

}  // namespace vez::state
