#include "textio/write_behind.h"

#include <bit>
#include <cstring>
#include <new>

#include "textio/platform.h"

namespace textio {

int put_piece(platform::FileHandle file, bool disk_file, const char* data, size_t size,
              uint64_t& position, bool& truncate_pending) noexcept {
  platform::IoResult put = disk_file ? platform::write_file_at(file, data, size, position)
                                     : platform::write_file(file, data, size);
  if (put.code != 0) {
    // Keep exactly the complete records that reached the file: cut a partial one off.
    size_t kept = put.bytes;
    while (kept > 0 && data[kept - 1] != '\n') --kept;
    if (put.bytes > 0) (void)platform::set_file_length(file, position + kept);
    position += kept;
    return put.code;
  }
  position += size;
  if (truncate_pending) {
    // The first records written replace whatever the file held before.
    truncate_pending = false;
    return platform::set_file_length(file, position);
  }
  return 0;
}

namespace {

// How long the thread keeps looking for the next piece before it sleeps: a few
// microseconds, long enough to bridge the time the program takes to make a record,
// short enough to cost little on a machine whose processors are all busy.
constexpr int kSpinRounds = 2000;

// How many pieces ahead of the one being written the thread asks for a piece's bytes:
// far enough for them to arrive from the other processor before their turn, near
// enough for the queue to hold that many most of the time.
constexpr uint64_t kLookAhead = 8;

}  // namespace

std::unique_ptr<WriteBehind> WriteBehind::start(platform::FileHandle file, uint64_t& position,
                                                bool& truncate_pending, size_t capacity,
                                                size_t pieces) noexcept {
  try {
    std::unique_ptr<WriteBehind> w(
        new WriteBehind(file, position, truncate_pending, capacity, pieces));
    w->thread_ = std::thread([p = w.get()] { p->run(); });
    return w;
  } catch (...) {
    // No memory or no thread: the caller writes for itself, as it would without this.
    return nullptr;
  }
}

WriteBehind::WriteBehind(platform::FileHandle file, uint64_t& position, bool& truncate_pending,
                         size_t capacity, size_t pieces)
    : file_(file),
      caller_position_(position),
      caller_truncate_pending_(truncate_pending),
      capacity_(std::bit_ceil(capacity)),
      max_pieces_(pieces < kMaxPieces ? pieces : kMaxPieces),
      ring_(new char[capacity_]),
      position_(position),
      truncate_pending_(truncate_pending) {}

WriteBehind::~WriteBehind() {
  drain();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
  }
  work_ready_.notify_one();
  if (thread_.joinable()) thread_.join();
}

// The queuing side may go on: at most half the queue is left to write. Waking it only
// then lets many pieces through each time it sleeps, instead of one.
bool WriteBehind::caught_up() const noexcept {
  uint64_t written = written_.load(std::memory_order_seq_cst);
  uint64_t queued = queued_.load(std::memory_order_relaxed);
  return refusal_.load(std::memory_order_relaxed) != 0 || written == queued ||
         (queued - written <= max_pieces_ / 2 &&
          head_ - freed_.load(std::memory_order_acquire) <= capacity_ / 2);
}

bool WriteBehind::queue(const char* data, size_t size) noexcept {
  uint64_t ticket;
  return enqueue(data, size, false, ticket);
}

bool WriteBehind::queue_in_place(const char* data, size_t size, uint64_t& ticket) noexcept {
  return enqueue(data, size, true, ticket);
}

bool WriteBehind::enqueue(const char* data, size_t size, bool in_place, uint64_t& ticket) noexcept {
  if (refusal_.load(std::memory_order_relaxed) != 0) return false;
  // A piece never wraps around the end of the ring: it starts again at the front. One
  // written in place takes none of it.
  uint64_t start = head_;
  size_t ring_bytes = in_place ? 0 : size;
  size_t offset = ring_offset(start);
  if (offset + ring_bytes > capacity_) start += capacity_ - offset;
  uint64_t queued = queued_.load(std::memory_order_relaxed);
  auto room = [&] {
    return queued - seen_written_ < max_pieces_ && start + ring_bytes - seen_freed_ <= capacity_;
  };
  auto look = [&] {
    seen_written_ = written_.load(std::memory_order_acquire);
    seen_freed_ = freed_.load(std::memory_order_acquire);
    return room();
  };
  if (!room() && !look()) {
    // The queue is full: the file takes records more slowly than the program makes
    // them, and the program sleeps until half of them are written.
    std::unique_lock<std::mutex> lock(mutex_);
    waiters_.fetch_add(1, std::memory_order_seq_cst);
    // An empty queue always has room for a piece of at most half the ring.
    room_ready_.wait(lock, [&] { return caught_up() && (look() || refusal_.load() != 0); });
    waiters_.fetch_sub(1, std::memory_order_relaxed);
  }
  if (refusal_.load(std::memory_order_acquire) != 0) return false;
  if (handed_back_) {
    // The queue is empty and the thread idle: the caller may have written for itself.
    position_ = caller_position_;
    truncate_pending_ = caller_truncate_pending_;
    handed_back_ = false;
  }
  if (!in_place) memcpy(ring_.get() + ring_offset(start), data, size);
  pieces_[queued % kMaxPieces] =
      in_place ? Piece{reinterpret_cast<uintptr_t>(data), size | kInPlace} : Piece{start, size};
  head_ = start + ring_bytes;
  ticket = queued;
  queued_.store(queued + 1, std::memory_order_seq_cst);
  if (writer_asleep_.load(std::memory_order_seq_cst)) {
    std::lock_guard<std::mutex> lock(mutex_);
    work_ready_.notify_one();
  }
  return true;
}

void WriteBehind::drain() noexcept {
  uint64_t queued = queued_.load(std::memory_order_relaxed);
  if (written_.load(std::memory_order_acquire) != queued) {
    std::unique_lock<std::mutex> lock(mutex_);
    waiters_.fetch_add(1, std::memory_order_seq_cst);
    // seq_cst, as in caught_up(): with the thread's fence when its queue runs dry, either
    // it sees this waiter or this load sees its last count.
    room_ready_.wait(lock, [&] { return written_.load(std::memory_order_seq_cst) == queued; });
    waiters_.fetch_sub(1, std::memory_order_relaxed);
  }
  // Nothing is queued: the thread touches neither until the next piece.
  caller_position_ = position_;
  caller_truncate_pending_ = truncate_pending_;
  handed_back_ = true;
}

void WriteBehind::wait_for(uint64_t ticket) noexcept {
  if (written_through(ticket)) return;
  std::unique_lock<std::mutex> lock(mutex_);
  waiters_.fetch_add(1, std::memory_order_seq_cst);
  room_ready_.wait(lock, [&] { return written_.load(std::memory_order_seq_cst) > ticket; });
  waiters_.fetch_sub(1, std::memory_order_relaxed);
}

int WriteBehind::take_refusal() noexcept {
  int code = refusal_.load(std::memory_order_acquire);
  if (code == 0 || refusal_taken_.exchange(true)) return 0;
  return code;
}

void WriteBehind::wait_for_work(uint64_t written) noexcept {
  for (int i = 0; i < kSpinRounds; ++i) {
    if (queued_.load(std::memory_order_acquire) != written) return;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  writer_asleep_.store(true, std::memory_order_seq_cst);
  work_ready_.wait(lock,
                   [&] { return ending_ || queued_.load(std::memory_order_seq_cst) != written; });
  writer_asleep_.store(false, std::memory_order_relaxed);
}

void WriteBehind::run() noexcept {
  for (uint64_t written = 0;; ++written) {
    if (seen_queued_ == written) {
      seen_queued_ = queued_.load(std::memory_order_acquire);
      if (seen_queued_ == written) {
        // Everything is written: whoever sleeps in queue() or drain() may go on.
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (waiters_.load(std::memory_order_relaxed) > 0) wake_waiters();
        wait_for_work(written);
        seen_queued_ = queued_.load(std::memory_order_acquire);
        if (seen_queued_ == written) return;  // ending
      }
    }
    const Piece piece = pieces_[written % kMaxPieces];
    // Pieces come over from the other processor: ask for the lines of one a few places
    // ahead, and for its place in the list further ahead still, while this one is
    // written, so that neither waits for them when its turn comes.
    uint64_t ahead = seen_queued_ - written - 1;
    if (ahead > 0) {
      if (ahead > kLookAhead) ahead = kLookAhead;
      const Piece& next = pieces_[(written + ahead) % kMaxPieces];
      const char* text = bytes_of(next);
      __builtin_prefetch(text);
      __builtin_prefetch(text + (next.size & ~kInPlace) - 1);
      __builtin_prefetch(&pieces_[(written + 2 * kLookAhead) % kMaxPieces]);
    }
    if (refusal_.load(std::memory_order_relaxed) == 0) {
      int code = put_piece(file_, true, bytes_of(piece), piece.size & ~kInPlace, position_,
                           truncate_pending_);
      // A refusal stops the writing: the pieces after it are dropped unwritten.
      if (code != 0) refusal_.store(code, std::memory_order_release);
    }
    // A piece written in place took no room in the ring.
    if ((piece.size & kInPlace) == 0) {
      freed_.store(piece.start + piece.size, std::memory_order_release);
    }
    written_.store(written + 1, std::memory_order_release);
    // Sleepers wait for half the queue at least (see caught_up); waking them sooner
    // would only send them back to sleep. Without a fence here a sleeper that has just
    // come may be missed; the next piece sees it, and so does the fence at the end of
    // the queue, which is where the last sleeper is sure to be seen.
    if (waiters_.load(std::memory_order_relaxed) > 0 &&
        (queued_.load(std::memory_order_acquire) - (written + 1) <= max_pieces_ / 2 ||
         refusal_.load(std::memory_order_relaxed) != 0)) {
      wake_waiters();
    }
  }
}

void WriteBehind::wake_waiters() noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  room_ready_.notify_all();
}

}  // namespace textio
