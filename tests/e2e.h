// Running the real programs in a directory and looking at what they leave behind.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>

namespace testing_support {

struct RunOptions {
  // Environment variables to set for the run. The diagnostic switches (FORT0, FOR_...)
  // are removed from the inherited environment first, so only these apply.
  std::map<std::string, std::string> env;
  // Run as the unprivileged user "nobody", for tests of files the program may not write.
  bool as_nobody = false;
};

struct RunResult {
  int exit_status = -1;  // the low 8 bits the platform keeps, or -1 when killed
  int signal = 0;        // the signal that ended the process, or 0
  std::string err;       // everything written to standard error
  std::string out;       // everything written to standard output
};

// A started program, for tests that signal it while it runs.
struct Running {
  pid_t pid = -1;
  int err_fd = -1;
  int out_fd = -1;
};

Running start_program(const std::string& binary, const std::string& dir,
                      const RunOptions& options = {});
RunResult wait_program(Running running);
// Like wait_program, but kills the program if it is still running after `deadline`, so
// that a stuck run fails its test (with signal 9) instead of stopping the suite.
RunResult wait_program(Running running, std::chrono::milliseconds deadline);
RunResult run_program(const std::string& binary, const std::string& dir,
                      const RunOptions& options = {});

// Replaces the rows of every traceback table in `err` by the line "<rows>" after checking
// that each row has the table's layout (17-column image, 8 hex digits, Unknown columns)
// and that there are 1 to 20 of them. A row that breaks the layout is left in place, so
// that comparing against the expected text fails and shows it.
std::string normalize_traceback(const std::string& err);

// The text a failure writes: its message line(s), then the table as normalize_traceback
// leaves it.
std::string failure_text(const std::string& message_lines);

// The message line of a severe catalogue message as it reaches the error stream (the
// catalogue's CR LF goes through text mode as CR CR LF).
std::string severe_line(int number, const std::string& text);

extern const char* const kRelumin;
extern const char* const kSegdrape;

}  // namespace testing_support
