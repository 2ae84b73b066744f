// The start and the normal end of a run: what a program calls before its first
// statement and after its last. Failures end a run by themselves (failure.h).
#pragma once

namespace textio {

// Runs once before a program's first statement: floating-point environment, console
// event handling, the store for tracebacks.
void runtime_startup();

// Ends the run with message 201 when the processor divides 4195835 by 3145727 wrongly.
void check_divider();

// Puts the library into its single-threaded mode, for a program whose statements all
// run on one thread, the caller; the drivers call it after check_divider. From then on a
// statement begun on any other thread ends the process at once (abort), as a fault of
// the program (keep_statements_on_this_thread). Nothing else changes: the one lock the
// library takes is the statement lock that keeps the console event thread away from a
// statement in progress, which it needs in either mode.
void set_single_threaded() noexcept;

// The normal end of a driver: no message, every complete record in its file, every unit
// closed, exit status 0.
[[noreturn]] void stop_run();

}  // namespace textio
