#include "console.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <thread>
#include <vector>

namespace merva {

namespace {

bool quiet_mode = false;
volatile sig_atomic_t noted_signal = 0;

// What the watching thread shares with the run.
struct Ending {
  sigset_t signals;
  std::recursive_mutex hold;  // held by the run while outputs take their names
  std::mutex state;           // guards the fields below
  std::condition_variable over_changed;
  bool over = false;  // main() reports the end itself
  std::string command = "merva";
  std::vector<std::string> scratch;
};

Ending& ending() {
  static Ending* e = new Ending;  // never destroyed: the watcher may outlive main()
  return *e;
}

// GDAL's terminal progress bar, "0...10...20...30...40...50...60...70...80...90...100 -
// done.", a dot every 2.5%, drawn on standard error as GDAL's tools draw it: standard
// output may be the dataset itself (/vsistdout/). As GDALTermProgress, a bar starts anew
// at 0, or when it goes back after its end.
int CPL_STDCALL progress_bar(double done, const char*, void*) {
  static int drawn = -1;  // the last tick drawn, of 40
  const int tick = static_cast<int>(std::clamp(done, 0.0, 1.0) * 40.0);
  if ((tick < drawn && drawn >= 39) || done < 0.0001) drawn = -1;
  for (int t = drawn + 1; t <= tick; ++t) {
    if (t % 4 == 0) {
      std::fprintf(stderr, "%d", t / 4 * 10);
    } else {
      std::fputc('.', stderr);
    }
  }
  if (tick == 40 && drawn < 40) std::fputs(" - done.\n", stderr);
  drawn = std::max(drawn, tick);
  std::fflush(stderr);
  return noted_signal == 0;
}

int CPL_STDCALL silent_progress(double, const char*, void*) { return noted_signal == 0; }

// Removes the scratch paths; a file the run makes meanwhile is caught by the next pass.
void remove_scratch(const std::vector<std::string>& paths) {
  for (int pass = 0; pass < 3; ++pass) {
    for (const std::string& path : paths) {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  }
}

// The watching thread: waits for a signal, lets the run end by itself for a while, then
// ends it.
void watch() {
  Ending& e = ending();
  int signal = 0;
  while (sigwait(&e.signals, &signal) != 0) {
  }
  noted_signal = signal;
  {
    std::unique_lock<std::mutex> lock(e.state);
    if (e.over_changed.wait_for(lock, std::chrono::milliseconds(250), [&] { return e.over; })) {
      return;
    }
  }
  std::lock_guard<std::recursive_mutex> hold(e.hold);
  std::vector<std::string> scratch;
  std::string command;
  {
    std::lock_guard<std::mutex> lock(e.state);
    if (e.over) return;
    scratch = e.scratch;
    command = e.command;
  }
  remove_scratch(scratch);
  std::fprintf(stderr, "%s: interrupted by signal %d\n", command.c_str(), signal);
  std::fflush(stderr);
  _exit(signal_status(signal));
}

}  // namespace

void set_quiet(bool quiet) { quiet_mode = quiet; }

GDALProgressFunc progress() { return quiet_mode ? silent_progress : progress_bar; }

void end_on_signals() {
  Ending& e = ending();
  sigemptyset(&e.signals);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&e.signals, s);
  pthread_sigmask(SIG_BLOCK, &e.signals, nullptr);
  std::thread(watch).detach();
}

void set_command_name(const std::string& name) {
  std::lock_guard<std::mutex> lock(ending().state);
  ending().command = name;
}

int ending_signal() { return noted_signal; }

std::unique_lock<std::recursive_mutex> hold_ending() {
  return std::unique_lock<std::recursive_mutex>(ending().hold);
}

void add_scratch(const std::string& path) {
  std::lock_guard<std::mutex> lock(ending().state);
  ending().scratch.push_back(path);
}

void drop_scratch(const std::string& path) {
  std::lock_guard<std::mutex> lock(ending().state);
  auto& s = ending().scratch;
  s.erase(std::remove(s.begin(), s.end(), path), s.end());
}

void end_of_run() {
  Ending& e = ending();
  std::lock_guard<std::recursive_mutex> hold(e.hold);
  std::lock_guard<std::mutex> lock(e.state);
  e.over = true;
  e.over_changed.notify_all();
}

void note(const std::string& text) {
  if (!quiet_mode) std::fprintf(stderr, "merva: %s\n", text.c_str());
}

namespace {

std::mutex held_mutex;
std::vector<std::string> held_warnings;  // GDAL's, under --quiet

}  // namespace

void say(const std::string& text) {
  if (!quiet_mode) {
    std::fprintf(stderr, "merva: %s\n", text.c_str());
    return;
  }
  std::lock_guard<std::mutex> lock(held_mutex);
  held_warnings.push_back(text);
}

void show_held_warnings() {
  std::lock_guard<std::mutex> lock(held_mutex);
  for (const std::string& text : held_warnings) std::fprintf(stderr, "merva: %s\n", text.c_str());
  held_warnings.clear();
}

void warn(const std::string& subcommand, const std::string& text) {
  std::fprintf(stderr, "merva %s: warning: %s\n", subcommand.c_str(), text.c_str());
}

}  // namespace merva
