// Another process holding the model-load lock, for tests: the test binary
// started again in the child role "model-load-lock-holder" takes the lock,
// says "held" (or "busy") on its standard output, and keeps the lock until
// its standard input closes or it is killed. Everything is synchronised by
// the pipes: no sleeps.
//
// The role comes with this class: a test program that uses LockHolder plays
// it without further set-up.
#pragma once

#include <string>

#include "klovi/testing/child_process.h"

namespace klovi::engine::testing {

class LockHolder {
 public:
  // Starts the holder on the lock file at `lockPath`.
  explicit LockHolder(const std::string& lockPath);
  // Releases the lock and waits for the holder to end.
  ~LockHolder();
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  // Blocks until the holder has answered: "held", "busy", or "" when it
  // ended without answering.
  std::string answer();
  // The holder drops the lock by exiting.
  void release() { child_.closeInput(); }
  void kill();
  // Waits for the holder; its exit status, or 128 + signal.
  int wait() { return child_.wait(); }

 private:
  klovi::testing::ChildProcess child_;
};

}  // namespace klovi::engine::testing
