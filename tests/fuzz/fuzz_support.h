// What the fuzz targets see of platform_fuzz.cpp, the stand-in for the operating system
// that the fuzz build links instead of the real one: files held in memory, diagnostics
// captured in a string, and an end of the process that returns to the target.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <optional>
#include <string>

namespace fuzz {

// Memory files by full path. Relative names are completed against the directory
// "/fuzz", so unit 10 opened on "IN.txt" is the file "/fuzz/IN.txt".
void set_file(const std::string& path, const std::string& bytes);
std::optional<std::string> file(const std::string& path);
void remove_all_files();

// The most bytes one read hands back, so that records are cut from the read-ahead at
// every boundary a slow pipe could give (0: no limit).
void set_read_chunk(size_t bytes);

// Everything written to the error stream since the last clear.
const std::string& diagnostics();
void clear_diagnostics();

// Where exit_process goes back to, and the status it was given.
extern std::jmp_buf* exit_target;
extern uint32_t exit_status;

// Runs `body`; returns the status when the library ended the "process" in it, nothing
// when it returned. The library's frames between are abandoned without unwinding, as a
// real end of the process abandons them, so `body` must keep nothing that needs a
// destructor. The library holds the statement lock when it fails inside a statement:
// the caller releases it with textio::unlock_statement().
template <typename Body>
std::optional<uint32_t> run_until_exit(Body&& body) {
  std::jmp_buf target;
  std::jmp_buf* saved = exit_target;
  exit_target = &target;
  if (setjmp(target) == 0) {
    body();
    exit_target = saved;
    return std::nullopt;
  }
  exit_target = saved;
  return exit_status;
}

// The library's start-up, once per fuzzing process.
void start_library();

}  // namespace fuzz
