/*
 * Turns the records into compact JSON by pushing keys and values through a json::Writer, so the
 * order of the calls is the order of the output. Each record type has a write_json overload, and
 * larger records call those of the records they hold. Both public families end in these same
 * templates: serialize_* go through to_text into a fresh string, write_* through append_bytes onto
 * a caller's byte vector. The templates are defined here and instantiated at the end for those two
 * buffer types alone, so a writer over another buffer needs its own instantiation.
 */
#include "model/json.hpp"

#include <new>
#include <stdexcept>

#include "model/product_id.hpp"

namespace vez::model {

namespace {

// `each` must write exactly one JSON value per item; nothing here writes separators. The length is
// that of the type, so a std::array of eight gives eight values even when they are all zero.
template <typename Buffer, typename T, std::size_t N, typename Each>
void write_array(json::Writer<Buffer>& w, const std::array<T, N>& items, Each each) {
    w.begin_array();
    for (const T& item : items) each(item);
    w.end_array();
}

// A JSON array of records, each by its own write_json.
template <typename Buffer, typename Record>
void write_records(json::Writer<Buffer>& w, const std::vector<Record>& records) {
    w.begin_array();
    // The overloads are declared in json.hpp, so this call resolves although their definitions
    // stand further down. An empty vector runs no iteration and leaves an empty array.
    for (const Record& record : records) write_json(w, record);
    w.end_array();
}

// The value has two shapes and readers must accept both: Kind::QmDu gives the plain string "QmDu",
// while an unknown product with model word "XY1" gives {"Unknown":"XY1"}. An empty model word
// still gives the object form.
template <typename Buffer>
void write_product(json::Writer<Buffer>& w, const ProductId& product) {
    if (product.kind != ProductId::Kind::Unknown) {
        w.string(product_kind_name(product.kind));
        return;
    }
    w.begin_object();
    w.key("Unknown").string(product.unknown_model);
    w.end_object();
}

// Writes one complete object, so the caller must already have written the key it belongs to. The
// keys of `insta` and `firmware` stay nested, as in the struct.
template <typename Buffer>
void write_monitoring(json::Writer<Buffer>& w, const MonitoringStatus& m) {
    const auto flag = [&](bool v) { w.boolean(v); };
    // The generic parameter lets one lambda serve both the unsigned and the signed arrays without
    // converting the elements first, so negative values keep their sign.
    const auto number = [&](auto v) { w.integer(v); };
    w.begin_object();
    w.key("incfg");
    // These keys match the first seven that write_json writes for ChannelState, but the two lists
    // are separate code: a change to one does not reach the other.
    write_array(w, m.incfg, [&](const InputConfig& c) {
        w.begin_object();
        w.key("power").boolean(c.power);
        w.key("phantom").boolean(c.phantom);
        w.key("pad").boolean(c.pad);
        w.key("phase").boolean(c.phase);
        w.key("lfcut").integer(c.lfcut);
        w.key("bypass").boolean(c.bypass);
        w.key("link_id").integer(c.link_id);
        w.end_object();
    });
    w.key("insta").begin_object();
    w.key("overload");
    write_array(w, m.insta.overload, flag);
    w.key("adc_select");
    write_array(w, m.insta.adc_select, flag);
    w.end_object();
    w.key("pr");
    write_array(w, m.pr, number);
    w.key("pdb");
    write_array(w, m.pdb, number);
    w.key("mp");
    write_array(w, m.mp, number);
    w.key("mh");
    write_array(w, m.mh, number);
    w.key("pot");
    write_array(w, m.pot, [&](const PotRange& p) {
        w.begin_object();
        w.key("min_db").integer(p.min_db);
        w.key("max_db").integer(p.max_db);
        w.end_object();
    });
    w.key("mref");
    write_array(w, m.mref, number);
    w.key("fs").integer(m.fs);
    w.key("wch").integer(m.wch);
    w.key("led").integer(m.led);
    w.key("firmware").begin_object();
    w.key("major").integer(m.firmware.major);
    w.key("minor").integer(m.firmware.minor);
    w.key("patch").integer(m.firmware.patch);
    w.end_object();
    w.key("err").integer(m.err);
    w.key("pot_lock").boolean(m.pot_lock);
    w.end_object();
}

// Failure to allocate leaves as an exception here, unlike in append_bytes. The inner block ends
// the writer's life before `out` is returned, so no writer still refers to the string at that
// point.
template <typename Record>
std::string to_text(const Record& record) {
    std::string out;
    {
        json::Writer<std::string> w(out);
        write_json(w, record);
    }
    return out;
}

// Only the two exceptions a growing vector throws, bad_alloc and length_error, become `false`;
// others pass through to the caller.
template <typename Record>
bool append_bytes(const Record& record, std::vector<std::uint8_t>& out) {
    // The caller's buffer may already hold data, so the rollback goes to this size and not to
    // zero. With 10 bytes present and a failure after 30 more, `out` is cut back to the first 10.
    const std::size_t before = out.size();
    try {
        json::Writer<std::vector<std::uint8_t>> w(out);
        write_json(w, record);
        return true;
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    out.resize(before);  // shrinking never allocates
    return false;
}

}  // namespace

// The meter values are the only optional fields here; the rest have a default and are written as
// they stand.
template <json::ByteBuffer Buffer>
void write_json(json::Writer<Buffer>& w, const ChannelState& c) {
    w.begin_object();
    w.key("power").boolean(c.power);
    w.key("phantom").boolean(c.phantom);
    w.key("pad").boolean(c.pad);
    w.key("phase").boolean(c.phase);
    w.key("lfcut").integer(c.lfcut);
    w.key("bypass").boolean(c.bypass);
    w.key("link_id").integer(c.link_id);
    w.key("link_offset_pdb").integer(c.link_offset_pdb);
    w.key("pdb").integer(c.pdb);
    w.key("pot_min_pdb").integer(c.pot_min_pdb);
    w.key("pot_max_pdb").integer(c.pot_max_pdb);
    w.key("meter_peak").optional_f32(c.meter_peak);
    w.key("meter_hold").optional_f32(c.meter_hold);
    w.key("overload").boolean(c.overload);
    w.end_object();
}

template <json::ByteBuffer Buffer>
void write_json(json::Writer<Buffer>& w, const Device& d) {
    w.begin_object();
    w.key("address").string(d.address);
    w.key("port").integer(d.port);
    w.key("instance_name").string(d.instance_name);
    w.key("device_name").optional_string(d.device_name);
    w.key("model").optional_string(d.model);
    w.key("product_id");
    write_product(w, d.product_id);
    w.key("firmware_version").optional_string(d.firmware_version);
    w.key("last_seen").utc_time(d.last_seen);
    w.key("online").boolean(d.online);
    w.key("monitoring");
    // The key is already out, so exactly one value has to follow it in either case. Both arms
    // return nothing, and the conditional is used as a plain statement.
    d.monitoring ? write_monitoring(w, *d.monitoring) : w.null();
    w.key("last_seq").optional_integer(d.last_seq);
    w.key("packets_lost").integer(d.packets_lost);
    w.key("channels");
    write_records(w, d.channels);
    w.end_object();
}

template <json::ByteBuffer Buffer>
void write_json(json::Writer<Buffer>& w, const NetworkInterface& i) {
    w.begin_object();
    w.key("name").string(i.name);
    w.key("ip").optional_string(i.ip);
    w.key("mac").optional_string(i.mac);
    w.key("is_up").boolean(i.is_up);
    w.key("is_loopback").boolean(i.is_loopback);
    w.end_object();
}

// With this overload a whole list counts as a record, so to_text and append_bytes take lists
// without code of their own.
template <json::ByteBuffer Buffer>
void write_json(json::Writer<Buffer>& w, const std::vector<Device>& devices) {
    write_records(w, devices);
}

template <json::ByteBuffer Buffer>
void write_json(json::Writer<Buffer>& w, const std::vector<NetworkInterface>& interfaces) {
    write_records(w, interfaces);
}

template <json::ByteBuffer Buffer>
void write_json(json::Writer<Buffer>& w, const StateSnapshot& s) {
    w.begin_object();
    w.key("devices");
    write_json(w, s.devices);
    w.key("interfaces");
    write_json(w, s.interfaces);
    w.key("active_interface").optional_string(s.active_interface);
    w.end_object();
}

// json.hpp declares these instantiations `extern`, so other sources rely on the ones made here. A
// new write_json overload must be added to this list and to the header's, or its users fail to
// link.
#define VEZ_MODEL_JSON_INSTANTIATE(Buffer)                                             \
    template void write_json(json::Writer<Buffer>&, const Device&);                    \
    template void write_json(json::Writer<Buffer>&, const ChannelState&);              \
    template void write_json(json::Writer<Buffer>&, const NetworkInterface&);          \
    template void write_json(json::Writer<Buffer>&, const std::vector<Device>&);       \
    template void write_json(json::Writer<Buffer>&, const std::vector<NetworkInterface>&); \
    template void write_json(json::Writer<Buffer>&, const StateSnapshot&);
VEZ_MODEL_JSON_INSTANTIATE(std::string)
VEZ_MODEL_JSON_INSTANTIATE(std::vector<std::uint8_t>)
#undef VEZ_MODEL_JSON_INSTANTIATE

std::string serialize_device(const Device& device) { return to_text(device); }
std::string serialize_channel_state(const ChannelState& channel) {
    return to_text(channel);
}
std::string serialize_interface(const NetworkInterface& interface) {
    return to_text(interface);
}
std::string serialize_device_list(const std::vector<Device>& devices) {
    return to_text(devices);
}
std::string serialize_interface_list(const std::vector<NetworkInterface>& interfaces) {
    return to_text(interfaces);
}
std::string serialize_snapshot(const StateSnapshot& snapshot) {
    return to_text(snapshot);
}

// The list is appended as one JSON array; existing contents of `out` stay in front of it.
bool write_device_list(const std::vector<Device>& devices, std::vector<std::uint8_t>& out) {
    return append_bytes(devices, out);
}
bool write_interface_list(const std::vector<NetworkInterface>& interfaces,
                          std::vector<std::uint8_t>& out) {
    return append_bytes(interfaces, out);
}
bool write_snapshot(const StateSnapshot& snapshot, std::vector<std::uint8_t>& out) {
    return append_bytes(snapshot, out);
}

}  // namespace vez::model
