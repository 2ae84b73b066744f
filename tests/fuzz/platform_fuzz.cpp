// The platform seam for the fuzz build: no operating system behind it. Files live in
// memory, the error stream is a string, and ending the process jumps back into the fuzz
// target, so that one process can run millions of inputs, failing ones included.
#include <errno.h>

#include <cfenv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "textio/platform.h"
#include "textio/runtime.h"

namespace fuzz {
namespace {

struct OpenFile {
  std::shared_ptr<std::string> bytes;
  uint64_t position = 0;
};

// Files by full path. An open file keeps its bytes even when the path is removed, as
// an open file on disk does.
std::map<std::string, std::shared_ptr<std::string>> files;
std::map<textio::platform::FileHandle, OpenFile> open_files;
textio::platform::FileHandle next_handle = 3;
size_t read_chunk = 0;
std::string error_stream;

}  // namespace

std::jmp_buf* exit_target = nullptr;
uint32_t exit_status = 0;

void set_file(const std::string& path, const std::string& bytes) {
  files[path] = std::make_shared<std::string>(bytes);
}

std::optional<std::string> file(const std::string& path) {
  auto it = files.find(path);
  if (it == files.end()) return std::nullopt;
  return *it->second;
}

void remove_all_files() { files.clear(); }

void set_read_chunk(size_t bytes) { read_chunk = bytes; }

const std::string& diagnostics() { return error_stream; }
void clear_diagnostics() { error_stream.clear(); }

void start_library() {
  static bool started = false;
  if (started) return;
  started = true;
  textio::runtime_startup();
}

}  // namespace fuzz

namespace textio::platform {

OpenResult open_file(const char* path, bool create) noexcept {
  OpenResult result;
  auto it = fuzz::files.find(path);
  if (it == fuzz::files.end()) {
    if (!create) {
      result.error = OpenError::not_found;
      result.code = ENOENT;
      return result;
    }
    it = fuzz::files.emplace(path, std::make_shared<std::string>()).first;
  }
  result.file = fuzz::next_handle++;
  fuzz::open_files[result.file] = fuzz::OpenFile{it->second, 0};
  return result;
}

OpenResult open_pipe_end(const char*, bool) noexcept {
  // Memory files are never named pipes.
  OpenResult result;
  result.error = OpenError::other;
  result.code = ENXIO;
  return result;
}

IoResult read_file(FileHandle file, char* buffer, size_t size) noexcept {
  IoResult result;
  auto it = fuzz::open_files.find(file);
  if (it == fuzz::open_files.end()) {
    result.code = EBADF;
    return result;
  }
  const std::string& bytes = *it->second.bytes;
  uint64_t at = it->second.position;
  size_t n = at < bytes.size() ? bytes.size() - static_cast<size_t>(at) : 0;
  if (n > size) n = size;
  if (fuzz::read_chunk != 0 && n > fuzz::read_chunk) n = fuzz::read_chunk;
  if (n > 0) memcpy(buffer, bytes.data() + at, n);
  it->second.position += n;
  result.bytes = n;
  return result;
}

IoResult write_file(FileHandle file, const char* buffer, size_t size) noexcept {
  IoResult result;
  auto it = fuzz::open_files.find(file);
  if (it == fuzz::open_files.end()) {
    result.code = EBADF;
    return result;
  }
  std::string& bytes = *it->second.bytes;
  size_t at = static_cast<size_t>(it->second.position);
  if (bytes.size() < at + size) bytes.resize(at + size);
  memcpy(bytes.data() + at, buffer, size);
  it->second.position += size;
  result.bytes = size;
  return result;
}

IoResult write_file_at(FileHandle file, const char* buffer, size_t size,
                       uint64_t offset) noexcept {
  auto it = fuzz::open_files.find(file);
  if (it != fuzz::open_files.end()) it->second.position = offset;
  return write_file(file, buffer, size);
}

int set_file_length(FileHandle file, uint64_t length) noexcept {
  auto it = fuzz::open_files.find(file);
  if (it == fuzz::open_files.end()) return EBADF;
  it->second.bytes->resize(static_cast<size_t>(length));
  return 0;
}

int close_file(FileHandle file) noexcept { return fuzz::open_files.erase(file) == 1 ? 0 : EBADF; }

int query_disk_file(FileHandle file, bool* disk) noexcept {
  if (fuzz::open_files.count(file) == 0) return EBADF;
  *disk = true;
  return 0;
}

bool full_path(const char* name, char* out, size_t capacity) noexcept {
  int n = name[0] == '/' ? snprintf(out, capacity, "%s", name)
                         : snprintf(out, capacity, "/fuzz/%s", name);
  return n > 0 && static_cast<size_t>(n) < capacity;
}

int out_of_memory_code() noexcept { return ENOMEM; }

bool system_error_text(int code, char* out, size_t capacity) noexcept {
  int n = snprintf(out, capacity, "system error %d\r\n", code);
  return n > 0 && static_cast<size_t>(n) < capacity;
}

void write_error_stream(const char* text, size_t size) noexcept {
  fuzz::error_stream.append(text, size);
}

bool reopen_error_stream_append(const char*) noexcept { return true; }

void append_to_file(const char* path, const char* text, size_t size) noexcept {
  auto& bytes = fuzz::files[path];
  if (bytes == nullptr) bytes = std::make_shared<std::string>();
  bytes->append(text, size);
}

// No switch is set: diagnostics take their plain form.
const char* get_environment(const char*) noexcept { return nullptr; }

void set_floating_point_precision() noexcept {
  fesetround(FE_TONEAREST);
  feclearexcept(FE_ALL_EXCEPT);
}

void mask_floating_point_exceptions() noexcept {}

void exit_process(uint32_t status) noexcept {
  // An end outside run_until_exit is a fault of the target itself.
  if (fuzz::exit_target == nullptr) abort();
  fuzz::exit_status = status;
  std::longjmp(*fuzz::exit_target, 1);
}

void default_fault() noexcept { abort(); }

// No traceback table: its rows are addresses, which a target cannot compare.
void prepare_call_walk() noexcept {}
int walk_calls(void**, int) noexcept { return 0; }
bool find_image(const void*, CodeImage*) noexcept { return false; }
size_t dump_registers(char*, size_t) noexcept { return 0; }

// No console, so no events: nothing to start.
bool start_console_events(ConsoleHandler) noexcept { return true; }

void prefer_large_pages(void*, size_t) noexcept {}
void populate_pages(void*, size_t) noexcept {}
void disable_error_dialogs() noexcept {}

}  // namespace textio::platform
