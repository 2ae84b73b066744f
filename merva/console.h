// What merva shows on the terminal besides its result: progress bars and notes, both
// silenced by --quiet.
#pragma once

#include <gdal.h>

#include <string>

namespace merva {

void set_quiet(bool quiet);

// GDAL's terminal progress bar (on standard output), or a silent one under --quiet.
GDALProgressFunc progress();

// Prints "merva: TEXT" on standard error unless --quiet.
void note(const std::string& text);

}  // namespace merva
