// What merva shows on the terminal besides its result: progress bars and notes, both
// silenced by --quiet.
#pragma once

#include <gdal.h>
#include <signal.h>

#include <string>

namespace merva {

void set_quiet(bool quiet);

// GDAL's terminal progress bar (on standard output), or a silent one under --quiet.
// Either tells GDAL to stop once control-C, SIGTERM or SIGHUP has asked the run to end.
GDALProgressFunc progress();

// From here on control-C, SIGTERM and SIGHUP only note that the run must end: dying on
// the spot would leave scratch files and unfinished outputs behind. The subcommands end
// the run themselves, at the latest when an output is about to take its name.
void end_on_signals();

// The signal that asked the run to end, or 0.
int ending_signal();

// Prints "merva: TEXT" on standard error unless --quiet.
void note(const std::string& text);

// Prints "merva SUBCOMMAND: warning: TEXT" on standard error, even under --quiet: the
// output lacks something the user asked for.
void warn(const std::string& subcommand, const std::string& text);

}  // namespace merva
