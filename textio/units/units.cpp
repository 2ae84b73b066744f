#include "textio/units.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "textio/failure.h"
#include "textio/platform.h"
#include "textio/switches.h"

namespace textio {
namespace {

// A program of this system keeps three units open; the table leaves room to spare.
constexpr int kTableSize = 16;
OpenUnit table[kTableSize];
bool units_closed = false;
std::mutex statement_mutex;
std::atomic<bool> stop_requested{false};
// Set by keep_statements_on_this_thread, before the program starts threads of its own;
// statement_thread then marks the one thread that runs statements.
bool statements_on_one_thread = false;
thread_local bool statement_thread = false;

constexpr size_t kFirstReadSize = 256 * 1024;

// With MERVA_GROUP_RECORDS on, complete records go to the file in groups of this size.
constexpr size_t kGroupSize = 1024 * 1024;
// The queue of a disk file's writing thread: a thousand hand-overs (a few hundred
// microseconds of writes). A shorter queue makes the program sleep and be woken more
// often than its records take to write: 256 took a tenth longer. Groups are written
// in place (hand_over_in_place), two at most, and take none of its bytes.
constexpr size_t kQueuePieces = 1024;
constexpr size_t kQueueBytes = 64 * 1024;
// The complete records go once they are past this (hand_over_groups).
constexpr size_t kNearlyFull = kGroupSize - 64 * 1024;

bool grouping() {
  static const bool on = switch_on("MERVA_GROUP_RECORDS");
  return on;
}

bool equals_ignoring_case(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    char ca = *a >= 'A' && *a <= 'Z' ? static_cast<char>(*a - 'A' + 'a') : *a;
    char cb = *b >= 'A' && *b <= 'Z' ? static_cast<char>(*b - 'A' + 'a') : *b;
    if (ca != cb) return false;
  }
  return *a == *b;
}

// The name cut to its first 256 characters and stripped of surrounding blanks, then
// completed into a full path when that path has at most 255 characters.
void record_file_name(const char* given, char* out) {
  size_t len = strnlen(given, kMaxNameLength);
  size_t begin = 0;
  while (begin < len && given[begin] == ' ') ++begin;
  while (len > begin && given[len - 1] == ' ') --len;
  memcpy(out, given + begin, len - begin);
  out[len - begin] = '\0';

  char full[8192];
  if (out[0] != '\0' && platform::full_path(out, full, sizeof full) &&
      strlen(full) <= kMaxNameLength - 1) {
    strcpy(out, full);
  }
}

uint32_t open_failure_message(platform::OpenError error) {
  switch (error) {
    case platform::OpenError::not_found:
      return msg::file_not_found;
    case platform::OpenError::access_denied:
      return msg::access_denied;
    case platform::OpenError::no_device:
      return msg::no_device;
    case platform::OpenError::bad_name:
      return msg::bad_file_name;
    case platform::OpenError::too_many_files:
    case platform::OpenError::other:
    case platform::OpenError::none:
      break;
  }
  return msg::open_failure;
}

// Ends the run for a refused open. Only an error the catalogue has no message for gets
// the system-error line.
[[noreturn]] void fail_open(int unit, const char* recorded, const platform::OpenResult& opened) {
  int code = opened.error == platform::OpenError::other ? opened.code : 0;
  report_unit_failure(severe(open_failure_message(opened.error)), unit, recorded, code);
}

OpenUnit* find_unit(int unit) {
  for (OpenUnit& u : table) {
    if (u.in_use && u.unit == unit) return &u;
  }
  return nullptr;
}

void release(OpenUnit& u) {
  u.in_use = false;
  std::vector<char>().swap(u.input);
  u.output.release();
  u.writer.reset();
  // Only now: the writing thread may have been writing from them until it ended.
  for (OpenUnit::GroupInFlight& g : u.groups_in_flight) g.buffer.release();
  u.groups_queued = 0;
}

// Ends the run with the write failure for a refused write. The records that did not
// reach the file go with it.
[[noreturn]] void report_refusal(OpenUnit& u, int code) {
  u.output.clear();
  u.record_start = 0;
  u.saved_error = code;
  fail_unit(u, msg::write_error);
}

// Waits until the unit's writing thread has written everything queued, and reports a
// write it had refused.
void settle_writer(OpenUnit& u) {
  if (u.writer == nullptr) return;
  u.writer->drain();
  if (int code = u.writer->take_refusal()) report_refusal(u, code);
}

// A group of records handed to the writing thread without a copy: it writes from the
// output buffer itself, and the unit goes on in the buffer of the oldest group written
// (waiting for it when every buffer is on its way), with the bytes after the group.
void hand_over_in_place(OpenUnit& u, size_t size) {
  OutputBuffer next;
  if (u.groups_queued == OpenUnit::kGroupsInFlight ||
      (u.groups_queued > 0 && u.writer->written_through(u.groups_in_flight[0].ticket))) {
    u.writer->wait_for(u.groups_in_flight[0].ticket);
    next = std::move(u.groups_in_flight[0].buffer);
    // One grown for a record longer than a group is not kept for the groups after it.
    if (next.capacity() > 2 * kGroupSize) next.release();
    for (int g = 1; g < u.groups_queued; ++g) {
      u.groups_in_flight[g - 1] = std::move(u.groups_in_flight[g]);
    }
    --u.groups_queued;
  }
  uint64_t ticket;
  if (!u.writer->queue_in_place(u.output.data(), size, ticket)) {
    settle_writer(u);  // reports the refusal
    u.output.drop_front(size);
    u.record_start -= size;
    return;
  }
  next.clear();
  size_t rest = u.output.size() - size;
  // A new buffer starts as large as a group, which it will come to need.
  char* to = next.reserve(kGroupSize) ? next.extend(rest) : nullptr;
  if (to == nullptr) {
    // No memory for the bytes after the group: the group waits to be written, and they
    // stay where they are.
    u.writer->wait_for(ticket);
    u.output.drop_front(size);
  } else {
    if (rest > 0) memcpy(to, u.output.data() + size, rest);
    u.groups_in_flight[u.groups_queued++] = {std::move(u.output), ticket};
    u.output = std::move(next);
  }
  u.record_start -= size;
}

// Hands the first `size` bytes of the output (whole records) to the file in one write
// and drops them from the buffer.
void hand_over(OpenUnit& u, size_t size, WhileWriting lock) {
  if (u.overlap && u.writer == nullptr && u.disk_file && u.truncate_pending) {
    // The first hand-over to a disk file starts its writing thread. Without one (no
    // thread could start) the main flow writes, as it does for every other file.
    u.writer =
        WriteBehind::start(u.file, u.file_position, u.truncate_pending, kQueueBytes, kQueuePieces);
  }
  if (u.writer != nullptr && grouping()) {
    hand_over_in_place(u, size);
    return;
  }
  if (u.writer != nullptr) {
    if (size <= u.writer->max_piece()) {
      if (!u.writer->queue(u.output.data(), size)) settle_writer(u);
      u.output.drop_front(size);
      u.record_start -= size;
      return;
    }
    // Too big for the queue: written here, after everything queued before it.
    settle_writer(u);
  }
  bool release = lock == WhileWriting::release_lock && !u.disk_file;
  if (release) {
    u.waiting = true;
    unlock_statement();
  }
  int code =
      put_piece(u.file, u.disk_file, u.output.data(), size, u.file_position, u.truncate_pending);
  if (release) {
    lock_statement();
    u.waiting = false;
  }
  if (code != 0) report_refusal(u, code);
  u.output.drop_front(size);
  u.record_start -= size;
}

// Hands over the complete records in groups of at most kGroupSize bytes, each ending
// with a record, once a group is nearly full; with `all`, the rest too. A single record
// longer than a group goes alone. A group goes once it is within 64 KiB of full, so that
// the next statement (a row of relumin's is under 40 KB) does not make the buffer grow
// past the group size.
void hand_over_groups(OpenUnit& u, WhileWriting lock, bool all) {
  while (u.record_start >= kGroupSize) {
    size_t cut = kGroupSize;
    while (cut > 0 && u.output[cut - 1] != '\n') --cut;
    if (cut == 0) {
      cut = kGroupSize;
      while (u.output[cut - 1] != '\n') ++cut;
    }
    hand_over(u, cut, lock);
  }
  if (u.record_start > (all ? 0 : kNearlyFull)) hand_over(u, u.record_start, lock);
}

// Reads more bytes after the read-ahead, moving it to the front of the buffer first
// and doubling the buffer when the read-ahead fills it.
void fill_read_ahead(OpenUnit& u) {
  if (u.in_begin > 0) {
    memmove(u.input.data(), u.input.data() + u.in_begin, u.in_end - u.in_begin);
    u.in_end -= u.in_begin;
    u.in_begin = 0;
  }
  // The record buffer has no limit but memory; running out of it is a failed read.
  try {
    if (u.input.empty()) u.input.resize(kFirstReadSize);
    if (u.in_end == u.input.size()) u.input.resize(2 * u.input.size());
  } catch (const std::bad_alloc&) {
    u.saved_error = platform::out_of_memory_code();
    fail_unit(u, msg::read_error);
  }
  // A read may wait for a long time (a pipe whose writer is slow); a console event
  // must not wait for it. The unit is marked so that closing skips it.
  u.waiting = true;
  unlock_statement();
  platform::IoResult got =
      platform::read_file(u.file, u.input.data() + u.in_end, u.input.size() - u.in_end);
  lock_statement();
  u.waiting = false;
  if (got.code != 0) {
    u.saved_error = got.code;
    fail_unit(u, msg::read_error);
  }
  if (got.bytes == 0) u.at_end_of_file = true;
  u.in_end += got.bytes;
}

// Closes without taking the statement lock, for callers that hold it.
void close_locked(int unit) {
  OpenUnit* u = find_unit(unit);
  if (u == nullptr) return;
  hand_over_groups(*u, WhileWriting::release_lock, true);
  settle_writer(*u);
  int code = u->file_open() ? platform::close_file(u->file) : 0;
  release(*u);
  if (code != 0) report_failure(severe(msg::close_error), unit, u->file_name);
}

}  // namespace

void open_unit(int unit, const char* name, const char* status) {
  lock_statement();
  bool create;
  if (equals_ignoring_case(status, "old")) {
    create = false;
  } else if (equals_ignoring_case(status, "unknown")) {
    create = true;
  } else {
    abort();  // the programs only open with these two statuses
  }
  close_locked(unit);

  char recorded[kMaxNameLength + 1];
  record_file_name(name, recorded);

  OpenUnit* slot = nullptr;
  for (OpenUnit& u : table) {
    if (!u.in_use) {
      slot = &u;
      break;
    }
  }
  if (slot == nullptr) report_unit_failure(severe(msg::open_failure), unit, recorded, 0);

  platform::OpenResult opened = platform::open_file(recorded, create);
  if (opened.error != platform::OpenError::none) fail_open(unit, recorded, opened);
  bool disk = false;
  if (!opened.pipe_pending) {
    // Only a disk file is cut off after its first records; a file whose kind cannot be
    // learned would keep its old tail behind the new records, so it is refused instead.
    int code = platform::query_disk_file(opened.file, &disk);
    if (code != 0) {
      (void)platform::close_file(opened.file);
      report_unit_failure(severe(msg::open_failure), unit, recorded, code);
    }
  }

  // From the first unit on, a failure has files to look after.
  set_file_hooks({settle_units, close_all_units});
  OpenUnit& u = *slot;
  u = OpenUnit{};
  u.unit = unit;
  u.in_use = true;
  strcpy(u.file_name, recorded);
  u.file = opened.file;
  u.read_only = opened.read_only;
  u.pipe_pending = opened.pipe_pending;
  u.disk_file = disk;
  u.truncate_pending = u.disk_file;
  unlock_statement();
}

void open_pipe_direction(OpenUnit& u, bool for_writing) {
  if (!u.pipe_pending) return;
  // The open waits for the other side of the pipe, perhaps for ever; a console event
  // must not wait for it.
  u.waiting = true;
  unlock_statement();
  platform::OpenResult opened = platform::open_pipe_end(u.file_name, for_writing);
  lock_statement();
  u.waiting = false;
  if (opened.error != platform::OpenError::none) fail_open(u.unit, u.file_name, opened);
  u.pipe_pending = false;
  u.file = opened.file;
}

void overlap_writes(int unit) {
  lock_statement();
  unit_of(unit).overlap = true;
  unlock_statement();
}

void close_unit(int unit) {
  lock_statement();
  close_locked(unit);
  unlock_statement();
}

OpenUnit& unit_of(int unit) {
  OpenUnit* u = find_unit(unit);
  if (u == nullptr) abort();  // a statement on a unit the program never opened
  return *u;
}

void read_record(OpenUnit& u) {
  size_t searched = u.in_begin;
  for (;;) {
    const char* base = u.input.data();
    const void* lf =
        searched < u.in_end ? memchr(base + searched, '\n', u.in_end - searched) : nullptr;
    if (lf != nullptr) {
      size_t at = static_cast<size_t>(static_cast<const char*>(lf) - base);
      u.record_begin = u.in_begin;
      u.record_end = at > u.in_begin && base[at - 1] == '\r' ? at - 1 : at;
      u.in_begin = at + 1;
      break;
    }
    if (u.at_end_of_file) {
      // The last bytes without a line feed are the last record, read as if a line
      // feed followed them.
      if (u.in_begin == u.in_end) fail_unit(u, msg::end_of_file);
      u.record_begin = u.in_begin;
      u.record_end =
          u.in_end > u.in_begin && u.input[u.in_end - 1] == '\r' ? u.in_end - 1 : u.in_end;
      u.in_begin = u.in_end;
      // A sentinel after the record, for scanners that stop at a line end. There is
      // room: the read that found the end had space left in the buffer.
      u.input[u.in_end] = '\n';
      break;
    }
    size_t pending = u.in_end - u.in_begin;
    fill_read_ahead(u);
    searched = u.in_begin + pending;
  }
  // A record of the single byte 0x1A marks the end of a file written on older systems.
  if (u.record_length() == 1 && u.input[u.record_begin] == 0x1A) fail_unit(u, msg::end_of_file);
}

void consume_read_ahead(OpenUnit& u, const char* to) {
  u.in_begin = static_cast<size_t>(to - u.input.data());
  u.record_begin = u.record_end = u.in_begin;
}

bool ready_for_bulk(const OpenUnit& u, bool for_writing) {
  return !u.pipe_pending && !(for_writing && u.read_only);
}

void complete_output_records(OpenUnit& u, size_t unused) {
  u.output.cut_to(u.output.size() - unused);
  u.record_start = u.output.size();
}

void OutputBuffer::drop_front(size_t n) {
  // Usually nothing is left: a statement hands over everything it wrote.
  if (size_ > n) memmove(data_.get(), data_.get() + n, size_ - n);
  size_ -= n;
}

void OutputBuffer::release() {
  data_.reset();
  size_ = capacity_ = 0;
}

bool OutputBuffer::grow(size_t needed) {
  size_t capacity = capacity_ == 0 ? 64 * 1024 : capacity_;
  while (capacity < needed) capacity *= 2;
  std::unique_ptr<char[]> bigger(new (std::nothrow) char[capacity]);
  if (bigger == nullptr) return false;
  if (size_ > 0) memcpy(bigger.get(), data_.get(), size_);
  data_ = std::move(bigger);
  capacity_ = capacity;
  return true;
}

char* try_output_space(OpenUnit& u, size_t n) {
  char* at = u.output.extend(n);
  if (at == nullptr && grouping() && u.record_start > 0) {
    // A group that cannot grow goes as it is, as records go without grouping: running
    // out of memory to group records in is no failure of the run.
    hand_over_groups(u, WhileWriting::release_lock, true);
    at = u.output.extend(n);
  }
  return at;
}

char* output_space(OpenUnit& u, size_t n) {
  char* at = try_output_space(u, n);
  if (at == nullptr) {
    u.saved_error = platform::out_of_memory_code();
    fail_unit(u, msg::write_error);
  }
  return at;
}

size_t spare_output_room(const OpenUnit& u) { return u.output.capacity() - u.output.size(); }

void write_record(OpenUnit& u) {
  char* end = output_space(u, 2);
  end[0] = '\r';
  end[1] = '\n';
  u.record_start = u.output.size();
}

bool grouping_records() { return grouping(); }

size_t group_room(const OpenUnit& u) {
  if (!grouping()) return SIZE_MAX;
  return u.output.size() < kNearlyFull ? kNearlyFull - u.output.size() : 0;
}

void hand_over_records(OpenUnit& u, WhileWriting lock) {
  if (grouping()) {
    hand_over_groups(u, lock, false);
  } else if (u.record_start > 0) {
    hand_over(u, u.record_start, lock);
  }
}

void settle_units() noexcept {
  for (OpenUnit& u : table) {
    // A unit whose read or write is waiting is in the middle of a statement.
    if (!u.in_use || u.waiting) continue;
    hand_over_groups(u, WhileWriting::keep_lock, true);
    settle_writer(u);
  }
}

void fail_unit(OpenUnit& u, uint32_t message) {
  int code = u.saved_error;
  u.saved_error = 0;
  report_unit_failure(severe(message), u.unit, u.file_name, code);
}

void close_all_units() noexcept {
  if (units_closed) return;
  units_closed = true;
  for (OpenUnit& u : table) {
    // A unit whose read or write is still waiting is in the middle of a statement:
    // leave it alone, the end of the process releases its file.
    if (!u.in_use || u.waiting) continue;
    hand_over_groups(u, WhileWriting::keep_lock, true);
    settle_writer(u);
    u.in_use = false;
    if (u.file_open() && platform::close_file(u.file) != 0) {
      report_failure(severe(msg::close_error), u.unit, u.file_name);
    }
  }
}

void lock_statement() noexcept {
  if (statements_on_one_thread && !statement_thread) abort();  // a fault of the program
  // Once a console event is ending the process, the main flow starts nothing more.
  while (stop_requested.load(std::memory_order_acquire)) {
    std::this_thread::sleep_for(std::chrono::hours(1));
  }
  statement_mutex.lock();
}

void unlock_statement() noexcept { statement_mutex.unlock(); }

void keep_statements_on_this_thread() noexcept {
  statement_thread = true;
  statements_on_one_thread = true;
}

void lock_for_console_event() noexcept {
  stop_requested.store(true, std::memory_order_release);
  statement_mutex.lock();
}

}  // namespace textio
