/*
 * Holds the one spelling of each product kind, shared by the JSON writer and the log text.
 */
#include "model/product_id.hpp"

#include "log/log.hpp"

namespace vez::model {

std::string_view product_kind_name(ProductId::Kind kind) {
    switch (kind) {
        case ProductId::Kind::QmKv8p: return "QmKv8p";
        case ProductId::Kind::QmLx4p: return "QmLx4p";
        case ProductId::Kind::QmP5K5: return "QmP5K5";
        case ProductId::Kind::QmDu: return "QmDu";
        // With no default case, compilers can warn about an enumerator that is not handled; a
        // value outside the enum also reaches the return below.
        case ProductId::Kind::Unknown: break;
    }
    return "Unknown";
}

std::string product_log_text(const ProductId& product) {
    if (product.kind != ProductId::Kind::Unknown) {
        return std::string(product_kind_name(product.kind));
    }
    return "Unknown(" + log::debug_quoted(product.unknown_model) + ")";
}

}  // namespace vez::model
