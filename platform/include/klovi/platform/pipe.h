// platform::Pipe: a pipe between this process and a child, as two owned
// ends. Both ends are close-on-exec: an end reaches a child only through
// the spawner, which hands over the child's end and closes this process's
// copy of it after a successful spawn.
//
// Threading: one end belongs to one thread at a time.
#pragma once

#include <expected>
#include <memory>
#include <string_view>

#include "klovi/platform/error.h"
#include "klovi/platform/file.h"

namespace klovi::platform {

// One owned descriptor, closed with the object (or by close()).
class PipeEnd {
 public:
  PipeEnd() = default;
  explicit PipeEnd(int fd) : fd_(fd) {}
  ~PipeEnd() { close(); }
  PipeEnd(PipeEnd&& other) noexcept : fd_(other.release()) {}
  PipeEnd& operator=(PipeEnd&& other) noexcept;
  PipeEnd(const PipeEnd&) = delete;
  PipeEnd& operator=(const PipeEnd&) = delete;

  // The descriptor; -1 once closed or released.
  int fd() const { return fd_; }
  bool isOpen() const { return fd_ >= 0; }
  // Closes the descriptor once; a failing close is ignored.
  void close();
  // Gives up ownership: the caller now closes the returned descriptor.
  int release();

 private:
  int fd_ = -1;
};

struct Pipe {
  PipeEnd read;
  PipeEnd write;

  // A new pipe. Errors: the system's (EMFILE, ENFILE) through fromErrno.
  [[nodiscard]] static std::expected<Pipe, Error> create();
};

// The end `end` as a File, for code that reads or writes a File: read()
// and write() work on it as on any pipe (blocking unless set otherwise);
// calls that need a position or a file on disk fail as they do on a pipe.
// Its path() is "pipe". The File owns the descriptor from now on.
std::unique_ptr<File> fileOfPipeEnd(PipeEnd end);

// Writes all of `bytes` to the write end `end` without ever waiting for
// room: the pipe is switched to non-blocking mode, and a pipe too full to
// take the rest fails with wouldBlock (its reader is not reading). A reader
// that has gone gives EPIPE and never raises SIGPIPE in this process: the
// signal is blocked on the calling thread around the write and taken back.
// Errors through fromErrno; EBADF for a closed end. Part of the bytes may
// have been written when it fails.
[[nodiscard]] std::expected<void, Error> writeWithoutWaiting(PipeEnd& end, std::string_view bytes);

}  // namespace klovi::platform
