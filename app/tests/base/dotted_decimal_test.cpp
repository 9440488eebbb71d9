#include "base/dotted_decimal.hpp"

#include <gtest/gtest.h>

namespace vez::base {
namespace {

TEST(DottedDecimal, WritesEachByteInDecimalJoinedByDots) {
    EXPECT_EQ(dotted_decimal(std::array<std::uint8_t, 4>{10, 77, 0, 13}), "10.77.0.13");
    EXPECT_EQ(dotted_decimal(std::array<std::uint8_t, 4>{255, 255, 255, 255}), "255.255.255.255");
    EXPECT_EQ(dotted_decimal(std::array<std::uint8_t, 4>{0, 0, 0, 0}), "0.0.0.0");
    EXPECT_EQ(dotted_decimal(std::array<std::uint8_t, 3>{1, 8, 0}), "1.8.0");
    EXPECT_EQ(dotted_decimal(std::array<std::uint8_t, 3>{9, 10, 199}), "9.10.199");
}

}  // namespace
}  // namespace vez::base
