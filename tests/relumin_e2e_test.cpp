#include <gtest/gtest.h>

#include "e2e.h"
#include "test_files.h"

namespace {

using testing_support::failure_text;
using testing_support::kRelumin;
using testing_support::normalize_traceback;
using testing_support::run_program;
using testing_support::severe_line;
using testing_support::TempDir;

TEST(Relumin, MissingParameterFileNamesItsFullPath) {
  TempDir dir;
  auto r = run_program(kRelumin, dir.path());
  EXPECT_EQ(r.exit_status, 29);
  EXPECT_EQ(normalize_traceback(r.err),
            failure_text(severe_line(29, "file not found, unit 9, file " + dir.file("SHADE.para"))));
  EXPECT_FALSE(dir.exists("MERVA.sh"));
}

}  // namespace
