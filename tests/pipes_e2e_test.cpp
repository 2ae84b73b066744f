// Both programs with named pipes and closed pipes in place of their files: streamed
// input must end where its writer stops, and a reader that goes away is a refused write,
// never a hang or a death by signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "support/dem_text.h"
#include "support/messages.h"
#include "support/programs.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

using testing_support::cannot;
using testing_support::failure_text;
using testing_support::kDeadline;
using testing_support::kRelumin;
using testing_support::kSegdrape;
using testing_support::Need;
using testing_support::relief_dem;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::unit_line;

constexpr const char* kParameters = testing_support::kShadeParameters;
constexpr const char* kSmallDem = testing_support::kSmallSegdrapeDem;
constexpr const char* kSegments = "2\n3.0 1.0 1.5 2.9\n1 1 2 2\n";

RunResult run(const char* binary, const TempDir& dir) {
  return testing_support::run_program(binary, dir.path());
}

// The test's own ends of a pipe are close-on-exec: a program started while one is open
// must not hold it, or the pipe would never report its end or its reader's going away.

// Opens the writing end of a named pipe once the program has opened its reading end, or
// gives up after the deadline (returns -1).
int open_writer(const std::string& path) {
  const auto give_up = std::chrono::steady_clock::now() + kDeadline;
  for (;;) {
    int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      fcntl(fd, F_SETFL, 0);
      return fd;
    }
    if (errno != ENXIO || std::chrono::steady_clock::now() > give_up) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Feeds `bytes` into the named pipe the way `cat file > pipe` would, then closes it.
std::thread feed(const std::string& path, std::string bytes) {
  return std::thread([path, bytes = std::move(bytes)] {
    int fd = open_writer(path);
    if (fd < 0) return;
    signal(SIGPIPE, SIG_IGN);
    for (size_t at = 0; at < bytes.size();) {
      ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    close(fd);
  });
}

// Reads from the named pipe until its writer closes it, or only `limit` bytes and then
// closes the reading end, like a reader that goes away early.
std::thread drain(const std::string& path, std::string* got, size_t limit = std::string::npos) {
  return std::thread([path, got, limit] {
    // Opened without waiting; until a writer has come and gone, the pipe does not hang up.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    const auto give_up = std::chrono::steady_clock::now() + kDeadline;
    char buffer[4096];
    while (got->size() < limit && std::chrono::steady_clock::now() < give_up) {
      struct pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      ssize_t n = read(fd, buffer, std::min(sizeof buffer, limit - got->size()));
      if (n > 0) {
        got->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 && (p.revents & POLLHUP)) {
        break;
      }
    }
    close(fd);
  });
}

struct Program {
  const char* name;
  const char* binary;
  const char* other_input;  // stays an ordinary file
  std::string other_bytes;
  const char* piped;  // the input file that becomes a named pipe
  std::string piped_bytes;
  const char* output;
};

const Program kPrograms[] = {
    {"relumin", kRelumin, "SHADE.para", kParameters, "DEM.asc", relief_dem(200, 300),
     "MERVA.sh"},
    {"segdrape", kSegdrape, "DEM.asc", kSmallDem, "MERVA.seg", kSegments, "segdrape.dat"},
};

void write_other_inputs(const TempDir& dir, const Program& p) {
  dir.write(p.other_input, p.other_bytes);
}

// The output and stream of a run on ordinary files, to compare the piped runs with.
std::string output_of_plain_run(const Program& p) {
  TempDir dir;
  write_other_inputs(dir, p);
  dir.write(p.piped, p.piped_bytes);
  RunResult r = run(p.binary, dir);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  return dir.read(p.output);
}

// Every test here needs named pipes in the working directory.
class NamedPipes : public testing::Test {
 protected:
  void SetUp() override {
    if (const char* why = cannot(Need::fifos)) GTEST_SKIP() << why;
  }
};

// A program whose error stream is a closed pipe, started with default signal actions.
class ClosedPipes : public testing::Test {
 protected:
  void SetUp() override {
    if (const char* why = cannot(Need::signal_death)) GTEST_SKIP() << why;
  }
};

TEST_F(NamedPipes, CompleteInputFromAPipeEndsWhenItsWriterCloses) {
  for (const Program& p : kPrograms) {
    SCOPED_TRACE(p.name);
    std::string expected = output_of_plain_run(p);
    TempDir dir;
    write_other_inputs(dir, p);
    ASSERT_EQ(mkfifo(dir.file(p.piped).c_str(), 0600), 0);
    // Without its line feed, the last record ends only where the file ends.
    std::string bytes = p.piped_bytes.substr(0, p.piped_bytes.size() - 1);
    std::thread writer = feed(dir.file(p.piped), bytes);
    RunResult r = run(p.binary, dir);
    writer.join();
    EXPECT_EQ(r.signal, 0) << "stuck reading a pipe whose writer had closed it";
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir.read(p.output), expected);
  }
}

TEST_F(NamedPipes, ShortInputFromAPipeIsTheEndOfTheFile) {
  for (const Program& p : kPrograms) {
    SCOPED_TRACE(p.name);
    TempDir dir;
    write_other_inputs(dir, p);
    ASSERT_EQ(mkfifo(dir.file(p.piped).c_str(), 0600), 0);
    std::string half = p.piped_bytes.substr(0, p.piped_bytes.size() / 2);
    half = half.substr(0, half.rfind('\n') + 1);
    std::thread writer = feed(dir.file(p.piped), half);
    RunResult r = run(p.binary, dir);
    writer.join();
    EXPECT_EQ(r.signal, 0) << "stuck reading a pipe whose writer had closed it";
    int unit = std::string(p.piped) == "DEM.asc" ? 10 : 11;
    EXPECT_EQ(r.exit_status, 24);
    EXPECT_EQ(testing_support::normalize_traceback(r.err),
              failure_text(unit_line(24, unit, dir.file(p.piped))));
  }
}

TEST_F(NamedPipes, OutputToAPipeReachesItsReader) {
  const Program& p = kPrograms[0];
  std::string expected = output_of_plain_run(p);
  TempDir dir;
  write_other_inputs(dir, p);
  dir.write(p.piped, p.piped_bytes);
  ASSERT_EQ(mkfifo(dir.file(p.output).c_str(), 0600), 0);
  std::string got;
  std::thread reader = drain(dir.file(p.output), &got);
  RunResult r = run(p.binary, dir);
  reader.join();
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(got, expected);
}

TEST_F(NamedPipes, ReaderThatGoesAwayIsTheWriteFailure) {
  const Program& p = kPrograms[0];
  TempDir dir;
  write_other_inputs(dir, p);
  dir.write(p.piped, p.piped_bytes);
  ASSERT_EQ(mkfifo(dir.file(p.output).c_str(), 0600), 0);
  std::string got;
  std::thread reader = drain(dir.file(p.output), &got, 1000);
  RunResult r = run(p.binary, dir);
  reader.join();
  EXPECT_EQ(r.signal, 0) << "killed: stuck writing, or ended by SIGPIPE";
  EXPECT_EQ(r.exit_status, 38);
  EXPECT_EQ(
      testing_support::normalize_traceback(r.err),
      testing_support::broken_pipe_line() + failure_text(unit_line(38, 20, dir.file(p.output))));
}

// A failure whose standard error is a pipe nobody reads any more ends with the failure's
// own status; the lost message cannot be helped.
TEST_F(ClosedPipes, FailureWithAClosedErrorStreamKeepsItsStatus) {
  for (const char* binary : {kRelumin, kSegdrape}) {
    SCOPED_TRACE(binary);
    TempDir dir;  // no input files: the first open fails with message 29
    int err_pipe[2];
    ASSERT_EQ(pipe(err_pipe), 0);
    close(err_pipe[0]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
    posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());
    // The child starts with SIGPIPE at its default action, as from a shell.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    char* argv[] = {const_cast<char*>(binary), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, binary, &actions, &attributes, argv, environ), 0);
    close(err_pipe[1]);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 29);
  }
}

}  // namespace
