// POSIX implementation of the platform seam.
#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <fenv.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include "textio/platform.h"

namespace textio::platform {
namespace {

// How errno maps onto the open failures of the catalogue:
//   ENOENT, ENOTDIR            -> not_found       (message 29)
//   EMFILE, ENFILE             -> too_many_files  (message 30, no system-error line)
//   EACCES, EPERM, EROFS       -> access_denied   (message 9)
//   ENXIO, ENODEV              -> no_device       (message 42)
//   ENAMETOOLONG               -> bad_name        (message 43)
//   anything else (EISDIR ...) -> other           (message 30 with the system-error line)
OpenError classify_open_error(int code) {
  switch (code) {
    case ENOENT:
    case ENOTDIR:
      return OpenError::not_found;
    case EMFILE:
    case ENFILE:
      return OpenError::too_many_files;
    case EACCES:
    case EPERM:
    case EROFS:
      return OpenError::access_denied;
    case ENXIO:
    case ENODEV:
      return OpenError::no_device;
    case ENAMETOOLONG:
      return OpenError::bad_name;
    default:
      return OpenError::other;
  }
}

int open_retrying(const char* path, int flags) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The result of an open that gave `fd`, or -1 with the reason in errno.
OpenResult opened(OpenResult result, int fd) {
  if (fd < 0) {
    result.code = errno;
    result.error = classify_open_error(result.code);
    return result;
  }
  result.file = fd;
  return result;
}

}  // namespace

OpenResult open_file(const char* path, bool create) noexcept {
  OpenResult result;
  struct stat st;
  if (::stat(path, &st) == 0 && S_ISFIFO(st.st_mode)) {
    result.pipe_pending = true;
    return result;
  }
  int flags = create ? O_CREAT : 0;
  int fd = open_retrying(path, O_RDWR | flags);
  if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
    fd = open_retrying(path, O_RDONLY | flags);
    result.read_only = fd >= 0;
  }
  return opened(result, fd);
}

OpenResult open_pipe_end(const char* path, bool for_writing) noexcept {
  // Waits for the other side, like any open of a named pipe for one direction.
  return opened(OpenResult{}, open_retrying(path, for_writing ? O_WRONLY : O_RDONLY));
}

IoResult read_file(FileHandle file, char* buffer, size_t size) noexcept {
  IoResult result;
  for (;;) {
    ssize_t n = ::read(static_cast<int>(file), buffer, size);
    if (n >= 0) {
      result.bytes = static_cast<size_t>(n);
      return result;
    }
    if (errno != EINTR) {
      result.code = errno;
      return result;
    }
  }
}

namespace {

// Calls `write_some(done)` (a write of the bytes after the first `done`) until every byte
// is written or the system refuses: a partial write goes on, an interrupted one again.
template <typename WriteSome>
IoResult write_whole(size_t size, WriteSome write_some) {
  IoResult result;
  while (result.bytes < size) {
    ssize_t n = write_some(result.bytes);
    if (n > 0) {
      result.bytes += static_cast<size_t>(n);
    } else if (n == 0) {
      result.code = EIO;  // a write that moves nothing and reports nothing
      break;
    } else if (errno != EINTR) {
      result.code = errno;
      break;
    }
  }
  return result;
}

// The C library wraps pwrite in bookkeeping for thread cancellation, which costs a tenth
// of a short record's write once a second thread runs; nothing here cancels a thread, so
// 64-bit Linux gets the system call itself.
ssize_t write_at(int fd, const char* data, size_t size, uint64_t offset) {
#if defined(__linux__) && defined(__LP64__) && defined(SYS_pwrite64)
  return static_cast<ssize_t>(syscall(SYS_pwrite64, fd, data, size, static_cast<off_t>(offset)));
#else
  return ::pwrite(fd, data, size, static_cast<off_t>(offset));
#endif
}

}  // namespace

IoResult write_file(FileHandle file, const char* buffer, size_t size) noexcept {
  int fd = static_cast<int>(file);
  return write_whole(size, [&](size_t done) { return ::write(fd, buffer + done, size - done); });
}

IoResult write_file_at(FileHandle file, const char* buffer, size_t size, uint64_t offset) noexcept {
  int fd = static_cast<int>(file);
  return write_whole(
      size, [&](size_t done) { return write_at(fd, buffer + done, size - done, offset + done); });
}

int set_file_length(FileHandle file, uint64_t length) noexcept {
  int rc;
  do {
    rc = ::ftruncate(static_cast<int>(file), static_cast<off_t>(length));
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : errno;
}

int close_file(FileHandle file) noexcept {
  // A close interrupted by a signal has still released the descriptor on Linux.
  return ::close(static_cast<int>(file)) == 0 || errno == EINTR ? 0 : errno;
}

int query_disk_file(FileHandle file, bool* disk) noexcept {
  struct stat st;
  if (::fstat(static_cast<int>(file), &st) != 0) return errno;
  *disk = S_ISREG(st.st_mode);
  return 0;
}

// Joins a relative name to the current directory and removes "." and ".." components
// and repeated slashes lexically, the way a full path is formed without touching links.
bool full_path(const char* name, char* out, size_t capacity) noexcept {
  char joined[8192];
  size_t len = 0;
  if (name[0] != '/') {
    if (::getcwd(joined, sizeof joined) == nullptr) return false;
    len = strlen(joined);
    if (len + 1 >= sizeof joined) return false;
    joined[len++] = '/';
  }
  size_t name_len = strlen(name);
  if (len + name_len >= sizeof joined) return false;
  memcpy(joined + len, name, name_len + 1);

  size_t n = 0;  // characters of `out` used; out always starts with '/'
  if (capacity < 2) return false;
  out[n++] = '/';
  const char* p = joined;
  while (*p != '\0') {
    while (*p == '/') ++p;
    const char* start = p;
    while (*p != '\0' && *p != '/') ++p;
    size_t part = static_cast<size_t>(p - start);
    if (part == 0 || (part == 1 && start[0] == '.')) continue;
    if (part == 2 && start[0] == '.' && start[1] == '.') {
      if (n > 1) {
        --n;  // drop the trailing slash, then the last component
        while (n > 1 && out[n - 1] != '/') --n;
      }
      continue;
    }
    if (n + part + 1 >= capacity) return false;
    memcpy(out + n, start, part);
    n += part;
    out[n++] = '/';
  }
  if (n > 1) --n;  // no trailing slash
  out[n] = '\0';
  return true;
}

int out_of_memory_code() noexcept { return ENOMEM; }

bool system_error_text(int code, char* out, size_t capacity) noexcept {
  char text[512];
  // The GNU strerror_r returns the text; the POSIX one fills the buffer.
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
  const char* msg = strerror_r(code, text, sizeof text);
#else
  const char* msg = strerror_r(code, text, sizeof text) == 0 ? text : nullptr;
#endif
  if (msg == nullptr || msg[0] == '\0') return false;
  int n = snprintf(out, capacity, "%s\r\n", msg);
  return n > 0 && static_cast<size_t>(n) < capacity;
}

void write_error_stream(const char* text, size_t size) noexcept {
  (void)write_file(STDERR_FILENO, text, size);
}

bool reopen_error_stream_append(const char* path) noexcept {
  int fd = open_retrying(path, O_WRONLY | O_CREAT | O_APPEND);
  if (fd < 0) return false;
  bool ok = ::dup2(fd, STDERR_FILENO) >= 0;
  ::close(fd);
  return ok;
}

void append_to_file(const char* path, const char* text, size_t size) noexcept {
  int fd = open_retrying(path, O_WRONLY | O_CREAT | O_APPEND);
  if (fd < 0) return;
  (void)write_file(fd, text, size);
  ::close(fd);
}

const char* get_environment(const char* name) noexcept { return ::getenv(name); }

void set_floating_point_precision() noexcept {
  // x86-64 and the other targets we build for compute doubles in 53-bit precision
  // already; only the rounding mode and the sticky flags need setting.
  fesetround(FE_TONEAREST);
  feclearexcept(FE_ALL_EXCEPT);
}

void mask_floating_point_exceptions() noexcept {
#if defined(__GLIBC__)
  fedisableexcept(FE_ALL_EXCEPT);
#endif
}

void exit_process(uint32_t status) noexcept { ::_exit(static_cast<int>(status)); }

void default_fault() noexcept {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = SIG_DFL;
  sigaction(SIGSEGV, &sa, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGSEGV);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(SIGSEGV);
  ::_exit(128 + SIGSEGV);  // not reached: the default action ends the process
}

void prepare_call_walk() noexcept {
  // The first backtrace() loads the unwinder; do it now rather than while failing.
  void* pcs[4];
  (void)backtrace(pcs, 4);
}

int walk_calls(void** pcs, int max) noexcept { return backtrace(pcs, max); }

bool find_image(const void* pc, CodeImage* image) noexcept {
  Dl_info info;
  if (dladdr(pc, &info) == 0 || info.dli_fname == nullptr) return false;
  image->path = info.dli_fname;
  image->load_address = reinterpret_cast<uintptr_t>(info.dli_fbase);
  image->routine = info.dli_sname;
  return true;
}

size_t dump_registers(char* out, size_t capacity) noexcept {
#if defined(__x86_64__) && defined(__linux__)
  ucontext_t context;
  if (getcontext(&context) != 0) return 0;
  static const struct {
    const char* name;
    int index;
  } regs[] = {{"RAX", REG_RAX}, {"RBX", REG_RBX}, {"RCX", REG_RCX}, {"RDX", REG_RDX},
              {"RSI", REG_RSI}, {"RDI", REG_RDI}, {"RBP", REG_RBP}, {"RSP", REG_RSP},
              {"R8", REG_R8},   {"R9", REG_R9},   {"R10", REG_R10}, {"R11", REG_R11},
              {"R12", REG_R12}, {"R13", REG_R13}, {"R14", REG_R14}, {"R15", REG_R15},
              {"RIP", REG_RIP}, {"EFL", REG_EFL}};
  size_t n = 0;
  for (const auto& r : regs) {
    int w = snprintf(out + n, capacity - n, "%-4s %016llX\n", r.name,
                     static_cast<unsigned long long>(context.uc_mcontext.gregs[r.index]));
    if (w < 0 || static_cast<size_t>(w) >= capacity - n) break;
    n += static_cast<size_t>(w);
  }
  return n;
#else
  (void)out;
  (void)capacity;
  return 0;
#endif
}

namespace {

ConsoleHandler console_handler = nullptr;

// SIGINT is what the terminal sends for control-C, SIGQUIT for its break key
// (control-backslash) and SIGHUP when the terminal goes away.
int event_of(int signal_number) {
  switch (signal_number) {
    case SIGINT:
      return 0;
    case SIGQUIT:
      return 1;
    case SIGHUP:
      return 2;
    default:
      return -1;
  }
}

void console_signal_set(sigset_t* set) {
  sigemptyset(set);
  sigaddset(set, SIGINT);
  sigaddset(set, SIGQUIT);
  sigaddset(set, SIGHUP);
}

void* console_thread(void*) {
  sigset_t set;
  console_signal_set(&set);
  for (;;) {
    int signal_number = 0;
    if (sigwait(&set, &signal_number) != 0) continue;
    int event = event_of(signal_number);
    if (event >= 0) console_handler(event);
  }
  return nullptr;
}

// Runs before any other code of the process, even before static constructors: from
// here on a console signal waits, blocked, for the thread that handles it, instead of
// ending the process by its default action before that thread is ready.
// It also ignores SIGPIPE: a write to a pipe whose reader went away then fails with
// EPIPE, which the library reports as a refused write, instead of ending the process.
void block_console_signals_early(int, char**, char**) {
  struct sigaction ignore;
  memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, nullptr);
  sigset_t set;
  console_signal_set(&set);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}
__attribute__((section(".preinit_array"), used)) void (*const block_console_signals_at_start)(
    int, char**, char**) = block_console_signals_early;

}  // namespace

bool start_console_events(ConsoleHandler handler) noexcept {
  console_handler = handler;
  sigset_t set;
  console_signal_set(&set);
  // Blocked at process start (block_console_signals_early) and here, the signals stay
  // blocked in every thread created later, so only the waiting thread ever receives them
  // and no handler runs inside a signal context.
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return false;
  pthread_t thread;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attr, 64 * 1024);
  bool ok = pthread_create(&thread, &attr, console_thread, nullptr) == 0;
  pthread_attr_destroy(&attr);
  if (!ok) pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  return ok;
}

void prefer_large_pages(void* start, size_t size) noexcept {
#if defined(MADV_HUGEPAGE)
  constexpr uintptr_t kLargePage = 2 * 1024 * 1024;
  uintptr_t begin = (reinterpret_cast<uintptr_t>(start) + kLargePage - 1) & ~(kLargePage - 1);
  uintptr_t end = (reinterpret_cast<uintptr_t>(start) + size) & ~(kLargePage - 1);
  if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)start;
  (void)size;
#endif
}

void populate_pages(void* start, size_t size) noexcept {
#if defined(MADV_POPULATE_WRITE)
  constexpr uintptr_t kPage = 4096;
  uintptr_t begin = reinterpret_cast<uintptr_t>(start) & ~(kPage - 1);
  uintptr_t end = reinterpret_cast<uintptr_t>(start) + size;
  (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
  (void)start;
  (void)size;
#endif
}

void disable_error_dialogs() noexcept {
  // POSIX systems show no error dialog boxes; there is nothing to switch off.
}

}  // namespace textio::platform
