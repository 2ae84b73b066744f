#include "textio/fields.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(RealField, PadsToWidth) {
  char out[8];
  textio::format_real_field(1234.5f, 8, 2, out);
  EXPECT_EQ(std::string(out, 8), " 1234.50");
}

}  // namespace
