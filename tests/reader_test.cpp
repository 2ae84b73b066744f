#include "textio/reader.h"

#include <gtest/gtest.h>

#include "test_files.h"
#include "textio/units.h"

namespace {

TEST(ReadStatement, ThreeIntegers) {
  testing_support::TempDir dir;
  dir.write("in.txt", "10 20 30\n");
  textio::open_unit(1, dir.file("in.txt").c_str(), "old");
  int32_t a = 7, b = 7, c = 7;
  textio::begin_read(1);
  textio::read_integer(a);
  textio::read_integer(b);
  textio::read_integer(c);
  textio::end_read();
  textio::close_unit(1);
  EXPECT_EQ(a, 10);
  EXPECT_EQ(b, 20);
  EXPECT_EQ(c, 30);
}

}  // namespace
