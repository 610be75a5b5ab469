// platform::CappedBuffer: a child's output collected under a fixed cap,
// keeping either the first `cap` bytes (head) or the newest (tail).
//
// Threading: any thread; every call takes the buffer's lock.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>

namespace klovi::platform {

class CappedBuffer {
 public:
  // REQUIRES: cap >= 0.
  CappedBuffer(std::ptrdiff_t cap, bool keepTail) : cap_(cap), keepTail_(keepTail) {}
  CappedBuffer(const CappedBuffer&) = delete;
  CappedBuffer& operator=(const CappedBuffer&) = delete;

  // Offers the first `count` bytes of `bytes` (nothing for count <= 0). Head
  // mode keeps what fits and marks overflow when anything was dropped. Tail
  // mode drops the oldest bytes beyond the cap and marks overflow when any
  // were dropped, or when one offer alone was at least `cap` long.
  void append(const char* bytes, std::ptrdiff_t count);

  // The bytes kept; never longer than the cap.
  std::string data();
  // Whether an offer was dropped in part or whole; never cleared.
  bool didOverflow();

 private:
  std::mutex mu_;
  std::string data_;
  bool didOverflow_ = false;
  const std::ptrdiff_t cap_;
  const bool keepTail_;
};

}  // namespace klovi::platform
