// Both programs with each of their file calls refused in turn (fault_shim.cpp, loaded by
// LD_PRELOAD): every run must end with the message and status that belong to the call
// that failed, and leave its output file either as it was or holding whole records of
// the output that a clean run writes.
#include <gtest/gtest.h>
#include <string.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/dem_text.h"
#include "support/messages.h"
#include "support/programs.h"
#include "support/temp_dir.h"

namespace {

using testing_support::failure_text;
using testing_support::kRelumin;
using testing_support::kSegdrape;
using testing_support::normalize_traceback;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::unit_line;

struct Program {
  const char* name;
  const char* binary;
  std::vector<std::pair<std::string, std::string>> inputs;
  std::string output;
  std::map<std::string, int> units;  // by file name
};

const Program kPrograms[] = {
    {"relumin",
     kRelumin,
     {{"SHADE.para", testing_support::kShadeParameters},
      {"DEM.asc", "4 5 1.0 1.0\n1 2 3 4 5\n5 6 7 9 2\n9 1 2 3 8\n4 5 6 7 1\n"}},
     "MERVA.sh",
     {{"SHADE.para", 9}, {"DEM.asc", 10}, {"MERVA.sh", 20}}},
    {"segdrape",
     kSegdrape,
     {{"DEM.asc", testing_support::kSmallSegdrapeDem},
      {"MERVA.seg", "3\n3.0 1.0 1.5 2.9\n1 1 2 2\n2.5 1.5 1.0 1.0\n"}},
     "segdrape.dat",
     {{"DEM.asc", 10}, {"MERVA.seg", 11}, {"segdrape.dat", 20}}},
};

// An output file left by an earlier run: longer than what the new run writes, so that
// an old tail left behind the new records would show.
std::string old_output() {
  std::string old;
  while (old.size() < 1000) old += "old record of an earlier run\r\n";
  return old.substr(0, 1000);
}

struct Call {
  std::string kind;  // open, read, write, ftruncate, close or fstat
  std::string file;
};

struct ShimRun {
  RunResult result;
  std::string output;  // the output file as the run left it
  bool output_exists = false;
  std::vector<Call> calls;  // what the shim counted, when asked to log
};

// Runs the program in a fresh directory holding its inputs (and an old output file when
// `old` is set) with the shim in front of its file calls, failing call `fail_call` (from
// 1) on the file `fail_file`; `fail_call` 0 fails nothing.
ShimRun run_with_shim(const Program& p, bool old, const std::string& fail_file = "",
                      int fail_call = 0, const char* fault = "", bool log = false) {
  TempDir dir, log_dir;
  for (const auto& [name, bytes] : p.inputs) dir.write(name, bytes);
  if (old) dir.write(p.output, old_output());
  testing_support::RunOptions options;
  options.env["LD_PRELOAD"] = FAULT_SHIM;
  // A sanitized build checks that its own runtime comes first; the shim must come first.
  options.env["ASAN_OPTIONS"] = "verify_asan_link_order=0";
  if (fail_call > 0) {
    options.env["MERVA_FAIL_FILE"] = fail_file;
    options.env["MERVA_FAIL_CALL"] = std::to_string(fail_call);
    options.env["MERVA_FAIL_ERRNO"] = fault;
  }
  if (log) options.env["MERVA_CALL_LOG"] = log_dir.file("calls");
  ShimRun run;
  run.result = testing_support::run_program(p.binary, dir.path(), options);
  run.output_exists = dir.exists(p.output);
  if (run.output_exists) run.output = dir.read(p.output);
  for (const auto& [name, bytes] : p.inputs) {
    EXPECT_EQ(dir.read(name), bytes) << name << " changed";
  }
  if (log && log_dir.exists("calls")) {
    std::istringstream lines(log_dir.read("calls"));
    Call c;
    while (lines >> c.kind >> c.file) run.calls.push_back(c);
  }
  return run;
}

// The calls on one file, in their order.
std::vector<Call> calls_on(const std::vector<Call>& calls, const std::string& file) {
  std::vector<Call> result;
  for (const Call& c : calls) {
    if (c.file == file) result.push_back(c);
  }
  return result;
}

std::string path_in(const std::string& file) {
  // Every run has a directory of its own; the messages are compared with the directory
  // part replaced by this placeholder.
  return "<dir>/" + file;
}

// The error stream with the run's directory replaced, and the traceback rows folded.
std::string normalized_err(const std::string& err) {
  std::string text = normalize_traceback(err);
  const std::string marker = ", file ";
  size_t at = text.find(marker);
  if (at != std::string::npos) {
    size_t begin = at + marker.size();
    size_t slash = text.rfind('/', text.find('\r', begin));
    if (slash != std::string::npos && slash > begin) text.replace(begin, slash - begin, "<dir>");
  }
  return text;
}

std::string system_line(int code) { return testing_support::system_error_line(strerror(code)); }

// True when `file` is the first whole records of `full`: a prefix that ends where a
// record ends (every record of the output ends with CR LF).
bool whole_record_prefix(const std::string& file, const std::string& full) {
  if (file.size() > full.size() || full.compare(0, file.size(), file) != 0) return false;
  return file.empty() || file.size() == full.size() || file.ends_with("\r\n");
}

// ---------------------------------------------------------------------------------------
// A failing fstat on an output file that already exists: the kind of the file cannot be
// learned, so whether it would be cut off after the new records is unknown. The open must
// be refused, leaving the old file as it was, not go on and leave its old tail behind.

TEST(FaultInjection, UnknownKindOfAnExistingOutputFileRefusesTheOpen) {
  for (const Program& p : kPrograms) {
    SCOPED_TRACE(p.name);
    ShimRun clean = run_with_shim(p, true, "", 0, "", true);
    ASSERT_EQ(clean.result.exit_status, 0) << clean.result.err;
    std::vector<Call> calls = calls_on(clean.calls, p.output);
    int fstat_call = 0;
    for (size_t n = 0; n < calls.size() && fstat_call == 0; ++n) {
      if (calls[n].kind == "fstat") fstat_call = static_cast<int>(n) + 1;
    }
    ASSERT_GT(fstat_call, 0) << "no fstat of " << p.output << " was seen";

    ShimRun r = run_with_shim(p, true, p.output, fstat_call, "EIO");
    EXPECT_EQ(r.result.exit_status, 30);
    EXPECT_EQ(normalized_err(r.result.err),
              system_line(EIO) + failure_text(unit_line(30, 20, path_in(p.output))));
    EXPECT_TRUE(r.output == old_output()) << "the old file was changed to:\n" << r.output;
  }
}

// ---------------------------------------------------------------------------------------
// Every call of a clean run on each file, refused in turn with each of these faults.

struct Fault {
  const char* name;
  int code;  // 0 for a short transfer
};
const Fault kFaults[] = {{"ENOSPC", ENOSPC}, {"EIO", EIO},     {"EINTR", EINTR}, {"EAGAIN", EAGAIN},
                         {"EACCES", EACCES}, {"EFBIG", EFBIG}, {"SHORT", 0}};

struct Outcome {
  bool applies = true;  // false: the fault cannot happen to that call
  int message = 0;      // 0: the run ends normally
  int system_code = 0;  // the error whose text comes first, or 0
};

// What refusing `call` with `fault` must lead to.
Outcome expected_outcome(const Program& p, const Call& call, const Fault& fault) {
  bool transfer = call.kind == "read" || call.kind == "write";
  if (fault.code == 0) return transfer ? Outcome{} : Outcome{false};
  // An interrupted call is made again; fstat is never interrupted.
  if (fault.code == EINTR) return call.kind == "fstat" ? Outcome{false} : Outcome{};
  if (call.kind == "open") {
    // Refused access: opened again for reading only, which is no failure until the
    // first write.
    if (fault.code == EACCES) return call.file == p.output ? Outcome{true, 47, 0} : Outcome{};
    return {true, 30, fault.code};
  }
  if (call.kind == "fstat") return {true, 30, fault.code};
  if (call.kind == "read") return {true, 39, fault.code};
  if (call.kind == "write" || call.kind == "ftruncate") return {true, 38, fault.code};
  if (call.kind == "close") return {true, 28, 0};
  ADD_FAILURE() << "unknown call " << call.kind;
  return {false};
}

void check_output(const Program& p, bool old, const Call& call, const ShimRun& r,
                  const std::string& full) {
  if (r.result.exit_status == 0) {
    EXPECT_TRUE(r.output == full) << "a run that succeeded wrote:\n" << r.output;
    return;
  }
  if (!r.output_exists) {
    EXPECT_FALSE(old) << "the old output file was removed";
    return;
  }
  if (old && r.output == old_output()) return;
  if (whole_record_prefix(r.output, full)) return;
  // A refused cut after the first records: they are in place, the file could not be made
  // to end after them. Writing the records first keeps the old file whole when the first
  // write is refused; the price is this case, which the message reports.
  if (old && call.kind == "ftruncate" && call.file == p.output) {
    for (size_t k = 1; k <= full.size(); ++k) {
      if (full[k - 1] == '\n' && r.output == full.substr(0, k) + old_output().substr(k)) return;
    }
  }
  ADD_FAILURE() << "output is neither the old file nor whole records of the full output:\n"
                << r.output;
}

// Refuses `call`, the `n`th call on its file, with each fault that can happen to it.
void sweep_call(const Program& p, bool old, const Call& call, int n, const std::string& full) {
  for (const Fault& fault : kFaults) {
    Outcome want = expected_outcome(p, call, fault);
    if (!want.applies) continue;
    SCOPED_TRACE(call.file + " call " + std::to_string(n) + " (" + call.kind + "): " + fault.name);
    ShimRun r = run_with_shim(p, old, call.file, n, fault.name);
    EXPECT_EQ(r.result.signal, 0);
    EXPECT_EQ(r.result.exit_status, want.message);
    if (want.message == 0) {
      EXPECT_EQ(r.result.err, "");
    } else {
      // The message names the unit of the failing call, except a refused write on a
      // read-only unit, which is found at the first write to the output.
      const std::string& file = want.message == 47 ? p.output : call.file;
      std::string line = unit_line(want.message, p.units.at(file), path_in(file));
      EXPECT_EQ(normalized_err(r.result.err),
                (want.system_code != 0 ? system_line(want.system_code) : "") + failure_text(line));
    }
    check_output(p, old, call, r, full);
  }
}

void sweep(const Program& p) {
  for (bool old : {false, true}) {
    SCOPED_TRACE(old ? "over an old output file" : "without an output file");
    ShimRun clean = run_with_shim(p, old, "", 0, "", true);
    ASSERT_EQ(clean.result.exit_status, 0) << clean.result.err;
    ASSERT_EQ(clean.result.err, "");
    // Opens, kinds, reads, writes, the cut and closes of three files at the least.
    ASSERT_GE(clean.calls.size(), 12u) << "the shim did not see the program's file calls";
    for (const auto& [file, unit] : p.units) {
      std::vector<Call> calls = calls_on(clean.calls, file);
      for (size_t n = 1; n <= calls.size(); ++n) {
        sweep_call(p, old, calls[n - 1], static_cast<int>(n), clean.output);
      }
    }
  }
}

TEST(FaultInjection, EveryFileCallOfReluminRefusedInTurn) { sweep(kPrograms[0]); }
TEST(FaultInjection, EveryFileCallOfSegdrapeRefusedInTurn) { sweep(kPrograms[1]); }

}  // namespace
