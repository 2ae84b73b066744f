#include "textio/convert.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>

namespace {

using textio::ConvStatus;

TEST(RealFromToken, TenthIsNearestSingle) {
  const char* text = "0.1";
  float value = 0;
  ASSERT_EQ(textio::real_from_token(text, text + strlen(text), value), ConvStatus::ok);
  EXPECT_EQ(std::bit_cast<uint32_t>(value), 0x3DCCCCCDu);
}

}  // namespace
