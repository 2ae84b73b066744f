// Numbered units: the files a program opens, the records it reads from them and the
// records it hands to them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "textio/file_handle.h"
#include "textio/write_behind.h"

namespace textio {

constexpr size_t kMaxNameLength = 256;

// Bytes waiting to go to a file. Grows by doubling and, unlike a vector, leaves the
// bytes it adds unset: every caller fills them at once.
class OutputBuffer {
 public:
  size_t size() const { return size_; }
  const char* data() const { return data_.get(); }
  char operator[](size_t i) const { return data_[i]; }
  // Room for n more bytes, or nullptr when memory runs out.
  char* extend(size_t n) {
    // A buffer that holds nothing yet has no storage; even n = 0 then needs some, or the
    // null pointer would read as running out of memory.
    if ((size_ + n > capacity_ || data_ == nullptr) && !grow(size_ + n)) return nullptr;
    char* at = data_.get() + size_;
    size_ += n;
    return at;
  }
  size_t capacity() const { return capacity_; }
  // Room for n bytes in all, or false when memory runs out.
  bool reserve(size_t n) { return n <= capacity_ || grow(n); }
  void drop_front(size_t n);
  // Keeps the first n bytes, n at most size().
  void cut_to(size_t n) { size_ = n; }
  void clear() { size_ = 0; }
  void release();

 private:
  bool grow(size_t needed);
  std::unique_ptr<char[]> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

struct OpenUnit {
  int unit = 0;
  bool in_use = false;
  // The name given to open_unit, as a full path when that fits in 255 characters.
  char file_name[kMaxNameLength + 1] = {};
  platform::FileHandle file = -1;
  bool read_only = false;
  bool pipe_pending = false;  // a named pipe whose end is opened by the first statement
  bool disk_file = false;
  bool truncate_pending = false;  // set for a disk file until its first record is written
  int line_width = 80;
  int saved_error = 0;  // error code of the last refused read or write, for the report

  // Input: bytes [in_begin, in_end) of `input` are read ahead and not yet cut into
  // records; the current record is [record_begin, record_end). All are offsets into
  // `input`, which grows by doubling for long records.
  std::vector<char> input;
  size_t in_begin = 0, in_end = 0;
  size_t record_begin = 0, record_end = 0;
  bool at_end_of_file = false;
  bool waiting = false;  // in a read or write of the file, the statement lock released

  // Output: complete records waiting to be handed to the file, followed by the record
  // being built, which starts at `record_start`.
  OutputBuffer output;
  size_t record_start = 0;
  uint64_t file_position = 0;  // bytes handed to the file so far
  // A disk file's records go to the file from a thread of its own (overlap_writes) from
  // the first hand-over on; while it has pieces queued, file_position and
  // truncate_pending are its.
  bool overlap = false;
  std::unique_ptr<WriteBehind> writer;
  // With records grouped, each group goes to the writing thread in the buffer it was
  // made in: the buffers of the groups still on their way, each with its piece's ticket,
  // the oldest first. Once written, a buffer takes the next group.
  struct GroupInFlight {
    OutputBuffer buffer;
    uint64_t ticket = 0;
  };
  static constexpr int kGroupsInFlight = 2;
  GroupInFlight groups_in_flight[kGroupsInFlight];
  int groups_queued = 0;

  bool file_open() const { return !pipe_pending; }
  const char* record() const { return input.data() + record_begin; }
  size_t record_length() const { return record_end - record_begin; }
};

// Opens `name` on `unit`. `status` is "old" (the file must exist) or "unknown" (created
// empty when absent), in any letter case. A refusal ends the run.
void open_unit(int unit, const char* name, const char* status);

// For the first statement on a named pipe: opens the end that the statement needs,
// waiting for the other side without holding the statement lock. Nothing for any other
// file. A refusal ends the run with the open failure.
void open_pipe_direction(OpenUnit& u, bool for_writing);

// For a program that writes many short statements to `unit`: when its file is a disk
// file, a thread of its own writes each statement's records while the program goes on
// with the next ones. Every hand-over is still one write, in order, started as soon as
// the writes queued before it are done; the queue holds a few hundred of them at most.
// So the records reach the file a moment after their statement ends instead of before.
void overlap_writes(int unit);

// Closes the unit's file if it is open; a unit that is not open is no error.
void close_unit(int unit);

// The open unit numbered `unit`. Using a unit that was never opened is a fault of the
// program, not of its input.
OpenUnit& unit_of(int unit);

// Makes the next record of the unit current, or ends the run at the end of the file.
void read_record(OpenUnit& u);

// The bytes taken from the unit's file beyond its current record and not yet cut into
// records, for a program that looks at what comes next (to have memory ready that it
// is about to use, say). Nothing is consumed; valid until the statement ends.
struct ReadAhead {
  const char* begin;
  const char* end;
};
inline ReadAhead read_ahead(const OpenUnit& u) {
  return {u.input.data() + u.in_begin, u.input.data() + u.in_end};
}

// Marks the records of the read-ahead before `to`, the start of a record or the end of
// the read-ahead, as read: for a program that read them itself in a statement of its own
// (RecordBatch).
void consume_read_ahead(OpenUnit& u, const char* to);

// For a program that reads and writes many records at once without a statement
// (RecordBatch): whether the unit is ready for that. Its file must be open (a named pipe
// is opened by the first statement) and, `for_writing`, writable; a unit that is not is
// left to the statements, which meet the failure first.
bool ready_for_bulk(const OpenUnit& u, bool for_writing);

// Ends records such a program added at once: output_space gave it the room, and the last
// `unused` bytes of that room are dropped. What is left are complete records, handed over
// with those of the next statement.
void complete_output_records(OpenUnit& u, size_t unused);

// The columns of the output record being built so far.
inline size_t record_columns(const OpenUnit& u) { return u.output.size() - u.record_start; }

// Room for n more bytes of the current output record, or nullptr when memory runs out.
// With records grouped, the complete records held are handed to the file first and the
// room asked for again, so that a group that cannot grow only goes out smaller; a
// refused write met in that hand-over ends the run with the write failure, as at the
// end of a statement.
char* try_output_space(OpenUnit& u, size_t n);

// The same, but running out of memory ends the run with the write failure.
char* output_space(OpenUnit& u, size_t n);

// How many bytes the unit's output takes before it must ask for more memory.
size_t spare_output_room(const OpenUnit& u);

// Ends the current output record with CR LF; it is handed to the file with the other
// complete records at the end of the statement (hand_over_records).
void write_record(OpenUnit& u);

// At the end of a statement: hands every complete record to the file, in one write.
// With MERVA_GROUP_RECORDS on, complete records are kept instead until they fill a group
// of 1 MiB (or a smaller one that memory did not let grow, try_output_space), which then
// goes in one write, whole records only; every ending of the
// process hands the rest over first (settle_units). On a refusal the file keeps exactly
// the complete records that reached it and the run ends with the write failure.
// A unit given to overlap_writes queues its hand-overs to its own thread; a refusal met
// there is reported at the next hand-over or ending. Otherwise the main flow writes,
// holding the statement lock; it lets go of it while it writes to a pipe or a device,
// which may keep the write waiting for ever, but closing at the end of the process
// does not. A write to a disk file keeps the lock: it does not wait, and a process
// ended in the middle of it could leave part of a record in the file.
enum class WhileWriting { keep_lock, release_lock };
void hand_over_records(OpenUnit& u, WhileWriting lock = WhileWriting::release_lock);

// True when MERVA_GROUP_RECORDS is on: records may then reach their file in groups,
// across statements.
bool grouping_records();

// How many more bytes of complete records the unit's output takes before the end of a
// statement hands its group to the file; SIZE_MAX when records are not grouped. A
// program adding many records at once without a statement stays within it, and leaves
// the hand-over, and any failure it meets, to the next statement, as if that statement
// had written them all.
size_t group_room(const OpenUnit& u);

// For every ending of the process, before anything is reported: hands every complete
// record of every unit to its file and waits until it is there. A refused write, met
// now or met by a unit's writing thread and not yet reported, ends the run with the
// write failure for that unit, before any failure met later. Skips a unit whose read
// or write is waiting.
void settle_units() noexcept;

// Ends the run with `message` for this unit, with the system-error line first when the
// unit saved an error code.
[[noreturn]] void fail_unit(OpenUnit& u, uint32_t message);

// Closes every unit still open, once per process; complete records are handed over
// first (settle_units has normally done that already). A close that fails ends the
// process with message 28.
void close_all_units() noexcept;

// A statement holds the unit table from its first call to its last, so that a console
// event never closes a unit in the middle of one. The lock is let go only while a read
// waits for its file, or a write waits for a pipe or device.
void lock_statement() noexcept;
void unlock_statement() noexcept;

// From now on only the calling thread runs statements: lock_statement on any other thread
// is a fault of the program and aborts the process, as a statement on a unit it never
// opened does. The library's own threads (a unit's writing thread, the console event
// handler) never take the lock so. Until this call any thread may run statements, one
// at a time.
void keep_statements_on_this_thread() noexcept;

// For the console event handler: stops the main flow from starting another statement,
// then waits for the statement in progress to end (or to wait in a read, or in a write
// to a pipe or device).
void lock_for_console_event() noexcept;

}  // namespace textio
