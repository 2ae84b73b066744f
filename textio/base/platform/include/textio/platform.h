// The one seam between the library and the operating system. Every system call the
// library makes goes through these functions; platform_posix.cpp implements them for
// POSIX systems, and another platform is one more source file with the same functions.
// Nothing here knows about units, messages or statements. Its include root is the
// library's own: the layers above see it, the programs and their other users do not.
#pragma once

#include <cstddef>
#include <cstdint>

#include "textio/file_handle.h"

namespace textio::platform {

// Why an open was refused, in the terms the failure catalogue distinguishes.
enum class OpenError {
  none,
  not_found,       // the file or a directory of its path does not exist
  too_many_files,  // the process or the system has no descriptor left
  access_denied,   // permission refused, or the medium is write-protected
  no_device,       // the name refers to a device that is not there
  bad_name,        // the name is not a valid file name (too long, ...)
  other,           // anything else; the system-error line tells which
};

struct OpenResult {
  FileHandle file = -1;
  bool read_only = false;
  // The name is a named pipe and nothing has been opened yet: see open_pipe_end.
  bool pipe_pending = false;
  OpenError error = OpenError::none;
  int code = 0;  // the platform's error code when error != none
};

// Opens `path` for reading and writing, letting others read it; with `create` a missing
// file is created empty. Never shortens the file. When writing is refused because access
// is denied or the medium is read-only, falls back to reading only.
// A named pipe is the exception: opened both ways, the process would be a writer of its
// own input (its reads would never see the end of the data) and a reader of its own
// output (its writes would never learn that the real reader went away). So a named pipe
// is not opened here; `pipe_pending` is set and the first statement on the unit opens
// the one end it needs with open_pipe_end.
OpenResult open_file(const char* path, bool create) noexcept;

// Opens the reading or the writing end of the named pipe `path`. Waits until the other
// end is opened too; errors are classified as for open_file.
OpenResult open_pipe_end(const char* path, bool for_writing) noexcept;

// Transfers up to `size` bytes. `bytes` is what moved; `code` is 0 or the error code of a
// refusal. `write_file` keeps going after a partial write until all bytes are written or
// the platform refuses, so bytes < size implies code != 0.
struct IoResult {
  size_t bytes = 0;
  int code = 0;
};
IoResult read_file(FileHandle file, char* buffer, size_t size) noexcept;
IoResult write_file(FileHandle file, const char* buffer, size_t size) noexcept;
// For disk files: writes at byte `offset`, as write_file does at the file's position.
// Threads that share a file position are made to take turns at it; a writer that keeps
// its own position spares that, on every record.
IoResult write_file_at(FileHandle file, const char* buffer, size_t size, uint64_t offset) noexcept;

// Makes the file end at byte `length`. Returns 0 or the platform's error code.
int set_file_length(FileHandle file, uint64_t length) noexcept;
// Returns 0 or the platform's error code.
int close_file(FileHandle file) noexcept;
// Sets `disk` to whether the open file is an ordinary disk file (not a terminal, pipe or
// device). Returns 0, or the platform's error code when the kind cannot be learned.
int query_disk_file(FileHandle file, bool* disk) noexcept;

// Completes a relative name against the current directory into a full path in `out`
// (at most `capacity` - 1 characters). Returns false when that is not possible.
bool full_path(const char* name, char* out, size_t capacity) noexcept;

// The error code that stands for running out of memory.
int out_of_memory_code() noexcept;

// The platform's own text for an error code, ending in CR LF like every catalogue text.
// Returns false when the platform has none.
bool system_error_text(int code, char* out, size_t capacity) noexcept;

// Diagnostic destinations. Errors while writing a diagnostic are ignored: there is
// nobody left to report them to.
void write_error_stream(const char* text, size_t size) noexcept;
bool reopen_error_stream_append(const char* path) noexcept;
void append_to_file(const char* path, const char* text, size_t size) noexcept;

// Environment variable, or nullptr when unset.
const char* get_environment(const char* name) noexcept;

// Floating point: 53-bit precision, round to nearest, flags cleared.
void set_floating_point_precision() noexcept;
// Floating point: no exception is ever trapped.
void mask_floating_point_exceptions() noexcept;

// Ends the process at once with `status`; the platform keeps what bits it can.
[[noreturn]] void exit_process(uint32_t status) noexcept;
// Ends the process the way an unhandled processor fault does, with no cleanup.
[[noreturn]] void default_fault() noexcept;

// The active calls, innermost first: fills `pcs` with up to `max` code addresses and
// returns how many. `prepare_call_walk` loads what the walk needs, so that a walk made
// while failing allocates nothing.
void prepare_call_walk() noexcept;
int walk_calls(void** pcs, int max) noexcept;

struct CodeImage {
  const char* path = nullptr;     // file of the program or library holding the address
  uintptr_t load_address = 0;     // where that image starts in memory
  const char* routine = nullptr;  // nearest exported symbol, if any
};
bool find_image(const void* pc, CodeImage* image) noexcept;

// Processor registers of the calling thread as "name value" text lines for a dump.
// Returns the number of characters written (0 when unavailable).
size_t dump_registers(char* out, size_t capacity) noexcept;

// Console events: 0 interrupt from the keyboard, 1 break/quit key, 2 terminal closed.
// Blocks them in every thread and delivers each to `handler` on a thread of its own.
// Returns false when that could not be arranged. From the start of the process, where
// the platform would end it for a write to a pipe nobody reads, that write is a refused
// write instead, so that it ends the run with the write failure like any other.
using ConsoleHandler = void (*)(int event);
bool start_console_events(ConsoleHandler handler) noexcept;

// Asks for large memory pages behind [start, start + size), where the platform has
// them: a big grid then costs a few hundred page faults instead of thousands.
void prefer_large_pages(void* start, size_t size) noexcept;

// Makes the memory [start, start + size) present and writable ahead of use, without
// changing what it holds, so that a thread about to fill it is not held up by page
// faults. Does nothing where the platform cannot.
void populate_pages(void* start, size_t size) noexcept;

// Error dialog boxes exist on some platforms only; this switches them off where they do.
void disable_error_dialogs() noexcept;

}  // namespace textio::platform
