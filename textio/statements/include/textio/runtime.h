// The start and the normal end of a run: what a program calls before its first
// statement and after its last. Failures end a run by themselves (failure.h).
#pragma once

namespace textio {

// Runs once before a program's first statement: floating-point environment, console
// event handling, the store for tracebacks.
void runtime_startup();

// Ends the run with message 201 when the processor divides 4195835 by 3145727 wrongly.
void check_divider();

// Puts the library into its single-threaded mode. The drivers call it after
// check_divider. The only lock the library takes is the one statement lock that keeps
// the console event thread away from a statement in progress, which it needs in either
// mode, so there is nothing further to do.
void set_single_threaded() noexcept;

// The normal end of a driver: no message, every complete record in its file, every unit
// closed, exit status 0.
[[noreturn]] void stop_run();

}  // namespace textio
