#include "console.h"

#include <signal.h>

#include <cstdio>

namespace merva {

namespace {

bool quiet_mode = false;
volatile sig_atomic_t noted_signal = 0;

void note_signal(int signal) { noted_signal = signal; }

int CPL_STDCALL progress_bar(double done, const char* message, void* data) {
  return noted_signal == 0 && GDALTermProgress(done, message, data);
}

int CPL_STDCALL silent_progress(double, const char*, void*) { return noted_signal == 0; }

}  // namespace

void set_quiet(bool quiet) { quiet_mode = quiet; }

GDALProgressFunc progress() { return quiet_mode ? silent_progress : progress_bar; }

void end_on_signals() {
  struct sigaction action = {};
  action.sa_handler = note_signal;
  sigemptyset(&action.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
}

int ending_signal() { return noted_signal; }

void note(const std::string& text) {
  if (!quiet_mode) std::fprintf(stderr, "merva: %s\n", text.c_str());
}

void warn(const std::string& subcommand, const std::string& text) {
  std::fprintf(stderr, "merva %s: warning: %s\n", subcommand.c_str(), text.c_str());
}

}  // namespace merva
