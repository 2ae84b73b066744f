#include "support/programs.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/messages.h"

extern char** environ;

namespace testing_support {

const char* const kRelumin = RELUMIN_BIN;
const char* const kSegdrape = SEGDRAPE_BIN;

namespace {

bool is_switch(const char* entry) {
  return strncmp(entry, "FORT0=", 6) == 0 || strncmp(entry, "FOR_", 4) == 0 ||
         strncmp(entry, "WINEPREFIX=", 11) == 0 || strncmp(entry, "WINEDEBUG=", 10) == 0;
}

// The cross build holding the Windows programs, or nullptr for the Linux ones.
const char* windows_build() {
  const char* dir = getenv("MERVA_WINDOWS_BUILD");
  return dir != nullptr && dir[0] != '\0' ? dir : nullptr;
}

// The Windows program built from the same target as the Linux program `binary`:
// <build>/relumin/relumin.exe for .../relumin/relumin.
std::string windows_program(const std::string& binary) {
  std::string name = binary.substr(binary.rfind('/') + 1);
  return std::string(windows_build()) + "/" + name + "/" + name + ".exe";
}

// Starts wine's server and its own processes, once per test program, with none of the
// test's files: started by the first program run instead, they would hold its pipes
// (and whatever the test runner left open) long after it ended. The server stays for a
// minute after its last program.
void start_wine() {
  static std::once_flag once;
  std::call_once(once, [] {
    const std::string env = "WINEPREFIX='" + std::string(windows_build()) +
                            "/wineprefix' WINEDEBUG=-all ";
    const std::string command = env + "wineserver -p60; " + env + "wine cmd.exe /c exit";
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
      int null_fd = open("/dev/null", O_RDWR);
      for (int fd = 0; fd < 3; ++fd) dup2(null_fd, fd);
      close_range(3, ~0u, 0);
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  });
}

void read_both(int err_fd, int out_fd, std::string& err, std::string& out) {
  struct pollfd fds[2] = {{err_fd, POLLIN, 0}, {out_fd, POLLIN, 0}};
  int open_fds = 2;
  char buffer[65536];
  while (open_fds > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? err : out).append(buffer, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
}

// Reads both streams to their end and reaps the program.
RunResult collect(Running running) {
  RunResult result;
  read_both(running.err_fd, running.out_fd, result.err, result.out);
  int status = 0;
  while (waitpid(running.pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  if (!running.status_file.empty()) {
    // The launcher's report of the whole status replaces wine's low 8 bits; a launcher
    // that was killed wrote none.
    std::ifstream in(running.status_file);
    unsigned long whole = 0;
    result.exit_status = in >> whole ? static_cast<int>(static_cast<uint32_t>(whole)) : -1;
    std::remove(running.status_file.c_str());
  }
  return result;
}

}  // namespace

Running start_program(const std::string& binary, const std::string& dir,
                      const RunOptions& options) {
  int err_pipe[2], out_pipe[2];
  if (pipe(err_pipe) != 0 || pipe(out_pipe) != 0) throw std::runtime_error("pipe failed");

  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!is_switch(*e)) env_strings.emplace_back(*e);
  }
  if (windows_programs()) {
    // The cross build's own wine prefix, and wine quiet about itself.
    env_strings.push_back("WINEPREFIX=" + std::string(windows_build()) + "/wineprefix");
    env_strings.push_back("WINEDEBUG=-all");
  }
  for (const auto& [name, value] : options.env) env_strings.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> arg_strings;
  std::string status_file;
  if (windows_programs()) {
    start_wine();
    char pattern[] = "/tmp/merva-status-XXXXXX";
    int fd = mkstemp(pattern);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    close(fd);
    status_file = pattern;
    arg_strings = {"/usr/bin/env", "wine", std::string(windows_build()) + "/tests/launch.exe",
                   shown_path(status_file), shown_path(windows_program(binary))};
  } else if (options.as_nobody) {
    arg_strings = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", binary};
  } else {
    arg_strings = {binary};
  }
  arg_strings.insert(arg_strings.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (std::string& s : arg_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  const bool own_group = windows_programs();
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Under wine, a process group of its own: a console event reaches the launcher and
    // the program together, as a console sends it to every process attached.
    if (own_group) setpgid(0, 0);
    // A test runner may have these blocked or ignored; the program starts from defaults.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s : {SIGINT, SIGQUIT, SIGHUP, SIGSEGV}) signal(s, SIG_DFL);
    dup2(err_pipe[1], 2);
    dup2(out_pipe[1], 1);
    int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, 0);
    // Nothing else of the test's: a program (or the wine server it starts) that kept a
    // pipe of the test runner's open would hold the runner up.
    close_range(3, ~0u, 0);
    if (chdir(dir.c_str()) != 0) _exit(127);
    if (options.address_space_limit != 0) {
      struct rlimit limit;
      if (getrlimit(RLIMIT_AS, &limit) != 0) _exit(127);
      limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, options.address_space_limit);
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(127);
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(err_pipe[1]);
  close(out_pipe[1]);
  return Running{pid, err_pipe[0], out_pipe[0], status_file};
}

// The kill goes through a pidfd, which cannot reach another process once this one has
// been reaped.
RunResult wait_program(Running running, std::chrono::milliseconds deadline) {
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, running.pid, 0));
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(mutex);
    if (!ended.wait_for(lock, deadline, [&] { return done; }) && pidfd >= 0) {
      syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
      // Under wine the program is a process of its own in the launcher's group.
      if (!running.status_file.empty()) kill(-running.pid, SIGKILL);
    }
  });
  RunResult result = collect(running);
  {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
  }
  ended.notify_all();
  watchdog.join();
  if (pidfd >= 0) close(pidfd);
  return result;
}

RunResult run_program(const std::string& binary, const std::string& dir,
                      const RunOptions& options) {
  return wait_program(start_program(binary, dir, options), kDeadline);
}

bool windows_programs() { return windows_build() != nullptr; }

int exit_status_for(uint32_t status) {
  return windows_programs() ? static_cast<int>(status) : static_cast<int>(status & 0xFFu);
}

int severe_status(int number) { return exit_status_for(0xC0000000u + static_cast<uint32_t>(number)); }

// Wine shows the Linux file system as drive Z:.
std::string shown_path(const std::string& path) {
  if (!windows_programs()) return path;
  std::string shown = "Z:" + path;
  for (char& c : shown) {
    if (c == '/') c = '\\';
  }
  return shown;
}

// The system's texts for ERROR_DISK_FULL and ERROR_NO_DATA as wine words them (Windows
// itself says "There is not enough space on the disk." and "The pipe is being closed.").
std::string disk_full_line() {
  return system_error_line(windows_programs() ? "Disk full." : "No space left on device");
}
std::string broken_pipe_line() {
  return system_error_line(windows_programs() ? "Pipe is being closed." : "Broken pipe");
}

const char* cannot(Need need) {
  if (!windows_programs()) return nullptr;
  switch (need) {
    case Need::fifos:
      return "a Linux named pipe is no Windows file kind: wine opens it as a plain file";
    case Need::read_only_file:
      return geteuid() == 0 ? "wine opens files with the rights of its Linux user, and root "
                              "writes a read-only file; wine will not run as another user "
                              "on this prefix"
                            : nullptr;
    case Need::address_space_limit:
      return "wine reserves more address space for itself than the limit leaves";
    case Need::signal_death:
      return "Windows programs are not ended by signals; a write to a closed pipe is a "
             "refused write there anyway";
  }
  return nullptr;
}

const char* cannot_send_console_event(int event) {
  if (!windows_programs() || event == 0) return nullptr;
  return event == 1 ? "wine has no console that takes a generated control-BREAK here: a "
                      "program started from Linux has a console without a window, which "
                      "refuses console control events (error 12), and wine passes no "
                      "event to a process group of its own"
                    : "wine has no console window to close, and no signal it turns into "
                      "the closing of one";
}

void send_console_event(const Running& running, int event) {
  if (windows_programs()) {
    // Wine turns SIGINT into control-C for each process it reaches: the launcher, which
    // ignores it, and the program.
    kill(-running.pid, SIGINT);
    return;
  }
  static const int kSignals[] = {SIGINT, SIGQUIT, SIGHUP};
  kill(running.pid, kSignals[event]);
}

std::string without_platform_reports(const std::string& err) {
  if (!windows_programs()) return err;
  std::string kept;
  for (size_t at = 0; at < err.size();) {
    size_t end = err.find('\n', at);
    end = end == std::string::npos ? err.size() : end + 1;
    if (err.compare(at, 6, "wine: ") != 0) kept.append(err, at, end - at);
    at = end;
  }
  return kept;
}

FaultEnd fault_end() {
  if (windows_programs()) return FaultEnd{0, exit_status_for(0xC0000005u), true};
  return FaultEnd{SIGSEGV, -1, false};
}

}  // namespace testing_support
