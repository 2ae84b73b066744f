// What merva shows on the terminal besides its result (progress bars and notes, both
// silenced by --quiet), and how a run ends on a signal.
#pragma once

#include <gdal.h>

#include <mutex>
#include <string>

namespace merva {

void set_quiet(bool quiet);

// GDAL's terminal progress bar (on standard error, never into a /vsistdout/ stream), or
// a silent one under --quiet.
// Either tells GDAL to stop once control-C, SIGTERM or SIGHUP has asked the run to end.
GDALProgressFunc progress();

// From here on control-C, SIGTERM and SIGHUP end the run cleanly: call first thing in
// main(), before any thread or file exists. The signals are blocked in every thread and
// taken by one watching thread, which notes them (for progress() and ending_signal())
// and gives the run a quarter of a second to end by itself; a run still busy after that
// (inside one long GDAL call) is ended by the watcher, which first removes every scratch
// file and directory and says so in one line: "COMMAND: interrupted by signal N", exit
// status signal_status(N).
void end_on_signals();

// The command's name for that line: "merva" or "merva SUBCOMMAND".
void set_command_name(const std::string& name);

// The exit status of a run ended by signal `signal`: 128 + N, as shells report it.
inline int signal_status(int signal) { return 128 + signal; }

// The signal that asked the run to end, or 0.
int ending_signal();

// While the returned lock is held the watcher does not end the run: held while outputs
// take their names, so that they all do or none does.
std::unique_lock<std::recursive_mutex> hold_ending();

// Scratch files and directories the watcher removes (recursively) when it ends the run.
void add_scratch(const std::string& path);
void drop_scratch(const std::string& path);

// Tells the watcher that main() reports the end of the run itself: call before the run's
// last line, so that a signal never gets two. Waits for the watcher (which then ends the
// process) when it is already ending the run.
void end_of_run();

// Prints "merva: TEXT" on standard error unless --quiet.
void note(const std::string& text);

// Prints "merva: TEXT" on standard error (GDAL's warnings). Under --quiet too, but then
// once the run has succeeded (show_held_warnings): a run that fails says so in one line.
void say(const std::string& text);
void show_held_warnings();

// Prints "merva SUBCOMMAND: warning: TEXT" on standard error, even under --quiet: the
// output lacks something the user asked for.
void warn(const std::string& subcommand, const std::string& text);

}  // namespace merva
