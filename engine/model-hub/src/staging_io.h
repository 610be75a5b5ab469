// Small POSIX helpers shared by the staging ledger, sweep and watch and the
// hub snapshot resolver: whole reads and writes that retry interruptions, an
// owning descriptor, and path and text trimming.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace klovi::engine::staging_internal {

// Closes its descriptor when destroyed.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now; answers whether close succeeded.
  bool close() {
    int fd = fd_;
    fd_ = -1;
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_;
};

// Reads up to `length` bytes into `out`, repeating until they have arrived
// or the file ends; EINTR is retried. Returns the bytes read, or -1 on any
// other read error.
std::int64_t readFully(int fd, char* out, std::size_t length);

// Writes all of `data`, continuing partial writes and retrying EINTR.
// Returns the bytes written before a failure or a write of nothing.
std::size_t writeFully(int fd, std::string_view data);

// Seconds since 1970 of a timespec-like pair, the nanoseconds as a fraction.
inline double secondsOf(std::int64_t sec, std::int64_t nsec) {
  return static_cast<double>(sec) + static_cast<double>(nsec) / 1e9;
}

// The parent folder of an absolute or relative path ("." for a bare name).
std::string parentOf(const std::string& path);

// The last component of a path.
std::string lastComponent(const std::string& path);

// `text` without ASCII white space (space, tab, line feed, carriage return,
// vertical tab, form feed) at either end.
std::string trimmed(std::string_view text);

}  // namespace klovi::engine::staging_internal
