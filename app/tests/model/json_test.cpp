/*
 * Pins the JSON text of the model records, from single values up to whole snapshots. Small helpers
 * hand one float, text or integer to a json::Writer and return what it wrote; the record tests
 * call the serialize functions and compare whole strings or search for one key with its value.
 * Whole-string comparison also fixes key order, spacing and the use of null for missing values.
 * The last test holds the byte-buffer writers to the same output as the string ones.
 */
#include "model/json.hpp"

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/product_id.hpp"

namespace {

using namespace std::chrono;
using namespace vez::model;

std::string f32_text(float value) {
    std::string out;
    vez::json::Writer<std::string>(out).f32(value);
    return out;
}

// The result includes the surrounding quotes, so expectations have to contain them too.
std::string text_json(std::string_view text) {
    std::string out;
    vez::json::Writer<std::string>(out).string(text);
    return out;
}

// 2024-05-01T12:00:00Z
UtcTime noon() { return UtcTime(sys_days(year(2024) / May / 1) + 12h); }

// Puts commas between the copies and none at the ends: repeat("x", 3) gives "x,x,x". The caller
// adds the comma towards a neighbouring element, and zero times gives an empty text.
std::string repeat(const std::string& item, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += (i ? "," : "") + item;
    return out;
}

TEST(RecordJson, FloatsUseShortestDigitsInPlainOrExponentForm) {
    struct Case {
        float value;
        const char* text;
    };
    // The first rows are multiples of 1/256, which a float holds exactly: -3201/256 is
    // -12.50390625, yet -12.503906 is enough to read the same float back. Plain form reaches from
    // 0.000001 to 1000000000000.0 here and keeps ".0" on whole numbers, while 1e-7 and 1e13 switch
    // to an exponent. NaN and the infinities have no JSON number, so they become null.
    const Case cases[] = {
        {-3201.0f / 256, "-12.503906"},   {32767.0f / 256, "127.99609"},
        {1.0f / 256, "0.00390625"},       {-1.0f / 256, "-0.00390625"},
        {-3.0f, "-3.0"},                  {0.0f, "0.0"},
        {-0.0f, "-0.0"},                  {12.5f, "12.5"},
        {1e-6f, "0.000001"},              {1e-7f, "1e-7"},
        {1e12f, "1000000000000.0"},       {1.5e13f, "1.5e+13"},
        {123456789012.0f, "123456790000.0"}, {1e13f, "1e+13"},
        {std::numeric_limits<float>::max(), "3.4028235e+38"},
        {std::numeric_limits<float>::denorm_min(), "1e-45"},
        {std::numeric_limits<float>::quiet_NaN(), "null"},
        {std::numeric_limits<float>::infinity(), "null"},
        {-std::numeric_limits<float>::infinity(), "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(f32_text(c.value), c.text) << c.text;
}

TEST(RecordJson, LastSeenCarriesOnlyAsManyFractionDigitsAsNeeded) {
    struct Case {
        nanoseconds after_noon;
        const char* text;
    };
    // Fractions come in groups of three digits. 1500us needs the microsecond group and keeps its
    // trailing zeros, .001500, and 100ns needs all nine digits. One nanosecond before noon has to
    // borrow from the second, giving 11:59:59.999999999 instead of a negative fraction.
    const Case cases[] = {
        {0ns, "\"2024-05-01T12:00:00Z\""},
        {500ms, "\"2024-05-01T12:00:00.500Z\""},
        {1500us, "\"2024-05-01T12:00:00.001500Z\""},
        {100ns, "\"2024-05-01T12:00:00.000000100Z\""},
        {-1ns, "\"2024-05-01T11:59:59.999999999Z\""},
    };
    for (const auto& c : cases) {
        Device d;
        d.last_seen = noon() + c.after_noon;
        const std::string json = serialize_device(d);
        // Key and trailing comma are part of the search, so a longer fraction or a match under
        // another key would not pass.
        EXPECT_NE(json.find(std::string("\"last_seen\":") + c.text + ","), std::string::npos)
            << json;
    }
    Device epoch;
    EXPECT_NE(serialize_device(epoch).find("\"1970-01-01T00:00:00Z\""), std::string::npos);
}

TEST(RecordJson, TextsEscapeQuotesBackslashesAndControlsOnly) {
    EXPECT_EQ(text_json("a\"b\\c"), R"("a\"b\\c")");
    EXPECT_EQ(text_json("\b\t\n\f\r"), R"("\b\t\n\f\r")");
    // The length is given because the text starts with a zero byte, where a plain C string would
    // end.
    EXPECT_EQ(text_json(std::string("\x00\x01\x1f", 3)), R"("\u0000\u0001\u001f")");
    EXPECT_EQ(text_json("\x7f/</"), "\"\x7f/</\"");
    EXPECT_EQ(text_json("Grüße — Bühne 🎛"), "\"Grüße — Bühne 🎛\"");
    // Bytes that are not UTF-8 become U+FFFD, so the text stays valid for a WebSocket frame.
    EXPECT_EQ(text_json("a\xff" "b"), "\"a\xEF\xBF\xBD" "b\"");
    // 0xC3 opens a two-byte sequence that the end of the text cuts off; the leftover byte yields
    // one U+FFFD.
    EXPECT_EQ(text_json("ab\xc3"), "\"ab\xEF\xBF\xBD\"");
    // These bytes would encode the surrogate U+D800, which UTF-8 forbids. They are replaced one by
    // one, hence three U+FFFD in the result.
    EXPECT_EQ(text_json("\xed\xa0\x80"), "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"");
}

// The argument's type selects the width under test, so callers spell it out, as in
// std::uint8_t{9}. The 8-bit types are character types in C++, and their values must still come
// out as digits.
template <typename I>
std::string int_json(I value) {
    std::string out;
    vez::json::Writer<std::string>(out).integer(value);
    return out;
}

TEST(RecordJson, IntegersAtTheirDigitBoundariesAndLimits) {
    using L8 = std::numeric_limits<std::int8_t>;
    using L16 = std::numeric_limits<std::int16_t>;
    using L64 = std::numeric_limits<std::int64_t>;
    EXPECT_EQ(int_json(std::uint8_t{0}), "0");
    EXPECT_EQ(int_json(std::uint8_t{9}), "9");
    EXPECT_EQ(int_json(std::uint8_t{10}), "10");
    EXPECT_EQ(int_json(std::uint8_t{99}), "99");
    EXPECT_EQ(int_json(std::uint8_t{100}), "100");
    EXPECT_EQ(int_json(std::uint8_t{255}), "255");
    EXPECT_EQ(int_json(std::int8_t{-1}), "-1");
    EXPECT_EQ(int_json(std::int8_t{-10}), "-10");
    // The minimum has no positive counterpart in its own type: 128 does not fit in std::int8_t, so
    // negating at that width cannot give the digits. The 64-bit minimum below is the same edge at
    // the widest signed type here.
    EXPECT_EQ(int_json(L8::min()), "-128");
    EXPECT_EQ(int_json(L8::max()), "127");
    EXPECT_EQ(int_json(L16::min()), "-32768");
    EXPECT_EQ(int_json(std::int16_t{-99}), "-99");
    EXPECT_EQ(int_json(L64::min()), "-9223372036854775808");
    EXPECT_EQ(int_json(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
}

// A round adds 5 input bytes and 9 output bytes, because the quote and the newline double and the
// invalid byte becomes three. After 20000 rounds the text has 100000 bytes and the expected result
// 180006. A byte lost or repeated while the buffer grows would shift everything after it.
TEST(RecordJson, LongTextsGrowTheBufferWithoutLosingBytes) {
    std::string text;
    std::string expected = "[\"";
    for (int i = 0; i < 20000; ++i) {
        text += "ab\"\n\xff";
        expected += "ab\\\"\\n\xEF\xBF\xBD";
    }
    expected += "\",7]";
    std::string out;
    {
        // The inner block ends the Writer's life before out is compared.
        vez::json::Writer<std::string> w(out);
        w.begin_array();
        w.string(text);
        w.integer(7);
        w.end_array();
    }
    EXPECT_EQ(out, expected);
}

// Optional fields left unset keep their key and show null, and an empty channel list shows [], so
// a reader of the JSON finds the same device keys whatever has been reported.
TEST(RecordJson, DeviceWithoutMonitoringWritesEveryKeyWithNulls) {
    Device d;
    d.address = "192.168.1.20";
    d.port = 5353;
    d.instance_name = "X9-00ab12._veltano._udp.local.";
    d.device_name = "Stage \"left\"\\\n";
    d.model = "x9";
    d.product_id = ProductId::unknown("");
    d.last_seen = noon();
    EXPECT_EQ(serialize_device(d),
              R"({"address":"192.168.1.20","port":5353,"instance_name":"X9-00ab12._veltano._udp.local.",)"
              R"("device_name":"Stage \"left\"\\\n","model":"x9","product_id":{"Unknown":""},)"
              R"("firmware_version":null,"last_seen":"2024-05-01T12:00:00Z","online":false,)"
              R"("monitoring":null,"last_seq":null,"packets_lost":0,"channels":[]})");
}

// Shared by the full-record and byte-buffer tests. Many values sit at type limits and at differing
// array positions, such as pr[7], pdb[0], mp[1] and mh[2], so swapped fields or shifted indexes
// change the text. An edit here must be matched in the expected string of
// DeviceWithMonitoringAndChannels.
Device full_device() {
    Device d;
    d.address = "10.0.0.7";
    d.port = 1312;
    d.instance_name = "KV8-0A1B2C._veltano._udp.local.";
    d.device_name = "KV8-0A1B2C";
    d.model = "KV8";
    d.product_id = ProductId::known(ProductId::Kind::QmKv8p);
    d.firmware_version = "1.2.3";
    d.last_seen = noon() + 500ms;
    d.online = true;
    MonitoringStatus m;
    m.incfg[7] = InputConfig{true, true, false, true, 7, true, 255};
    m.insta.overload[0] = true;
    m.insta.adc_select[7] = true;
    m.pr[7] = 65535;
    m.pdb[0] = -32768;
    m.mp[1] = -1;
    m.mh[2] = 32767;
    m.pot[0] = PotRange{-128, 127};
    m.mref = {-4608, 0, 32767};
    m.fs = 2;
    m.wch = 1;
    m.led = 100;
    m.firmware = FirmwareVersion{1, 2, 3};
    m.err = 65535;
    m.pot_lock = true;
    d.monitoring = m;
    d.last_seq = 65535;
    d.packets_lost = std::numeric_limits<std::uint64_t>::max();
    ChannelState c;
    c.power = true;
    c.link_id = 3;
    c.link_offset_pdb = -256;
    c.pdb = -32768;
    c.pot_min_pdb = -3072;
    c.pot_max_pdb = 15360;
    c.meter_peak = -3201.0f / 256;
    c.overload = true;
    d.channels = {c, ChannelState{}};
    return d;
}

TEST(RecordJson, DeviceWithMonitoringAndChannels) {
    const std::string incfg_default =
        R"({"power":false,"phantom":false,"pad":false,"phase":false,"lfcut":0,"bypass":false,"link_id":0})";
    // The arrays incfg and pot combine one special entry with seven defaults. In incfg the special
    // entry is last and brings its own leading comma; in pot it is first and the comma follows it.
    const std::string expected =
        R"({"address":"10.0.0.7","port":1312,"instance_name":"KV8-0A1B2C._veltano._udp.local.",)"
        R"("device_name":"KV8-0A1B2C","model":"KV8","product_id":"QmKv8p","firmware_version":"1.2.3",)"
        R"("last_seen":"2024-05-01T12:00:00.500Z","online":true,"monitoring":{"incfg":[)" +
        repeat(incfg_default, 7) +
        R"(,{"power":true,"phantom":true,"pad":false,"phase":true,"lfcut":7,"bypass":true,"link_id":255}],)"
        R"("insta":{"overload":[true,false,false,false,false,false,false,false],)"
        R"("adc_select":[false,false,false,false,false,false,false,true]},)"
        R"("pr":[0,0,0,0,0,0,0,65535],"pdb":[-32768,0,0,0,0,0,0,0],"mp":[0,-1,0,0,0,0,0,0],)"
        R"("mh":[0,0,32767,0,0,0,0,0],"pot":[{"min_db":-128,"max_db":127},)" +
        repeat(R"({"min_db":0,"max_db":0})", 7) +
        R"(],"mref":[-4608,0,32767],"fs":2,"wch":1,"led":100,)"
        R"("firmware":{"major":1,"minor":2,"patch":3},"err":65535,"pot_lock":true},)"
        R"("last_seq":65535,"packets_lost":18446744073709551615,"channels":[)"
        R"({"power":true,"phantom":false,"pad":false,"phase":false,"lfcut":0,"bypass":false,)"
        R"("link_id":3,"link_offset_pdb":-256,"pdb":-32768,"pot_min_pdb":-3072,"pot_max_pdb":15360,)"
        R"("meter_peak":-12.503906,"meter_hold":null,"overload":true},)"
        R"({"power":false,"phantom":false,"pad":false,"phase":false,"lfcut":0,"bypass":false,)"
        R"("link_id":0,"link_offset_pdb":0,"pdb":0,"pot_min_pdb":0,"pot_max_pdb":0,)"
        R"("meter_peak":null,"meter_hold":null,"overload":false}]})";
    EXPECT_EQ(serialize_device(full_device()), expected);
}

TEST(RecordJson, ProductIdsAsNamesOrUnknownObject) {
    const std::pair<ProductId::Kind, const char*> known[] = {
        {ProductId::Kind::QmKv8p, "QmKv8p"},
        {ProductId::Kind::QmLx4p, "QmLx4p"},
        {ProductId::Kind::QmP5K5, "QmP5K5"},
        {ProductId::Kind::QmDu, "QmDu"},
    };
    for (const auto& [kind, name] : known) {
        Device d;
        d.product_id = ProductId::known(kind);
        EXPECT_NE(serialize_device(d).find(std::string("\"product_id\":\"") + name + "\","),
                  std::string::npos);
        // The log text is not JSON: a known product is its bare name, an unknown one is wrapped as
        // Unknown("...") with inner quotes and backslashes escaped.
        EXPECT_EQ(product_log_text(d.product_id), name);
    }
    Device x9;
    x9.product_id = ProductId::unknown("X9");
    EXPECT_NE(serialize_device(x9).find(R"("product_id":{"Unknown":"X9"},)"), std::string::npos);
    EXPECT_EQ(product_log_text(ProductId::unknown("")), R"(Unknown(""))");
    EXPECT_EQ(product_log_text(ProductId::unknown("A\"B\\C")), R"(Unknown("A\"B\\C"))");
}

TEST(RecordJson, InterfacesListsAndSnapshot) {
    NetworkInterface eth{"eth0", "10.0.0.2", "AA:BB:CC:DD:EE:FF", true, false};
    NetworkInterface bare{"wlan0", std::nullopt, std::nullopt, true, false};
    EXPECT_EQ(serialize_interface(bare),
              R"({"name":"wlan0","ip":null,"mac":null,"is_up":true,"is_loopback":false})");
    EXPECT_EQ(serialize_device_list({}), "[]");
    EXPECT_EQ(serialize_interface_list({}), "[]");

    StateSnapshot snap{{}, {eth}, std::nullopt};
    EXPECT_EQ(serialize_snapshot(snap),
              R"({"devices":[],"interfaces":[{"name":"eth0","ip":"10.0.0.2",)"
              R"("mac":"AA:BB:CC:DD:EE:FF","is_up":true,"is_loopback":false}],)"
              R"("active_interface":null})");
    snap.active_interface = "eth0";
    EXPECT_NE(serialize_snapshot(snap).find(R"(,"active_interface":"eth0"})"), std::string::npos);
}

TEST(RecordJson, ByteBufferFamilyAppendsTheSameText) {
    const std::vector<Device> devices{full_device(), Device{}};
    const std::vector<NetworkInterface> interfaces{
        {"eth0", "10.0.0.2", "AA:BB:CC:DD:EE:FF", true, false}, {"tap \"1\"", {}, {}, true, false}};
    const StateSnapshot snap{devices, interfaces, "eth0"};
    const auto as_text = [](const std::vector<std::uint8_t>& bytes) {
        return std::string(bytes.begin(), bytes.end());
    };

    // The x already in the buffer must survive, which shows that the writer appends instead of
    // replacing.
    std::vector<std::uint8_t> out{'x'};
    ASSERT_TRUE(write_device_list(devices, out));
    EXPECT_EQ(as_text(out), "x" + serialize_device_list(devices));

    out.clear();
    ASSERT_TRUE(write_interface_list(interfaces, out));
    EXPECT_EQ(as_text(out), serialize_interface_list(interfaces));

    out.clear();
    ASSERT_TRUE(write_snapshot(snap, out));
    EXPECT_EQ(as_text(out), serialize_snapshot(snap));
    // Comparing the two families would also pass if both were wrong alike, so the first 12
    // characters are checked literally.
    EXPECT_EQ(serialize_snapshot(snap).substr(0, 12), R"({"devices":[)");
}

}  // namespace
