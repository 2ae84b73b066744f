#include "textio/traceback.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "textio/platform.h"
#include "textio/switches.h"

namespace textio {
namespace {

constexpr int kMaxRows = 20;

// Bounded appends: a piece that does not fit is cut, never written past the area.
struct Area {
  char* data;
  size_t used;
  size_t capacity;  // the last byte is kept for a terminator

  void add(const char* text, size_t size) {
    size_t room = capacity - 1 - used;
    if (size > room) size = room;
    memcpy(data + used, text, size);
    used += size;
  }
  void add(const char* text) { add(text, strlen(text)); }
  void addf(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

void Area::addf(const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n > 0)
    add(line, static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1);
}

// The file name after the last directory separator: a slash, or on Windows a backslash.
const char* base_name(const char* path) {
  const char* name = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') name = p + 1;
  }
  return name;
}

// Addresses are shown relative to the start of their image, so that a row is the same
// from run to run and `addr2line -e <image> <address>` resolves it.
struct Frame {
  const char* image = "Unknown";
  const char* routine = nullptr;
  uintptr_t pc = 0;
  uintptr_t offset = 0;
};

Frame describe(const void* pc) {
  Frame frame;
  frame.pc = reinterpret_cast<uintptr_t>(pc);
  frame.offset = frame.pc;
  platform::CodeImage image;
  if (platform::find_image(pc, &image)) {
    frame.image = base_name(image.path);
    frame.routine = image.routine;
    frame.offset = frame.pc - image.load_address;
  }
  return frame;
}

void append_table(Area& area, void* const* pcs, int count) {
  area.addf("%-19s%-10s%-19s%-12s%-19s\n", "Image", "PC", "Routine", "Line", "Source");
  for (int i = 0; i < count && i < kMaxRows; ++i) {
    Frame frame = describe(pcs[i]);
    area.addf("%-17.17s  %08llX  %-17s  %10s  %s\n", frame.image,
              static_cast<unsigned long long>(frame.offset & 0xFFFFFFFFu), "Unknown", "Unknown",
              "Unknown");
  }
  area.add("\nIncrementally linked image--PC correlation disabled.\n");
}

void append_verbose(Area& area, void* const* pcs, int count, const char* registers) {
  area.add("\n\nTraceback symbolic or hex stack dump follows:\n\n");
  if (registers != nullptr && registers[0] != '\0') {
    area.add("Registers at the fault:\n");
    area.add(registers);
    area.add("\n");
  }
  for (int i = 0; i < count; ++i) {
    Frame frame = describe(pcs[i]);
    char block[1024];
    int n = snprintf(block, sizeof block,
                     "--------- Frame # %d\n"
                     "Image:   %s\n"
                     "Routine: %s\n"
                     "Source:  Unknown\n"
                     "Line:    Unknown\n"
                     "PC:      %016llX (image offset %08llX)\n\n",
                     i, frame.image, frame.routine != nullptr ? frame.routine : "Unknown",
                     static_cast<unsigned long long>(frame.pc),
                     static_cast<unsigned long long>(frame.offset));
    if (n < 0 || static_cast<size_t>(n) >= sizeof block) break;
    // A block that would not fit is left out, and so is every later one.
    if (area.used + static_cast<size_t>(n) > area.capacity - 1) break;
    area.add(block, static_cast<size_t>(n));
  }
}

}  // namespace

size_t append_traceback(char* data, size_t used, size_t capacity, void* const* pcs, int count,
                        const char* registers) {
  Area area{data, used, capacity};
  if (switch_on("FOR_DISABLE_STACK_TRACE") || count <= 0) return area.used;
  if (switch_on("FOR_ENABLE_VERBOSE_STACK_TRACE")) {
    append_verbose(area, pcs, count, registers);
  } else {
    append_table(area, pcs, count);
  }
  return area.used;
}

}  // namespace textio
