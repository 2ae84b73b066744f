// Environment switches and the destinations of diagnostic texts.
#pragma once

#include <cstddef>

namespace textio {

// A switch is on when its value begins with t, T, y or Y, or is all decimal digits and
// not zero; unset, empty and every other value is off. Read each time it is asked.
bool switch_on(const char* name) noexcept;

// Writes a diagnostic text (a message with its table) where the switches send it: to
// the error stream in text mode unless FOR_DISABLE_DIAGNOSTIC_DISPLAY is on, and also
// to FOR_DIAGNOSTIC_LOG_FILE when that names a file. The first diagnostic of the
// process moves the error stream to FORT0's file when that is set.
void emit_diagnostic(const char* text, size_t size) noexcept;

// Writes a system-error line to the error stream only, whatever the display switch.
void emit_system_error_line(const char* text, size_t size) noexcept;

}  // namespace textio
