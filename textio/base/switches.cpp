#include "textio/switches.h"

#include "textio/platform.h"

namespace textio {
namespace {

bool first_diagnostic_seen = false;

// The error stream is in text mode: every LF goes out as CR LF, so a catalogue line
// stored with CR LF arrives as CR CR LF. A diagnostic text is at most 16383 characters,
// so twice that always holds the converted form and it still goes out in one write.
char converted[2 * 16384];

size_t to_text_mode(const char* text, size_t size) noexcept {
  size_t n = 0;
  for (size_t i = 0; i < size && n + 2 <= sizeof converted; ++i) {
    if (text[i] == '\n') converted[n++] = '\r';
    converted[n++] = text[i];
  }
  return n;
}

// FORT0 is read at the first diagnostic of the process only; later ones follow it.
void choose_destination() noexcept {
  if (first_diagnostic_seen) return;
  first_diagnostic_seen = true;
  const char* path = platform::get_environment("FORT0");
  if (path != nullptr && path[0] != '\0') (void)platform::reopen_error_stream_append(path);
}

}  // namespace

bool switch_on(const char* name) noexcept {
  const char* value = platform::get_environment(name);
  if (value == nullptr || value[0] == '\0') return false;
  switch (value[0]) {
    case 't':
    case 'T':
    case 'y':
    case 'Y':
      return true;
    default:
      break;
  }
  bool nonzero = false;
  for (const char* p = value; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    if (*p != '0') nonzero = true;
  }
  return nonzero;
}

void emit_diagnostic(const char* text, size_t size) noexcept {
  choose_destination();
  size_t n = to_text_mode(text, size);
  if (!switch_on("FOR_DISABLE_DIAGNOSTIC_DISPLAY")) platform::write_error_stream(converted, n);
  const char* log = platform::get_environment("FOR_DIAGNOSTIC_LOG_FILE");
  if (log != nullptr && log[0] != '\0') platform::append_to_file(log, converted, n);
}

void emit_system_error_line(const char* text, size_t size) noexcept {
  choose_destination();
  platform::write_error_stream(converted, to_text_mode(text, size));
}

}  // namespace textio
