#include "textio/failure.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "textio/platform.h"
#include "textio/switches.h"
#include "textio/traceback.h"

namespace textio {
namespace {

struct CatalogueEntry {
  uint32_t number;
  const char* text;  // %d: the unit, %s: the file name or event name
};

constexpr CatalogueEntry kCatalogue[] = {
    {msg::access_denied, "permission to access file denied, unit %d, file %s\r\n"},
    {msg::end_of_file, "end-of-file during read, unit %d, file %s\r\n"},
    {msg::close_error, "CLOSE error, unit %d, file %s\r\n"},
    {msg::file_not_found, "file not found, unit %d, file %s\r\n"},
    {msg::open_failure, "open failure, unit %d, file %s\r\n"},
    {msg::write_error, "error during write, unit %d, file %s\r\n"},
    {msg::read_error, "error during read, unit %d, file %s\r\n"},
    {msg::no_device, "no such device, unit %d, file %s\r\n"},
    {msg::bad_file_name, "file name error, unit %d, file %s\r\n"},
    {msg::read_only, "write to READONLY file, unit %d, file %s\r\n"},
    {msg::syntax_error, "list-directed I/O syntax error, unit %d, file %s\r\n"},
    {msg::conversion_error, "input conversion error, unit %d, file %s\r\n"},
    {msg::out_of_bounds, "Program Exception - array bounds exceeded\r\n"},
    {msg::console_event, "program aborting due to %s event\r\n"},
    {msg::divider_flaw, "floating-point divider flaw detected, please update the processor\r\n"},
};

// The diagnostic text is assembled here, never on the heap: the failure path must not
// itself fail. One byte is kept for a terminator, so a text has at most 16383 characters.
constexpr size_t kAreaSize = 16384;
char area[kAreaSize];
char registers[2048];
constexpr int kMaxCalls = 64;
void* calls[kMaxCalls];

bool traceback_ready = false;
std::atomic<bool> termination_claimed{false};
thread_local bool terminating_here = false;

// The unit table's hooks; read by whichever thread fails.
using Hook = void (*)() noexcept;
std::atomic<Hook> settle_hook{nullptr};
std::atomic<Hook> close_hook{nullptr};

void settle_files() noexcept {
  if (Hook settle = settle_hook.load(std::memory_order_acquire)) settle();
}

void close_files() noexcept {
  if (Hook close = close_hook.load(std::memory_order_acquire)) close();
}

size_t append(size_t used, const char* text, size_t size) {
  size_t room = kAreaSize - 1 - used;
  if (size > room) size = room;
  memcpy(area + used, text, size);
  return used + size;
}
size_t append(size_t used, const char* text) { return append(used, text, strlen(text)); }

// "%s (%i): %s": the severity word, the message number and the catalogue text with its
// placeholders filled.
size_t message_line(uint32_t condition, int unit, const char* text) {
  uint32_t number = condition & 0xFFFFu;
  const char* format = nullptr;
  for (const CatalogueEntry& entry : kCatalogue) {
    if (entry.number == number) format = entry.text;
  }
  const char* severity = (condition >> 30) == 3 ? "forrtl: severe" : "forrtl: error";
  char head[64];
  snprintf(head, sizeof head, "%s (%u): ", severity, static_cast<unsigned>(number));
  size_t used = append(0, head);
  if (format == nullptr) return append(used, "\r\n");
  for (const char* p = format; *p != '\0'; ++p) {
    if (p[0] == '%' && p[1] == 'd') {
      char digits[16];
      snprintf(digits, sizeof digits, "%d", unit);
      used = append(used, digits);
      ++p;
    } else if (p[0] == '%' && p[1] == 's') {
      used = append(used, text);
      ++p;
    } else {
      used = append(used, p, 1);
    }
  }
  return used;
}

// The active calls from `skip_to` outwards (or from the innermost call when it is not
// found), for the table.
int active_calls(const void* skip_to) {
  if (!traceback_ready) return 0;
  int count = platform::walk_calls(calls, kMaxCalls);
  if (skip_to == nullptr) return count;
  for (int i = 0; i < count; ++i) {
    if (calls[i] == skip_to) {
      memmove(calls, calls + i, sizeof(void*) * static_cast<size_t>(count - i));
      return count - i;
    }
  }
  return count;
}

// Writes the text with its traceback, closes every unit and ends the process.
[[noreturn]] void terminate_with(size_t used, int call_count, const char* regs, uint32_t status) {
  used = append_traceback(area, used, kAreaSize, calls, call_count, regs);
  emit_diagnostic(area, used);
  close_files();
  platform::exit_process(status);
}

}  // namespace

bool claim_termination() noexcept {
  if (terminating_here) return true;
  bool expected = false;
  if (!termination_claimed.compare_exchange_strong(expected, true)) return false;
  terminating_here = true;
  return true;
}

void wait_for_termination() noexcept {
  // Another thread is ending the process; this one must not touch the units.
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

void set_file_hooks(const FileHooks& hooks) noexcept {
  settle_hook.store(hooks.settle, std::memory_order_release);
  close_hook.store(hooks.close, std::memory_order_release);
}

void prepare_call_tables() noexcept {
  platform::prepare_call_walk();
  traceback_ready = true;
}

void report_failure(uint32_t condition, int unit, const char* text) {
  bool is_severe = (condition >> 30) == 3;
  if (is_severe && !claim_termination()) wait_for_termination();
  if (is_severe) settle_files();
  size_t used = message_line(condition, unit, text);
  if (!is_severe) {
    emit_diagnostic(area, used);
    return;
  }
  terminate_with(used, active_calls(nullptr), nullptr, condition);
}

void report_unit_failure(uint32_t condition, int unit, const char* file, int system_code) {
  if (!claim_termination()) wait_for_termination();
  // Records completed before this failure reach their files first; a write of them
  // that was refused is the failure to report, since it came first.
  settle_files();
  if (system_code != 0) {
    char line[1024];
    char text[900];
    int n;
    if (platform::system_error_text(system_code, text, sizeof text)) {
      n = snprintf(line, sizeof line, "forrtl: %s", text);
    } else {
      // No text for the code: the line says so and has no line end.
      n = snprintf(line, sizeof line, "forrtl: FormatMessage failed for sysmem message number %d",
                   system_code);
    }
    if (n > 0) {
      size_t size = static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1;
      emit_system_error_line(line, size);
    }
  }
  report_failure(condition, unit, file);
  platform::exit_process(condition);  // not reached: a severe report ends the process
}

void report_math_domain(const char* function) {
  if (!claim_termination()) wait_for_termination();
  settle_files();
  size_t used = append(0, "\r\nrun-time error M6201: MATH\r\n- ");
  used = append(used, function);
  used = append(used, ": DOMAIN error\r\n");
  terminate_with(used, active_calls(nullptr), nullptr, 3);
}

__attribute__((noinline)) void report_out_of_bounds() {
  if (!claim_termination()) wait_for_termination();
  // The registers where the failing check ran, for the verbose dump.
  registers[0] = '\0';
  if (switch_on("FOR_ENABLE_VERBOSE_STACK_TRACE")) {
    size_t n = platform::dump_registers(registers, sizeof registers);
    registers[n < sizeof registers ? n : sizeof registers - 1] = '\0';
  }
  // Even a fault left to the platform finds every completed record in its file.
  settle_files();
  if (switch_on("FOR_IGNORE_EXCEPTIONS")) platform::default_fault();
  uint32_t condition = severe(msg::out_of_bounds);
  size_t used = message_line(condition, 0, "");
  int count = active_calls(__builtin_return_address(0));
  terminate_with(used, count, registers, condition);
}

}  // namespace textio
