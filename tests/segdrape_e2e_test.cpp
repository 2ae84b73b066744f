#include <gtest/gtest.h>

#include "e2e.h"
#include "test_files.h"

namespace {

using testing_support::kSegdrape;
using testing_support::run_program;
using testing_support::TempDir;

TEST(Segdrape, CountRecordAndOneSegment) {
  TempDir dir;
  dir.write("DEM.asc", "3 2 1.0 1.0\n10 20 30\n40 50 60\n");
  dir.write("MERVA.seg", "1\n3.0 1.0 1.5 2.9\n");
  auto r = run_program(kSegdrape, dir.path());
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dir.read("segdrape.dat"),
            "           1\r\n    3.00     1.00    30     1.50     2.90    40\r\n");
}

}  // namespace
