/*
 * Finds the relumin executable, runs it as a child process in a given directory and reports how it
 * ended. The constructor returns once the child is started, and wait() then collects its status
 * and turns anything but exit status 0 into a Failure. The two are linked by the directory: the
 * child's standard error goes to a file there, from which wait() draws its message.
 */
#include "relumin_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "failure.h"

extern char** environ;

namespace merva {

namespace {

namespace fs = std::filesystem;

// The regular-file test matters because X_OK also succeeds on a directory that may be searched.
bool executable(const fs::path& path) {
  return fs::is_regular_file(path) && access(path.c_str(), X_OK) == 0;
}

constexpr const char* kErrorFile = "relumin.err";

// relumin's failure message: the lines it wrote to standard error before its table of
// active calls (which starts with "Image"), joined into one, or "".
std::string failure_message(const std::string& directory) {
  // A file that cannot be opened yields no lines, hence "", and wait() then reports the status
  // alone.
  std::ifstream err(directory + "/" + kErrorFile);
  std::string line, message;
  while (std::getline(err, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.rfind("Image ", 0) == 0) break;
    if (!line.empty()) message += (message.empty() ? "" : " ") + line;
  }
  return message;
}

}  // namespace

// Tries the option, the environment variable, the places near the running program, then PATH. A
// path named by either of the first two must work: it fails at once instead of falling through to
// another relumin.
std::string find_relumin(const std::string& option) {
  if (!option.empty()) {
    if (!executable(option)) throw Failure("--relumin " + option + ": not an executable file");
    return option;
  }
  if (const char* env = std::getenv("MERVA_RELUMIN"); env != nullptr && *env != '\0') {
    if (!executable(env))
      throw Failure(std::string("MERVA_RELUMIN=") + env + ": not an executable file");
    return env;
  }
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    // For a program at /opt/m/bin/merva these are /opt/m/bin/relumin and /opt/m/relumin/relumin.
    for (const fs::path& candidate : {self.parent_path() / "relumin",
                                      self.parent_path().parent_path() / "relumin" / "relumin"}) {
      if (executable(candidate)) return candidate.string();
    }
  }
  if (const char* path = std::getenv("PATH")) {
    std::string dirs = path;
    size_t start = 0;
    while (start <= dirs.size()) {
      size_t end = dirs.find(':', start);
      if (end == std::string::npos) end = dirs.size();
      const fs::path candidate = fs::path(dirs.substr(start, end - start)) / "relumin";
      // An empty PATH entry has end equal to start and is skipped, not taken as the current
      // directory.
      if (end > start && executable(candidate)) return candidate.string();
      start = end + 1;
    }
  }
  throw Failure(
      "relumin not found next to merva nor on PATH; give it with --relumin or "
      "MERVA_RELUMIN");
}

ReluminRun::ReluminRun(const std::string& relumin, const std::string& directory)
    : directory_(directory) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Actions run in the order added, so the change of directory must precede the opens, whose file
  // names are relative to it.
  posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "relumin.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, kErrorFile, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv = {const_cast<char*>(relumin.c_str()), nullptr};
  // posix_spawn returns the error number itself, so errno is not read here.
  const int error = posix_spawn(&pid_, relumin.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw Failure("cannot start " + relumin + ": " + std::strerror(error));
}

void ReluminRun::wait() {
  int status = 0;
  // A signal handled by this process can interrupt the wait, which is then simply resumed.
  while (waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) throw Failure(std::string("lost relumin: ") + std::strerror(errno));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
  const std::string how = WIFEXITED(status)
                              ? "relumin ended with status " + std::to_string(WEXITSTATUS(status))
                              : "relumin was killed by signal " + std::to_string(WTERMSIG(status));
  const std::string message = failure_message(directory_);
  throw Failure(message.empty() ? how : how + ": " + message);
}

}  // namespace merva
