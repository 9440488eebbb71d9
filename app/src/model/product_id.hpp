#pragma once
// Text form of a ProductId in log fields: the variant name, or Unknown("MODEL") with the model
// word in debug quotes.

#include <string>
#include <string_view>

#include "model/records.hpp"

namespace vez::model {

// "QmKv8p", "QmLx4p", "QmP5K5", "QmDu" or "Unknown".
std::string_view product_kind_name(ProductId::Kind kind);
std::string product_log_text(const ProductId& product);

}  // namespace vez::model
