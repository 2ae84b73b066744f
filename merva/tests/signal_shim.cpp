// Signals at a chosen phase of a run, by LD_PRELOAD: stands in front of mkdtemp (the
// private folder is made) and rename (a file takes its final name), and when the phase
// named comes, sends the signal to its own process and stays in that call for a while,
// so that merva's watcher takes the signal while the run is inside that phase.
//
// Environment:
//   MERVA_SIGNAL     the signal's number.
//   MERVA_SIGNAL_AT  "mkdtemp", or the last path component of a rename's new name.
//   MERVA_PLANT      a file made just before the signal, as another program would make
//                    one in a folder while merva runs (optional).
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// Sends the signal once, when `phase` is the one named; then waits longer than the
// quarter second merva gives a run to end by itself.
void signal_at(const char* phase) {
  static bool sent = false;
  const char* at = getenv("MERVA_SIGNAL_AT");
  const char* number = getenv("MERVA_SIGNAL");
  if (sent || at == nullptr || number == nullptr || strcmp(at, phase) != 0) return;
  sent = true;
  if (const char* plant = getenv("MERVA_PLANT")) close(open(plant, O_WRONLY | O_CREAT, 0644));
  kill(getpid(), atoi(number));
  usleep(600 * 1000);
}

}  // namespace

extern "C" char* mkdtemp(char* pattern) {
  char* made = next<char* (*)(char*)>("mkdtemp")(pattern);
  signal_at("mkdtemp");
  return made;
}

extern "C" int rename(const char* from, const char* to) {
  const char* slash = strrchr(to, '/');
  signal_at(slash == nullptr ? to : slash + 1);
  return next<int (*)(const char*, const char*)>("rename")(from, to);
}
