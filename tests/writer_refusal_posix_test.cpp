// Refused writes on POSIX systems: a file that opens for reading only, and /dev/full.
// The message on the error stream and the message number as exit status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "support/messages.h"
#include "support/temp_dir.h"
#include "textio/units.h"
#include "textio/writer.h"
#include "write_statements.h"

namespace {

using testing_support::Segment;
using testing_support::temp_file_pattern;
using testing_support::TempDir;
using testing_support::unit_line_pattern;
using testing_support::write_free;
using testing_support::write_segment;

constexpr int kUnit = 20;

constexpr uid_t kNobody = 65534;

// Root may write any file whatever its mode; a read-only file needs a user without that
// privilege. Root takes the effective user id of "nobody" and keeps 0 as saved id to
// come back. Ends the process on failure: only called in children.
void act_as_nobody() {
  if (getuid() == 0 && setresuid(static_cast<uid_t>(-1), kNobody, 0) != 0) _exit(100);
}
void act_as_self() {
  if (getuid() == 0 && seteuid(0) != 0) _exit(101);
}

// Whether this process can produce a file that only opens for reading.
bool read_only_file_possible(const std::string& path) {
  pid_t child = fork();
  if (child == 0) {
    act_as_nobody();
    int fd = open(path.c_str(), O_RDWR);
    _exit(fd < 0 && errno == EACCES ? 0 : 1);
  }
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// In a death test's child: opens the read-only file, removes the child's directory
// (the child ends without returning to do so), then tries an output statement.
void write_read_only_in_child(const TempDir& dir, bool layout) {
  act_as_nobody();
  textio::open_unit(kUnit, dir.file("out.txt").c_str(), "old");
  act_as_self();
  std::filesystem::remove_all(dir.path());
  if (layout) {
    write_segment(kUnit, {1, 2, 3, 4, 5, 6});
  } else {
    write_free(kUnit, {1});
  }
}

TEST(WriteStatementDeathTest, ReadOnlyUnit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  dir.write("out.txt", "old content\r\n");
  ASSERT_EQ(chmod(dir.file("out.txt").c_str(), 0444), 0);
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  if (!read_only_file_possible(dir.file("out.txt"))) {
    GTEST_SKIP() << "cannot make a file that opens for reading only: a mode of 0444 does not "
                    "stop this process from writing, and it cannot act as user "
                 << kNobody;
  }
  std::string message = unit_line_pattern(47, kUnit, temp_file_pattern(dir, "out.txt")) + "\r\n";
  for (bool layout : {false, true}) {
    SCOPED_TRACE(layout ? "fixed-layout statement" : "free-format statement");
    EXPECT_EXIT(write_read_only_in_child(dir, layout), testing::ExitedWithCode(47), message);
  }
}

TEST(WriteStatementDeathTest, FullDisk) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
  // The system-error line comes first; the pattern of the message line then goes on
  // from the start of its own line.
  std::string message = "^";
  message += testing_support::system_error_line("No space left on device");
  message += unit_line_pattern(38, kUnit, "/dev/full").substr(1) + "\r\n";
  for (bool layout : {false, true}) {
    SCOPED_TRACE(layout ? "fixed-layout statement" : "free-format statement");
    EXPECT_EXIT(
        {
          textio::open_unit(kUnit, "/dev/full", "unknown");
          if (layout) {
            write_segment(kUnit, {1, 2, 3, 4, 5, 6});
          } else {
            write_free(kUnit, {1});
          }
        },
        testing::ExitedWithCode(38), message);
  }
}

}  // namespace
