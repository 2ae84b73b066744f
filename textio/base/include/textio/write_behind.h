// A thread of its own that hands a disk file's records to the file, so that the program
// reads and formats its next records while the file system takes the last ones. Every
// piece it is given is written in one write, in the order given, and nothing is held
// back: the thread writes a piece as soon as it is queued, and a queue of a few hundred
// microseconds of writes is all the program may run ahead.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "textio/file_handle.h"

namespace textio {

// Writes `size` bytes of whole records at byte `position` of the file, which moves past
// them; the first piece written to a file (`truncate_pending`) also cuts off what the
// file held after it. A disk file is written at `position` itself, anything else where
// it stands. On a refusal the file keeps exactly the complete records that reached it.
// Returns 0 or the platform's error code.
int put_piece(platform::FileHandle file, bool disk_file, const char* data, size_t size,
              uint64_t& position, bool& truncate_pending) noexcept;

class WriteBehind {
 public:
  // Starts the thread for `file`. While pieces are queued, `position` and
  // `truncate_pending` belong to the thread; the caller reads or changes them only after
  // drain(), and the thread takes them up again with the next piece queued. The queue
  // holds up to `pieces` pieces (at most kMaxPieces) in `capacity` bytes (rounded up to
  // a power of two), each piece of at most max_piece() bytes. Returns nullptr when no
  // thread can start (the caller then writes for itself).
  static constexpr size_t kMaxPieces = 1024;
  static std::unique_ptr<WriteBehind> start(platform::FileHandle file, uint64_t& position,
                                            bool& truncate_pending, size_t capacity,
                                            size_t pieces) noexcept;
  ~WriteBehind();  // drains the queue and ends the thread

  size_t max_piece() const { return capacity_ / 2; }

  // Queues a copy of `size` bytes (at most max_piece()), to be written in one piece after
  // everything queued before. Waits while the queue is full. Returns false, queuing
  // nothing, once a write has been refused.
  bool queue(const char* data, size_t size) noexcept;

  // The same for `size` bytes of any length written from `data` itself, which the caller
  // leaves as they are until written_through(ticket), for the ticket set here: a large
  // piece goes without being copied.
  bool queue_in_place(const char* data, size_t size, uint64_t& ticket) noexcept;

  // Whether the piece of `ticket` has reached the file (or been dropped after a
  // refusal); wait_for waits until it has.
  bool written_through(uint64_t ticket) const noexcept {
    return written_.load(std::memory_order_acquire) > ticket;
  }
  void wait_for(uint64_t ticket) noexcept;

  // Waits until every piece queued so far has reached the file, or been dropped after a
  // refusal. Any thread may drain while the queuing thread is held away from queue().
  void drain() noexcept;

  // After drain(): the error code of a refused write (0 if none), given out once. After
  // a refusal every later piece is dropped.
  int take_refusal() noexcept;

  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

 private:
  WriteBehind(platform::FileHandle file, uint64_t& position, bool& truncate_pending,
              size_t capacity, size_t pieces);
  void run() noexcept;
  void wait_for_work(uint64_t written) noexcept;
  void wake_waiters() noexcept;
  bool caught_up() const noexcept;
  // Where a piece that starts at `start` bytes since the start sits in the ring. The
  // ring's size is a power of two: a division for every piece would cost as much as
  // the rest of the bookkeeping.
  size_t ring_offset(uint64_t start) const { return static_cast<size_t>(start & (capacity_ - 1)); }

  // 16 bytes, four to a cache line: the line moves between the processors for every few
  // pieces, which for short records is every few records.
  struct Piece {
    // In bytes queued since the start, where the ring holds it unbroken; for a piece
    // written in place, the address of its bytes.
    uint64_t start;
    size_t size;  // with kInPlace set for a piece written in place
  };
  static constexpr size_t kInPlace = ~(~size_t{0} >> 1);
  const char* bytes_of(const Piece& piece) const {
    return (piece.size & kInPlace) != 0 ? reinterpret_cast<const char*>(piece.start)
                                        : ring_.get() + ring_offset(piece.start);
  }
  bool enqueue(const char* data, size_t size, bool in_place, uint64_t& ticket) noexcept;
  const platform::FileHandle file_;
  // The caller's position and cut, given back by drain(). The thread works on copies of
  // its own: the caller's sit beside what it changes for every record.
  uint64_t& caller_position_;
  bool& caller_truncate_pending_;
  const size_t capacity_;
  const size_t max_pieces_;
  std::unique_ptr<char[]> ring_;
  Piece pieces_[kMaxPieces];

  // Each side counts on a cache line of its own and keeps what it last saw of the
  // other's count, looking again only when that is not enough: a cache line that moves
  // between the processors for every record would cost as much as the write.
  alignas(64) std::atomic<uint64_t> queued_{0};  // pieces queued
  uint64_t head_ = 0;                            // ring bytes used
  uint64_t seen_written_ = 0, seen_freed_ = 0;   // the writing side's counts, as last seen
  bool handed_back_ = false;  // drain() gave the position back; the next piece takes it again
  alignas(64) std::atomic<uint64_t> written_{0};  // pieces written or dropped
  std::atomic<uint64_t> freed_{0};                // ring bytes given back
  uint64_t seen_queued_ = 0;                      // queued_, as the writing side last saw it
  uint64_t position_;
  bool truncate_pending_;

  // Looked at before every piece queued, changed once at most: a line of its own keeps
  // it in both processors' caches.
  alignas(64) std::atomic<int> refusal_{0};
  std::atomic<bool> refusal_taken_{false};

  alignas(64) std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable room_ready_;
  std::atomic<bool> writer_asleep_{false};
  std::atomic<int> waiters_{0};  // threads asleep in queue() or drain()
  bool ending_ = false;
  std::thread thread_;
};

}  // namespace textio
