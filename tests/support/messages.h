// The failure messages as the programs and the library write them, stated once for every
// suite: the catalogue's texts, and the lines and tables built from them.
#pragma once

#include <string>

namespace testing_support {

// The catalogue text of message `number` with nothing filled in, up to its placeholders:
// "end-of-file during read" for 24, "Program Exception - array bounds exceeded" for 161.
// Throws std::out_of_range for a number the catalogue does not hold.
std::string catalogue_text(int number);

// The message line of a severe catalogue message as it reaches the error stream (the
// catalogue's CR LF goes through text mode as CR CR LF).
std::string severe_line(int number, const std::string& text);

// The system-error line that comes before a failure's message when the system refused a
// call: the system's own `text` for the error.
std::string system_error_line(const std::string& text);

// The line of severe message `number` for `unit` and its file, the file shown as the
// program shows it (shown_path for the programs under test).
std::string unit_line(int number, int unit, const std::string& file);

// Message 161, which names no unit.
std::string out_of_bounds_line();

// The math-library domain failure of `function`.
std::string math_domain_lines(const std::string& function = "sqrt");

// Message 200 for console event `event` ("control-C", "control-BREAK", "window-CLOSE").
std::string console_event_line(const std::string& event);

// The text a failure writes: its message line(s), then the table as normalize_traceback
// leaves it.
std::string failure_text(const std::string& message_lines);

// Replaces the rows of every traceback table in `err` by the line "<rows>" after checking
// that each row has the table's layout (17-column image, 8 hex digits, Unknown columns)
// and that there are 1 to 20 of them. A row that breaks the layout is left in place, so
// that comparing against the expected text fails and shows it.
std::string normalize_traceback(const std::string& err);

// For death tests: a regular expression for the line of severe message `number` on
// `unit`, its file matched by `file_pattern`, up to the first CR of its line end. On
// Windows a death test reads the child's error stream in text mode, which takes a CR
// before an LF away; the end-to-end tests compare the line ends byte for byte.
std::string unit_line_pattern(int number, int unit, const std::string& file_pattern);

}  // namespace testing_support
