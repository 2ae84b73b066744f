// Running the real programs in a directory and looking at what they leave behind.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace testing_support {

struct RunOptions {
  // Environment variables to set for the run. The diagnostic switches (FORT0, FOR_...)
  // are removed from the inherited environment first, so only these apply.
  std::map<std::string, std::string> env;
  // Run as the unprivileged user "nobody", for tests of files the program may not write.
  bool as_nobody = false;
  // A limit on the program's address space in bytes (RLIMIT_AS), for the program alone;
  // 0 for none. Check cannot(Need::address_space_limit) first.
  uint64_t address_space_limit = 0;
  // The arguments after the program's name: none for relumin and segdrape, which take
  // none; merva's subcommand and options.
  std::vector<std::string> args;
};

struct RunResult {
  int exit_status = -1;  // as exit_status_for gives it, or -1 when killed
  int signal = 0;        // the signal that ended the process, or 0
  std::string err;       // everything written to standard error
  std::string out;       // everything written to standard output
};

// A started program, for tests that signal it while it runs.
struct Running {
  pid_t pid = -1;
  int err_fd = -1;
  int out_fd = -1;
  std::string status_file;  // Windows programs: where the launcher puts the exit status
};

Running start_program(const std::string& binary, const std::string& dir,
                      const RunOptions& options = {});

// Every run of the tests ends within seconds, even under the sanitizers; one still
// running after this is stuck.
inline constexpr std::chrono::seconds kDeadline{60};

// Waits for a started program and collects what it wrote. A program still running after
// `deadline` is killed, so that a stuck run fails its test (with signal 9) instead of
// stopping the suite.
RunResult wait_program(Running running, std::chrono::milliseconds deadline = kDeadline);
// start_program and wait_program with the default deadline.
RunResult run_program(const std::string& binary, const std::string& dir,
                      const RunOptions& options = {});

extern const char* const kRelumin;
extern const char* const kSegdrape;

// ---------------------------------------------------------------------------------------
// What differs between the platforms the programs are tested on: the Linux build run
// directly, or the Windows build (the .exe files of a cross build, named by the
// environment variable MERVA_WINDOWS_BUILD) run under wine through a launcher that
// reports the whole exit status. Every expectation that depends on the platform comes
// from here; the tests themselves hold none.

bool windows_programs();

// The exit status a test reads for a process that ended with `status`: Linux keeps its
// low 8 bits (29 for 0xC000001D), Windows all 32 (read as a signed number).
int exit_status_for(uint32_t status);
// The same for the severe condition of message `number`.
int severe_status(int number);

// The full path a program shows for the file at `path` (a Linux path of the test's): the
// path itself, or under wine the drive-letter path, Z:\tmp\... for /tmp/....
std::string shown_path(const std::string& path);

// The platform's own text for a full disk and for a pipe whose reader went away, as the
// system-error line shows it after "forrtl: " (text mode: ending in CR CR LF).
std::string disk_full_line();
std::string broken_pipe_line();

// Why a test cannot apply to the programs under test, or nullptr when it can. Each
// reason is printed with the skip.
enum class Need {
  fifos,                // named pipes made with mkfifo in the working directory
  read_only_file,       // a file the program can open for reading only
  address_space_limit,  // a limit on the program's address space (RLIMIT_AS)
  signal_death,         // SIGPIPE and default signal actions of the program itself
};
const char* cannot(Need need);

// Console event `event` (0 control-C, 1 control-BREAK, 2 closing the console) for a
// started program. Returns nullptr once sent, or why it cannot be sent here.
const char* cannot_send_console_event(int event);
void send_console_event(const Running& running, int event);

// `err` without the lines the platform itself writes: wine reports an unhandled
// exception in a line of its own that names a thread.
std::string without_platform_reports(const std::string& err);

// A processor fault left to the platform (FOR_IGNORE_EXCEPTIONS): how the run ends.
struct FaultEnd {
  int signal;       // the signal that ends a Linux program, 0 on Windows
  int exit_status;  // as exit_status_for gives it, -1 when a signal ends the run
  // Whether the platform itself writes a text: wine reports an unhandled exception on
  // the error stream whatever the error mode (Windows shows no text and, with error
  // dialogs off, no box).
  bool platform_text;
};
FaultEnd fault_end();

}  // namespace testing_support
