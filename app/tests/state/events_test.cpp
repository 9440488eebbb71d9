/*
 * Pins down, as literal text, the JSON that serialize_state_event returns for state events: an
 * object whose "type" is the event's struct name and whose "payload" holds its data. Small events
 * spell out named fields, while events that carry model records embed the output of the model's
 * own serializers, so those expectations are built by calling the same functions. Whole strings
 * are compared, which makes key order and spacing part of the contract. The exceptions are maps
 * keyed by device or channel, where either order is accepted. The last test covers PublishedEvent,
 * whose copies refer to one shared text.
 */
#include "state/events.hpp"

#include <gtest/gtest.h>

#include "model/json.hpp"
#include "state/published_event.hpp"

namespace {

using namespace vez::state;
using vez::model::ChannelState;
using vez::model::Device;
using vez::model::NetworkInterface;

TEST(StateEventJson, NamedFieldPayloads) {
    ChannelState state;
    state.pdb = -1536;
    state.meter_peak = -3.0f;
    // Each pair converts the concrete event into the StateEvent variant. An unset channel name has
    // to appear as an explicit null rather than a missing key, and quotes inside a name have to be
    // escaped.
    const std::pair<StateEvent, std::string> cases[] = {
        {event::DeviceOffline{"10.0.0.7"},
         R"({"type":"DeviceOffline","payload":{"address":"10.0.0.7"}})"},
        {event::ChannelUpdate{"10.0.0.7", 2, state},
         R"({"type":"ChannelUpdate","payload":{"address":"10.0.0.7","channel":2,"state":)" +
             vez::model::serialize_channel_state(state) + "}}"},
        {event::ChannelNameUpdate{"KV8-0A1B2C", 3, std::nullopt},
         R"({"type":"ChannelNameUpdate","payload":{"device_name":"KV8-0A1B2C","channel":3,"name":null}})"},
        {event::ChannelNameUpdate{"KV8-0A1B2C", 0, "Kick \"in\""},
         R"({"type":"ChannelNameUpdate","payload":{"device_name":"KV8-0A1B2C","channel":0,"name":"Kick \"in\""}})"},
        {event::FsUpdate{"10.0.0.7", 2}, R"({"type":"FsUpdate","payload":{"address":"10.0.0.7","fs":2}})"},
        {event::LedUpdate{"10.0.0.7", 100},
         R"({"type":"LedUpdate","payload":{"address":"10.0.0.7","led":100}})"},
        {event::PotLockUpdate{"10.0.0.7", true},
         R"({"type":"PotLockUpdate","payload":{"address":"10.0.0.7","locked":true}})"},
        {event::MrefUpdate{"10.0.0.7", 1, -4608},
         R"({"type":"MrefUpdate","payload":{"address":"10.0.0.7","index":1,"value":-4608}})"},
    };
    for (const auto& [event, text] : cases) EXPECT_EQ(serialize_state_event(event), text);
}

TEST(StateEventJson, RecordPayloadsAreTheRecordsOwnJson) {
    Device d;
    d.address = "10.0.0.\"8\"\x01";
    d.device_name = "Bühne";
    const NetworkInterface eth{"eth0", "10.0.0.2", std::nullopt, true, false};

    EXPECT_EQ(serialize_state_event(event::DeviceOnline{d}),
              R"({"type":"DeviceOnline","payload":)" + vez::model::serialize_device(d) + "}");
    // The comparison above uses the same serializer on both sides, so it would also hold if the
    // escaping were wrong. This literal fragment fixes the escaped form itself.
    EXPECT_NE(serialize_state_event(event::DeviceOnline{d}).find(R"("address":"10.0.0.\"8\"\u0001")"),
              std::string::npos);
    EXPECT_EQ(serialize_state_event(event::InterfaceChanged{eth}),
              R"({"type":"InterfaceChanged","payload":)" + vez::model::serialize_interface(eth) + "}");
    EXPECT_EQ(serialize_state_event(event::DeviceList{}), R"({"type":"DeviceList","payload":[]})");
    // The list holds two equal devices, so the text needs a separator and duplicates must not be
    // merged.
    EXPECT_EQ(serialize_state_event(event::DeviceList{{d, d}}),
              R"({"type":"DeviceList","payload":)" + vez::model::serialize_device_list({d, d}) + "}");
    EXPECT_EQ(serialize_state_event(event::InterfaceList{{eth}}),
              R"({"type":"InterfaceList","payload":)" + vez::model::serialize_interface_list({eth}) +
                  "}");
}

TEST(StateEventJson, ChannelNamesSnapshotUsesQuotedChannelKeys) {
    EXPECT_EQ(serialize_state_event(event::ChannelNamesSnapshot{}),
              R"({"type":"ChannelNamesSnapshot","payload":{}})");

    ChannelNames names;
    names["KV8-0A1B2C"][3] = "Vox";
    // Indexing without assigning inserts the device with an empty channel map, which must still
    // appear as {}.
    names["KV8-FFFFFF"];
    const std::string text = serialize_state_event(event::ChannelNamesSnapshot{names});
    // Map order is unspecified: accept either order of the two devices.
    const std::string a = R"("KV8-0A1B2C":{"3":"Vox"})";
    const std::string b = R"("KV8-FFFFFF":{})";
    const std::string head = R"({"type":"ChannelNamesSnapshot","payload":{)";
    EXPECT_TRUE(text == head + a + "," + b + "}}" || text == head + b + "," + a + "}}") << text;

    // With a single device, the only order left open is that of its two channel keys.
    names.clear();
    names["d"][0] = "a";
    names["d"][7] = "b";
    const std::string two = serialize_state_event(event::ChannelNamesSnapshot{names});
    EXPECT_TRUE(two == head + R"("d":{"0":"a","7":"b"}}})" ||
                two == head + R"("d":{"7":"b","0":"a"}}})")
        << two;
}

TEST(StateEventJson, PublishedEventSharesOneTextAmongItsCopies) {
    const PublishedEvent published = event::DeviceOffline{"a"};
    const PublishedEvent copy = published;
    EXPECT_EQ(copy.json(), R"({"type":"DeviceOffline","payload":{"address":"a"}})");
    // Equal addresses show that copying the event does not build or duplicate the text.
    EXPECT_EQ(&published.json(), &copy.json());
    EXPECT_TRUE(std::holds_alternative<event::DeviceOffline>(copy.event()));
}

}  // namespace
