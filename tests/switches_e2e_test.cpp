// Diagnostic switches and console events end to end: relumin and segdrape run with the
// FORT0 and FOR_... variables set, or signalled while they work, and compared byte for
// byte on the error stream, the files the diagnostics go to, the exit status and the
// output files they leave.
//
// The console events are sent the platform's way (send_console_event).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <utility>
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
using testing_support::kSegdrape;
using testing_support::Need;
using testing_support::normalize_traceback;
using testing_support::Running;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::severe_status;
using testing_support::shown_path;
using testing_support::TempDir;

using Env = std::map<std::string, std::string>;

using testing_support::wait_program;

RunResult run(const char* binary, const TempDir& dir, const Env& env = {}) {
  RunOptions options;
  options.env = env;
  RunResult r = testing_support::run_program(binary, dir.path(), options);
  EXPECT_EQ(r.out, "");
  return r;
}

// ---------------------------------------------------------------------------------------
// Inputs.

constexpr const char* kParameters = testing_support::kShadeParameters;
constexpr const char* kFlatDem = testing_support::kFlatReluminDem;
constexpr const char* kSmallDem = testing_support::kSmallSegdrapeDem;
constexpr const char* kOneSegment = "1\n3.0 1.0 1.5 2.9\n";

constexpr uint32_t severe(uint32_t number) { return 0xC0000000u + number; }
const std::string kOutOfBoundsLine = testing_support::out_of_bounds_line();

// The message line of a failure on a unit whose file is `file` in `d`.
std::string unit_line(const TempDir& d, int number, int unit, const char* file) {
  return testing_support::unit_line(number, unit, shown_path(d.file(file)));
}

// A failure of one program, prepared in a fresh directory.
struct Failure {
  const char* name;
  const char* binary;
  void (*setup)(const TempDir&);
  uint32_t status;                         // the exit status: the condition value, or 3
  bool system_line;                        // the platform's text for a full disk comes first
  std::string (*message)(const TempDir&);  // the message line, before the table
};

const Failure kReluminMissing = {
    "relumin without SHADE.para",
    kRelumin,
    [](const TempDir&) {},
    severe(29),
    false,
    [](const TempDir& d) { return unit_line(d, 29, 9, "SHADE.para"); }};

const Failure kSegdrapeMissing = {
    "segdrape without DEM.asc",
    kSegdrape,
    [](const TempDir&) {},
    severe(29),
    false,
    [](const TempDir& d) { return unit_line(d, 29, 10, "DEM.asc"); }};

const Failure kReluminFull = {
    "relumin writing to /dev/full",
    kRelumin,
    [](const TempDir& d) {
      d.write("SHADE.para", kParameters);
      d.write("DEM.asc", kFlatDem);
      fs::create_symlink("/dev/full", d.file("MERVA.sh"));
    },
    severe(38),
    true,
    [](const TempDir& d) { return unit_line(d, 38, 20, "MERVA.sh"); }};

const Failure kSegdrapeFull = {
    "segdrape writing to /dev/full",
    kSegdrape,
    [](const TempDir& d) {
      d.write("DEM.asc", kSmallDem);
      d.write("MERVA.seg", kOneSegment);
      fs::create_symlink("/dev/full", d.file("segdrape.dat"));
    },
    severe(38),
    true,
    [](const TempDir& d) { return unit_line(d, 38, 20, "segdrape.dat"); }};

// A row of 3001 values: the 3001st goes past the grid's last column.
const Failure kReluminOutOfBounds = {"relumin with 3001 values per row",
                                     kRelumin,
                                     [](const TempDir& d) {
                                       d.write("SHADE.para", kParameters);
                                       d.write("DEM.asc", "3 3001 1.0 1.0\n3001*0\n");
                                     },
                                     severe(161),
                                     false,
                                     [](const TempDir&) { return kOutOfBoundsLine; }};

// An end point at x = 0.5 looks up column 0.
const Failure kSegdrapeOutOfBounds = {"segdrape with an end point at 0.5",
                                      kSegdrape,
                                      [](const TempDir& d) {
                                        d.write("DEM.asc", kSmallDem);
                                        d.write("MERVA.seg", "1\n0.5 1.0 1.0 1.0\n");
                                      },
                                      severe(161),
                                      false,
                                      [](const TempDir&) { return kOutOfBoundsLine; }};

// A zero spacing between equal neighbours takes the square root of a NaN.
const Failure kReluminDomain = {
    "relumin taking the square root of a NaN",
    kRelumin,
    [](const TempDir& d) {
      d.write("SHADE.para", kParameters);
      d.write("DEM.asc", "3 3 0.0 1.0\n0 0 0\n0 0 0\n0 0 0\n");
    },
    3,
    false,
    [](const TempDir&) { return testing_support::math_domain_lines(); }};

RunResult run(const Failure& f, const TempDir& dir, const Env& env = {}) {
  f.setup(dir);
  RunResult r = run(f.binary, dir, env);
  EXPECT_EQ(r.signal, 0);
  return r;
}

// The message with its table, as normalize_traceback leaves it.
std::string text_of(const Failure& f, const TempDir& dir) { return failure_text(f.message(dir)); }

// ---------------------------------------------------------------------------------------
// Switch values, through FOR_DISABLE_STACK_TRACE: on, the message line comes alone.

TEST(SwitchValues, OnForTYAndNonZeroDigitsOnly) {
  struct Value {
    const char* value;  // nullptr: not set
    bool on;
  };
  const Value values[] = {
      {"true", true}, {"Yes", true}, {"7", true},   {"T", true},      {"y", true},
      {"010", true},  {"0", false},  {"no", false}, {"", false},      {"00", false},
      {"1x", false},  {"-1", false}, {" 1", false}, {"false", false}, {nullptr, false},
  };
  for (const Failure* f : {&kReluminMissing, &kSegdrapeMissing, &kReluminDomain}) {
    for (const Value& v : values) {
      SCOPED_TRACE(std::string(f->name) + ", FOR_DISABLE_STACK_TRACE=" +
                   (v.value != nullptr ? "\"" + std::string(v.value) + "\"" : "(unset)"));
      TempDir dir;
      Env env;
      if (v.value != nullptr) env["FOR_DISABLE_STACK_TRACE"] = v.value;
      RunResult r = run(*f, dir, env);
      EXPECT_EQ(r.exit_status, exit_status_for(f->status));
      if (v.on) {
        EXPECT_EQ(r.err, f->message(dir));
      } else {
        EXPECT_EQ(normalize_traceback(r.err), text_of(*f, dir));
      }
    }
  }
}

// ---------------------------------------------------------------------------------------
// Where the texts go: the console, the FORT0 file, the log file.

TEST(SwitchDestinations, ConsoleFort0FileAndLogFile) {
  // Expected contents as pieces: S is the system-error line (only the /dev/full failures
  // have one), T the message with its table; nullptr means the file was never created.
  struct Route {
    const char* name;
    bool fort0, log, display_off;
    const char* console;
    const char* fort0_file;
    const char* log_file;
  };
  const Route routes[] = {
      {"no switch", false, false, false, "ST", nullptr, nullptr},
      {"FORT0", true, false, false, "", "ST", nullptr},
      {"log file", false, true, false, "ST", nullptr, "T"},
      {"display off", false, false, true, "S", nullptr, nullptr},
      {"display off, log file", false, true, true, "S", nullptr, "T"},
      {"FORT0, log file", true, true, false, "", "ST", "T"},
      {"FORT0, display off, log file", true, true, true, "", "S", "T"},
  };
  for (const Failure* f : {&kReluminMissing, &kSegdrapeMissing, &kReluminFull, &kSegdrapeFull}) {
    for (const Route& route : routes) {
      SCOPED_TRACE(std::string(f->name) + ", " + route.name);
      TempDir dir, logs;
      Env env;
      if (route.fort0) env["FORT0"] = logs.file("fort0.txt");
      if (route.log) env["FOR_DIAGNOSTIC_LOG_FILE"] = logs.file("diag.log");
      if (route.display_off) env["FOR_DISABLE_DIAGNOSTIC_DISPLAY"] = "yes";
      RunResult r = run(*f, dir, env);
      EXPECT_EQ(r.exit_status, exit_status_for(f->status));

      auto expand = [&](const char* pieces) {
        std::string text;
        for (const char* p = pieces; *p != '\0'; ++p) {
          text += *p == 'S' ? (f->system_line ? testing_support::disk_full_line() : "") : text_of(*f, dir);
        }
        return text;
      };
      EXPECT_EQ(normalize_traceback(r.err), expand(route.console));
      for (auto [name, pieces] :
           {std::pair{"fort0.txt", route.fort0_file}, std::pair{"diag.log", route.log_file}}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(logs.exists(name), pieces != nullptr);
        if (pieces == nullptr) continue;
        EXPECT_EQ(normalize_traceback(logs.read(name)), expand(pieces));
      }
    }
  }
}

TEST(SwitchDestinations, Fort0AndLogFilesAreAppendedTo) {
  TempDir logs;
  logs.write("fort0.txt", "earlier text\r\n");
  logs.write("diag.log", "older log\n");
  const Env env = {{"FORT0", logs.file("fort0.txt")},
                   {"FOR_DIAGNOSTIC_LOG_FILE", logs.file("diag.log")}};
  TempDir first, second;
  RunResult r1 = run(kReluminMissing, first, env);
  RunResult r2 = run(kSegdrapeMissing, second, env);
  EXPECT_EQ(r1.exit_status, severe_status(29));
  EXPECT_EQ(r2.exit_status, severe_status(29));
  EXPECT_EQ(r1.err, "");
  EXPECT_EQ(r2.err, "");
  const std::string both = text_of(kReluminMissing, first) + text_of(kSegdrapeMissing, second);
  EXPECT_EQ(normalize_traceback(logs.read("fort0.txt")), "earlier text\r\n" + both);
  EXPECT_EQ(normalize_traceback(logs.read("diag.log")), "older log\n" + both);
}

TEST(SwitchDestinations, UnopenableLogFileIsSkippedSilently) {
  struct Case {
    const char* name;
    const char* log;  // relative to a directory of its own
    bool display_off;
  };
  const Case cases[] = {
      {"a directory", "", false},
      {"in a missing directory", "missing/diag.log", false},
      {"in a missing directory, display off", "missing/diag.log", true},
  };
  for (const Failure* f : {&kReluminMissing, &kSegdrapeMissing}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(f->name) + ", log file " + c.name);
      TempDir dir, logs;
      Env env = {{"FOR_DIAGNOSTIC_LOG_FILE", logs.file(c.log)}};
      if (c.display_off) env["FOR_DISABLE_DIAGNOSTIC_DISPLAY"] = "1";
      RunResult r = run(*f, dir, env);
      EXPECT_EQ(r.exit_status, exit_status_for(f->status));
      EXPECT_EQ(normalize_traceback(r.err), c.display_off ? "" : text_of(*f, dir));
      EXPECT_TRUE(fs::is_empty(logs.path()));
    }
  }
}

// ---------------------------------------------------------------------------------------
// The verbose dump in place of the table.

// Splits `text` before every occurrence of `marker`; the first piece is what comes
// before the first marker.
std::vector<std::string> split_before(const std::string& text, const std::string& marker) {
  std::vector<std::string> pieces;
  size_t begin = 0;
  size_t next = text.find(marker);
  for (;;) {
    pieces.push_back(text.substr(begin, next == std::string::npos ? next : next - begin));
    if (next == std::string::npos) return pieces;
    begin = next;
    next = text.find(marker, begin + marker.size());
  }
}

size_t count_of(const std::string& text, char c) {
  size_t n = 0;
  for (char t : text) n += t == c;
  return n;
}

bool every_lf_after_cr(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return false;
  }
  return true;
}

TEST(SwitchVerbose, FrameBlocksReplaceTheTable) {
  const std::string kHead = "\r\n\r\nTraceback symbolic or hex stack dump follows:\r\n\r\n";
  const std::string kFrame = "--------- Frame # ";
  for (const Failure* f : {&kReluminMissing, &kSegdrapeMissing, &kReluminDomain,
                           &kReluminOutOfBounds, &kSegdrapeOutOfBounds}) {
    SCOPED_TRACE(f->name);
    TempDir dir;
    RunResult r = run(*f, dir, {{"FOR_ENABLE_VERBOSE_STACK_TRACE", "1"}});
    EXPECT_EQ(r.exit_status, exit_status_for(f->status));
    const std::string head = f->message(dir) + kHead;
    ASSERT_EQ(r.err.substr(0, head.size()), head);
    EXPECT_EQ(r.err.find("Image              PC"), std::string::npos);

    // Text mode: every LF went out after a CR. Before that conversion the text had at
    // most 16383 characters.
    EXPECT_TRUE(every_lf_after_cr(r.err));
    EXPECT_LE(r.err.size() - count_of(r.err, '\n'), 16383u);

    std::vector<std::string> pieces = split_before(r.err.substr(head.size()), kFrame);
    // The out-of-bounds failure dumps the registers before the first frame; a failure the
    // library detects itself has none to show.
    if (f->status == severe(161)) {
      EXPECT_TRUE(std::regex_search(pieces[0], std::regex("[0-9A-F]{8}"))) << pieces[0];
    } else {
      EXPECT_EQ(pieces[0], "");
    }
    // Blocks numbered one after the other, each as long in lines as the first, so the
    // last one is complete.
    ASSERT_GE(pieces.size(), 2u);
    const int first = std::atoi(pieces[1].c_str() + kFrame.size());
    for (size_t b = 1; b < pieces.size(); ++b) {
      SCOPED_TRACE(pieces[b]);
      const std::string heading = kFrame + std::to_string(first + static_cast<int>(b) - 1) + "\r\n";
      EXPECT_EQ(pieces[b].compare(0, heading.size(), heading), 0);
      EXPECT_EQ(count_of(pieces[b], '\n'), count_of(pieces[1], '\n'));
      EXPECT_EQ(pieces[b].substr(pieces[b].size() - 2), "\r\n");
    }
  }
}

// ---------------------------------------------------------------------------------------
// Processor faults, the divider test and the dialog boxes.

TEST(SwitchFaults, IgnoreExceptionsLeavesTheFaultToThePlatform) {
  // The platform's default action for the fault may write a core file; none is wanted.
  struct rlimit saved, core;
  getrlimit(RLIMIT_CORE, &saved);
  core = saved;
  core.rlim_cur = 0;
  setrlimit(RLIMIT_CORE, &core);

  for (const Failure* f : {&kReluminOutOfBounds, &kSegdrapeOutOfBounds}) {
    SCOPED_TRACE(f->name);
    {
      TempDir dir;
      f->setup(dir);
      // With the platform's error dialogs off, as a batch run wants them.
      RunResult r =
          run(f->binary, dir, {{"FOR_IGNORE_EXCEPTIONS", "1"}, {"FOR_NOERROR_DIALOGS", "1"}});
      const testing_support::FaultEnd end = testing_support::fault_end();
      EXPECT_EQ(r.signal, end.signal);
      EXPECT_EQ(r.exit_status, end.exit_status);
      if (end.platform_text) {
        EXPECT_EQ(r.err.find("forrtl"), std::string::npos) << r.err;
      } else {
        EXPECT_EQ(r.err, "");
      }
    }
    {
      TempDir dir;
      RunResult r = run(*f, dir, {{"FOR_IGNORE_EXCEPTIONS", "0"}});
      EXPECT_EQ(r.exit_status, severe_status(161));
      EXPECT_EQ(normalize_traceback(r.err), text_of(*f, dir));
    }
  }
  // A failure the library detects itself is not a processor fault: no change.
  for (const Failure* f : {&kReluminMissing, &kSegdrapeMissing}) {
    SCOPED_TRACE(f->name);
    TempDir dir;
    RunResult r = run(*f, dir, {{"FOR_IGNORE_EXCEPTIONS", "1"}});
    EXPECT_EQ(r.exit_status, exit_status_for(f->status));
    EXPECT_EQ(normalize_traceback(r.err), text_of(*f, dir));
  }
  setrlimit(RLIMIT_CORE, &saved);
}

TEST(SwitchOthers, DividerAndDialogSwitchesLeaveANormalRunAlone) {
  // The divider of this processor is correct, so the divider failure itself cannot be
  // shown here, nor that FOR_RUN_FLAWED_PENTIUM suppresses it; and this platform has no
  // error dialog boxes for FOR_NOERROR_DIALOGS to switch off. What remains to check is
  // that the two switches, read at start-up, change nothing in a run.
  struct Case {
    const char* name;
    const char* binary;
    std::map<std::string, std::string> inputs;
    const char* output_name;
    std::string output;
  };
  const Case cases[] = {
      {"relumin",
       kRelumin,
       {{"SHADE.para", kParameters}, {"DEM.asc", kFlatDem}},
       "MERVA.sh",
       "           1           1           1           1\r\n          17\r\n"},
      {"segdrape",
       kSegdrape,
       {{"DEM.asc", kSmallDem}, {"MERVA.seg", kOneSegment}},
       "segdrape.dat",
       "           1\r\n    3.00     1.00    30     1.50     2.90    40\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const auto& [name, bytes] : c.inputs) dir.write(name, bytes);
    RunResult r =
        run(c.binary, dir, {{"FOR_RUN_FLAWED_PENTIUM", "1"}, {"FOR_NOERROR_DIALOGS", "1"}});
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir.read(c.output_name), c.output);
  }
}

// ---------------------------------------------------------------------------------------
// Console events: the program is signalled while it works.

constexpr int kGrid = 3000;
constexpr int kInterior = kGrid - 2;
constexpr int kSegments = 300000;

// relumin: the largest flat DEM, written with repeat counts. Every interior cell has
// grey level 17, so every line of "MERVA.sh" is known.
std::string large_flat_dem() {
  std::string dem = "3000 3000 1.0 1.0\n";
  for (int i = 0; i < kGrid; ++i) dem += "3000*0\n";
  return dem;
}

// Line `k` (from 0) of the complete "MERVA.sh": the header, then per interior row its
// 2998 grey levels six to a line, the last line of a row holding the remaining four.
std::string shade_line(size_t k) {
  if (k == 0) return "        2998        2998           1           1\r\n";
  const size_t per_row = (kInterior + 5) / 6;
  const bool last_of_row = (k - 1) % per_row == per_row - 1;
  const int values = last_of_row && kInterior % 6 != 0 ? kInterior % 6 : 6;
  std::string text;
  for (int v = 0; v < values; ++v) text += "          17";
  return text + "\r\n";
}

// segdrape: segment k (from 0) in the 3 by 2 DEM, its end points spread over all six
// cells and its hundredths varying with k, so that a record out of place shows.
struct SegmentValues {
  int x1, fx1, y1, fy1, x2, fx2, y2, fy2;
};
SegmentValues segment_values(int k) {
  return {1 + k % 3,       k % 100,       1 + k % 2,       (k / 100) % 100,
          1 + (k / 7) % 3, (k / 3) % 100, 1 + (k / 5) % 2, (k / 11) % 100};
}
std::string segment_line(int k) {
  SegmentValues s = segment_values(k);
  char text[64];
  snprintf(text, sizeof text, "%d.%02d %d.%02d %d.%02d %d.%02d\n", s.x1, s.fx1, s.y1, s.fy1, s.x2,
           s.fx2, s.y2, s.fy2);
  return text;
}
std::string segment_record(int k) {
  SegmentValues s = segment_values(k);
  auto z = [](int x, int y) { return 10 * x + 30 * (y - 1); };
  char text[64];
  snprintf(text, sizeof text, "%5d.%02d%6d.%02d%6d%6d.%02d%6d.%02d%6d\r\n", s.x1, s.fx1, s.y1,
           s.fy1, z(s.x1, s.y1), s.x2, s.fx2, s.y2, s.fy2, z(s.x2, s.y2));
  return text;
}
std::string long_segment_file() {
  std::string seg = std::to_string(kSegments) + "\n";
  for (int k = 0; k < kSegments; ++k) seg += segment_line(k);
  return seg;
}

// "MERVA.sh" holds whole lines, each the one a complete run writes at that place.
testing::AssertionResult whole_shade_lines(const std::string& shade) {
  size_t at = 0;
  for (size_t k = 0; at < shade.size(); ++k) {
    std::string expected = shade_line(k);
    if (shade.compare(at, expected.size(), expected) != 0) {
      return testing::AssertionFailure() << "line " << k << " at byte " << at << " is \""
                                         << shade.substr(at, expected.size()) << "\"";
    }
    at += expected.size();
  }
  return testing::AssertionSuccess() << at << " bytes";
}

// "segdrape.dat" holds the count record and whole segment records, each the one for its
// segment.
testing::AssertionResult whole_segment_records(const std::string& dat) {
  const std::string count = "      300000\r\n";
  if (dat.compare(0, count.size(), count) != 0) {
    return testing::AssertionFailure() << "count record \"" << dat.substr(0, count.size()) << "\"";
  }
  size_t at = count.size();
  for (int k = 0; at < dat.size(); ++k) {
    std::string expected = segment_record(k);
    if (k >= kSegments || dat.compare(at, expected.size(), expected) != 0) {
      return testing::AssertionFailure() << "record " << k << " at byte " << at << " is \""
                                         << dat.substr(at, expected.size()) << "\"";
    }
    at += expected.size();
  }
  return testing::AssertionSuccess();
}

enum class When { after_delay, once_output_started };

struct Event {
  const char* name;  // a test name: letters, digits and underscores
  const char* binary;
  const char* event;
  int status;  // the event number, also the exit status
  When when;
  int delay_ms;
};

// Test names show the event by its name.
void PrintTo(const Event& e, std::ostream* os) { *os << e.name; }

std::string message_200(const Event& e) { return testing_support::console_event_line(e.event); }

// Runs the event's program in a fresh directory on a long input, sends it the event at
// the chosen moment and hands the result and the directory to `check`. The moment is
// counted from the creation of the output file, the first sign that the program has
// started. A run that ends on its own before the event arrives (status 0, nothing on
// the console, a complete output file) is tried again, the event sent sooner.
void interrupt(const Event& e, const Env& env,
               const std::function<void(const RunResult&, const TempDir&)>& check) {
  static const std::string dem = large_flat_dem();
  static const std::string seg = long_segment_file();
  const bool relumin = e.binary == kRelumin;
  int delay_ms = e.delay_ms;
  for (int attempt = 1;; ++attempt) {
    TempDir dir;
    if (relumin) {
      dir.write("SHADE.para", kParameters);
      dir.write("DEM.asc", dem);
    } else {
      dir.write("DEM.asc", kSmallDem);
      dir.write("MERVA.seg", seg);
    }
    RunOptions options;
    options.env = env;
    Running running = testing_support::start_program(e.binary, dir.path(), options);
    const auto start = std::chrono::steady_clock::now();
    const std::string output = dir.file(relumin ? "MERVA.sh" : "segdrape.dat");
    auto wait_for_output = [&](bool with_content) {
      std::error_code ec;
      while (!(fs::exists(output, ec) && (!with_content || fs::file_size(output, ec) > 0)) &&
             std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    };
    if (e.when == When::after_delay) {
      wait_for_output(false);
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    } else {
      wait_for_output(true);
    }
    // Not yet waited for, so the pid still names this child even if it has ended.
    testing_support::send_console_event(running, e.status);
    RunResult r = wait_program(running);
    // Per interior row: 499 lines of six grey levels and one of four. Per segment: 49.
    const uintmax_t complete = relumin ? 50 + uintmax_t{kInterior} * (499 * 74 + 50)
                                       : 14 + uintmax_t{kSegments} * 49;
    std::error_code ec;
    if (r.exit_status == 0 && r.signal == 0 && fs::file_size(output, ec) == complete &&
        attempt < 4) {
      delay_ms = std::max(20, delay_ms / 2);
      continue;
    }
    EXPECT_EQ(r.signal, 0) << "the program did not catch the event";
    EXPECT_EQ(r.exit_status, e.status);
    EXPECT_EQ(r.out, "");
    // What the run left in its output: whole records, each the one a complete run writes.
    if (relumin) {
      const std::string shade = dir.read("MERVA.sh");
      EXPECT_TRUE(whole_shade_lines(shade));
      if (e.when == When::once_output_started) {
        EXPECT_NE(shade, "");
      }
    } else {
      EXPECT_TRUE(whole_segment_records(dir.read("segdrape.dat")));
    }
    check(r, dir);
    return;
  }
}

const Event kEvents[] = {
    {"relumin_control_C_while_shading", kRelumin, "control-C", 0, When::after_delay, 150},
    {"relumin_control_BREAK_while_writing", kRelumin, "control-BREAK", 1,
     When::once_output_started, 0},
    {"segdrape_window_closed_while_streaming", kSegdrape, "window-CLOSE", 2, When::after_delay,
     200},
    {"segdrape_control_C_while_streaming", kSegdrape, "control-C", 0, When::once_output_started,
     0},
    {"segdrape_control_BREAK_while_streaming", kSegdrape, "control-BREAK", 1, When::after_delay,
     100},
};

class ConsoleEvent : public testing::TestWithParam<Event> {
 protected:
  void SetUp() override {
    if (const char* why = testing_support::cannot_send_console_event(GetParam().status)) {
      GTEST_SKIP() << why;
    }
  }
};

TEST_P(ConsoleEvent, EndsTheRunWithMessage200AndTheEventNumber) {
  const Event& e = GetParam();
  // No table follows the message.
  interrupt(e, {}, [&](const RunResult& r, const TempDir&) { EXPECT_EQ(r.err, message_200(e)); });
}

INSTANTIATE_TEST_SUITE_P(ConsoleEvents, ConsoleEvent, testing::ValuesIn(kEvents),
                         [](const testing::TestParamInfo<Event>& info) {
                           return std::string(info.param.name);
                         });

TEST(ConsoleEvents, Message200GoesWhereTheSwitchesSendDiagnostics) {
  const Event e = {"segdrape_control_C", kSegdrape, "control-C", 0, When::after_delay, 100};
  TempDir logs;
  const Env env = {{"FORT0", logs.file("fort0.txt")},
                   {"FOR_DIAGNOSTIC_LOG_FILE", logs.file("diag.log")}};
  interrupt(e, env, [&](const RunResult& r, const TempDir&) {
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(logs.read("fort0.txt"), message_200(e));
    EXPECT_EQ(logs.read("diag.log"), message_200(e));
  });
}

// An input file that is a named pipe, fed by another program as it goes: a read
// statement may then wait for input, and a console event must still end the run there.
TEST(ConsoleEvents, ControlCEndsARunWaitingForInput) {
  if (const char* why = cannot(Need::fifos)) GTEST_SKIP() << why;
  struct Case {
    const char* name;
    const char* binary;
    std::map<std::string, std::string> files;
    const char* pipe_name;
    std::string fed;  // what goes into the pipe before the event
    const char* output_name;
    std::string output;  // the output afterwards
  };
  const Case cases[] = {
      {"relumin waiting for the second DEM row",
       kRelumin,
       {{"SHADE.para", kParameters}},
       "DEM.asc",
       "3 3 1.0 1.0\n0 0 0\n",
       "MERVA.sh",
       ""},
      {"segdrape waiting for the second segment",
       kSegdrape,
       {{"DEM.asc", kSmallDem}},
       "MERVA.seg",
       "2\n3.0 1.0 1.5 2.9\n",
       "segdrape.dat",
       "           2\r\n    3.00     1.00    30     1.50     2.90    40\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const auto& [name, bytes] : c.files) dir.write(name, bytes);
    ASSERT_EQ(mkfifo(dir.file(c.pipe_name).c_str(), 0600), 0);
    // Opened for reading and writing, the pipe does not wait for the program to open it.
    int feed = open(dir.file(c.pipe_name).c_str(), O_RDWR);
    ASSERT_GE(feed, 0);
    Running running = testing_support::start_program(c.binary, dir.path());
    ASSERT_EQ(write(feed, c.fed.data(), c.fed.size()), static_cast<ssize_t>(c.fed.size()));
    // Give the program time to take in what it was fed and wait for more.
    const auto start = std::chrono::steady_clock::now();
    do {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (dir.read(c.output_name) != c.output &&
             std::chrono::steady_clock::now() - start < std::chrono::seconds(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    testing_support::send_console_event(running, 0);
    RunResult r = wait_program(running, std::chrono::milliseconds(2000));
    close(feed);
    EXPECT_EQ(r.signal, 0) << "still running two seconds after control-C, killed";
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, testing_support::console_event_line("control-C"));
    EXPECT_EQ(dir.read(c.output_name), c.output);
  }
}

// An output file that is a named pipe nobody reads: the write of a row waits for room,
// and control-C must still end the run.
TEST(ConsoleEvents, ControlCEndsARunWaitingToWrite) {
  if (const char* why = cannot(Need::fifos)) GTEST_SKIP() << why;
  TempDir dir;
  dir.write("SHADE.para", kParameters);
  dir.write("DEM.asc", testing_support::relief_dem(60, 1000));
  ASSERT_EQ(mkfifo(dir.file("MERVA.sh").c_str(), 0600), 0);
  Running running = testing_support::start_program(kRelumin, dir.path());
  // The rows fill the pipe's buffer long before this; the program then waits to write.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  testing_support::send_console_event(running, 0);
  RunResult r = wait_program(running, std::chrono::milliseconds(2000));
  EXPECT_EQ(r.signal, 0) << "still running two seconds after control-C, killed";
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, testing_support::console_event_line("control-C"));
}

}  // namespace
