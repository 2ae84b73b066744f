// What merva shows on the terminal besides its result (progress bars and notes, both
// silenced by --quiet), and how a run ends on a signal.
#pragma once

#include <gdal.h>

#include <mutex>
#include <string>

namespace merva {

void set_quiet(bool quiet);

// GDAL's terminal progress bar (on standard error, never into a /vsistdout/ stream), or
// a silent one under --quiet. Either tells GDAL to stop once control-C, SIGTERM, SIGHUP or
// SIGQUIT has asked the run to end.
GDALProgressFunc progress();

// From here on control-C, SIGTERM, SIGHUP and SIGQUIT end the run cleanly: call first
// thing in main(), before any thread or file exists. Those of them merva was started with
// ignored (nohup, a shell's background job) stay ignored; SIGPIPE is ignored, so that a
// closed pipe is a write error. The others are blocked in every thread and taken by one
// watching thread, which notes them (for progress() and ending_signal()) and gives the
// run a quarter of a second to end by itself; a run still busy after that (inside one
// long GDAL call) is ended by the watcher, which first removes the scratch folders and
// the empty directories the run made and says so in one line:
// "COMMAND: " + interruption(N), exit status signal_status(N).
void end_on_signals();

// The command's name for that line: "merva" or "merva SUBCOMMAND".
void set_command_name(const std::string& name);

// The exit status of a run ended by signal `signal`: 128 + N, as shells report it.
inline int signal_status(int signal) { return 128 + signal; }

// "interrupted by signal N": the one wording of a run a signal ended.
std::string interruption(int signal);

// The signal that asked the run to end, or 0 (always 0 once begin_commit() said yes).
int ending_signal();

// While the returned lock is held the watcher does not end the run: held while outputs
// take their names, so that they all do or none does.
std::unique_lock<std::recursive_mutex> hold_ending();

// Called with hold_ending() held, before the first output takes its name: false when a
// signal has asked the run to end, which then moves nothing; true otherwise, and from
// then on a signal no longer ends the run: it completes, with status 0.
bool begin_commit();

// A scratch folder the watcher removes with everything in it when it ends the run.
void add_scratch(const std::string& folder);
void drop_scratch(const std::string& folder);
// A directory the run made, which the watcher removes when it ends the run if it is
// empty then (after the scratch folders), the last added first: add a parent first.
void add_made_directory(const std::string& directory);
void drop_made_directory(const std::string& directory);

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
