#include "partner.h"

#include <new>
#include <system_error>
#include <thread>

namespace segdrape {

Partner* Partner::get() {
  static Partner* partner = start();
  return partner;
}

void Partner::post(Parts& parts) {
  posted_.store(&parts);
  if (sleeping_.load()) {
    std::lock_guard<std::mutex> lock(mutex_);
    changed_.notify_one();
  }
}

void Partner::wait() {
  if (posted_.exchange(nullptr) != nullptr) return;
  auto until = std::chrono::steady_clock::now() + kLookFor;
  while (busy_.load()) {
    if (std::chrono::steady_clock::now() >= until) {
      std::unique_lock<std::mutex> lock(mutex_);
      waiting_.store(true);
      done_.wait(lock, [this] { return !busy_.load(); });
      waiting_.store(false);
      return;
    }
    std::this_thread::yield();
  }
}

Partner* Partner::start() {
  // Never destroyed: the thread may still wait in it while the process ends.
  Partner* partner = new (std::nothrow) Partner;
  if (partner == nullptr) return nullptr;  // no memory: as without a thread
  try {
    std::thread(&Partner::run, partner).detach();
  } catch (const std::system_error&) {
    return nullptr;  // no thread: the main flow drapes every part itself
  }
  return partner;
}

Parts* Partner::take() {
  busy_.store(true);
  Parts* parts = posted_.exchange(nullptr);
  if (parts == nullptr) busy_.store(false);
  return parts;
}

void Partner::run() {
  for (;;) {
    Parts* parts = nullptr;
    auto until = std::chrono::steady_clock::now() + kLookFor;
    while (parts == nullptr && std::chrono::steady_clock::now() < until) {
      if (posted_.load() != nullptr) {
        parts = take();
      } else {
        std::this_thread::yield();  // to a thread that has work, where there is one
      }
    }
    if (parts == nullptr) {
      std::unique_lock<std::mutex> lock(mutex_);
      sleeping_.store(true);
      changed_.wait(lock, [this, &parts] { return (parts = take()) != nullptr; });
      sleeping_.store(false);
    }
    parts->take_parts();
    busy_.store(false);
    if (waiting_.load()) {
      std::lock_guard<std::mutex> lock(mutex_);
      done_.notify_one();
    }
  }
}

}  // namespace segdrape
