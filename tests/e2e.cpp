/*
 * Runs a program as a child process with its output captured, and normalizes the text it leaves on
 * standard error. Starting forks and execs with two pipes for the output streams; waiting drains
 * those pipes until both close, then reaps the child and turns its wait status into a result. The
 * variant with a deadline adds a watchdog thread around the same wait. The text helpers at the end
 * build expected messages in the form that the traceback folding produces, so the two can be
 * compared directly.
 */
#include "e2e.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace testing_support {

const char* const kRelumin = RELUMIN_BIN;
const char* const kSegdrape = SEGDRAPE_BIN;

namespace {

// The first test includes the equals sign, so it matches that one name, while the second matches a
// whole family: "FOR_X=1" is dropped and "FORT0X=1" stays.
bool is_switch(const char* entry) {
  return strncmp(entry, "FORT0=", 6) == 0 || strncmp(entry, "FOR_", 4) == 0;
}

// Both pipes are polled together because a child blocked on a full pipe would never close the
// other one.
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
        // poll skips entries with a negative descriptor, so the finished stream drops out while
        // the other is still read.
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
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
  for (const auto& [name, value] : options.env) env_strings.push_back(name + "=" + value);
  std::vector<char*> envp;
  // Pointers are taken only once the vector of strings is complete, since growing it could move
  // the strings and leave them dangling.
  for (std::string& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> arg_strings;
  if (options.as_nobody) {
    // setpriv execs the binary in its own place, so the forked pid stays that of the program under
    // test.
    arg_strings = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", binary};
  } else {
    arg_strings = {binary};
  }
  std::vector<char*> argv;
  for (std::string& s : arg_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // A test runner may have these blocked or ignored; the program starts from defaults.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s : {SIGINT, SIGQUIT, SIGHUP, SIGSEGV}) signal(s, SIG_DFL);
    dup2(err_pipe[1], 2);
    dup2(out_pipe[1], 1);
    int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, 0);
    close(err_pipe[0]);
    close(out_pipe[0]);
    // The directory changes before the exec, so a relative binary path would be resolved against
    // `dir`.
    if (chdir(dir.c_str()) != 0) _exit(127);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // While the parent held a write end, its reads would never reach end of file.
  close(err_pipe[1]);
  close(out_pipe[1]);
  return Running{pid, err_pipe[0], out_pipe[0]};
}

RunResult wait_program(Running running) {
  RunResult result;
  // Draining comes before waitpid, because a child stuck writing to a full pipe cannot exit. It
  // also closes the descriptors, so a Running can be waited for only once.
  read_both(running.err_fd, running.out_fd, result.err, result.out);
  int status = 0;
  while (waitpid(running.pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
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
    // wait_for returns the predicate's value, so the kill happens only if the deadline passes with
    // `done` still false; a notification sent before this wait starts is not lost.
    if (!ended.wait_for(lock, deadline, [&] { return done; }) && pidfd >= 0) {
      syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
    }
  });
  RunResult result = wait_program(running);
  {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
  }
  ended.notify_all();
  watchdog.join();
  // Closed after the join, when the watchdog can no longer use the descriptor.
  if (pidfd >= 0) close(pidfd);
  return result;
}

RunResult run_program(const std::string& binary, const std::string& dir,
                      const RunOptions& options) {
  return wait_program(start_program(binary, dir, options));
}

std::string normalize_traceback(const std::string& err) {
  static const std::string kHeader =
      "Image              PC        Routine            Line        Source             \r\n";
  static const std::regex kRow("[^\r\n]{17}  [0-9A-F]{8}  Unknown {15}Unknown  Unknown\r\n");
  std::string result;
  size_t at = 0;
  for (;;) {
    size_t header = err.find(kHeader, at);
    if (header == std::string::npos) break;
    size_t rows_begin = header + kHeader.size();
    size_t p = rows_begin;
    int rows = 0;
    for (;;) {
      size_t eol = err.find("\r\n", p);
      if (eol == std::string::npos) break;
      std::string line = err.substr(p, eol + 2 - p);
      // The match covers the whole line with its CR LF, so the first line of another shape ends
      // the table.
      if (!std::regex_match(line, kRow)) break;
      p = eol + 2;
      ++rows;
    }
    result += err.substr(at, rows_begin - at);
    if (rows >= 1 && rows <= 20) {
      result += "<rows>\r\n";
      at = p;
    } else {
      // With 0 or 21 rows, say, only the header is consumed here; the rows are copied unchanged
      // with the next piece.
      at = rows_begin;
    }
  }
  result += err.substr(at);
  return result;
}

// The header follows directly, so `message_lines` must bring its own line ending.
std::string failure_text(const std::string& message_lines) {
  return message_lines +
         "Image              PC        Routine            Line        Source             \r\n"
         "<rows>\r\n"
         "\r\n"
         "Incrementally linked image--PC correlation disabled.\r\n";
}

std::string severe_line(int number, const std::string& text) {
  return "forrtl: severe (" + std::to_string(number) + "): " + text + "\r\r\n";
}

}  // namespace testing_support
