/*
 * Owns both ends of a pipe, closing whatever is still open on destruction.
 */
#include "klovi/testing/pipe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace klovi::testing {

Pipe::Pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed: " << std::strerror(errno);
    return;
  }
  read_ = ends[0];
  write_ = ends[1];
}

Pipe::~Pipe() {
  closeRead();
  closeWrite();
}

void Pipe::closeRead() {
  if (read_ >= 0) ::close(read_);
  // With -1 a second close does nothing, rather than hit a reused descriptor.
  read_ = -1;
}

void Pipe::closeWrite() {
  if (write_ >= 0) ::close(write_);
  write_ = -1;
}

char Pipe::readByte() {
  char byte = 0;
  ssize_t got;
  do {
    got = ::read(read_, &byte, 1);
  } while (got < 0 && errno == EINTR);
  // End of input and errors also give '\0'.
  return got == 1 ? byte : '\0';
}

}  // namespace klovi::testing
