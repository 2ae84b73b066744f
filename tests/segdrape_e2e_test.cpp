// segdrape end to end: the real binary in a fresh directory, compared byte for byte on
// "segdrape.dat", the error stream, the exit status and the files a failed run leaves.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "support/dem_text.h"
#include "support/messages.h"
#include "support/programs.h"
#include "support/temp_dir.h"

namespace {

using testing_support::cannot;
using testing_support::failure_text;
using testing_support::kSegdrape;
using testing_support::Need;
using testing_support::normalize_traceback;
using testing_support::run_program;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::segdrape_dem;
using testing_support::severe_status;
using testing_support::shown_path;
using testing_support::TempDir;

// Two rows of three values: x runs along a row, y picks the row.
const std::string kSmallDem = testing_support::kSmallSegdrapeDem;

// One row of 2000 values, each equal to its position, so an elevation names its index.
std::string wide_dem(int values) {
  // There is only the one row, so the row number goes unused; x counts from 1, which makes
  // wide_dem(2000) run from 1 to 2000.
  return segdrape_dem(values, 1, [](int, int x) { return x; });
}

// A DEM of `n2` rows of `n1` values, all `fill` except the cells {x, y} -> value.
std::string dem_text(int n1, int n2, int fill,
                     const std::map<std::pair<int, int>, int>& cells = {}) {
  // The callback gets the row first, while the map is keyed with x first, so the pair is swapped
  // here: the key {10, 20} sets value 10 of row 20. A key outside the n1 by n2 extent would never
  // be looked up.
  return segdrape_dem(n1, n2, [&](int y, int x) {
    auto cell = cells.find({x, y});
    return cell == cells.end() ? fill : cell->second;
  });
}

std::string repeat(const std::string& text, int times) {
  std::string result;
  for (int i = 0; i < times; ++i) result += text;
  return result;
}

// Output lines as the program ends them.
std::string lines(std::initializer_list<std::string> records) {
  // The last record gets its CR LF too, and callers pass bare text without a line end.
  std::string text;
  for (const std::string& r : records) text += r + "\r\n";
  return text;
}

std::string unit_file(int unit) {
  // Every number other than 10 and 11 falls through to the output file; the tests use 20 for it.
  return unit == 10 ? "DEM.asc" : unit == 11 ? "MERVA.seg" : "segdrape.dat";
}

// The message line for failure `number` on `unit` in `dir`, without the table.
std::string unit_line(const TempDir& dir, int number, int unit) {
  // The text holds the path inside this run's own directory, so it has to be built after the
  // TempDir exists and cannot be a shared constant.
  return testing_support::unit_line(number, unit, shown_path(dir.file(unit_file(unit))));
}

const std::string kOutOfBounds = failure_text(testing_support::out_of_bounds_line());

// The whole error text of failure `number`; unit 0 for the out-of-bounds failure, which
// names no unit.
std::string expected_err(const TempDir& dir, int number, int unit) {
  // The number decides, not the unit. Passing unit 0 with another number would reach unit_line,
  // which would then name segdrape.dat.
  return number == 161 ? kOutOfBounds : failure_text(unit_line(dir, number, unit));
}

// Checks what must hold for failing runs as well: no death by signal and nothing on standard
// output. These are EXPECTs, so the result still comes back and the caller's own checks run too.
RunResult run_in(const TempDir& dir, const RunOptions& options = {}) {
  RunResult r = run_program(kSegdrape, dir.path(), options);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.out, "");
  return r;
}

// Runs that complete: DEM.asc and MERVA.seg in, the exact segdrape.dat out.
struct Completed {
  const char* name;
  std::string dem;
  std::string seg;
  // Compared byte for byte, so column widths, blanks and the CR LF of each record all count.
  std::string dat;
};

// Each case gets a fresh directory, so no segdrape.dat of an earlier case can stand in for one the
// run did not write.
void expect_completed(const Completed& c) {
  SCOPED_TRACE(c.name);
  TempDir dir;
  dir.write("DEM.asc", c.dem);
  dir.write("MERVA.seg", c.seg);
  RunResult r = run_in(dir);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dir.read("segdrape.dat"), c.dat);
}

TEST(Segdrape, LooksUpTheCellUnderEachEndPoint) {
  // With kSmallDem the cell (x, y) holds 10 x + 30 (y - 1). The point 1.5 2.9 is cut to (1, 2) and
  // gives 10 + 30 = 40, while the record shows the coordinates to two decimals. An elevation has
  // five columns: 99999 and -9999 just fit, 123456 and -10000 need six characters and become
  // asterisks.
  const Completed cases[] = {
      {"worked example", kSmallDem, "1\n3.0 1.0 1.5 2.9\n",
       lines({"           1", "    3.00     1.00    30     1.50     2.90    40"})},
      {"x along a row, y picks the row, from 1", kSmallDem,
       "3\n1.0 1.0 2.0 1.0\n3.0 1.0 1.0 2.0\n2 2 3 2\n",
       lines({"           3", "    1.00     1.00    10     2.00     1.00    20",
              "    3.00     1.00    30     1.00     2.00    40",
              "    2.00     2.00    50     3.00     2.00    60"})},
      {"truncated for the look-up, rounded when written", kSmallDem, "1\n1.999 1.0 3.99 2.999\n",
       lines({"           1", "    2.00     1.00    10     3.99     3.00    60"})},
      {"fields of the record", dem_text(11, 21, 0, {{{10, 20}, 345}, {{11, 21}, -12}}),
       "1\n10.5 20.25 11.0 21.0\n",
       lines({"           1", "   10.50    20.25   345    11.00    21.00   -12"})},
      {"elevations too wide for their field, and the run goes on",
       "3 2 1.0 1.0\n123456 99999 -9999\n-10000 0 7\n",
       "3\n1.0 1.0 2.0 1.0\n3.0 1.0 1.0 2.0\n2.0 2.0 3.0 2.0\n",
       lines({"           3", "    1.00     1.00 *****     2.00     1.00 99999",
              "    3.00     1.00 -9999     1.00     2.00 *****",
              "    2.00     2.00     0     3.00     2.00     7"})},
      // A fraction is cut off, a slash leaves the rest of its row 0, a row may go on to
      // the next line and whatever follows its last value there is ignored.
      {"DEM values read as integers", "3.0 2 1.0 1.0 9 9\n12.7 /\n\n-3.9\n1e3 50 60 99\n",
       "3\n1 1 2 1\n3 1 1 2\n2 2 3 2\n",
       lines({"           3", "    1.00     1.00    12     2.00     1.00     0",
              "    3.00     1.00     0     1.00     2.00    -3",
              "    2.00     2.00  1000     3.00     2.00    50"})},
      {"last index of the grid", wide_dem(2000), "1\n2000.99 1.0 1999.99 1.99\n",
       lines({"           1", " 2000.99     1.00  2000  1999.99     1.99  1999"})},
  };
  for (const Completed& c : cases) expect_completed(c);
}

TEST(Segdrape, CellsOutsideTheFileButInsideTheGridHoldZero) {
  // (500, 500) is the last cell the file fills. (501, 1) lies one past the end of row 1: if rows
  // were packed by the DEM's own width of 500, it would land on (1, 2) and give 7 instead of 0.
  // (2000, 2000) is the far corner of the grid.
  const std::string seg = "2\n500.0 500.0 1500.0 1500.0\n501.0 1.0 2000.0 2000.0\n";
  const std::string dat = lines({"           2", "  500.00   500.00     7  1500.00  1500.00     0",
                                 "  501.00     1.00     0  2000.00  2000.00     0"});
  // The second run swaps only the header line for a slash and keeps the same rows, so an equal
  // result shows that the extent came out as 500 by 500.
  const std::string dem = dem_text(500, 500, 7);
  expect_completed({"500 by 500 DEM", dem, seg, dat});
  // A header that assigns no extent leaves the grid at 500 by 500.
  expect_completed({"header of a slash", "/\n" + dem.substr(dem.find('\n') + 1), seg, dat});
}

TEST(Segdrape, SegmentCount) {
  const std::string seg = "3.0 1.0 1.5 2.9\n";
  const std::string rec = "    3.00     1.00    30     1.50     2.90    40";
  // The line "abc" is a tripwire: reading it as a number would fail the run, so exit status 0
  // shows that reading stopped in time. A count of 2.9 must be cut to 2, since rounding it to 3
  // would reach the tripwire. The most negative count is the lowest 32-bit integer and fills 11 of
  // the 12 columns.
  const Completed cases[] = {
      // Nothing after a count of 0 or less is read: the next line would fail.
      {"zero", kSmallDem, "0\nabc\n", lines({"           0"})},
      {"negative", kSmallDem, "-1\nabc\n", lines({"          -1"})},
      {"most negative", kSmallDem, "-2147483648\nabc\n", lines({" -2147483648"})},
      {"fraction truncated", kSmallDem, "2.9\n" + seg + seg + "abc\n",
       lines({"           2", rec, rec})},
      {"rest of the count line ignored", kSmallDem, "1 1.0 2.0 2.0\n" + seg,
       lines({"           1", rec})},
      {"lines beyond the count never read", kSmallDem, "2\n" + seg + seg + "2.0 2.0 2.0 2.0\nabc\n",
       lines({"           2", rec, rec})},
      {"right-aligned in 12 columns", kSmallDem, "12\n" + repeat(seg, 12),
       "          12\r\n" + repeat(rec + "\r\n", 12)},
  };
  for (const Completed& c : cases) expect_completed(c);
}

TEST(Segdrape, SegmentForms) {
  const std::string rec = "    3.00     1.00    30     1.50     2.90    40";
  // A segment takes values across lines until it has four, and the next segment starts on a new
  // line, so the surplus 9.0 is dropped and not carried over. In the slash case the second end
  // point still holds 1.5 2.9 from the segment before, which gives 40 again.
  const Completed cases[] = {
      {"one line", kSmallDem, "1\n3.0 1.0 1.5 2.9\n", lines({"           1", rec})},
      {"two lines of two", kSmallDem, "1\n3.0 1.0\n1.5 2.9\n", lines({"           1", rec})},
      {"commas, blank lines, CR LF, integers", kSmallDem, "1\r\n\r\n  3,1 ,\r\n1.5,2.9\r\n",
       lines({"           1", rec})},
      {"fifth value ignored", kSmallDem, "2\n3.0 1.0 1.5 2.9 9.0\n2.0 2.0 1.0 1.0\n",
       lines({"           2", rec, "    2.00     2.00    50     1.00     1.00    10"})},
      {"slash keeps the previous second end point", kSmallDem, "2\n3.0 1.0 1.5 2.9\n2.0 2.0 /\n",
       lines({"           2", rec, "    2.00     2.00    50     1.50     2.90    40"})},
  };
  for (const Completed& c : cases) expect_completed(c);
}

TEST(Segdrape, EndPointOutsideTheGridEndsTheRun) {
  const std::string first = "3.0 1.0 1.5 2.9\n";
  // The count record still says 2, because it is written before the segments are handled. The
  // failing segment leaves no partial record, even when its first end point was good.
  const std::string kept =
      lines({"           2", "    3.00     1.00    30     1.50     2.90    40"});
  // Each of the four coordinates is put out of range at least once; valid indices run from 1 to
  // 2000. 0.7, -0.7 and 0.99 are all cut to 0, just below the range. 1.0E10 is also past what a
  // 32-bit integer holds, and must end in the same failure.
  const char* second_segments[] = {
      "2001.0 1.0 1.0 1.0",  "0.7 1.0 1.0 1.0",    "-0.7 1.0 1.0 1.0", "1.0E10 1.0 1.0 1.0",
      "-1.0E10 1.0 1.0 1.0", "1.0 2001.0 1.0 1.0", "1.0 0.99 1.0 1.0", "1.0 1.0 2001 1.0",
      "1.0 1.0 1.0 -3.0",    "1.0 1.0 1.0 1.0E10",
  };
  for (const char* second : second_segments) {
    SCOPED_TRACE(second);
    TempDir dir;
    dir.write("DEM.asc", kSmallDem);
    dir.write("MERVA.seg", "2\n" + first + second + "\n");
    RunResult r = run_in(dir);
    EXPECT_EQ(r.exit_status, severe_status(161));
    EXPECT_EQ(normalize_traceback(r.err), kOutOfBounds);
    EXPECT_EQ(dir.read("segdrape.dat"), kept);
  }
}

// Runs that fail with DEM.asc and MERVA.seg present.
struct Failed {
  const char* name;
  std::string dem;
  std::string seg;
  // nullopt means that no file is written beforehand, which differs from an empty string, an
  // existing empty file.
  std::optional<std::string> old_dat;  // a segdrape.dat already there
  int number;                          // the message number, of the severe exit status too
  int unit;                            // 0 for the out-of-bounds failure
  std::string dat;                     // segdrape.dat afterwards
};

TEST(Segdrape, FailuresKeepTheRecordsWrittenBefore) {
  const std::string seg = "3.0 1.0 1.5 2.9\n";
  const std::string rec = "    3.00     1.00    30     1.50     2.90    40";
  const std::string old = "an older segdrape.dat\r\nwith two lines\r\n";
  // 24 is expected where the input ends too soon, 59 for text such as "abc" or "2x", and 64 for
  // 2.5*3, 1e+-3 and numbers too large: 2147483648 is one over the 32-bit maximum, 3.5E38 just
  // over the single-precision one. The slash that is harmless in a later segment fails in the
  // first, where no earlier second end point exists to be kept.
  const Failed cases[] = {
      // Before the count record: an existing file is left alone, a new one stays empty.
      {"short DEM", "3 2 1.0 1.0\n10 20 30\n", seg, std::nullopt, 24, 10, ""},
      {"short DEM, older file", "3 2 1.0 1.0\n10 20 30\n", seg, old, 24, 10, old},
      {"malformed DEM value", "3 2 1.0 1.0\n10 2x 30\n40 50 60\n", seg, std::nullopt, 59, 10, ""},
      // The index is checked before value 2001 is read, so its text does not matter.
      {"DEM row longer than the grid", "2001 1 1.0 1.0\n" + repeat("1 ", 2000) + "abc\n", seg,
       std::nullopt, 161, 0, ""},
      {"DEM row 2001 over the grid", "1 2001 1.0 1.0\n" + repeat("1\n", 2000) + "abc\n", seg,
       std::nullopt, 161, 0, ""},
      {"empty MERVA.seg", kSmallDem, "", std::nullopt, 24, 11, ""},
      {"MERVA.seg of blank lines", kSmallDem, "\n  \n\n", old, 24, 11, old},
      {"count abc", kSmallDem, "abc\n", old, 59, 11, old},
      {"count 2.5*3", kSmallDem, "2.5*3\n", std::nullopt, 64, 11, ""},
      {"count 2147483648", kSmallDem, "2147483648\n", std::nullopt, 64, 11, ""},
      // After the count record the file holds only what this run wrote.
      {"fewer segments than the count", kSmallDem, "3\n" + seg + seg, old, 24, 11,
       lines({"           3", rec, rec})},
      {"last segment cut short", kSmallDem, "2\n" + seg + "1.0 1.0\n", std::nullopt, 24, 11,
       lines({"           2", rec})},
      {"coordinate abc", kSmallDem, "2\n" + seg + "1.0 abc 1.0 1.0\n", std::nullopt, 59, 11,
       lines({"           2", rec})},
      {"coordinate 1e+-3", kSmallDem, "2\n" + seg + "1.0 1.0 1e+-3 1.0\n", std::nullopt, 64, 11,
       lines({"           2", rec})},
      {"coordinate 3.5E38", kSmallDem, "2\n" + seg + "3.5E38 1.0 1.0 1.0\n", std::nullopt, 64, 11,
       lines({"           2", rec})},
      {"first segment ending in a slash", kSmallDem, "1\n1.0 1.0 /\n", std::nullopt, 161, 0,
       lines({"           1"})},
      {"fifth segment's second end point", kSmallDem,
       "6\n" + repeat(seg, 4) + "1.0 1.0 2.0 2001.0\n" + seg, old, 161, 0,
       lines({"           6", rec, rec, rec, rec})},
  };
  for (const Failed& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("DEM.asc", c.dem);
    dir.write("MERVA.seg", c.seg);
    if (c.old_dat) dir.write("segdrape.dat", *c.old_dat);
    RunResult r = run_in(dir);
    EXPECT_EQ(r.exit_status, severe_status(c.number));
    EXPECT_EQ(normalize_traceback(r.err), expected_err(dir, c.number, c.unit));
    EXPECT_EQ(dir.read("segdrape.dat"), c.dat);
    // A failed run must leave its input as it was.
    EXPECT_EQ(dir.read("MERVA.seg"), c.seg);
  }
}

TEST(Segdrape, MissingInputFiles) {
  {
    SCOPED_TRACE("no DEM.asc: nothing else is opened");
    TempDir dir;
    RunResult r = run_in(dir);
    EXPECT_EQ(r.exit_status, severe_status(29));
    EXPECT_EQ(normalize_traceback(r.err), expected_err(dir, 29, 10));
    // Together with the absent output file this pins the order of opening: DEM.asc comes first,
    // and its failure stops the run before another file is created.
    EXPECT_FALSE(dir.exists("MERVA.seg"));
    EXPECT_FALSE(dir.exists("segdrape.dat"));
  }
  {
    SCOPED_TRACE("no DEM.asc, older output");
    TempDir dir;
    dir.write("MERVA.seg", "1\n3.0 1.0 1.5 2.9\n");
    dir.write("segdrape.dat", "older\r\n");
    RunResult r = run_in(dir);
    EXPECT_EQ(r.exit_status, severe_status(29));
    EXPECT_EQ(normalize_traceback(r.err), expected_err(dir, 29, 10));
    EXPECT_EQ(dir.read("segdrape.dat"), "older\r\n");
  }
  {
    SCOPED_TRACE("no MERVA.seg: the DEM is read first, then the empty new file");
    TempDir dir;
    dir.write("DEM.asc", dem_text(500, 500, 1));
    RunResult r = run_in(dir);
    // The status is 24, not the 29 of a missing DEM.asc: the absent MERVA.seg is created empty, so
    // the run fails as it does on an empty one.
    EXPECT_EQ(r.exit_status, severe_status(24));
    EXPECT_EQ(normalize_traceback(r.err), expected_err(dir, 24, 11));
    EXPECT_TRUE(dir.exists("MERVA.seg"));
    EXPECT_EQ(dir.read("MERVA.seg"), "");
    EXPECT_TRUE(dir.exists("segdrape.dat"));
    EXPECT_EQ(dir.read("segdrape.dat"), "");
  }
  {
    SCOPED_TRACE("no MERVA.seg and a short DEM: the DEM fails first");
    TempDir dir;
    dir.write("DEM.asc", "3 2 1.0 1.0\n10 20 30\n");
    RunResult r = run_in(dir);
    EXPECT_EQ(r.exit_status, severe_status(24));
    // An empty MERVA.seg would give status 24 as well, so only unit 10 in the text shows that the
    // DEM failed first.
    EXPECT_EQ(normalize_traceback(r.err), expected_err(dir, 24, 10));
    EXPECT_EQ(dir.read("MERVA.seg"), "");
    EXPECT_EQ(dir.read("segdrape.dat"), "");
  }
}

TEST(Segdrape, ReplacesALongerOutputFile) {
  TempDir dir;
  std::string old;
  // This makes 470,000 bytes against the 63 of the new output, so any old text left behind the new
  // records would show in the comparison.
  for (int i = 0; i < 10000; ++i) old += "an older and much longer line of segdrape.dat\r\n";
  dir.write("DEM.asc", kSmallDem);
  dir.write("MERVA.seg", "1\n3.0 1.0 1.5 2.9\n");
  dir.write("segdrape.dat", old);
  RunResult r = run_in(dir);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dir.read("segdrape.dat"),
            lines({"           1", "    3.00     1.00    30     1.50     2.90    40"}));
}

TEST(Segdrape, ReadOnlyOutputFile) {
  if (const char* why = cannot(Need::read_only_file)) GTEST_SKIP() << why;
  TempDir dir;
  dir.write("DEM.asc", kSmallDem);
  dir.write("MERVA.seg", "1\n3.0 1.0 1.5 2.9\n");
  dir.write("segdrape.dat", "older\r\n");
  // Root writes whatever the mode says, so as root the run is made as "nobody", who must
  // be able to enter the directory and read the inputs.
  RunOptions options;
  options.as_nobody = geteuid() == 0;
  if (options.as_nobody && access("/usr/bin/setpriv", X_OK) != 0) {
    GTEST_SKIP() << "running as root without /usr/bin/setpriv to drop privileges";
  }
  // The directory is open to all, so a refusal can only come from the mode of segdrape.dat itself.
  // The chmod calls are ASSERTs because without these modes the run would test something else.
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  ASSERT_EQ(chmod(dir.file("DEM.asc").c_str(), 0644), 0);
  ASSERT_EQ(chmod(dir.file("MERVA.seg").c_str(), 0644), 0);
  ASSERT_EQ(chmod(dir.file("segdrape.dat").c_str(), 0444), 0);
  RunResult r = run_in(dir, options);
  // Status 127 or an error text that starts with "setpriv" is taken to mean that the switch of
  // user failed before segdrape ran, which says nothing about the program, so the test is skipped.
  if (options.as_nobody && (r.exit_status == 127 || r.err.rfind("setpriv", 0) == 0)) {
    GTEST_SKIP() << "cannot run as nobody here: " << r.err;
  }
  EXPECT_EQ(r.exit_status, severe_status(47));
  // The output file is refused as unit 20, and its old content must survive the attempt.
  EXPECT_EQ(normalize_traceback(r.err), expected_err(dir, 47, 20));
  EXPECT_EQ(dir.read("segdrape.dat"), "older\r\n");
}

TEST(Segdrape, RefusedWrite) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  TempDir dir;
  dir.write("DEM.asc", kSmallDem);
  dir.write("MERVA.seg", "1\n3.0 1.0 1.5 2.9\n");
  // On Linux /dev/full can be opened but refuses every write for lack of space, so through the
  // link the run gets past opening its output and fails on writing.
  std::filesystem::create_symlink("/dev/full", dir.file("segdrape.dat"));
  RunResult r = run_in(dir);
  // The expected text has a disk-full line ahead of the unit line, so it is put together here;
  // expected_err would give the unit line alone.
  EXPECT_EQ(r.exit_status, severe_status(38));
  EXPECT_EQ(normalize_traceback(r.err),
            failure_text(testing_support::disk_full_line() + unit_line(dir, 38, 20)));
}

}  // namespace
