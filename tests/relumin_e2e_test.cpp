// relumin end to end: the real binary in a fresh directory, compared byte for byte on
// "MERVA.sh", the error stream, the exit status and what a failed run leaves on disk.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/dem_text.h"
#include "support/messages.h"
#include "support/programs.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

using testing_support::cannot;
using testing_support::exit_status_for;
using testing_support::failure_text;
using testing_support::kRelumin;
using testing_support::Need;
using testing_support::normalize_traceback;
using testing_support::relumin_dem;
using testing_support::run_program;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::severe_status;
using testing_support::shown_path;
using testing_support::TempDir;
using testing_support::unit_line;

// The grey level of a cell whose light sum is not a number.
constexpr int32_t kNotANumberGrey = std::numeric_limits<int32_t>::min();
// The largest extent of relumin's grids.
constexpr int kLimit = 3000;

constexpr const char* kParameters = testing_support::kShadeParameters;

// One output line: each value right-aligned in 12 columns, then CR LF.
std::string line(const std::vector<int32_t>& values) {
  std::string text;
  for (int32_t v : values) {
    std::string digits = std::to_string(v);
    text += std::string(12 - digits.size(), ' ') + digits;
  }
  return text + "\r\n";
}

// One free-format statement: the values six to a line.
std::string statement(const std::vector<int32_t>& values) {
  std::string text;
  for (size_t at = 0; at < values.size(); at += 6) {
    size_t end = std::min(values.size(), at + 6);
    text += line(std::vector<int32_t>(values.begin() + static_cast<ptrdiff_t>(at),
                                      values.begin() + static_cast<ptrdiff_t>(end)));
  }
  return text;
}

// A DEM of n1 rows of n2 values with spacings 1.0: value (i, j) = rise_i (i-1) + rise_j (j-1).
std::string plane_dem(int n1, int n2, int rise_i, int rise_j) {
  return relumin_dem(n1, n2, [=](int i, int j) { return rise_i * (i - 1) + rise_j * (j - 1); });
}

// `rows` rows of n zeros.
std::string zero_rows(int rows, int n) {
  return testing_support::dem_rows(rows, n, [](int, int) { return 0; });
}

// `count` lines of the given text, for an existing "MERVA.sh" of many lines.
std::string many_lines(int count) {
  std::string text;
  for (int k = 1; k <= count; ++k) text += "line " + std::to_string(k) + " of an earlier run\r\n";
  return text;
}

// Compares large byte strings without printing them: sizes and the first difference.
testing::AssertionResult same_bytes(const std::string& actual, const std::string& expected) {
  if (actual == expected) return testing::AssertionSuccess();
  size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  return testing::AssertionFailure()
         << "sizes " << actual.size() << " and " << expected.size() << ", first difference at byte "
         << at << ": actual \"" << actual.substr(at, 40) << "\", expected \""
         << expected.substr(at, 40) << "\"";
}

// The whole of a large file in one read.
std::string read_large(const std::string& path) {
  std::string bytes(fs::file_size(path), '\0');
  std::ifstream in(path, std::ios::binary);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

void write_inputs(const TempDir& dir, const std::optional<std::string>& parameters,
                  const std::optional<std::string>& dem) {
  if (parameters) dir.write("SHADE.para", *parameters);
  if (dem) dir.write("DEM.asc", *dem);
}

RunResult run_relumin(const TempDir& dir, const std::optional<std::string>& parameters,
                      const std::optional<std::string>& dem) {
  write_inputs(dir, parameters, dem);
  return run_program(kRelumin, dir.path());
}

// A run that completes says nothing on either stream and ends with status 0.
void expect_quiet_success(const RunResult& r) {
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "");
}

// ---------------------------------------------------------------------------------------
// Grey levels of planes: a 4 by 5 DEM, so six interior cells in two rows of three, all
// with the same normal.

TEST(Relumin, PlanesGiveTheirWorkedGreyLevels) {
  struct Case {
    const char* name;
    int rise_i, rise_j;
    int32_t grey;
  };
  const Case cases[] = {
      {"flat", 0, 0, 17},
      {"rising 1 along i", 1, 0, 33},
      {"falling 1 along i", -1, 0, 21},
      {"rising 10 along i", 10, 0, 37},
      {"rising 10 along j", 0, 10, 40},
      {"rising 100 along i", 100, 0, 27},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto r = run_relumin(dir, kParameters, plane_dem(4, 5, c.rise_i, c.rise_j));
    expect_quiet_success(r);
    std::string grey = line({c.grey, c.grey, c.grey});
    EXPECT_EQ(dir.read("MERVA.sh"), line({3, 2, 1, 1}) + grey + grey);
  }
}

TEST(Relumin, InfiniteGradientGivesNotANumberGreyLevelsWithoutMessage) {
  struct Case {
    const char* name;
    std::string dem;
    std::string shade;
  };
  const std::string nan3 = line({kNotANumberGrey, kNotANumberGrey, kNotANumberGrey});
  const Case cases[] = {
      {"zero spacing between differing neighbours",
       "4 5 0.0 1.0\n0 0 0 0 0\n1 1 1 1 1\n2 2 2 2 2\n3 3 3 3 3\n",
       line({3, 2, 0, 1}) + nan3 + nan3},
      {"difference beyond single precision over the spacing",
       "3 3 0.5 1.0\n0 -3e38 0\n0 0 0\n0 3e38 0\n", line({1, 1, 0, 1}) + line({kNotANumberGrey})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto r = run_relumin(dir, kParameters, c.dem);
    expect_quiet_success(r);
    EXPECT_EQ(dir.read("MERVA.sh"), c.shade);
  }
}

// ---------------------------------------------------------------------------------------
// Layout of "MERVA.sh": the header n2-2, n1-2, trunc(d1), trunc(d2), then one statement
// per interior row i, its values in ascending j.

TEST(Relumin, ShadeFileLayout) {
  struct Case {
    const char* name;
    std::string dem;
    std::string shade;
  };
  const Case cases[] = {
      {"5 records of 4 values; only cell (2, 2) sees a slope, falling 1 along i",
       "5 4 30.0 30.0\n0 60 0 0\n0 0 0 0\n0 0 0 0\n0 0 0 0\n0 0 0 0\n",
       "           2           3          30          30\r\n"
       "          21          17\r\n"
       "          17          17\r\n"
       "          17          17\r\n"},
      {"n1 = 2: no row", "2 4 30.0 30.0\n0 0 0 0\n0 0 0 0\n",
       "           2           0          30          30\r\n"},
      {"n1 = 1: no row", "1 4 30.0 30.0\n0 0 0 0\n",
       "           2          -1          30          30\r\n"},
      {"n1 = 0: no grid record read, header still written", "0 4 1.0 1.0\n",
       "           2          -2           1           1\r\n"},
      {"n2 = 2, n1 = 5: three rows without values", "5 2 1.0 1.0\n0 0\n0 0\n0 0\n0 0\n0 0\n",
       "           0           3           1           1\r\n"
       " \r\n"
       " \r\n"
       " \r\n"},
      {"spacings truncated toward zero", "3 3 0.75 -1.5\n0 0 0\n0 0 0\n0 0 0\n",
       "           1           1           0          -1\r\n"
       "          17\r\n"},
      {"13 values wrap over three lines", "3 15 30.9 1.0\n" + zero_rows(3, 15),
       "          13           1          30           1\r\n"
       "          17          17          17          17          17          17\r\n"
       "          17          17          17          17          17          17\r\n"
       "          17\r\n"},
      {"12 values fill two lines and no third", "3 14 1.0 1.0\n" + zero_rows(3, 14),
       "          12           1           1           1\r\n"
       "          17          17          17          17          17          17\r\n"
       "          17          17          17          17          17          17\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto r = run_relumin(dir, kParameters, c.dem);
    expect_quiet_success(r);
    EXPECT_EQ(dir.read("MERVA.sh"), c.shade);
  }
}

// ---------------------------------------------------------------------------------------
// Input loading.

TEST(Relumin, HeaderItemsLeftUnassignedKeepTheParameterFileValues) {
  struct Case {
    const char* header;
    int32_t d1, d2;  // as written in the output header
  };
  const Case cases[] = {
      {"5,5,,30.0\n", 12, 30},        // a null third value
      {"5 5 ,, 30.0\n", 12, 30},      // the same with blanks
      {"5 5 / 99.0 99.0\n", 12, -3},  // a slash ends the statement
      {"5 5 , 30.0 7.0\n", 30, 7},    // one comma between blanks only separates
      {"5 5 , 30.0\n7.0\n", 30, 7},   // the header goes on to the next line
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    TempDir dir;
    auto r = run_relumin(dir, "9 9 12.5 -3.0 45.0\n", c.header + zero_rows(5, 5));
    expect_quiet_success(r);
    std::string grey = line({17, 17, 17});
    EXPECT_EQ(dir.read("MERVA.sh"), line({3, 3, c.d1, c.d2}) + grey + grey + grey);
  }
}

TEST(Relumin, ParameterValuesDoNotReachTheOutputWhenTheHeaderIsComplete) {
  const std::string dem = plane_dem(4, 5, 1, 0);
  TempDir first, second;
  auto r1 = run_relumin(first, "3 3 1.0 1.0 45.0\n", dem);
  auto r2 = run_relumin(second, "2999 -7 0.0 -2.5 1e3 trailing words\n", dem);
  expect_quiet_success(r1);
  expect_quiet_success(r2);
  std::string grey = line({33, 33, 33});
  EXPECT_EQ(first.read("MERVA.sh"), line({3, 2, 1, 1}) + grey + grey);
  EXPECT_EQ(second.read("MERVA.sh"), first.read("MERVA.sh"));
}

TEST(Relumin, RowOverSeveralLinesLoadsAsOnOneLine) {
  const std::string one_line =
      "3 8 1.0 1.0\n"
      "0 0 0 0 0 0 0 0\n"
      "5 1 9 2 7 3 8 4\n"
      "10 20 30 -40 50 60 70 80\n";
  const std::string wrapped =
      "3 8 1.0 1.0\n"
      "0 0 0 0\n0 0 0 0\n"
      "5 1 9\n\n2 7\n3 8 4 99 99\n"  // a blank line inside, surplus values at the end
      "10,20,30\n-40 50 60 70 80\n";
  TempDir a, b;
  auto ra = run_relumin(a, kParameters, one_line);
  auto rb = run_relumin(b, kParameters, wrapped);
  expect_quiet_success(ra);
  expect_quiet_success(rb);
  std::string shade = a.read("MERVA.sh");
  EXPECT_EQ(shade.substr(0, 50), line({6, 1, 1, 1}));
  EXPECT_NE(shade.substr(50), line({17, 17, 17, 17, 17, 17}));  // the slopes matter
  EXPECT_EQ(b.read("MERVA.sh"), shade);
}

// ---------------------------------------------------------------------------------------
// Grid limits.

TEST(Relumin, LargestGridLoadsCompletely) {
  // Three cells off the flat show that the far corners of the grid were loaded:
  // (1, 2) = 2 makes cell (2, 2) fall 1 along i; (2, 3000) = 20 makes cell (2, 2999)
  // rise 10 along j; (3000, 2999) = 2 makes cell (2999, 2999) rise 1 along i.
  std::string dem = relumin_dem(kLimit, kLimit, [](int i, int j) {
    if (i == 1 && j == 2) return 2;
    if (i == 2 && j == kLimit) return 20;
    if (i == kLimit && j == kLimit - 1) return 2;
    return 0;
  });

  TempDir dir;
  auto r = run_relumin(dir, kParameters, dem);
  expect_quiet_success(r);

  const int interior = kLimit - 2;
  std::vector<int32_t> grey(interior, 17);
  const std::string flat_row = statement(grey);
  grey.front() = 21;
  grey.back() = 40;
  const std::string first_row = statement(grey);
  grey.front() = 17;
  grey.back() = 33;
  const std::string last_row = statement(grey);
  std::string expected = line({interior, interior, 1, 1});
  expected.reserve(expected.size() + static_cast<size_t>(interior) * flat_row.size());
  expected += first_row;
  for (int i = 3; i < kLimit - 1; ++i) expected += flat_row;
  expected += last_row;

  std::string shade = read_large(dir.file("MERVA.sh"));
  const int lines_per_row = (interior + 5) / 6;
  EXPECT_EQ(std::count(shade.begin(), shade.end(), '\n'), 1 + interior * lines_per_row);
  EXPECT_EQ(shade.substr(0, 50), "        2998        2998           1           1\r\n");
  EXPECT_TRUE(same_bytes(shade, expected));
}

TEST(Relumin, NoValuesPerRowChecksNoIndexWhateverTheRowCount) {
  // 3005 rows of no values: each row statement consumes one line and stores nothing.
  TempDir dir;
  auto r = run_relumin(dir, kParameters, "3005 0 1.0 1.0\n" + std::string(3005, '\n'));
  expect_quiet_success(r);
  std::string expected = line({-2, 3003, 1, 1});
  for (int k = 0; k < 3003; ++k) expected += " \r\n";
  EXPECT_TRUE(same_bytes(dir.read("MERVA.sh"), expected));
}

TEST(Relumin, HugeRowWidthWithoutRowsWritesOnlyTheHeader) {
  if (const char* why = cannot(Need::address_space_limit)) GTEST_SKIP() << why;
  // No row is read or written, so the width may be anything: nothing may be sized by it.
  // Under a limit of 1 GiB of address space, a buffer sized by the width cannot be had.
#if !defined(__SANITIZE_ADDRESS__)
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
  struct rlimit limited = saved;
  limited.rlim_cur = std::min<rlim_t>(saved.rlim_max, rlim_t{1} << 30);
  ASSERT_EQ(setrlimit(RLIMIT_AS, &limited), 0);  // inherited by the program
#endif
  for (int32_t rows : {0, -5}) {
    SCOPED_TRACE(rows);
    TempDir dir;
    auto r = run_relumin(dir, kParameters, std::to_string(rows) + " 2147483647 1 1\n");
    expect_quiet_success(r);
    EXPECT_EQ(dir.read("MERVA.sh"), line({2147483645, rows - 2, 1, 1}));
  }
#if !defined(__SANITIZE_ADDRESS__)
  setrlimit(RLIMIT_AS, &saved);
#endif
}

// ---------------------------------------------------------------------------------------
// Failures: the message, the status, and "MERVA.sh" as the run leaves it. Each case runs
// once without "MERVA.sh" and once over an existing one of 10000 lines, which a failure
// before the first record must leave byte for byte as it was.

enum class Output { absent, empty };

struct FailureCase {
  const char* name;
  std::optional<std::string> parameters;  // nullopt: no "SHADE.para"
  std::optional<std::string> dem;         // nullopt: no "DEM.asc"
  uint32_t status;                        // the exit status: a condition value, or 3
  std::function<std::string(const TempDir&)> err;
  Output output;  // what a run without "MERVA.sh" leaves
};

constexpr uint32_t severe(uint32_t number) { return 0xC0000000u + number; }

std::vector<FailureCase> failure_cases() {
  const std::string flat = "3 3 1.0 1.0\n0 0 0\n0 0 0\n0 0 0\n";
  // Row 3001 begins its statement on its own line, which holds no number: the index is
  // checked before the value is read.
  std::string tall_dem = "3001 3 1.0 1.0\n";
  for (int i = 0; i < kLimit; ++i) tall_dem += "0 0 0\n";
  tall_dem += "x y z\n";
  std::string long_dem = "500 3 1.0 1.0\n";  // rows shaded before the last one fails
  for (int i = 1; i < 500; ++i) long_dem += "0 1 2\n";
  long_dem += "0 1 2x\n";
  // The line of message `number` for `unit` and its file in the run's directory.
  auto line_for = [](int number, int unit, const char* file) {
    return [=](const TempDir& dir) { return unit_line(number, unit, shown_path(dir.file(file))); };
  };
  auto math_domain = [](const TempDir&) { return testing_support::math_domain_lines(); };
  auto out_of_bounds = [](const TempDir&) { return testing_support::out_of_bounds_line(); };
  return {
      {"missing SHADE.para, DEM.asc not needed", std::nullopt, std::nullopt, severe(29),
       line_for(29, 9, "SHADE.para"), Output::absent},
      {"missing DEM.asc", kParameters, std::nullopt, severe(29), line_for(29, 10, "DEM.asc"),
       Output::absent},
      {"SHADE.para with four values", "3 3 1.0 1.0\n", flat, severe(24),
       line_for(24, 9, "SHADE.para"), Output::empty},
      {"malformed SHADE.para value", "3 3 1.0 x 45.0\n", flat, severe(59),
       line_for(59, 9, "SHADE.para"), Output::empty},
      {"DEM.asc ends inside the grid", kParameters, "3 3 1.0 1.0\n0 0 0\n0 0 0\n", severe(24),
       line_for(24, 10, "DEM.asc"), Output::empty},
      {"DEM value with a letter", kParameters, "3 3 1.0 1.0\n0 0 0\n0 3a 0\n0 0 0\n", severe(59),
       line_for(59, 10, "DEM.asc"), Output::empty},
      {"DEM value with a letter in the last row of 500", kParameters, long_dem, severe(59),
       line_for(59, 10, "DEM.asc"), Output::empty},
      {"DEM value beyond single precision", kParameters, "3 3 1.0 1.0\n0 0 0\n0 3.5E38 0\n0 0 0\n",
       severe(64), line_for(64, 10, "DEM.asc"), Output::empty},
      {"DEM header count out of range", kParameters, "2147483648 3 1.0 1.0\n", severe(64),
       line_for(64, 10, "DEM.asc"), Output::empty},
      {"zero spacing between equal neighbours", kParameters, "3 3 0.0 1.0\n0 0 0\n0 0 0\n0 0 0\n",
       3, math_domain, Output::empty},
      {"zero spacing, equal neighbours first met at cell (3, 2)", kParameters,
       "4 3 0.0 1.0\n0 0 0\n0 5 0\n0 1 0\n0 5 0\n", 3, math_domain, Output::empty},
      {"3001 values per row; the first row holds 3000", kParameters,
       "3 3001 1.0 1.0\n" + zero_rows(1, kLimit), severe(161), out_of_bounds, Output::empty},
      {"3001 rows of 3", kParameters, tall_dem, severe(161), out_of_bounds, Output::empty},
  };
}

TEST(Relumin, FailuresReportAndLeaveTheOutputAsTheyFoundIt) {
  const std::string earlier = many_lines(10000);
  for (const FailureCase& c : failure_cases()) {
    SCOPED_TRACE(c.name);
    {
      TempDir dir;
      auto r = run_relumin(dir, c.parameters, c.dem);
      EXPECT_EQ(r.exit_status, exit_status_for(c.status));
      EXPECT_EQ(normalize_traceback(r.err), failure_text(c.err(dir)));
      EXPECT_EQ(r.out, "");
      if (c.output == Output::absent) {
        EXPECT_FALSE(dir.exists("MERVA.sh"));
      } else {
        EXPECT_TRUE(dir.exists("MERVA.sh"));
        EXPECT_EQ(dir.read("MERVA.sh"), "");
      }
    }
    {
      TempDir dir;
      dir.write("MERVA.sh", earlier);
      auto r = run_relumin(dir, c.parameters, c.dem);
      EXPECT_EQ(r.exit_status, exit_status_for(c.status));
      EXPECT_TRUE(same_bytes(dir.read("MERVA.sh"), earlier));
    }
  }
}

TEST(Relumin, SuccessfulRunReplacesALongerFileExactly) {
  TempDir dir;
  dir.write("MERVA.sh", many_lines(10000));
  auto r = run_relumin(dir, kParameters, plane_dem(3, 3, 1, 0));
  expect_quiet_success(r);
  EXPECT_EQ(dir.read("MERVA.sh"), line({1, 1, 1, 1}) + line({33}));
}

// ---------------------------------------------------------------------------------------
// Refused writes.

TEST(Relumin, ReadOnlyOutputFileStopsTheRunAtTheHeader) {
  if (const char* why = cannot(Need::read_only_file)) GTEST_SKIP() << why;
  TempDir dir;
  write_inputs(dir, kParameters, plane_dem(3, 3, 0, 0));
  const std::string earlier = "an earlier run\r\n";
  dir.write("MERVA.sh", earlier);
  fs::permissions(dir.file("MERVA.sh"),
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  RunOptions options;
  if (geteuid() == 0) {
    // Root writes any file; the program runs as nobody, which may read everything here
    // but write only the directory.
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv to run as nobody";
    fs::permissions(dir.path(), fs::perms::all);
    for (const char* input : {"SHADE.para", "DEM.asc"}) {
      fs::permissions(dir.file(input), fs::perms::owner_read | fs::perms::owner_write |
                                           fs::perms::group_read | fs::perms::others_read);
    }
    options.as_nobody = true;
  }
  auto r = run_program(kRelumin, dir.path(), options);
  if (r.err.find("forrtl") == std::string::npos && (r.exit_status == 126 || r.exit_status == 127)) {
    GTEST_SKIP() << "the program cannot be started as nobody here: " << r.err;
  }
  EXPECT_EQ(r.exit_status, severe_status(47));
  EXPECT_EQ(normalize_traceback(r.err),
            failure_text(unit_line(47, 20, shown_path(dir.file("MERVA.sh")))));
  EXPECT_EQ(dir.read("MERVA.sh"), earlier);
}

// The platform's text for a full device on its own line, then message 38 for unit 20.
std::string full_device_text(const std::string& path) {
  return failure_text(testing_support::disk_full_line() + unit_line(38, 20, shown_path(path)));
}

TEST(Relumin, FullDeviceEndsTheRunWithTheSystemErrorLine) {
  TempDir dir;
  write_inputs(dir, kParameters, plane_dem(3, 3, 0, 0));
  fs::create_symlink("/dev/full", dir.file("MERVA.sh"));
  auto r = run_program(kRelumin, dir.path());
  EXPECT_EQ(r.exit_status, severe_status(38));
  EXPECT_EQ(normalize_traceback(r.err), full_device_text(dir.file("MERVA.sh")));
  EXPECT_TRUE(fs::is_symlink(dir.file("MERVA.sh")));
  EXPECT_EQ(fs::read_symlink(dir.file("MERVA.sh")), "/dev/full");
}

// Unmounts a file system mounted by the test before its directory goes.
class MountGuard {
 public:
  explicit MountGuard(std::string path) : path_(std::move(path)) {}
  ~MountGuard() { umount2(path_.c_str(), MNT_DETACH); }
  MountGuard(const MountGuard&) = delete;
  MountGuard& operator=(const MountGuard&) = delete;

 private:
  std::string path_;
};

TEST(Relumin, FullFileSystemKeepsTheCompleteRecords) {
  TempDir dir;
  fs::create_directory(dir.file("disk"));
  if (mount("tmpfs", dir.file("disk").c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a 64 KiB tmpfs here: " << strerror(errno);
  }
  MountGuard unmount(dir.file("disk"));

  // 2998 rows of six grey levels, about 217 KiB, into 64 KiB.
  std::string dem = "3000 8 1.0 1.0\n";
  for (int i = 0; i < kLimit; ++i) dem += "8*0\n";
  dir.write("disk/SHADE.para", kParameters);
  dir.write("disk/DEM.asc", dem);
  auto r = run_program(kRelumin, dir.file("disk"));

  std::string complete = line({6, 2998, 1, 1});
  for (int i = 0; i < 2998; ++i) complete += line({17, 17, 17, 17, 17, 17});
  EXPECT_EQ(r.exit_status, severe_status(38));
  EXPECT_EQ(normalize_traceback(r.err), full_device_text(dir.file("disk/MERVA.sh")));
  std::string kept = dir.read("disk/MERVA.sh");
  EXPECT_GT(kept.size(), 0u);
  EXPECT_LT(kept.size(), complete.size());
  EXPECT_EQ(kept.size() >= 2 ? kept.substr(kept.size() - 2) : kept, "\r\n");
  EXPECT_EQ((kept.size() - 50) % 74, 0u) << kept.size();
  EXPECT_TRUE(same_bytes(kept, complete.substr(0, kept.size())));
}

}  // namespace
