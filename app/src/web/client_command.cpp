/*
 * Turns one JSON text message into a typed command, or into an error with its position. The action
 * tag selects the variant and the variant's Payload table describes its fields. A payload that
 * comes after the tag is decoded directly from the reader; one that comes first is kept as a value
 * and decoded once the tag is known, through the same field lists. Failures travel upward as false
 * with the error already stored in the reader, so each false return must have been preceded by a
 * recorded error. Only shape and integer width are checked here, not whether the values make sense
 * for a device.
 */
#include "web/client_command.hpp"

#include <array>
#include <bitset>
#include <cfloat>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

namespace vez::web {

namespace {

using json::Kind;
using json::Number;
using json::Reader;
using json::Step;

// The position of a tag is its identity: REFRESH_DEVICES and the cases of with_variant refer to
// these indices, so inserting or reordering entries means changing them too. The order also shows
// in the unknown-variant message.
constexpr std::array<std::string_view, 10> TAGS = {
    "set_interface", "refresh_devices", "send_command", "set_channel",  "set_pot_range",
    "set_fs",        "set_led",         "set_pot_lock", "set_mref",     "set_channel_name"};
constexpr std::size_t REFRESH_DEVICES = 1;

constexpr std::string_view MESSAGE_EXPECTED = "adjacently tagged enum ClientCommand";
constexpr std::string_view REFRESH_EXPECTED = "unit variant ClientCommand::RefreshDevices";
constexpr std::string_view STATE_EXPECTED = "struct ChannelState";
// Must agree with STATE_KEYS, with the cases of read_state_field and with the 14-bit masks in both
// channel_state functions.
constexpr std::size_t STATE_FIELDS = 14;

std::optional<std::size_t> find_tag(std::string_view text) {
    for (std::size_t i = 0; i < TAGS.size(); ++i) {
        if (TAGS[i] == text) return i;
    }
    return std::nullopt;
}

// Lists all tags in backquotes, so for "foo" the text starts: unknown variant `foo`, expected one
// of `set_interface`, `refresh_devices`.
std::string unknown_variant(std::string_view text) {
    std::string list;
    for (std::size_t i = 0; i < TAGS.size(); ++i) {
        list += i ? ", `" : "`";
        list += TAGS[i];
        list += '`';
    }
    return fmt::format("unknown variant `{}`, expected one of {}", text, list);
}

std::string invalid_type(std::string_view description, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", description, expected);
}

std::string invalid_value(const Number& n, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", json::describe_number(n), expected);
}

// Integer fields: the short type name used in error texts and the accepted range.
template <typename T>
struct IntegerType;
// The primary template is declared but not defined, so reading an integer type without a name here
// fails to compile.
template <>
struct IntegerType<std::uint8_t> {
    static constexpr std::string_view name = "u8";
};
template <>
struct IntegerType<std::int8_t> {
    static constexpr std::string_view name = "i8";
};
template <>
struct IntegerType<std::int16_t> {
    static constexpr std::string_view name = "i16";
};
template <>
struct IntegerType<std::uint64_t> {
    static constexpr std::string_view name = "u64";
};
constexpr std::string_view F32_NAME = "f32";

// An integer number into T, or the text of why not.
template <typename T>
std::optional<std::string> convert_integer(const Number& n, T& out) {
    constexpr std::string_view name = IntegerType<T>::name;
    switch (n.type) {
        // A number held as floating point is refused whatever its value, as a wrong type rather
        // than a value out of range.
        case Number::Type::F64: return invalid_type(json::describe_number(n), name);
        case Number::Type::U64:
            // Compared at 64 bits before the cast, which would otherwise wrap: 300 for a u8 is
            // refused here instead of becoming 44.
            if (n.u64 > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
                return invalid_value(n, name);
            }
            out = static_cast<T>(n.u64);
            return std::nullopt;
        case Number::Type::I64:
            // No look at the value is needed for an unsigned target as long as the reader uses I64
            // for negative numbers only.
            if constexpr (std::is_unsigned_v<T>) {
                return invalid_value(n, name);
            } else {
                // Only the lower bound is tested, on the same condition. For an i8, -128 passes
                // and -129 is refused.
                if (n.i64 < std::numeric_limits<T>::min()) return invalid_value(n, name);
                out = static_cast<T>(n.i64);
                return std::nullopt;
            }
    }
    return invalid_type(json::describe_number(n), name);
}

// Nearest 32-bit float; beyond its range, infinity of the same sign.
float to_f32(const Number& n) {
    double d = 0.0;
    switch (n.type) {
        case Number::Type::U64: d = static_cast<double>(n.u64); break;
        case Number::Type::I64: d = static_cast<double>(n.i64); break;
        case Number::Type::F64: d = n.f64; break;
    }
    // Half an ulp above FLT_MAX is where rounding to nearest goes to infinity.
    const double overflow = static_cast<double>(FLT_MAX) + std::ldexp(1.0, 103);
    // The bound itself already counts as overflow, since a tie there rounds to infinity. 1e39
    // becomes infinity and -1e39 negative infinity.
    if (std::abs(d) >= overflow) return std::copysign(std::numeric_limits<float>::infinity(), d);
    // Between FLT_MAX and that bound the nearest float is FLT_MAX, so only the sign is taken from
    // d.
    if (std::abs(d) > static_cast<double>(FLT_MAX)) return std::copysign(FLT_MAX, static_cast<float>(d));
    return static_cast<float>(d);
}

// ---------------------------------------------------------------------------------------------
// Field sources. A payload that follows its tag is decoded straight from the reader; one that
// came before its tag was kept as a value and is decoded from that. Both offer the same field
// readers, so each payload's field list is written once.

class StreamSource {
public:
    // Holds the reader by reference, so it must not outlive it. Each field reader consumes exactly
    // one value on success.
    explicit StreamSource(Reader& reader) : r_(reader) {}

    bool text(std::string& out) {
        const auto kind = r_.peek_kind();
        if (!kind) return false;
        // The kind is checked before anything is read, so a wrong type is reported at the value
        // itself.
        if (*kind != Kind::String) return r_.fail_invalid_type("a string");
        return r_.read_string(out);
    }
    bool optional_text(std::optional<std::string>& out) {
        const auto kind = r_.peek_kind();
        if (!kind) return false;
        if (*kind == Kind::Null) {
            out.reset();
            // The null has to be consumed as well, or the next member would be looked for in the
            // wrong place.
            return r_.read_null();
        }
        if (*kind != Kind::String) return r_.fail_invalid_type("a string");
        // Creates the string to read into. If the read fails the field stays engaged, which does
        // no harm because the half-built command is then discarded.
        out.emplace();
        return r_.read_string(*out);
    }
    bool boolean(bool& out) { return r_.read_bool(out); }
    template <typename T>
    bool integer(T& out) {
        const auto kind = r_.peek_kind();
        if (!kind) return false;
        if (*kind != Kind::Number) return r_.fail_invalid_type(IntegerType<T>::name);
        Number n;
        if (!r_.read_number(n)) return false;
        // By now the number has been consumed, so this error is placed at the current position and
        // not through the peeked value as above.
        if (auto error = convert_integer(n, out)) return r_.fail_here(std::move(*error));
        return true;
    }
    bool optional_f32(std::optional<float>& out) {
        const auto kind = r_.peek_kind();
        if (!kind) return false;
        if (*kind == Kind::Null) {
            out.reset();
            return r_.read_null();
        }
        if (*kind != Kind::Number) return r_.fail_invalid_type(F32_NAME);
        Number n;
        if (!r_.read_number(n)) return false;
        out = to_f32(n);
        return true;
    }
    // Defined further down, because it needs stream_object and the state's key table.
    bool channel_state(model::ChannelState& out);

private:
    Reader& r_;
};

// Offers the same readers over a value already parsed. A kept value carries no text position, so
// errors are plain messages here and decode_object decides where they are placed.
class KeptSource {
public:
    // The value the next field reader converts.
    json::Value* current = nullptr;
    std::optional<std::string> error;

    bool text(std::string& out) {
        if (auto* s = std::get_if<std::string>(&current->data)) {
            // Moves the text out of the kept value, so a value can be read only once; the
            // duplicate check in kept_object ensures that for object members.
            out = std::move(*s);
            return true;
        }
        return wrong_kind("a string");
    }
    bool optional_text(std::optional<std::string>& out) {
        if (std::holds_alternative<std::nullptr_t>(current->data)) {
            out.reset();
            return true;
        }
        if (auto* s = std::get_if<std::string>(&current->data)) {
            out = std::move(*s);
            return true;
        }
        return wrong_kind("a string");
    }
    bool boolean(bool& out) {
        if (auto* b = std::get_if<bool>(&current->data)) {
            out = *b;
            return true;
        }
        return wrong_kind("a boolean");
    }
    template <typename T>
    bool integer(T& out) {
        auto* n = std::get_if<Number>(&current->data);
        if (!n) return wrong_kind(IntegerType<T>::name);
        // convert_integer is shared with the streaming side, so both orders of members give the
        // same range limits and message texts.
        if (auto failure = convert_integer(*n, out)) return fail(std::move(*failure));
        return true;
    }
    bool optional_f32(std::optional<float>& out) {
        if (std::holds_alternative<std::nullptr_t>(current->data)) {
            out.reset();
            return true;
        }
        auto* n = std::get_if<Number>(&current->data);
        if (!n) return wrong_kind(F32_NAME);
        out = to_f32(*n);
        return true;
    }
    bool channel_state(model::ChannelState& out);

    bool fail(std::string message) {
        // The first failure is kept. Returning false lets a reader fail and leave in one
        // statement.
        if (!error) error = std::move(message);
        return false;
    }
    bool wrong_kind(std::string_view expected) {
        return fail(invalid_type(json::describe_unexpected(*current), expected));
    }
};

// ---------------------------------------------------------------------------------------------
// Field lists. Indices follow declaration order, which decides the first missing field.

template <typename Source>
bool read_state_field(Source& src, model::ChannelState& s, std::size_t index) {
    // Serves the object form, where the index comes from the key, and the array form, where it is
    // the element's position.
    switch (index) {
        case 0: return src.boolean(s.power);
        case 1: return src.boolean(s.phantom);
        case 2: return src.boolean(s.pad);
        case 3: return src.boolean(s.phase);
        case 4: return src.integer(s.lfcut);
        case 5: return src.boolean(s.bypass);
        case 6: return src.integer(s.link_id);
        case 7: return src.integer(s.link_offset_pdb);
        case 8: return src.integer(s.pdb);
        case 9: return src.integer(s.pot_min_pdb);
        case 10: return src.integer(s.pot_max_pdb);
        case 11: return src.optional_f32(s.meter_peak);
        case 12: return src.optional_f32(s.meter_hold);
        case 13: return src.boolean(s.overload);
    }
    // Reached only for an index above 13, which no caller passes; this is the one place here where
    // false comes without a recorded error.
    return false;
}

// Each position equals a case number in read_state_field, so a new key needs a case at the same
// index.
constexpr std::array<std::string_view, STATE_FIELDS> STATE_KEYS = {
    "power",       "phantom",     "pad",        "phase",      "lfcut",
    "bypass",      "link_id",     "link_offset_pdb", "pdb",   "pot_min_pdb",
    "pot_max_pdb", "meter_peak",  "meter_hold", "overload"};

template <typename V>
struct Payload;

// In each specialization, `fields` fixes the index that `read` receives and the order in which
// missing fields are reported. `optional` has bit i set when field i may be absent, and `variant`
// is used only in error texts.
template <>
struct Payload<command::SetInterface> {
    static constexpr std::string_view variant = "SetInterface";
    static constexpr std::array<std::string_view, 1> fields = {"name"};
    static constexpr std::bitset<16> optional{0};
    template <typename S>
    static bool read(S& s, command::SetInterface& c, std::size_t i) {
        return i == 0 && s.text(c.name);
    }
};
template <>
struct Payload<command::SendCommand> {
    static constexpr std::string_view variant = "SendCommand";
    static constexpr std::array<std::string_view, 2> fields = {"address", "data"};
    static constexpr std::bitset<16> optional{0};
    template <typename S>
    static bool read(S& s, command::SendCommand& c, std::size_t i) {
        // field_index can only yield 0 or 1 for this table, so anything but 0 is the second field.
        // The other two-field payloads rely on the same.
        return i == 0 ? s.text(c.address) : s.text(c.data);
    }
};
template <>
struct Payload<command::SetChannel> {
    static constexpr std::string_view variant = "SetChannel";
    static constexpr std::array<std::string_view, 3> fields = {"address", "channel", "state"};
    static constexpr std::bitset<16> optional{0};
    template <typename S>
    static bool read(S& s, command::SetChannel& c, std::size_t i) {
        switch (i) {
            case 0: return s.text(c.address);
            case 1: return s.integer(c.channel);
            // The state has its own reader because it may be an object or an array, and each
            // source handles both.
            default: return s.channel_state(c.state);
        }
    }
};
template <>
struct Payload<command::SetPotRange> {
    static constexpr std::string_view variant = "SetPotRange";
    static constexpr std::array<std::string_view, 4> fields = {"address", "channel", "min_db",
                                                                "max_db"};
    static constexpr std::bitset<16> optional{0};
    template <typename S>
    static bool read(S& s, command::SetPotRange& c, std::size_t i) {
        switch (i) {
            case 0: return s.text(c.address);
            case 1: return s.integer(c.channel);
            case 2: return s.integer(c.min_db);
            default: return s.integer(c.max_db);
        }
    }
};
template <>
struct Payload<command::SetFs> {
    static constexpr std::string_view variant = "SetFs";
    static constexpr std::array<std::string_view, 2> fields = {"address", "fs"};
    static constexpr std::bitset<16> optional{0};
    template <typename S>
    static bool read(S& s, command::SetFs& c, std::size_t i) {
        return i == 0 ? s.text(c.address) : s.integer(c.fs);
    }
};
template <>
struct Payload<command::SetLed> {
    static constexpr std::string_view variant = "SetLed";
    static constexpr std::array<std::string_view, 2> fields = {"address", "led"};
    static constexpr std::bitset<16> optional{0};
    template <typename S>
    static bool read(S& s, command::SetLed& c, std::size_t i) {
        return i == 0 ? s.text(c.address) : s.integer(c.led);
    }
};
template <>
struct Payload<command::SetPotLock> {
    static constexpr std::string_view variant = "SetPotLock";
    static constexpr std::array<std::string_view, 2> fields = {"address", "locked"};
    static constexpr std::bitset<16> optional{0};
    template <typename S>
    static bool read(S& s, command::SetPotLock& c, std::size_t i) {
        return i == 0 ? s.text(c.address) : s.boolean(c.locked);
    }
};
template <>
struct Payload<command::SetMref> {
    static constexpr std::string_view variant = "SetMref";
    static constexpr std::array<std::string_view, 3> fields = {"address", "index", "value"};
    static constexpr std::bitset<16> optional{0};
    template <typename S>
    static bool read(S& s, command::SetMref& c, std::size_t i) {
        switch (i) {
            case 0: return s.text(c.address);
            case 1: return s.integer(c.index);
            default: return s.integer(c.value);
        }
    }
};
template <>
struct Payload<command::SetChannelName> {
    static constexpr std::string_view variant = "SetChannelName";
    static constexpr std::array<std::string_view, 3> fields = {"device_name", "channel", "name"};
    // Bit 2 stands for "name", so a message may leave it out. An explicit null is accepted too and
    // clears the value.
    static constexpr std::bitset<16> optional{0b100};
    template <typename S>
    static bool read(S& s, command::SetChannelName& c, std::size_t i) {
        switch (i) {
            case 0: return s.text(c.device_name);
            case 1: return s.integer(c.channel);
            default: return s.optional_text(c.name);
        }
    }
};

// Exact, case-sensitive match. An empty result marks a foreign key, which the callers skip instead
// of refusing.
template <std::size_t N>
std::optional<std::size_t> field_index(const std::array<std::string_view, N>& names,
                                       std::string_view key) {
    for (std::size_t i = 0; i < N; ++i) {
        if (names[i] == key) return i;
    }
    return std::nullopt;
}

// Goes by table order, not message order: if a set_channel payload holds only "address", "channel"
// is reported although "state" is missing as well. The 16-bit sets limit a table to 16 names.
template <std::size_t N>
std::optional<std::string_view> first_missing(const std::array<std::string_view, N>& names,
                                              std::bitset<16> seen, std::bitset<16> optional) {
    for (std::size_t i = 0; i < N; ++i) {
        if (!seen[i] && !optional[i]) return names[i];
    }
    return std::nullopt;
}

std::string missing_field(std::string_view name) { return fmt::format("missing field `{}`", name); }
std::string duplicate_field(std::string_view name) {
    return fmt::format("duplicate field `{}`", name);
}

// Reads an object's members straight from the text: known keys through `read_field`, others
// checked for syntax and dropped. The closing brace is read before missing fields are judged,
// so that error lies just after it.
template <std::size_t N, typename ReadField>
bool stream_object(Reader& r, const std::array<std::string_view, N>& names,
                   std::bitset<16> optional, ReadField&& read_field) {
    if (!r.begin_object()) return false;
    std::bitset<16> seen;
    while (true) {
        std::string_view key;
        const Step step = r.next_member(key);
        if (step == Step::Failed) return false;
        if (step == Step::End) break;
        const auto index = field_index(names, key);
        if (!index) {
            if (!r.skip_value()) return false;
            continue;
        }
        // Refused before the second value is read, even if it equals the first. Foreign keys are
        // not tracked and may repeat.
        if (seen[*index]) return r.fail_here(duplicate_field(names[*index]));
        seen[*index] = true;
        // The field reader has already recorded why it failed, so nothing is added here.
        if (!read_field(*index)) return false;
    }
    if (!r.end_object()) return false;
    if (auto missing = first_missing(names, seen, optional)) return r.fail_here(missing_field(*missing));
    return true;
}

// The same from a kept object value.
template <std::size_t N, typename ReadField>
bool kept_object(KeptSource& src, json::Object& members, const std::array<std::string_view, N>& names,
                 std::bitset<16> optional, ReadField&& read_field) {
    std::bitset<16> seen;
    for (auto& [key, value] : members) {
        const auto index = field_index(names, key);
        // Nothing needs skipping here, since the whole value was parsed when it was kept.
        if (!index) continue;
        if (seen[*index]) return src.fail(duplicate_field(names[*index]));
        seen[*index] = true;
        // Field readers take no value argument, so `current` has to point at this member before
        // read_field runs. A nested channel_state moves it further, and the next round sets it
        // again.
        src.current = &value;
        if (!read_field(*index)) return false;
    }
    // Judged only after all members were seen, so a wrong type or a duplicate is reported ahead of
    // a missing field.
    if (auto missing = first_missing(names, seen, optional)) return src.fail(missing_field(*missing));
    return true;
}

// A container where a different kind was expected: read its opening bracket (and the closing one
// when it follows at once) before reporting, as the error's position says.
bool fail_container(Reader& r, Kind kind, std::string_view expected) {
    const bool is_array = kind == Kind::Array;
    // A syntax error met while reading the brackets is returned in place of the type error.
    if (!(is_array ? r.begin_array() : r.begin_object())) return false;
    std::string_view key;
    const Step step = is_array ? r.next_element() : r.next_member(key);
    // For [] both brackets are consumed before the error is placed; for [1] the closing one is
    // left unread.
    if (step == Step::End && !(is_array ? r.end_array() : r.end_object())) return false;
    if (step == Step::Failed) return false;
    return r.fail_here(invalid_type(is_array ? "sequence" : "map", expected));
}

bool StreamSource::channel_state(model::ChannelState& out) {
    // Starts from the defaults, since both forms below may leave fields unmentioned.
    out = model::ChannelState{};
    const auto kind = r_.peek_kind();
    if (!kind) return false;
    if (*kind == Kind::Object) {
        // 0x3FFF has its 14 low bits set, which makes each field optional: {} is valid and gives
        // the default state.
        return stream_object(r_, STATE_KEYS, std::bitset<16>{0x3FFF},
                             [&](std::size_t i) { return read_state_field(*this, out, i); });
    }
    if (*kind != Kind::Array) return r_.fail_invalid_type(STATE_EXPECTED);
    if (!r_.begin_array()) return false;
    // The array form is positional and may stop early: [true] sets `power` and leaves the other 13
    // fields at their defaults.
    for (std::size_t i = 0; i < STATE_FIELDS; ++i) {
        const Step step = r_.next_element();
        if (step == Step::Failed) return false;
        if (step == Step::End) break;
        if (!read_state_field(*this, out, i)) return false;
    }
    // A 15th element is reported where it stands.
    return r_.end_array();
}

bool KeptSource::channel_state(model::ChannelState& out) {
    out = model::ChannelState{};
    // Saved because the field readers below work through `current`, which is pointed at individual
    // members or elements while the state is decoded.
    json::Value* state = current;
    if (auto* members = std::get_if<json::Object>(&state->data)) {
        return kept_object(*this, *members, STATE_KEYS, std::bitset<16>{0x3FFF},
                           [&](std::size_t i) { return read_state_field(*this, out, i); });
    }
    auto* items = std::get_if<json::Array>(&state->data);
    if (!items) return wrong_kind(STATE_EXPECTED);
    for (std::size_t i = 0; i < items->size() && i < STATE_FIELDS; ++i) {
        // Points at the element so that the shared field reader converts it, just as kept_object
        // does for members.
        current = &(*items)[i];
        if (!read_state_field(*this, out, i)) return false;
    }
    // Tested after the first 14 elements were converted, so a wrong type among them is reported
    // first. With 15 elements the text is: invalid length 15, expected 14 elements in sequence.
    if (items->size() > STATE_FIELDS) {
        return fail(fmt::format("invalid length {}, expected {} elements in sequence",
                                items->size(), STATE_FIELDS));
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Payload decoding for the variant named by a tag.

// What a payload of variant V must be, as its errors name it; the same whichever way it came.
template <typename V>
std::string payload_expected() {
    return fmt::format("struct variant ClientCommand::{}", Payload<V>::variant);
}

template <typename V>
bool stream_payload(Reader& r, ClientCommand& out) {
    const auto kind = r.peek_kind();
    if (!kind) return false;
    const std::string expected = payload_expected<V>();
    // Unlike a channel state, a payload has no positional form, so an array is refused whatever it
    // holds.
    if (*kind == Kind::Array) return fail_container(r, *kind, expected);
    if (*kind != Kind::Object) return r.fail_invalid_type(expected);
    // Filled separately and moved to `out` only when complete, so a failed decode leaves `out`
    // untouched.
    V command;
    StreamSource src(r);
    if (!stream_object(r, Payload<V>::fields, Payload<V>::optional,
                       [&](std::size_t i) { return Payload<V>::read(src, command, i); })) {
        return false;
    }
    out = std::move(command);
    return true;
}

// The command has no fields, so null is the only payload accepted; even {} is refused, through
// fail_container.
bool stream_refresh_payload(Reader& r, ClientCommand& out) {
    const auto kind = r.peek_kind();
    if (!kind) return false;
    if (*kind == Kind::Array || *kind == Kind::Object) {
        return fail_container(r, *kind, REFRESH_EXPECTED);
    }
    if (*kind != Kind::Null) return r.fail_invalid_type(REFRESH_EXPECTED);
    if (!r.read_null()) return false;
    out = command::RefreshDevices{};
    return true;
}

// Returns the error text, or nothing on success, because the reader has moved past the payload and
// the caller has to choose the position.
template <typename V>
std::optional<std::string> kept_payload(json::Value& payload, ClientCommand& out) {
    auto* members = std::get_if<json::Object>(&payload.data);
    if (!members) {
        return invalid_type(json::describe_unexpected(payload), payload_expected<V>());
    }
    V command;
    KeptSource src;
    if (!kept_object(src, *members, Payload<V>::fields, Payload<V>::optional,
                     [&](std::size_t i) { return Payload<V>::read(src, command, i); })) {
        // kept_object returns false only after fail() stored a text. An empty error here would be
        // taken for success.
        return src.error;
    }
    out = std::move(command);
    return std::nullopt;
}

// Dispatches on the tag index to the variant's payload reader.
template <typename Fn>
auto with_variant(std::size_t tag, Fn&& fn) {
    // Index 1 has no case, because refresh_devices carries no payload struct. Callers must handle
    // it first, or it would fall into the default and be decoded as SetChannelName.
    switch (tag) {
        case 0: return fn(std::type_identity<command::SetInterface>{});
        case 2: return fn(std::type_identity<command::SendCommand>{});
        case 3: return fn(std::type_identity<command::SetChannel>{});
        case 4: return fn(std::type_identity<command::SetPotRange>{});
        case 5: return fn(std::type_identity<command::SetFs>{});
        case 6: return fn(std::type_identity<command::SetLed>{});
        case 7: return fn(std::type_identity<command::SetPotLock>{});
        case 8: return fn(std::type_identity<command::SetMref>{});
        default: return fn(std::type_identity<command::SetChannelName>{});
    }
}

bool decode_stream_payload(Reader& r, std::size_t tag, ClientCommand& out) {
    if (tag == REFRESH_DEVICES) return stream_refresh_payload(r, out);
    // The lambda receives an empty type_identity, which carries the command type as a template
    // argument without building a command.
    return with_variant(tag, [&](auto type) {
        return stream_payload<typename decltype(type)::type>(r, out);
    });
}

std::optional<std::string> decode_kept_payload(std::size_t tag, json::Value& payload,
                                               ClientCommand& out) {
    if (tag == REFRESH_DEVICES) {
        // An absent payload does not get here: this path runs only when a payload came before the
        // tag, and it must be null.
        if (!std::holds_alternative<std::nullptr_t>(payload.data)) {
            return invalid_type(json::describe_unexpected(payload), REFRESH_EXPECTED);
        }
        out = command::RefreshDevices{};
        return std::nullopt;
    }
    return with_variant(tag, [&](auto type) {
        return kept_payload<typename decltype(type)::type>(payload, out);
    });
}

// ---------------------------------------------------------------------------------------------
// The message.

// The value of "action": a tag string, or an object {"<tag>": null}.
bool read_tag(Reader& r, std::size_t& tag) {
    const auto kind = r.peek_kind();
    if (!kind) return false;
    // The usual form, as in "action": "set_fs".
    if (*kind == Kind::String) {
        std::string_view text;
        if (!r.read_string(text)) return false;
        const auto found = find_tag(text);
        if (!found) return r.fail_here(unknown_variant(text));
        tag = *found;
        return true;
    }
    if (*kind != Kind::Object) return r.fail_at_peek("expected value");
    if (!r.begin_object()) return false;
    std::string_view key;
    const Step step = r.next_member(key);
    if (step == Step::Failed) return false;
    // An empty object names no tag.
    if (step == Step::End) return r.fail_at_peek("expected value");
    const auto found = find_tag(key);
    if (!found) return r.fail_here(unknown_variant(key));
    tag = *found;
    const auto value_kind = r.peek_kind();
    if (!value_kind) return false;
    // The tag may not carry data of its own: {"set_fs": 1} is refused, since the fields belong in
    // "payload".
    if (*value_kind != Kind::Null) return r.fail_invalid_type("unit");
    if (!r.read_null()) return false;
    // Exactly one member: whatever stands before the closing brace is refused where it stands.
    const auto next = r.peek();
    if (!next) return r.fail_at_peek("EOF while parsing an object");
    // So {"set_fs": null, "x": 1} fails at the comma, unlike the outer object, where foreign
    // members are skipped.
    if (*next != '}') return r.fail_here("expected value");
    return r.end_object();
}

// After Action or Payload the member's value is still unread and the caller must consume it. After
// End the object is closed.
enum class Member : std::uint8_t { Action, Payload, End };

// Reads on to the next "action" or "payload" member, skipping others; End after the closing
// brace was read.
std::optional<Member> next_command_member(Reader& r) {
    while (true) {
        std::string_view key;
        const Step step = r.next_member(key);
        // An empty result means that the reader failed, which callers must keep apart from End.
        if (step == Step::Failed) return std::nullopt;
        if (step == Step::End) {
            if (!r.end_object()) return std::nullopt;
            return Member::End;
        }
        if (key == "action") return Member::Action;
        if (key == "payload") return Member::Payload;
        if (!r.skip_value()) return std::nullopt;
    }
}

// After the command is complete, the rest of the object may hold only foreign members.
bool finish_object(Reader& r) {
    const auto member = next_command_member(r);
    if (!member) return false;
    if (*member == Member::End) return true;
    // A second "action" or "payload" is refused by its key alone; its value is not read.
    return r.fail_here(duplicate_field(*member == Member::Action ? "action" : "payload"));
}

bool decode_object(Reader& r, ClientCommand& out) {
    if (!r.begin_object()) return false;
    auto member = next_command_member(r);
    if (!member) return false;
    // Covers {} as well as an object holding only foreign members.
    if (*member == Member::End) return r.fail_here(missing_field("action"));

    if (*member == Member::Action) {
        std::size_t tag = 0;
        if (!read_tag(r, tag)) return false;
        member = next_command_member(r);
        if (!member) return false;
        if (*member == Member::End) {
            // {"action": "refresh_devices"} is complete without a payload. The other commands all
            // need one, even if its fields were optional.
            if (tag == REFRESH_DEVICES) {
                out = command::RefreshDevices{};
                return true;
            }
            return r.fail_here(missing_field("payload"));
        }
        if (*member == Member::Action) return r.fail_here(duplicate_field("action"));
        // The tag is known, so the payload needs no intermediate value. An error in it is
        // therefore reported before any problem later in the message.
        if (!decode_stream_payload(r, tag, out)) return false;
        return finish_object(r);
    }

    // "payload" before "action": keep the value whole until the tag says what it is.
    json::Value kept;
    // Only syntax is checked at this point. A payload of the wrong shape is noticed after the tag,
    // so an unknown tag is reported ahead of it.
    if (!r.read_value(kept)) return false;
    member = next_command_member(r);
    if (!member) return false;
    // A payload alone does not say which command it belongs to.
    if (*member == Member::End) return r.fail_here(missing_field("action"));
    if (*member == Member::Payload) return r.fail_here(duplicate_field("payload"));
    std::size_t tag = 0;
    if (!read_tag(r, tag)) return false;
    if (auto error = decode_kept_payload(tag, kept, out)) {
        // Placed after the tag, or after the message's closing brace when that comes next.
        if (r.peek() == '}') r.advance();
        return r.fail_here(std::move(*error));
    }
    return finish_object(r);
}

// The compact form [tag, payload]. Both elements are required, and the tag must be a plain string,
// not the object form that read_tag also accepts.
bool decode_array(Reader& r, ClientCommand& out) {
    if (!r.begin_array()) return false;
    Step step = r.next_element();
    if (step == Step::Failed) return false;
    if (step == Step::End) {
        if (!r.end_array()) return false;
        return r.fail_here(fmt::format("invalid length 0, expected {}", MESSAGE_EXPECTED));
    }
    const auto kind = r.peek_kind();
    if (!kind) return false;
    if (*kind != Kind::String) return r.fail_invalid_type("variant identifier");
    std::string_view text;
    if (!r.read_string(text)) return false;
    const auto tag = find_tag(text);
    if (!tag) return r.fail_here(unknown_variant(text));

    step = r.next_element();
    if (step == Step::Failed) return false;
    // Holds for refresh_devices too, which has to be written as ["refresh_devices", null] here
    // although the object form may omit the payload.
    if (step == Step::End) {
        if (!r.end_array()) return false;
        return r.fail_here(fmt::format("invalid length 1, expected {}", MESSAGE_EXPECTED));
    }
    if (!decode_stream_payload(r, *tag, out)) return false;
    // A third element is refused here, because only the closing bracket may follow the payload.
    return r.end_array();
}

}  // namespace

CommandDecodeResult parse_client_command(std::string_view text) {
    Reader r(text);
    ClientCommand command;
    bool ok = false;
    // When not even the first kind can be determined, as for an empty text, `ok` stays false and
    // the reader's own error is returned.
    if (const auto kind = r.peek_kind()) {
        switch (*kind) {
            case Kind::Object: ok = decode_object(r, command); break;
            case Kind::Array: ok = decode_array(r, command); break;
            default: ok = r.fail_invalid_type(MESSAGE_EXPECTED); break;
        }
    }
    // Checks what follows the message, and only after a successful decode, so an earlier error is
    // not replaced.
    if (ok) ok = r.finish();
    // Dereferenced without a check, which is why each failing path above has to record its error
    // before returning false.
    if (!ok) return *r.error();
    return command;
}

}  // namespace vez::web
