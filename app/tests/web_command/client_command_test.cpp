/*
 * Checks how parse_client_command turns one JSON text into a typed command or an error. Two
 * helpers unpack the result: decode_ok yields the command for comparison by value, decode_error
 * yields the message for comparison as text. Many inputs come in two orders, because the payload's
 * fields can be typed as they are read only when the action comes first. A payload that comes
 * first has to be kept until the action is known, and both routes must give equal commands, though
 * their error texts and positions may differ. The last test separates values that are kept, which
 * have a nesting limit, from values that are skipped.
 */
#include "web/client_command.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace vez::web {
namespace {

using namespace command;

// Spliced into the two table cases that name an unknown action. The match is exact, so the order,
// backquotes and separators here are part of the expected message; a new command has to be added
// at the place where the decoder lists it.
const std::string TAG_LIST =
    "one of `set_interface`, `refresh_devices`, `send_command`, `set_channel`, `set_pot_range`, "
    "`set_fs`, `set_led`, `set_pot_lock`, `set_mref`, `set_channel_name`";

// A decoding error is recorded as a test failure but does not stop the test, so the remaining
// inputs still run. The RefreshDevices returned then is only a filler: a caller that expects
// another command reports a mismatch as well, and one that expects RefreshDevices compares equal
// but has already failed.
ClientCommand decode_ok(const std::string& text) {
    CommandDecodeResult r = parse_client_command(text);
    // get_if gives null when the result holds no error, so this branch runs only for rejected
    // text.
    if (auto* e = std::get_if<json::Error>(&r)) {
        ADD_FAILURE() << text << " failed: " << e->text();
        return RefreshDevices{};
    }
    return std::get<ClientCommand>(r);
}

// The counterpart of decode_ok. Text that unexpectedly decodes yields a marker that equals none of
// the expected messages, so the comparison fails and shows what happened.
std::string decode_error(const std::string& text) {
    CommandDecodeResult r = parse_client_command(text);
    if (auto* e = std::get_if<json::Error>(&r)) return e->text();
    return "<decoded>";
}

// The action may be a plain string or an object with one key whose value is null, and the whole
// message may be a two-element array of action and payload. Key order, white space and foreign
// keys must make no difference.
TEST(ClientCommand, EveryFormOfTheSameCommandDecodesAlike) {
    // This command carries no data, so a missing payload and a null one mean the same in the
    // object form. The array form still needs its second element: with one element it is an error
    // in the table below. The last text is an ordinary literal, not a raw one, so its \n and \t
    // are real white space around the message.
    const std::vector<std::string> refresh = {
        R"({"action":"refresh_devices"})",
        R"({"action":"refresh_devices","payload":null})",
        R"({"payload":null,"action":"refresh_devices"})",
        R"({"action":{"refresh_devices":null}})",
        R"(["refresh_devices",null])",
        " \n{ \"x\" : [1,{\"y\":null}], \"action\" : \"refresh_devices\" , \"z\":\"w\" }\t",
    };
    for (const auto& text : refresh) {
        // The input is streamed into the failure message because the loop would otherwise not tell
        // which form broke.
        EXPECT_EQ(decode_ok(text), ClientCommand(RefreshDevices{})) << text;
    }

    // Declared as ClientCommand rather than SetLed so that the comparison covers which command was
    // decoded as well as its fields.
    const ClientCommand led = SetLed{"10.0.0.5", 50};
    // The last two texts put a foreign "fs" with a string value into the payload. Other commands
    // have a numeric field of that name, but set_led does not, so it must be passed over without a
    // type check, whether the payload is read directly or kept until the action arrives.
    const std::vector<std::string> set_led = {
        R"({"action":"set_led","payload":{"address":"10.0.0.5","led":50}})",
        R"({"payload":{"led":50,"address":"10.0.0.5"},"action":"set_led"})",
        R"({"action":{"set_led":null},"payload":{"address":"10.0.0.5","led":50}})",
        R"(["set_led",{"address":"10.0.0.5","led":50}])",
        R"({"a":1,"action":"set_led","b":[],"payload":{"fs":"x","address":"10.0.0.5","led":50},"c":{}})",
        R"({"a":1,"payload":{"fs":"x","address":"10.0.0.5","led":50},"b":[],"action":"set_led","c":{}})",
    };
    for (const auto& text : set_led) EXPECT_EQ(decode_ok(text), led) << text;
}

// Several values sit on the edge of their type, so a narrower type or a wrong sign in the decoder
// shows up here. The values just outside are in the error table. The commands missing here are
// decoded in the tests around this one.
TEST(ClientCommand, FieldsOfEveryVariant) {
    EXPECT_EQ(decode_ok(R"({"action":"set_interface","payload":{"name":"eth0"}})"),
              ClientCommand(SetInterface{"eth0"}));
    // Inside the raw literal \n is two characters, a JSON escape; the decoded data must hold one
    // real newline.
    EXPECT_EQ(decode_ok(R"({"action":"send_command","payload":{"address":"a","data":"b\n"}})"),
              ClientCommand(SendCommand{"a", "b\n"}));
    // Both ends of the signed 8-bit range are accepted; -129 is rejected in the error table.
    EXPECT_EQ(decode_ok(R"({"action":"set_pot_range","payload":{"address":"a","channel":3,"min_db":-128,"max_db":127}})"),
              ClientCommand(SetPotRange{"a", 3, -128, 127}));
    EXPECT_EQ(decode_ok(R"({"action":"set_fs","payload":{"address":"a","fs":255}})"),
              ClientCommand(SetFs{"a", 255}));
    EXPECT_EQ(decode_ok(R"({"action":"set_pot_lock","payload":{"address":"a","locked":true}})"),
              ClientCommand(SetPotLock{"a", true}));
    EXPECT_EQ(decode_ok(R"({"action":"set_mref","payload":{"address":"a","index":2,"value":-32768}})"),
              ClientCommand(SetMref{"a", 2, -32768}));
    // The name is optional: a missing key and an explicit null both decode to nullopt, also when
    // the payload comes before the action.
    for (const char* text :
         {R"({"action":"set_channel_name","payload":{"device_name":"KV8","channel":1}})",
          R"({"action":"set_channel_name","payload":{"device_name":"KV8","channel":1,"name":null}})",
          R"({"payload":{"device_name":"KV8","channel":1},"action":"set_channel_name"})"}) {
        EXPECT_EQ(decode_ok(text), ClientCommand(SetChannelName{"KV8", 1, std::nullopt})) << text;
    }
    // This channel is 2^64 - 1, the largest unsigned 64-bit value, and must arrive exactly. A
    // detour through double would round it up to 2^64. One more no longer counts as an integer:
    // the error table shows 18446744073709551616 reported as a floating point number.
    EXPECT_EQ(decode_ok(R"({"action":"set_channel_name","payload":{"device_name":"KV8","channel":18446744073709551615,"name":""}})"),
              ClientCommand(SetChannelName{"KV8", 18446744073709551615u, ""}));
}

TEST(ClientCommand, ChannelStateObjectArrayAndDefaults) {
    // Picks the state out of a set_channel command. If decoding failed, decode_ok has returned
    // RefreshDevices, and std::get throws, which ends the test.
    auto state_of = [](const std::string& text) {
        return std::get<SetChannel>(decode_ok(text)).state;
    };
    // Stops right after "state":, so each use appends the state value and then two braces, one for
    // the payload and one for the message. In "{}}}" the first pair is the empty state itself.
    const std::string head = R"({"action":"set_channel","payload":{"address":"a","channel":2,"state":)";
    // Its first brace closes the payload opened in kept_head; the action follows, so the state has
    // been read before the command is known.
    const std::string kept_tail = R"(},"action":"set_channel"})";
    const std::string kept_head = R"({"payload":{"address":"a","channel":2,"state":)";

    // An empty object is valid: fields that are not given keep the defaults of ChannelState.
    EXPECT_EQ(state_of(head + "{}}}"), model::ChannelState{});
    EXPECT_EQ(state_of(kept_head + "{}" + kept_tail), model::ChannelState{});
    model::ChannelState two;
    two.power = two.phantom = true;
    // In array form the values are taken by position, starting with power, phantom and pad. A
    // short array is accepted and the rest keep their defaults, so reordering the decoder's fields
    // would change what such a message means.
    EXPECT_EQ(state_of(head + "[true,true]}}"), two);
    model::ChannelState three = two;
    three.pad = true;
    EXPECT_EQ(state_of(kept_head + "[true,true,true]" + kept_tail), three);

    // The fourteen known keys stand in a different order from the array form, with power last
    // instead of first, and an unknown "extra" holding an array is ignored. Of the three closing
    // braces, the first ends the state.
    const model::ChannelState full = state_of(
        head +
        R"({"overload":true,"meter_hold":null,"meter_peak":-12.5,"pot_max_pdb":10240,"pot_min_pdb":-3072,"pdb":-32768,"link_offset_pdb":-256,"link_id":3,"bypass":true,"lfcut":7,"phase":true,"pad":true,"phantom":true,"power":true,"extra":[1]}}})");
    EXPECT_TRUE(full.power && full.phantom && full.pad && full.phase && full.bypass && full.overload);
    EXPECT_EQ(full.lfcut, 7);
    EXPECT_EQ(full.link_id, 3);
    EXPECT_EQ(full.link_offset_pdb, -256);
    EXPECT_EQ(full.pdb, -32768);
    EXPECT_EQ(full.pot_min_pdb, -3072);
    EXPECT_EQ(full.pot_max_pdb, 10240);
    // Exact comparison is sound here because -12.5 has an exact binary form. An empty optional
    // would compare unequal, so this also checks that the value is present.
    EXPECT_EQ(full.meter_peak, -12.5f);
    EXPECT_FALSE(full.meter_hold.has_value());

    // Meters take any number, rounded to the nearest 32-bit float; beyond its range, infinity.
    const model::ChannelState big = state_of(head + R"({"meter_peak":1e300,"meter_hold":-7}}})");
    // 1e300 fits a double but not a float, whose largest value is about 3.4e38. A number too large
    // even for a double is a different matter: 1e400 in the error table is rejected as out of
    // range.
    EXPECT_TRUE(std::isinf(*big.meter_peak) && *big.meter_peak > 0);
    EXPECT_EQ(big.meter_hold, -7.0f);
}

// One rejected input with its complete message, position included. Any change of wording or column
// in the decoder breaks the match.
struct ErrorCase {
    std::string text;
    std::string error;
};

TEST(ClientCommand, ErrorTextsAndPositions) {
    // A kept payload reports type errors late but syntax errors where they stand. With
    // {"payload":{"address":"a","fs":256},"action":"set_fs"} the 256 ends at column 34, yet the
    // error names column 54, the final brace, since fs gets its type only once the action is
    // known. By contrast 1e400 under a foreign key fails at once, at column 42. Wording can differ
    // too: a fifteenth state element is "trailing characters" when read directly and "invalid
    // length 15" when kept.
    const std::vector<ErrorCase> cases = {
        // The message.
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"null", "invalid type: null, expected adjacently tagged enum ClientCommand at line 1 column 4"},
        {"x", "expected value at line 1 column 1"},
        {"{}", "missing field `action` at line 1 column 2"},
        {R"({"payload":{"address":"a"}})", "missing field `action` at line 1 column 27"},
        {R"({"action":"set_fs"})", "missing field `payload` at line 1 column 19"},
        {R"({"action":"refresh_devices"} x)", "trailing characters at line 1 column 30"},
        {R"({"action":"set_foo","payload":{}})", "unknown variant `set_foo`, expected " + TAG_LIST + " at line 1 column 19"},
        {R"({"action":5})", "expected value at line 1 column 11"},
        {R"({"action":{}})", "expected value at line 1 column 12"},
        {R"({"action":{"set_led":1}})", "invalid type: integer `1`, expected unit at line 1 column 22"},
        {R"({"action":{"set_led":null,"x":null}})", "expected value at line 1 column 25"},
        {R"({"action":"set_fs","action":"set_fs"})", "duplicate field `action` at line 1 column 27"},
        {R"({"action":"set_fs","payload":{"address":"a","fs":1},"action":1})", "duplicate field `action` at line 1 column 60"},
        {R"({"action":"set_fs","payload":{"address":"a","fs":1},"payload":1})", "duplicate field `payload` at line 1 column 61"},
        {R"({"payload":1,"payload":2})", "duplicate field `payload` at line 1 column 22"},
        // Array form.
        {"[]", "invalid length 0, expected adjacently tagged enum ClientCommand at line 1 column 2"},
        {R"(["refresh_devices"])", "invalid length 1, expected adjacently tagged enum ClientCommand at line 1 column 19"},
        {R"(["refresh_devices",null,1])", "trailing characters at line 1 column 25"},
        {R"(["refresh_devices",null,])", "trailing comma at line 1 column 25"},
        {R"([{"set_led":null},{}])", "invalid type: map, expected variant identifier at line 1 column 1"},
        {R"(["set_led",null])", "invalid type: null, expected struct variant ClientCommand::SetLed at line 1 column 15"},
        // Payloads.
        {R"({"action":"refresh_devices","payload":{}})", "invalid type: map, expected unit variant ClientCommand::RefreshDevices at line 1 column 40"},
        {R"({"action":"refresh_devices","payload":false})", "invalid type: boolean `false`, expected unit variant ClientCommand::RefreshDevices at line 1 column 43"},
        {R"({"action":"set_fs","payload":["10.0.0.5",1]})", "invalid type: sequence, expected struct variant ClientCommand::SetFs at line 1 column 30"},
        {R"({"action":"set_fs","payload":{"address":"10.0.0.5"}})", "missing field `fs` at line 1 column 51"},
        {R"({"action":"set_mref","payload":{}})", "missing field `address` at line 1 column 33"},
        {R"({"action":"set_fs","payload":{"address":"a","fs":1,"fs":2}})", "duplicate field `fs` at line 1 column 55"},
        {R"({"action":"set_led","payload":{"address":"10.0.0.5","led":300}})", "invalid value: integer `300`, expected u8 at line 1 column 61"},
        {R"({"action":"set_led","payload":{"address":"10.0.0.5","led":-1}})", "invalid value: integer `-1`, expected u8 at line 1 column 60"},
        {R"({"action":"set_led","payload":{"address":"10.0.0.5","led":1.0}})", "invalid type: floating point `1.0`, expected u8 at line 1 column 61"},
        {R"({"action":"set_led","payload":{"address":"10.0.0.5","led":"5"}})", "invalid type: string \"5\", expected u8 at line 1 column 61"},
        {R"({"action":"set_led","payload":{"address":"10.0.0.5","led":5e0}})", "invalid type: floating point `5.0`, expected u8 at line 1 column 61"},
        {R"({"action":"set_led","payload":{"address":"10.0.0.5","led":-0}})", "invalid type: floating point `-0.0`, expected u8 at line 1 column 60"},
        {R"({"action":"set_led","payload":{"address":"10.0.0.5","led":1e20}})", "invalid type: floating point `1e+20`, expected u8 at line 1 column 62"},
        {R"({"action":"set_led","payload":{"address":"10.0.0.5","led":0.0000001}})", "invalid type: floating point `1e-7`, expected u8 at line 1 column 67"},
        {R"({"action":"set_led","payload":{"address":"10.0.0.5","led":18446744073709551616}})", "invalid type: floating point `1.8446744073709552e+19`, expected u8 at line 1 column 78"},
        {R"({"action":"set_pot_lock","payload":{"address":"a","locked":1}})", "invalid type: integer `1`, expected a boolean at line 1 column 60"},
        {R"({"action":"set_pot_range","payload":{"address":"a","channel":0,"min_db":-129,"max_db":0}})", "invalid value: integer `-129`, expected i8 at line 1 column 76"},
        {R"({"action":"set_mref","payload":{"address":"a","index":0,"value":32768}})", "invalid value: integer `32768`, expected i16 at line 1 column 69"},
        {R"({"action":"set_channel","payload":{"address":"a","channel":-1,"state":{}}})", "invalid value: integer `-1`, expected u64 at line 1 column 61"},
        {R"({"action":"set_channel_name","payload":{"device_name":"d","channel":0,"name":5}})", "invalid type: integer `5`, expected a string at line 1 column 78"},
        {R"({"action":"set_channel","payload":{"address":"a","channel":0,"state":null}})", "invalid type: null, expected struct ChannelState at line 1 column 73"},
        {R"({"action":"set_channel","payload":{"address":"a","channel":0,"state":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]}})", "invalid type: integer `0`, expected a boolean at line 1 column 71"},
        {R"({"action":"set_channel","payload":{"address":"a","channel":0,"state":[false,false,false,false,0,false,0,0,0,0,0,null,null,false,1]}})", "trailing characters at line 1 column 129"},
        {R"({"action":"set_channel","payload":{"address":"a","channel":0,"state":{"pad":true,"pad":true}}})", "duplicate field `pad` at line 1 column 86"},
        {R"({"action":"set_channel","payload":{"address":"a","channel":0,"state":[null]}})", "invalid type: null, expected a boolean at line 1 column 74"},
        // A failing payload is reported before a duplicate that follows it.
        {R"({"action":"set_fs","payload":{"fs":300},"action":"x"})", "invalid value: integer `300`, expected u8 at line 1 column 38"},
        // Kept payloads: errors lie after the tag (and the closing brace when it follows).
        {R"({"payload":{},"action":"set_fs"})", "missing field `address` at line 1 column 32"},
        {R"({"payload":{},"action":"set_fs","x":1})", "missing field `address` at line 1 column 31"},
        {R"({"payload":{},"action":"refresh_devices"})", "invalid type: map, expected unit variant ClientCommand::RefreshDevices at line 1 column 41"},
        {R"({"payload":false,"action":"refresh_devices"})", "invalid type: boolean `false`, expected unit variant ClientCommand::RefreshDevices at line 1 column 44"},
        {R"({"payload":["10.0.0.5",1],"action":"set_fs"})", "invalid type: sequence, expected struct variant ClientCommand::SetFs at line 1 column 44"},
        {R"({"payload":null,"action":"set_fs"})", "invalid type: null, expected struct variant ClientCommand::SetFs at line 1 column 34"},
        {R"({"payload":{"address":"a","fs":1.0},"action":"set_fs"})", "invalid type: floating point `1.0`, expected u8 at line 1 column 54"},
        {R"({"payload":{"address":"a","fs":256},"action":"set_fs"})", "invalid value: integer `256`, expected u8 at line 1 column 54"},
        {R"({"payload":{"address":"a","address":"b","fs":1},"action":"set_fs"})", "duplicate field `address` at line 1 column 66"},
        {R"({"payload":{"address":"a","channel":0,"state":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]},"action":"set_channel"})", "invalid type: integer `0`, expected a boolean at line 1 column 102"},
        {R"({"payload":{"address":"a","channel":0,"state":[false,false,false,false,0,false,0,0,0,0,0,null,null,false,1]},"action":"set_channel"})", "invalid length 15, expected 14 elements in sequence at line 1 column 132"},
        {R"({"payload":{"address":"a","channel":0,"state":null},"action":"set_channel"})", "invalid type: null, expected struct ChannelState at line 1 column 75"},
        {R"({"payload":{"address":"a","fs":1,"x":1e400},"action":"set_fs"})", "number out of range at line 1 column 42"},
        {R"({"payload":{"address":"a"},"action":"set_foo"})", "unknown variant `set_foo`, expected " + TAG_LIST + " at line 1 column 45"},
        {R"({"payload":{"address":,"action":"set_foo"})", "expected value at line 1 column 23"},
        {R"({"payload":{},"action":"set_fs","action":"set_fs"})", "missing field `address` at line 1 column 31"},
        {R"({"payload":{"address":"a","fs":1},"action":"set_fs","action":"set_fs"})", "duplicate field `action` at line 1 column 60"},
        // Syntax.
        {"{\"action\":\"set_fs\",\n\"payload\":{\"address\":\"a\",\n\"fs\":300}}", "invalid value: integer `300`, expected u8 at line 3 column 8"},
        {R"({"action":"set_fs","payload":{"address":"a","fs":01}})", "invalid number at line 1 column 51"},
        {R"({"action":"set_fs","payload":{"address":"a","fs":-}})", "invalid number at line 1 column 51"},
        {R"({"action":"set_fs","payload":{"address":"a","fs":1.}})", "invalid number at line 1 column 52"},
        {R"({"action":"set_fs","payload":{"address":"a\q","fs":1}})", "invalid escape at line 1 column 44"},
        {R"({"action":"set_fs","payload":{"address":"\ud800","fs":1}})", "unexpected end of hex escape at line 1 column 48"},
        {R"({"action":"set_fs","payload":{"address":"\udc00","fs":1}})", "lone leading surrogate in hex escape at line 1 column 47"},
        {R"({"action":"set_fs" "payload":1})", "expected `,` or `}` at line 1 column 20"},
        {R"({"action" "set_fs"})", "expected `:` at line 1 column 11"},
        {R"({1:2})", "key must be a string at line 1 column 2"},
        {R"({"action":"refresh_devices",})", "trailing comma at line 1 column 29"},
        {R"({"action":tru})", "expected value at line 1 column 11"},
        {R"({"x":tru})", "expected ident at line 1 column 9"},
        {R"({"action":"refresh_devices")", "EOF while parsing an object at line 1 column 27"},
        {R"({"x":[1,2)", "EOF while parsing a list at line 1 column 9"},
        // Skipped and kept values report the same syntax errors as decoded ones.
        {R"({"x":[1,],"action":"refresh_devices"})", "trailing comma at line 1 column 9"},
        {R"({"x":{"a":1,},"action":"refresh_devices"})", "trailing comma at line 1 column 13"},
        {R"({"x":"\uZ","action":"refresh_devices"})", "invalid escape at line 1 column 9"},
        {R"({"action":"set_fs","payload":{"address":"\u00Z0","fs":1}})", "invalid escape at line 1 column 46"},
        {R"({"payload":{"a":"\uZ"},"action":"set_fs"})", "invalid escape at line 1 column 20"},
        {R"({"payload":{"a":[1,]},"action":"set_fs"})", "trailing comma at line 1 column 20"},
        {R"({"action":"refr)", "EOF while parsing a string at line 1 column 15"},
    };
    // EXPECT rather than ASSERT, so one run lists every case that differs.
    for (const ErrorCase& c : cases) EXPECT_EQ(decode_error(c.text), c.error) << c.text;
}

TEST(ClientCommand, NestingLimitAppliesToBuiltValuesOnly) {
    // Builds that many arrays inside one another: a depth of 2 gives [[]].
    auto nested = [](std::size_t depth) {
        return std::string(depth, '[') + std::string(depth, ']');
    };
    // The message's object is the first level: 126 more pass, 127 more do not.
    const std::string kept_ok = R"({"payload":{"address":"a","fs":1,"x":)" + nested(125) +
                                R"(},"action":"set_fs"})";
    // The payload object uses one of the 126 further levels and the arrays the other 125, which
    // makes 127 open at the deepest point. The key x means nothing to set_fs, but its value still
    // counts, because the payload is kept whole before the action is known.
    EXPECT_EQ(decode_ok(kept_ok), ClientCommand(SetFs{"a", 1}));
    // One array more makes 128 levels: the message, the payload and 126 arrays.
    const std::string kept_deep = R"({"payload":{"address":"a","fs":1,"x":)" + nested(126) +
                                  R"(},"action":"set_fs"})";
    // Only the wording is checked here, so the position of the error may move without failing the
    // test.
    EXPECT_NE(decode_error(kept_deep).find("recursion limit exceeded"), std::string::npos);

    // Skipped values have no limit and no recursion: 60,000 levels under a foreign key.
    const std::string skipped = R"({"x":)" + nested(60000) + R"(,"action":"refresh_devices"})";
    // Here x is a key of the message itself, so its value is checked and dropped without being
    // built. A skipper that called itself for each level could run out of stack at this depth, so
    // it has to keep track of open brackets in another way.
    EXPECT_EQ(decode_ok(skipped), ClientCommand(RefreshDevices{}));
}

}  // namespace
}  // namespace vez::web
