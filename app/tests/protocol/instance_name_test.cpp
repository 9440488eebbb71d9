/*
 * Checks how a service instance name is split into label, model word, product and channel count.
 * The cases in each test are tables that pair a full name with the ParsedInstanceName it must
 * give. The two builders fill in what follows from the outcome, and expect_all() parses each name
 * and compares the result field by field.
 */
#include "protocol/instance_name.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vez::protocol {
namespace {

using model::ProductId;
using Kind = ProductId::Kind;

struct Case {
    std::string fullname;
    ParsedInstanceName expected;
};

// Works out the channel count from the product, so a table row can't disagree with itself: eight
// for QmKv8p, zero for the other kinds. The count is taken before product is moved from.
ParsedInstanceName recognised(std::string label, std::string model, ProductId product) {
    const std::size_t channels = product.kind == Kind::QmKv8p ? 8 : 0;
    return {std::move(label), std::move(model), std::move(product), channels};
}

// A label that fails the pattern still comes back as text. The model is then nullopt, unlike the
// empty string of a recognised label with an empty model word.
ParsedInstanceName unrecognised(std::string label) {
    return {std::move(label), std::nullopt, ProductId::unknown(""), 0};
}

// The checks don't stop at the first mismatch, and each prints the full name, so one run shows all
// the rows and fields that differ.
void expect_all(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        const ParsedInstanceName got = parse_instance_name(c.fullname);
        EXPECT_EQ(got.instance_label, c.expected.instance_label) << c.fullname;
        EXPECT_EQ(got.model, c.expected.model) << c.fullname;
        EXPECT_EQ(got.product.kind, c.expected.product.kind) << c.fullname;
        EXPECT_EQ(got.product.unknown_model, c.expected.product.unknown_model) << c.fullname;
        EXPECT_EQ(got.channels, c.expected.channels) << c.fullname;
    }
}

// The model word keeps its spelling while the product is matched without regard to case: "kv8"
// gives QmKv8p, and "Foo" gives the unknown product "FOO". The whole word has to match, so "KV8X"
// is unknown although it begins with "KV8".
TEST(ParseInstanceName, ProductsFromModelWords) {
    expect_all({
        {"KV8-1A2B3C._veltano._udp.local.",
         recognised("KV8-1A2B3C", "KV8", ProductId::known(Kind::QmKv8p))},
        {"kv8-1a2b3c._veltano._udp.local.",
         recognised("kv8-1a2b3c", "kv8", ProductId::known(Kind::QmKv8p))},
        {"Lx4-000000._veltano._udp.local.",
         recognised("Lx4-000000", "Lx4", ProductId::known(Kind::QmLx4p))},
        {"p5k5-abcdef._veltano._udp.local.",
         recognised("p5k5-abcdef", "p5k5", ProductId::known(Kind::QmP5K5))},
        {"DU-00ff00._veltano._udp.local.",
         recognised("DU-00ff00", "DU", ProductId::known(Kind::QmDu))},
        {"Foo-ABCDEF._veltano._udp.local.",
         recognised("Foo-ABCDEF", "Foo", ProductId::unknown("FOO"))},
        {"KV8X-123456._veltano._udp.local.",
         recognised("KV8X-123456", "KV8X", ProductId::unknown("KV8X"))},
        // An empty model word is still a recognised label: the model is present, empty.
        {"-ABCDEF._veltano._udp.local.", recognised("-ABCDEF", "", ProductId::unknown(""))},
        // Without the suffix the whole name is the label and may still be recognised.
        {"KV8-ABCDEF", recognised("KV8-ABCDEF", "KV8", ProductId::known(Kind::QmKv8p))},
    });
}

// The part after the dash has to be exactly six hexadecimal digits: five, seven, a G or a blank
// all fail. The suffix is taken off once and at the end, so the last row keeps its first
// "._veltano._udp.local" in the label.
TEST(ParseInstanceName, LabelsWithoutTheRequiredIdentifier) {
    expect_all({
        {"LX4-12345._veltano._udp.local.", unrecognised("LX4-12345")},
        {"LX4-1234567._veltano._udp.local.", unrecognised("LX4-1234567")},
        {"LX4-12G456._veltano._udp.local.", unrecognised("LX4-12G456")},
        {"P5K5-AB-12CD._veltano._udp.local.", unrecognised("P5K5-AB-12CD")},
        {"KV8._veltano._udp.local.", unrecognised("KV8")},
        {"KV8-._veltano._udp.local.", unrecognised("KV8-")},
        {"KV8-12 456._veltano._udp.local.", unrecognised("KV8-12 456")},
        // Six bytes, but the last two are one non-ASCII letter.
        {"KV8-1A2B\xC3\xA9._veltano._udp.local.", unrecognised("KV8-1A2B\xC3\xA9")},
        // The suffix is matched case-sensitively, so it stays in the label.
        {"DU-00ff00._VELTANO._udp.local.", unrecognised("DU-00ff00._VELTANO._udp.local.")},
        {"._veltano._udp.local.", unrecognised("")},
        {"", unrecognised("")},
        {"_udp.local.", unrecognised("_udp.local.")},
        {"x._veltano._udp.local._veltano._udp.local.", unrecognised("x._veltano._udp.local")},
    });
}

// Full upper-casing may lengthen a word, which a mapping letter by letter can't do: "ß" becomes
// "SS" and the ligature "ﬁ" becomes "FI", so the three letters "éﬁı" turn into the four of "ÉFII".
// The byte 0xFF becomes U+FFFD, written EF BF BD in UTF-8.
TEST(ParseInstanceName, NonAsciiModelWordsUseFullUpperCasing) {
    expect_all({
        {"straße-ABCDEF._veltano._udp.local.",
         recognised("straße-ABCDEF", "straße", ProductId::unknown("STRASSE"))},
        {"ſtraße-ABCDEF._veltano._udp.local.",
         recognised("ſtraße-ABCDEF", "ſtraße", ProductId::unknown("STRASSE"))},
        {"éﬁı-012345._veltano._udp.local.",
         recognised("éﬁı-012345", "éﬁı", ProductId::unknown("ÉFII"))},
        {"ǆu-012345._veltano._udp.local.", recognised("ǆu-012345", "ǆu", ProductId::unknown("ǄU"))},
        // Bytes that are not UTF-8 are kept in the model word; only the product text replaces them.
        {"\xFFkv8-012345._veltano._udp.local.",
         recognised("\xFFkv8-012345", "\xFFkv8", ProductId::unknown("\xEF\xBF\xBDKV8"))},
    });
}

}  // namespace
}  // namespace vez::protocol
