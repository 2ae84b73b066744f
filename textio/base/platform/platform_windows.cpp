// Windows implementation of the platform seam. Names arrive as UTF-8 and go to the wide
// (UTF-16) calls; texts that come back (full paths, module names, error texts,
// environment values) are handed on as UTF-8.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <fenv.h>
#include <float.h>
#include <stdio.h>
#include <string.h>

#include <atomic>

#include "textio/platform.h"

namespace textio::platform {
namespace {

// Longest path the wide calls take, in UTF-16 units, with its terminator.
constexpr int kWideCapacity = 32768;

// How the system's error codes map onto the open failures of the catalogue:
//   ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND                     -> not_found (29)
//   ERROR_TOO_MANY_OPEN_FILES                                      -> too_many_files (30)
//   ERROR_ACCESS_DENIED, ERROR_WRITE_PROTECT                       -> access_denied (9)
//   ERROR_INVALID_DRIVE, ERROR_BAD_UNIT                            -> no_device (42)
//   ERROR_INVALID_NAME, ERROR_BAD_PATHNAME, ERROR_FILENAME_EXCED_RANGE -> bad_name (43)
//   anything else (ERROR_SHARING_VIOLATION ...)                    -> other (30 with the
//                                                                     system-error line)
OpenError classify_open_error(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return OpenError::not_found;
    case ERROR_TOO_MANY_OPEN_FILES:
      return OpenError::too_many_files;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      return OpenError::access_denied;
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_UNIT:
      return OpenError::no_device;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
      return OpenError::bad_name;
    default:
      return OpenError::other;
  }
}

// UTF-8 to UTF-16 into `out`; false when the text is not valid UTF-8 or does not fit.
bool widen(const char* text, wchar_t* out, int capacity) {
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, out, capacity) > 0;
}

// UTF-16 (`length` units, or up to its terminator when -1) to UTF-8 with a terminator.
bool narrow(const wchar_t* text, int length, char* out, size_t capacity) {
  if (capacity == 0) return false;
  int room = capacity > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(capacity) - 1;
  int n = length == 0 ? 0 : WideCharToMultiByte(CP_UTF8, 0, text, length, out, room, nullptr, nullptr);
  if (n <= 0 && length != 0) return false;
  if (length == -1) return true;  // the terminator came along
  out[n] = '\0';
  return true;
}

HANDLE handle_of(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

OpenResult refused(DWORD code) {
  OpenResult result;
  result.code = static_cast<int>(code);
  result.error = classify_open_error(code);
  return result;
}

HANDLE create(const wchar_t* path, DWORD access, DWORD share, DWORD disposition) {
  // Handles are not inherited by programs this one might start.
  return CreateFileW(path, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

OpenResult open_file(const char* path, bool create_missing) noexcept {
  // A named pipe of this platform is opened like a file, one end per open: nothing is
  // ever left pending.
  static wchar_t wide[kWideCapacity];
  if (!widen(path, wide, kWideCapacity)) return refused(ERROR_INVALID_NAME);
  DWORD disposition = create_missing ? OPEN_ALWAYS : OPEN_EXISTING;
  OpenResult result;
  HANDLE h = create(wide, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, disposition);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    if (code == ERROR_ACCESS_DENIED || code == ERROR_WRITE_PROTECT) {
      h = create(wide, GENERIC_READ, FILE_SHARE_READ, disposition);
      result.read_only = h != INVALID_HANDLE_VALUE;
    }
  }
  if (h == INVALID_HANDLE_VALUE) return refused(GetLastError());
  result.file = reinterpret_cast<FileHandle>(h);
  return result;
}

OpenResult open_pipe_end(const char* path, bool for_writing) noexcept {
  // open_file never leaves a pipe pending here, so this serves only callers that ask
  // for one direction of a pipe by name.
  static wchar_t wide[kWideCapacity];
  if (!widen(path, wide, kWideCapacity)) return refused(ERROR_INVALID_NAME);
  HANDLE h = create(wide, for_writing ? GENERIC_WRITE : GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  if (h == INVALID_HANDLE_VALUE) return refused(GetLastError());
  OpenResult result;
  result.file = reinterpret_cast<FileHandle>(h);
  return result;
}

IoResult read_file(FileHandle file, char* buffer, size_t size) noexcept {
  IoResult result;
  DWORD want = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
  DWORD got = 0;
  if (ReadFile(handle_of(file), buffer, want, &got, nullptr)) {
    result.bytes = got;
    return result;
  }
  DWORD code = GetLastError();
  // A pipe whose writer has closed it, or the end of a file: the end of the data.
  if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return result;
  result.code = static_cast<int>(code);
  return result;
}

namespace {

// Writes every byte or stops at the first refusal; with `offset`, at that byte of the
// file: on a handle opened for plain transfers the offset makes it a positioned write,
// which also leaves the file pointer after it.
IoResult write_whole(FileHandle file, const char* buffer, size_t size, const uint64_t* offset) {
  IoResult result;
  while (result.bytes < size) {
    size_t left = size - result.bytes;
    DWORD want = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
    OVERLAPPED where{};
    if (offset != nullptr) {
      uint64_t at = *offset + result.bytes;
      where.Offset = static_cast<DWORD>(at);
      where.OffsetHigh = static_cast<DWORD>(at >> 32);
    }
    DWORD put = 0;
    if (!WriteFile(handle_of(file), buffer + result.bytes, want, &put,
                   offset != nullptr ? &where : nullptr)) {
      result.code = static_cast<int>(GetLastError());
      break;
    }
    if (put == 0) {
      result.code = ERROR_WRITE_FAULT;  // a write that moves nothing and reports nothing
      break;
    }
    result.bytes += put;
  }
  return result;
}

}  // namespace

IoResult write_file(FileHandle file, const char* buffer, size_t size) noexcept {
  return write_whole(file, buffer, size, nullptr);
}

IoResult write_file_at(FileHandle file, const char* buffer, size_t size, uint64_t offset) noexcept {
  return write_whole(file, buffer, size, &offset);
}

int set_file_length(FileHandle file, uint64_t length) noexcept {
  // Unlike SetEndOfFile, this leaves the file position where it is.
  FILE_END_OF_FILE_INFO info;
  info.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
  if (SetFileInformationByHandle(handle_of(file), FileEndOfFileInfo, &info, sizeof info)) return 0;
  return static_cast<int>(GetLastError());
}

int close_file(FileHandle file) noexcept {
  return CloseHandle(handle_of(file)) ? 0 : static_cast<int>(GetLastError());
}

int query_disk_file(FileHandle file, bool* disk) noexcept {
  SetLastError(NO_ERROR);
  DWORD type = GetFileType(handle_of(file));
  if (type == FILE_TYPE_UNKNOWN) {
    DWORD code = GetLastError();
    if (code != NO_ERROR) return static_cast<int>(code);
  }
  *disk = type == FILE_TYPE_DISK;
  return 0;
}

// The system completes the name against the current directory of its drive, with the
// drive letter, backslashes, and "." and ".." resolved, without touching the disk.
bool full_path(const char* name, char* out, size_t capacity) noexcept {
  static wchar_t wide[kWideCapacity];
  static wchar_t full[kWideCapacity];
  if (!widen(name, wide, kWideCapacity)) return false;
  DWORD n = GetFullPathNameW(wide, kWideCapacity, full, nullptr);
  if (n == 0 || n >= static_cast<DWORD>(kWideCapacity)) return false;
  return narrow(full, static_cast<int>(n), out, capacity);
}

int out_of_memory_code() noexcept { return ERROR_NOT_ENOUGH_MEMORY; }

// The system's message table in the language the system chooses for the process; its
// texts end in CR LF already.
bool system_error_text(int code, char* out, size_t capacity) noexcept {
  wchar_t text[1024];
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           static_cast<DWORD>(code), 0, text, sizeof text / sizeof text[0], nullptr);
  if (n == 0) return false;
  return narrow(text, static_cast<int>(n), out, capacity);
}

// The library hands over its diagnostic texts already in text-mode form (a CR before
// every LF), so they are written byte for byte here, never converted a second time.
void write_error_stream(const char* text, size_t size) noexcept {
  HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
  (void)write_file(reinterpret_cast<FileHandle>(h), text, size);
}

namespace {

HANDLE open_for_appending(const char* path) {
  static wchar_t wide[kWideCapacity];
  if (!widen(path, wide, kWideCapacity)) return INVALID_HANDLE_VALUE;
  return create(wide, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS);
}

}  // namespace

bool reopen_error_stream_append(const char* path) noexcept {
  HANDLE h = open_for_appending(path);
  if (h == INVALID_HANDLE_VALUE) return false;
  if (!SetStdHandle(STD_ERROR_HANDLE, h)) {
    CloseHandle(h);
    return false;
  }
  return true;
}

void append_to_file(const char* path, const char* text, size_t size) noexcept {
  HANDLE h = open_for_appending(path);
  if (h == INVALID_HANDLE_VALUE) return;
  (void)write_file(reinterpret_cast<FileHandle>(h), text, size);
  CloseHandle(h);
}

namespace {

// Values are kept per variable name, so a pointer handed out stays valid while other
// variables are read; the failure path reads them without allocating.
struct EnvironmentSlot {
  char name[64];
  char value[4096];
};
EnvironmentSlot environment_slots[16];

}  // namespace

const char* get_environment(const char* name) noexcept {
  wchar_t wide_name[64];
  if (strlen(name) >= sizeof environment_slots[0].name || !widen(name, wide_name, 64)) return nullptr;
  wchar_t value[4096];
  SetLastError(NO_ERROR);
  DWORD n = GetEnvironmentVariableW(wide_name, value, 4096);
  if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return nullptr;
  if (n >= 4096) return nullptr;  // longer than any value a switch or file name needs
  for (EnvironmentSlot& slot : environment_slots) {
    if (slot.name[0] != '\0' && strcmp(slot.name, name) != 0) continue;
    if (slot.name[0] == '\0') strcpy(slot.name, name);
    if (!narrow(value, static_cast<int>(n), slot.value, sizeof slot.value)) return nullptr;
    return slot.value;
  }
  return nullptr;
}

void set_floating_point_precision() noexcept {
  // x86-64 computes doubles with SSE in 53-bit precision already; only the rounding mode
  // and the sticky flags need setting.
  fesetround(FE_TONEAREST);
  feclearexcept(FE_ALL_EXCEPT);
}

void mask_floating_point_exceptions() noexcept {
  _clearfp();
  _controlfp(_MCW_EM, _MCW_EM);
}

// The whole 32-bit status reaches the parent process. Like _exit on POSIX systems, the
// process ends at once, all its threads with it: ExitProcess would first end the other
// threads one by one and run the libraries' detach code, while a thread it ends may be
// in the middle of a call to the system.
void exit_process(uint32_t status) noexcept {
  TerminateProcess(GetCurrentProcess(), status);
  ExitProcess(status);  // not reached
}

void default_fault() noexcept {
  // Without any filter of this process in the way, the system's own handling of an
  // unhandled access violation ends the process with its code as exit status (and
  // shows its dialog box, unless error dialogs were switched off).
  SetUnhandledExceptionFilter(nullptr);
  RaiseException(EXCEPTION_ACCESS_VIOLATION, EXCEPTION_NONCONTINUABLE, 0, nullptr);
  TerminateProcess(GetCurrentProcess(), EXCEPTION_ACCESS_VIOLATION);  // not reached
  ExitProcess(EXCEPTION_ACCESS_VIOLATION);
}

void prepare_call_walk() noexcept {
  // The walk reads the unwind tables of each module; read them once now.
  void* pcs[4];
  (void)RtlCaptureStackBackTrace(0, 4, pcs, nullptr);
}

int walk_calls(void** pcs, int max) noexcept {
  int count = RtlCaptureStackBackTrace(0, static_cast<DWORD>(max), pcs, nullptr);
  // The outermost call of a thread returns to address 0; whatever a walk finds beyond
  // it is not a call.
  for (int i = 0; i < count; ++i) {
    if (pcs[i] == nullptr) return i;
  }
  return count;
}

namespace {

// File names of the modules met by the traceback, so that a name handed out stays
// valid and a failing process allocates nothing to describe its calls.
struct ModuleName {
  HMODULE module;
  char path[MAX_PATH * 3];
};
ModuleName module_names[16];
int module_count = 0;

const char* module_path(HMODULE module) {
  for (int i = 0; i < module_count; ++i) {
    if (module_names[i].module == module) return module_names[i].path;
  }
  if (module_count == 16) return nullptr;
  wchar_t wide[MAX_PATH];
  DWORD n = GetModuleFileNameW(module, wide, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return nullptr;
  ModuleName& entry = module_names[module_count];
  if (!narrow(wide, static_cast<int>(n), entry.path, sizeof entry.path)) return nullptr;
  entry.module = module;
  ++module_count;
  return entry.path;
}

}  // namespace

bool find_image(const void* pc, CodeImage* image) noexcept {
  HMODULE module = nullptr;
  // Asked about address 0, the system names the program itself.
  if (pc == nullptr) return false;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCWSTR>(pc), &module)) {
    return false;
  }
  const char* path = module_path(module);
  if (path == nullptr) return false;
  image->path = path;
  image->load_address = reinterpret_cast<uintptr_t>(module);  // a module's handle is its base
  image->routine = nullptr;
  return true;
}

size_t dump_registers(char* out, size_t capacity) noexcept {
  alignas(16) CONTEXT context;
  memset(&context, 0, sizeof context);
  RtlCaptureContext(&context);
  const struct {
    const char* name;
    DWORD64 value;
  } regs[] = {{"RAX", context.Rax}, {"RBX", context.Rbx}, {"RCX", context.Rcx},
              {"RDX", context.Rdx}, {"RSI", context.Rsi}, {"RDI", context.Rdi},
              {"RBP", context.Rbp}, {"RSP", context.Rsp}, {"R8", context.R8},
              {"R9", context.R9},   {"R10", context.R10}, {"R11", context.R11},
              {"R12", context.R12}, {"R13", context.R13}, {"R14", context.R14},
              {"R15", context.R15}, {"RIP", context.Rip}, {"EFL", context.EFlags}};
  size_t n = 0;
  for (const auto& r : regs) {
    int w = snprintf(out + n, capacity - n, "%-4s %016llX\n", r.name,
                     static_cast<unsigned long long>(r.value));
    if (w < 0 || static_cast<size_t>(w) >= capacity - n) break;
    n += static_cast<size_t>(w);
  }
  return n;
}

namespace {

std::atomic<ConsoleHandler> console_handler{nullptr};

int event_of(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
      return 0;
    case CTRL_BREAK_EVENT:
      return 1;
    case CTRL_CLOSE_EVENT:
      return 2;
    default:
      return -1;
  }
}

// The system runs this on a thread it creates for each event. An event that comes
// before the library has started waits here for its handler, instead of ending the
// process by the default handling before the handler is ready.
BOOL WINAPI on_control(DWORD type) {
  int event = event_of(type);
  if (event < 0) return FALSE;  // the default handling of the system
  ConsoleHandler handler;
  while ((handler = console_handler.load()) == nullptr) Sleep(1);
  handler(event);
  // The handler returns only when the main flow is already ending the process.
  return TRUE;
}

// Installed before any code of the program runs, as the POSIX build blocks its
// console signals at process start.
struct InstallEarly {
  bool installed = SetConsoleCtrlHandler(on_control, TRUE) != 0;
} install_early;

}  // namespace

bool start_console_events(ConsoleHandler handler) noexcept {
  // Writes to a pipe nobody reads are refused with an error code here, never a signal,
  // so there is nothing to arrange for them.
  console_handler.store(handler);
  if (!install_early.installed) install_early.installed = SetConsoleCtrlHandler(on_control, TRUE);
  return install_early.installed;
}

void prefer_large_pages(void* start, size_t size) noexcept {
  // Large pages need a privilege ordinary users lack and memory reserved for them when
  // it is allocated; the static grids cannot have them.
  (void)start;
  (void)size;
}

void populate_pages(void* start, size_t size) noexcept {
  // No call makes pages present and writable without writing them.
  (void)start;
  (void)size;
}

void disable_error_dialogs() noexcept {
  // Critical-error, fault and open-file boxes.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
}

}  // namespace textio::platform
