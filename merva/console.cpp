#include "console.h"

#include <cstdio>

namespace merva {

namespace {
bool quiet_mode = false;
}

void set_quiet(bool quiet) { quiet_mode = quiet; }

GDALProgressFunc progress() { return quiet_mode ? GDALDummyProgress : GDALTermProgress; }

void note(const std::string& text) {
  if (!quiet_mode) std::fprintf(stderr, "merva: %s\n", text.c_str());
}

}  // namespace merva
