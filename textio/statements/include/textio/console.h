// Console events: the interrupt key, the break key and the closing of the terminal.
#pragma once

namespace textio {

// Installs on_console_event for the three events; part of runtime_startup.
void start_console_handler() noexcept;

// Event 0 "control-C", 1 "control-BREAK", 2 "window-CLOSE": writes message 200 without
// a table, closes every unit and ends the process with the event number as its status.
// Runs on a thread of its own and waits until the main flow is between statements, so
// that no unit is closed in the middle of a statement and every complete record has
// reached its file. A statement waiting in a read, or in a write to a pipe or device,
// does not hold it up: that one unit is left to the end of the process.
void on_console_event(int event);

}  // namespace textio
