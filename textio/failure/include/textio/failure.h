// Failing. The programs never see a failure: whatever goes wrong is written to the error
// stream here, every open file is closed and the process ends with the failure's
// condition value as its exit status. The files are the unit table's, a layer above
// this one: it registers what a failure does about them (set_file_hooks).
#pragma once

#include <cstdint>

namespace textio {

// A condition value holds the severity class in bits 31..30 and the message number in
// bits 15..0.
constexpr uint32_t severe(uint32_t message) { return 0xC0000000u | message; }
constexpr uint32_t error_class(uint32_t message) { return 0x80000000u | message; }

namespace msg {
constexpr uint32_t access_denied = 9;
constexpr uint32_t end_of_file = 24;
constexpr uint32_t close_error = 28;
constexpr uint32_t file_not_found = 29;
constexpr uint32_t open_failure = 30;
constexpr uint32_t write_error = 38;
constexpr uint32_t read_error = 39;
constexpr uint32_t no_device = 42;
constexpr uint32_t bad_file_name = 43;
constexpr uint32_t read_only = 47;
constexpr uint32_t syntax_error = 59;
constexpr uint32_t conversion_error = 64;
constexpr uint32_t out_of_bounds = 161;
constexpr uint32_t console_event = 200;
constexpr uint32_t divider_flaw = 201;
}  // namespace msg

// What a failure does about the open files: `settle` hands every complete record to its
// file before anything is reported, `close` closes every file before the process ends.
// The unit table registers them when it opens a unit; until then no file is open, and a
// failure has none to look after.
struct FileHooks {
  void (*settle)() noexcept = nullptr;
  void (*close)() noexcept = nullptr;
};
void set_file_hooks(const FileHooks& hooks) noexcept;

// Loads what the table of active calls needs, so that a walk made while failing
// allocates nothing; a failure before this shows no table. Part of runtime_startup.
void prepare_call_tables() noexcept;

// Writes the diagnostic for `condition`, filling its placeholders with `unit` and
// `text` (the recorded file name or an event name). A severe condition then closes
// every unit and ends the process; an error-class condition returns.
void report_failure(uint32_t condition, int unit = 0, const char* text = "");

// For unit operations: the system-error line for `system_code` when it is not 0, then
// the message for the unit and its file, then the end of the run.
[[noreturn]] void report_unit_failure(uint32_t condition, int unit, const char* file,
                                      int system_code);

// The math-library domain failure of `function` ("sqrt", "sin", "cos"): exit status 3.
[[noreturn]] void report_math_domain(const char* function);

// An array index outside its declared bounds (message 161). The traceback starts at the
// caller, the statement of the program that made the check.
[[noreturn]] void report_out_of_bounds();

// Termination is claimed once per process: by the main flow when it stops or fails,
// or by the console event handler. The loser must not touch the units any more: a
// thread that cannot return waits in wait_for_termination until the process ends.
bool claim_termination() noexcept;
[[noreturn]] void wait_for_termination() noexcept;

}  // namespace textio
