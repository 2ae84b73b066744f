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
  bool committing = false;  // outputs are taking their names: the run completes
  std::string command = "merva";
  std::vector<std::string> scratch;
  std::vector<std::string> made;  // parents first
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

// Removes the scratch folders, then the made directories that are empty; a file the run
// makes meanwhile is caught by the next pass.
void remove_scratch(const std::vector<std::string>& folders, const std::vector<std::string>& made) {
  for (int pass = 0; pass < 3; ++pass) {
    for (const std::string& folder : folders) {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    }
  }
  for (auto d = made.rbegin(); d != made.rend(); ++d) rmdir(d->c_str());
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
  std::vector<std::string> scratch, made;
  std::string command;
  {
    std::lock_guard<std::mutex> lock(e.state);
    if (e.over || e.committing) return;
    scratch = e.scratch;
    made = e.made;
    command = e.command;
  }
  remove_scratch(scratch, made);
  std::fprintf(stderr, "%s: %s\n", command.c_str(), interruption(signal).c_str());
  std::fflush(stderr);
  _exit(signal_status(signal));
}

}  // namespace

void set_quiet(bool quiet) { quiet_mode = quiet; }

GDALProgressFunc progress() { return quiet_mode ? silent_progress : progress_bar; }

void end_on_signals() {
  Ending& e = ending();
  sigemptyset(&e.signals);
  bool any = false;
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    // A blocked signal is queued for sigwait whatever its action, so one that is ignored
    // must stay out of the set to stay ignored.
    struct sigaction action;
    if (sigaction(s, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) continue;
    sigaddset(&e.signals, s);
    any = true;
  }
  signal(SIGPIPE, SIG_IGN);
  if (!any) return;
  pthread_sigmask(SIG_BLOCK, &e.signals, nullptr);
  std::thread(watch).detach();
}

void set_command_name(const std::string& name) {
  std::lock_guard<std::mutex> lock(ending().state);
  ending().command = name;
}

std::string interruption(int signal) { return "interrupted by signal " + std::to_string(signal); }

int ending_signal() {
  std::lock_guard<std::mutex> lock(ending().state);
  return ending().committing ? 0 : noted_signal;
}

bool begin_commit() {
  std::lock_guard<std::mutex> lock(ending().state);
  if (noted_signal != 0) return false;
  ending().committing = true;
  return true;
}

std::unique_lock<std::recursive_mutex> hold_ending() {
  return std::unique_lock<std::recursive_mutex>(ending().hold);
}

namespace {

// Adds `path` to one of the watcher's lists, or drops it.
void change_list(std::vector<std::string> Ending::*list, const std::string& path, bool add) {
  std::lock_guard<std::mutex> lock(ending().state);
  std::vector<std::string>& paths = ending().*list;
  if (add) {
    paths.push_back(path);
  } else {
    paths.erase(std::remove(paths.begin(), paths.end(), path), paths.end());
  }
}

}  // namespace

void add_scratch(const std::string& folder) { change_list(&Ending::scratch, folder, true); }
void drop_scratch(const std::string& folder) { change_list(&Ending::scratch, folder, false); }

void add_made_directory(const std::string& directory) {
  change_list(&Ending::made, directory, true);
}
void drop_made_directory(const std::string& directory) {
  change_list(&Ending::made, directory, false);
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
