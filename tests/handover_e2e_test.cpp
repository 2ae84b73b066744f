// When records reach their files: segdrape writes from a thread of its own while it reads
// on, and MERVA_GROUP_RECORDS=1 hands records over in groups. Neither may change how a
// run ends: every ending leaves the same files, message and status as records handed
// over one statement at a time, and a refused write is reported before any failure met
// after it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "support/dem_text.h"
#include "support/messages.h"
#include "support/programs.h"
#include "support/temp_dir.h"

namespace {

using testing_support::cannot;
using testing_support::exit_status_for;
using testing_support::kDeadline;
using testing_support::kRelumin;
using testing_support::kSegdrape;
using testing_support::Need;
using testing_support::normalize_traceback;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::severe_status;
using testing_support::shown_path;
using testing_support::TempDir;

const std::map<std::string, std::string> kGrouped = {{"MERVA_GROUP_RECORDS", "1"}};
const std::map<std::string, std::string> kAsIs;

// A DEM of 2000 x 3 values, each equal to its position in the row plus 100 x its row.
std::string segdrape_dem() {
  return testing_support::segdrape_dem(2000, 3, [](int row, int k) { return 100 * row + k; });
}

// `count` segments spread over the grid, as "MERVA.seg" lines. 30000 records of 49 bytes
// make more than one group of 1 MiB.
std::string segment_lines(int first, int count) {
  std::string text;
  for (int n = first; n < first + count; ++n) {
    text += std::to_string(1 + n % 2000) + "." + std::to_string(n % 100) + " " +
            std::to_string(1 + n % 3) + ".5 " + std::to_string(1 + (n * 7) % 2000) + " 2.25\n";
  }
  return text;
}

std::string read_file(const std::string& path) {
  std::string bytes;
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return bytes;
  char buffer[65536];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, n);
  close(fd);
  return bytes;
}

struct Outcome {
  RunResult run;
  std::string file;
  std::string raw_err;  // with the table's rows as printed
};

// Runs segdrape in `run_dir`; the error text names the test's directory `dir` as <dir>,
// so that runs in different directories compare, and the platform's own reports (which
// name threads) are left out.
Outcome run_segdrape(const TempDir& dir, const std::string& run_dir, const std::string& output,
                     const RunOptions& options) {
  Outcome o;
  o.run = testing_support::wait_program(
      testing_support::start_program(kSegdrape, run_dir, options), kDeadline);
  o.raw_err = testing_support::without_platform_reports(o.run.err);
  const std::string shown = shown_path(dir.path());
  for (size_t at; (at = o.raw_err.find(shown)) != std::string::npos;) {
    o.raw_err.replace(at, shown.size(), "<dir>");
  }
  o.run.err = normalize_traceback(o.raw_err);
  o.file = read_file(output);
  return o;
}

// segdrape on segdrape_dem() and `seg`, in a directory of its own.
Outcome run_segdrape_on(const std::string& seg, const std::map<std::string, std::string>& env) {
  TempDir dir;
  dir.write("DEM.asc", segdrape_dem());
  dir.write("MERVA.seg", seg);
  RunOptions options;
  options.env = env;
  return run_segdrape(dir, dir.path(), dir.file("segdrape.dat"), options);
}

void expect_same(const Outcome& grouped, const Outcome& plain) {
  EXPECT_EQ(grouped.run.exit_status, plain.run.exit_status);
  EXPECT_EQ(grouped.run.signal, plain.run.signal);
  EXPECT_EQ(grouped.run.err, plain.run.err);
  EXPECT_TRUE(grouped.file == plain.file)
      << "grouped " << grouped.file.size() << " bytes, plain " << plain.file.size();
}

// Each way a segdrape run can end after it has written records, with and without
// grouping: the same status, error text and "segdrape.dat".
TEST(RecordHandOver, EveryEndingLeavesTheSameFileWhenGrouped) {
  struct Ending {
    const char* name;
    std::string seg;
    std::map<std::string, std::string> env;
    uint32_t status;  // the exit status; for a fault, fault_end() says how the run ends
    bool fault;
  };
  auto severe = [](uint32_t number) { return 0xC0000000u + number; };
  const std::string segments = segment_lines(0, 30000);
  const Ending endings[] = {
      {"normal stop", "30000\n" + segments, {}, 0, false},
      {"end of file", "30001\n" + segments, {}, severe(24), false},
      {"malformed coordinate", "30001\n" + segments + "1.0 x 1.0 1.0\n", {}, severe(59), false},
      {"end point off the grid", "30001\n" + segments + "1.0 1.0 2001.0 1.0\n", {}, severe(161),
       false},
      {"fault left to the platform",
       "30001\n" + segments + "1.0 1.0 2001.0 1.0\n",
       {{"FOR_IGNORE_EXCEPTIONS", "1"}, {"FOR_NOERROR_DIALOGS", "1"}},
       0,
       true},
  };
  for (const Ending& e : endings) {
    SCOPED_TRACE(e.name);
    Outcome ways[2];
    for (int grouped = 0; grouped < 2; ++grouped) {
      std::map<std::string, std::string> env = e.env;
      if (grouped) env["MERVA_GROUP_RECORDS"] = "1";
      ways[grouped] = run_segdrape_on(e.seg, env);
    }
    expect_same(ways[1], ways[0]);
    if (!e.fault) {
      EXPECT_EQ(ways[0].run.exit_status, exit_status_for(e.status));
    } else {
      EXPECT_EQ(ways[0].run.signal, testing_support::fault_end().signal);
      EXPECT_EQ(ways[0].run.exit_status, testing_support::fault_end().exit_status);
    }
    EXPECT_EQ(ways[0].file.size(), 14 + 49 * 30000u);
  }
}

// Grouped runs drape the plainly written segments many at a time and leave every other
// line to a read statement: whichever way a segment is written, and wherever it falls
// among plain ones, the records, message and status are those of a run without
// grouping. Plain stretches long enough for whole batches surround a stretch where the
// forms alternate, some of which keep values of the segment before.
TEST(RecordHandOver, GroupedRunsReadEveryFormOfSegmentAsStatementsDo) {
  auto x = [](int n) { return std::to_string(1 + n % 2000); };
  auto y = [](int n) { return std::to_string(1 + n % 3); };
  auto segment = [&](int n) -> std::string {
    const std::string a = x(n) + "." + std::to_string(n % 100), b = y(n) + ".5",
                      c = x(7 * n), d = "2.25";
    if (n < 12000 || n >= 20000) return a + " " + b + " " + c + " " + d + "\n";
    switch (n % 16) {
      case 1: return a + " " + b + " " + c + " /\n";  // keeps y2 of the plain line before
      case 2: return a + "," + b + "," + c + "," + d + "\n";
      case 3: return a + "e0 " + b + " " + c + " " + d + "\n";
      case 4: return a + " " + b + "\n" + c + " " + d + "\n";
      case 5: return "\t " + a + "\t" + b + "  " + c + " " + d + "  and more words\n";
      case 6: return "," + b + " " + c + " " + d + "\n";  // keeps x1 of the line before
      case 7: return "+" + a + " +" + b + " " + c + ". .5e1\n";
      case 8: return a + " " + b + " " + c + " " + d + "\r\n";
      case 9: return a + " " + b + " " + c + " 2*2.5\n";
      case 10: return a + " " + b + " " + c + " 2.2500000000000001\n";
      case 11: return "\n" + a + " " + b + " " + c + " " + d + "\n";
      case 12: return a + ", " + b + " " + c + " " + d + "\n";
      case 13: return a + "00000 " + b + "000 " + c + ".000000 " + d + "0000000\n";
      case 15: return ",, " + c + " " + d + "\n";  // keeps x1 and y1 of the plain line before
      default: return a + " " + b + " " + c + " " + d + "\n";
    }
  };
  std::string segments;
  for (int n = 0; n < 30000; ++n) segments += segment(n);
  const std::string last = "5.5 1.5 6.5 2.5";  // the last line has no line feed
  const struct {
    const char* name;
    std::string seg;
    uint32_t status;
  } runs[] = {
      {"all read", "30001\n" + segments + last, 0},
      {"fewer segments than lines", "29999\n" + segments + last, 0},
      {"carriage return inside a record", "30002\n" + segments + "1.0 1.0 1.0 1.0\r\r\n" + last,
       0xC0000000u + 59},
  };
  for (const auto& r : runs) {
    SCOPED_TRACE(r.name);
    Outcome ways[2];
    for (int grouped = 0; grouped < 2; ++grouped) {
      ways[grouped] = run_segdrape_on(r.seg, grouped ? kGrouped : kAsIs);
    }
    expect_same(ways[1], ways[0]);
    EXPECT_EQ(ways[0].run.exit_status, exit_status_for(r.status));
    EXPECT_GT(ways[0].file.size(), 49 * 29999u);
  }
}

// Unmounts a file system mounted by the test before its directory goes.
class Mount {
 public:
  explicit Mount(std::string path) : path_(std::move(path)) {
    std::filesystem::create_directory(path_);
    mounted_ = mount("tmpfs", path_.c_str(), "tmpfs", 0, "size=64k") == 0;
    error_ = errno;
  }
  ~Mount() {
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  std::string why() const { return strerror(error_); }

 private:
  std::string path_;
  bool mounted_ = false;
  int error_ = 0;
};

// A disk that fills: the write failure, and the file cut after the last whole record
// that fitted, whatever comes after it in the input and whether or not records are
// grouped. The malformed segment right after the one whose record no longer fits is
// read while that record is still being written; the refused write came first and is
// the failure reported.
TEST(RecordHandOver, RefusedWriteIsReportedBeforeALaterFailure) {
  const std::string segments = segment_lines(0, 1400);
  const std::string cases[] = {
      "1400\n" + segments,
      "1400\n" + segment_lines(0, 1338) + "1.0 x 1.0 1.0\n" + segment_lines(1339, 61),
  };
  for (const std::string& seg : cases) {
    Outcome ways[2];
    for (int grouped = 0; grouped < 2; ++grouped) {
      TempDir dir;
      dir.write("DEM.asc", segdrape_dem());
      dir.write("MERVA.seg", seg);
      Mount disk(dir.file("disk"));
      if (!disk.mounted()) GTEST_SKIP() << "cannot mount a 64 KiB tmpfs here: " << disk.why();
      // Only the output is on the small disk.
      std::filesystem::create_symlink(dir.file("DEM.asc"), dir.file("disk/DEM.asc"));
      std::filesystem::create_symlink(dir.file("MERVA.seg"), dir.file("disk/MERVA.seg"));
      RunOptions options;
      if (grouped) options.env = kGrouped;
      ways[grouped] =
          run_segdrape(dir, dir.file("disk"), dir.file("disk/segdrape.dat"), options);
      std::string file = shown_path(dir.file("disk/segdrape.dat"));
      file.replace(0, shown_path(dir.path()).size(), "<dir>");
      std::string message =
          testing_support::disk_full_line() + testing_support::unit_line(38, 20, file);
      EXPECT_EQ(ways[grouped].run.exit_status, severe_status(38));
      EXPECT_EQ(ways[grouped].run.err, testing_support::failure_text(message));
    }
    expect_same(ways[1], ways[0]);
    // Whole records only, and the disk really filled: 64 KiB hold about 1337 of them.
    const std::string& kept = ways[0].file;
    EXPECT_EQ((kept.size() - 14) % 49, 0u);
    EXPECT_GT(kept.size(), 14 + 49 * 1300u);
    EXPECT_LT(kept.size(), 14 + 49 * 1338u + 1);
  }
}

// A console event while segdrape waits for more input: the records of every segment read
// so far are in the file, grouped or not, and nothing else.
// A disk that fills while grouped records go out a group at a time: the refusal of the
// first group is met by a later statement that hands a group over (at the latest the
// third, which waits for room behind the first two), and the segments read in batches
// before it change nothing there, so even the table of the failure shows the same calls
// as for segments that all go through their statements (commas between the numbers: the
// same records, no batches).
TEST(RecordHandOver, GroupRefusedMidwayFailsInTheStatementThatCompletesIt) {
  std::string separated[2] = {segment_lines(0, 100000), ""};  // 4.9 MB of records
  for (char c : separated[0]) separated[1] += c == ' ' ? ',' : c;
  Outcome ways[2];
  for (int commas = 0; commas < 2; ++commas) {
    TempDir dir;
    dir.write("DEM.asc", segdrape_dem());
    dir.write("MERVA.seg", "100000\n" + separated[commas]);
    Mount disk(dir.file("disk"));
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a 64 KiB tmpfs here: " << disk.why();
    std::filesystem::create_symlink(dir.file("DEM.asc"), dir.file("disk/DEM.asc"));
    std::filesystem::create_symlink(dir.file("MERVA.seg"), dir.file("disk/MERVA.seg"));
    RunOptions options;
    options.env = kGrouped;
    ways[commas] = run_segdrape(dir, dir.file("disk"), dir.file("disk/segdrape.dat"), options);
  }
  expect_same(ways[0], ways[1]);
  EXPECT_EQ(ways[0].run.exit_status, severe_status(38));
  EXPECT_EQ(ways[0].raw_err, ways[1].raw_err);
}

TEST(RecordHandOver, ConsoleEventLeavesEveryCompletedRecord) {
  if (const char* why = cannot(Need::fifos)) GTEST_SKIP() << why;
  if (const char* why = testing_support::cannot_send_console_event(2)) GTEST_SKIP() << why;
  const std::string head = "3000\n" + segment_lines(0, 1000);
  Outcome ways[2];
  for (int grouped = 0; grouped < 2; ++grouped) {
    TempDir dir;
    dir.write("DEM.asc", segdrape_dem());
    ASSERT_EQ(mkfifo(dir.file("MERVA.seg").c_str(), 0600), 0);
    RunOptions options;
    if (grouped) options.env = kGrouped;
    auto running = testing_support::start_program(kSegdrape, dir.path(), options);
    // The count and 1000 segments, then the writer stays silent: segdrape waits in a read.
    int fd = open(dir.file("MERVA.seg").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    testing_support::send_console_event(running, 2);
    ways[grouped].run = testing_support::wait_program(running, kDeadline);
    close(fd);
    ways[grouped].file = dir.read("segdrape.dat");
  }
  expect_same(ways[1], ways[0]);
  EXPECT_EQ(ways[0].run.exit_status, 2);
  EXPECT_EQ(ways[0].run.err, testing_support::console_event_line("window-CLOSE"));
  EXPECT_EQ(ways[0].file.size(), 14 + 49 * 1000u);
}

// relumin hands each row statement over as a whole; grouped, its file is the same.
TEST(RecordHandOver, ReluminWritesTheSameFileGrouped) {
  // 2998 rows of 42 grey levels: about 1.5 MB of output, more than a group.
  std::string dem = "3000 44 1.0 1.0\n";
  for (int i = 0; i < 3000; ++i) {
    dem += std::to_string(i % 7) + " 43*" + std::to_string(i % 5) + "\n";
  }
  Outcome ways[2];
  for (int grouped = 0; grouped < 2; ++grouped) {
    TempDir dir;
    dir.write("SHADE.para", testing_support::kShadeParameters);
    dir.write("DEM.asc", dem);
    RunOptions options;
    if (grouped) options.env = kGrouped;
    ways[grouped].run = testing_support::wait_program(
        testing_support::start_program(kRelumin, dir.path(), options), kDeadline);
    ways[grouped].file = dir.read("MERVA.sh");
  }
  expect_same(ways[1], ways[0]);
  EXPECT_EQ(ways[0].run.exit_status, 0);
  EXPECT_GT(ways[0].file.size(), 1u << 20);
}

// Short of memory, a group that cannot grow goes to the file as it is and the run goes
// on: in the least address space that a run without grouping needs (found to 64 KiB by
// halving, from 1 GiB down), where no group buffer can grow to 1 MiB, the grouped run
// ends the same. Each program writes several groups' worth.
TEST(RecordHandOver, GroupThatCannotGrowEndsAsWithoutGrouping) {
  if (const char* why = cannot(Need::address_space_limit)) GTEST_SKIP() << why;
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space for its shadow "
                  "memory: a limit of some megabytes leaves it none";
#endif
  std::string relumin_dem = "3000 44 1.0 1.0\n";
  for (int i = 0; i < 3000; ++i) {
    relumin_dem += std::to_string(i % 7) + " 43*" + std::to_string(i % 5) + "\n";
  }
  const struct {
    const char* binary;
    std::map<std::string, std::string> files;
    const char* output;
  } programs[] = {
      {kSegdrape,
       {{"DEM.asc", segdrape_dem()}, {"MERVA.seg", "100000\n" + segment_lines(0, 100000)}},
       "segdrape.dat"},
      {kRelumin, {{"SHADE.para", "3 3 1.0 1.0 45.0\n"}, {"DEM.asc", relumin_dem}}, "MERVA.sh"},
  };
  for (const auto& p : programs) {
    SCOPED_TRACE(p.binary);
    auto run = [&](uint64_t limit, const std::map<std::string, std::string>& env) {
      TempDir dir;
      for (const auto& [name, text] : p.files) dir.write(name, text);
      RunOptions options;
      options.env = env;
      options.address_space_limit = limit;
      Outcome o;
      o.run = testing_support::wait_program(
          testing_support::start_program(p.binary, dir.path(), options), kDeadline);
      o.file = read_file(dir.file(p.output));
      return o;
    };
    auto ends_well = [](const Outcome& o) { return o.run.exit_status == 0 && o.run.signal == 0; };
    uint64_t fails = 0, works = uint64_t{1} << 30;
    Outcome plain = run(works, kAsIs);
    ASSERT_TRUE(ends_well(plain)) << plain.run.err;
    while (works - fails > 64 * 1024) {
      const uint64_t limit = (fails + works) / 2 / 4096 * 4096;
      Outcome o = run(limit, kAsIs);
      if (ends_well(o)) {
        works = limit;
        plain = std::move(o);
      } else {
        fails = limit;
      }
    }
    SCOPED_TRACE("address space limit " + std::to_string(works / 1024) + " KiB");
    expect_same(run(works, kGrouped), plain);
    EXPECT_GT(plain.file.size(), 1u << 20);
  }
}

}  // namespace
