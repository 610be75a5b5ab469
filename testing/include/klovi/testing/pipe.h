// A pipe between the test and a child process it starts: both ends are
// close-on-exec, so an end reaches a child only when the test hands it over
// (ChildOptions::fds), and each end the test still holds closes with the
// object.
//
// Threads: one object belongs to one thread.
#pragma once

namespace klovi::testing {

class Pipe {
 public:
  // A failure to make the pipe is a test failure and leaves both ends -1.
  Pipe();
  ~Pipe();
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  int readFd() const { return read_; }
  int writeFd() const { return write_; }
  void closeRead();
  void closeWrite();

  // Blocks for one byte from the read end: the byte, or '\0' at end of file.
  char readByte();

 private:
  int read_ = -1;
  int write_ = -1;
};

}  // namespace klovi::testing
