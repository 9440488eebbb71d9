/*
 * Derives label, form and product from the raw name with simple string operations and compares
 * each with what parse_instance_name returned. The label comes first because the form is judged on
 * it, and the product is looked up from the word before the hyphen. Names without the form stop
 * early, and a failed comparison aborts the process.
 */
#pragma once
// Fuzz entry for mDNS instance names: any text yields a complete record whose label, model word,
// product and channel count agree with a plain reading of the name.

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "protocol/instance_name.hpp"

namespace vez::fuzz {

inline int parse_instance_name_entry(const std::uint8_t* data, std::size_t size) {
    using model::ProductId;
    const std::string_view fullname(reinterpret_cast<const char*>(data), size);
    const protocol::ParsedInstanceName parsed = protocol::parse_instance_name(fullname);

    const std::string_view suffix = protocol::device_service_suffix;
    const std::string_view label =
        fullname.ends_with(suffix) ? fullname.substr(0, fullname.size() - suffix.size()) : fullname;
    check(parsed.instance_label == label, "label is the name without the suffix");

    // The first hyphen splits the label, so KV8-0A1B2C has the form (10 - 3 - 1 = 6), while
    // A-B-123456 does not, as 8 characters follow. Without a hyphen, hyphen + 1 wraps to 0, but
    // has_form is already false and the loop body never runs.
    const auto hyphen = label.find('-');
    bool has_form = hyphen != std::string_view::npos && label.size() - hyphen - 1 == 6;
    for (std::size_t i = hyphen + 1; has_form && i < label.size(); ++i) {
        has_form = std::isxdigit(static_cast<unsigned char>(label[i])) != 0;
    }
    check(parsed.model.has_value() == has_form, "model present exactly for <word>-<6 hex digits>");
    check(parsed.channels == (parsed.product.kind == ProductId::Kind::QmKv8p ? 8U : 0U),
          "channels follow product");
    if (!has_form) {
        check(parsed.product == ProductId::unknown(""),
              "unrecognised label gives Unknown with empty text");
        return 0;
    }
    const std::string_view model = label.substr(0, hyphen);
    check(*parsed.model == model, "model word kept as announced");

    // What toupper does with bytes from 0x80 up depends on the locale, so the product is compared
    // only for ASCII words: kv8 becomes KV8 and gives QmKv8p, while foo gives Unknown with the
    // text FOO.
    bool ascii = true;
    std::string upper;
    for (const char c : model) {
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
        upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    if (ascii) {
        const ProductId expected = upper == "KV8"    ? ProductId::known(ProductId::Kind::QmKv8p)
                                   : upper == "LX4"  ? ProductId::known(ProductId::Kind::QmLx4p)
                                   : upper == "P5K5" ? ProductId::known(ProductId::Kind::QmP5K5)
                                   : upper == "DU"   ? ProductId::known(ProductId::Kind::QmDu)
                                                     : ProductId::unknown(upper);
        check(parsed.product == expected, "ASCII model words upper-case plainly");
    }
    return 0;
}

}  // namespace vez::fuzz
