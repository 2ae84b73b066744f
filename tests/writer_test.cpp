#include "textio/writer.h"

#include <gtest/gtest.h>

#include "test_files.h"
#include "textio/units.h"

namespace {

TEST(FreeFormatWrite, HeaderOfFourValues) {
  testing_support::TempDir dir;
  textio::open_unit(1, dir.file("out.txt").c_str(), "unknown");
  textio::begin_write(1);
  for (int32_t v : {498, 498, 30, 30}) textio::write_integer(v);
  textio::end_write();
  textio::close_unit(1);
  EXPECT_EQ(dir.read("out.txt"), "         498         498          30          30\r\n");
}

}  // namespace
