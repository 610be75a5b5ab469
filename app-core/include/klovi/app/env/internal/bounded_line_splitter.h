// BoundedLineSplitter: a byte stream cut at line feeds with at most a fixed
// number of pending bytes: a line up to the limit is handed on whole; a
// longer one is skipped up to its line feed, and splitting resumes after it.
// A last line without a line feed is never handed on.
//
// Threading: a plain value, fed from one thread at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace klovi::app::internal {

class BoundedLineSplitter {
 public:
  explicit BoundedLineSplitter(std::size_t maxLineBytes) : max_(maxLineBytes) {}

  // Calls `onLine(std::string_view)` for each line that `bytes[0, count)`
  // completes, without its line feed, in order.
  template <typename OnLine>
  void feed(const char* bytes, std::size_t count, OnLine&& onLine) {
    for (std::size_t i = 0; i < count; ++i) {
      const char byte = bytes[i];
      if (byte == '\n') {
        if (resynchronising_) {
          resynchronising_ = false;
        } else {
          onLine(std::string_view(pending_));
        }
        pending_.clear();
      } else if (!resynchronising_) {
        if (pending_.size() < max_) {
          pending_.push_back(byte);
        } else {
          pending_.clear();
          resynchronising_ = true;
        }
      }
    }
  }

 private:
  std::size_t max_;
  std::string pending_;
  bool resynchronising_ = false;
};

}  // namespace klovi::app::internal
