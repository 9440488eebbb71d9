/*
 * Turns a device's mDNS instance name into a label, model word, product and default channel count.
 * parse_instance_name removes the service suffix, splits off the model word if the label has the
 * expected form, and looks up its upper-case text in a fixed table. The helpers pass views into
 * the caller's text, and the result holds its own strings.
 */
#include "protocol/instance_name.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "log/log.hpp"
#include "log/targets.hpp"

namespace vez::protocol {

namespace {

using model::ProductId;

constexpr std::size_t identifier_len = 6;

// Plain range tests do not depend on the locale, and bytes of multi-byte UTF-8 characters simply
// fail them.
bool is_ascii_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// The match is exact, including case; a name without the suffix comes back whole.
std::string_view strip_suffix(std::string_view fullname) {
    if (fullname.ends_with(device_service_suffix)) {
        fullname.remove_suffix(device_service_suffix.size());
    }
    return fullname;
}

// The model word before the first hyphen, when what follows it is exactly six hex digits.
std::optional<std::string_view> model_word(std::string_view label) {
    // Only the first hyphen splits: "LX4-00a1b2" gives "LX4", but "A-B-00a1b2" gives nothing,
    // because "B-00a1b2" is not six hex digits.
    const auto hyphen = label.find('-');
    if (hyphen == std::string_view::npos) return std::nullopt;
    const std::string_view identifier = label.substr(hyphen + 1);
    if (identifier.size() != identifier_len ||
        !std::all_of(identifier.begin(), identifier.end(), is_ascii_hex)) {
        return std::nullopt;
    }
    return label.substr(0, hyphen);
}

// Full Unicode mapping, so non-ASCII model words compare as the device maker writes them ("ß" →
// "SS").
std::string upper_case(std::string_view text) {
    // The root locale keeps the result independent of the host's language settings, so "i" always
    // becomes a plain "I".
    std::string out;
    icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
        .toUpper(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

// Expects upper-case input and compares the whole word. An unmatched word is moved into the
// Unknown product, so that product carries the upper-case form while the parsed model keeps its
// case.
ProductId product_for(std::string upper) {
    if (upper == "KV8") return ProductId::known(ProductId::Kind::QmKv8p);
    if (upper == "LX4") return ProductId::known(ProductId::Kind::QmLx4p);
    if (upper == "P5K5") return ProductId::known(ProductId::Kind::QmP5K5);
    if (upper == "DU") return ProductId::known(ProductId::Kind::QmDu);
    return ProductId::unknown(std::move(upper));
}

std::string product_log_text(const ProductId& product) {
    switch (product.kind) {
        case ProductId::Kind::QmKv8p:
            return "QmKv8p";
        case ProductId::Kind::QmLx4p:
            return "QmLx4p";
        case ProductId::Kind::QmP5K5:
            return "QmP5K5";
        case ProductId::Kind::QmDu:
            return "QmDu";
        case ProductId::Kind::Unknown:
            break;
    }
    return "Unknown(" + log::debug_quoted(product.unknown_model) + ")";
}

}  // namespace

ParsedInstanceName parse_instance_name(std::string_view fullname) {
    const std::string_view label = strip_suffix(fullname);
    // These defaults are the complete answer for a label of any other form: no model, an Unknown
    // product with empty text and 0 channels.
    ParsedInstanceName parsed{std::string(label), std::nullopt, ProductId::unknown(""), 0};
    if (const auto model = model_word(label)) {
        parsed.model = std::string(*model);
        parsed.product = product_for(upper_case(*model));
        // "kv8-00A1b2" gets here with model "kv8" and ends with 8 channels; the other products
        // stay at 0.
        if (parsed.product.kind == ProductId::Kind::QmKv8p) parsed.channels = 8;
    }

    VEZ_DEBUG(log::targets::protocol, "Parsed mDNS instance name", {"fullname", fullname},
              {"instance_label", parsed.instance_label},
              {"model", log::debug(log::debug_optional(parsed.model ? &*parsed.model : nullptr))},
              {"product", log::display(product_log_text(parsed.product))},
              {"channels", parsed.channels});
    return parsed;
}

}  // namespace vez::protocol
