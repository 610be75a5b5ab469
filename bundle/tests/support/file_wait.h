// Waiting for what detached processes (a pipeline in a session of its own)
// do: a file they put in place, watched with inotify so the wait ends on
// the rename or write itself, and their end, watched through a pidfd
// (which needs no parent). No polling and no clock.
//
// Blocks the calling thread; CTest's time-out bounds a wait that never ends,
// save the bounded wait for a process's end, which gives up after its bound.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace klovi::bundle::testing {

// Returns once `folder`/`name` exists (at once when it already does). The
// folder must exist.
void waitForFile(const std::string& folder, const std::string& name);

// Returns once `folder`/`name` holds `text` (status files are renamed into
// place whole, so each change is a new file in the folder).
void waitForFileHolding(const std::string& folder, const std::string& name,
                        const std::string& text);

// Returns once process `pid` has ended (at once when it is gone).
void waitForProcessEnd(int pid);
// The same, giving up after `bound`: whether it ended. For a process a
// fault would leave running for hours.
bool waitForProcessEnd(int pid, std::chrono::milliseconds bound);

// The processes descended from `pid` (its children, theirs, ...), as /proc
// lists them now.
std::vector<int> descendants(int pid);

// Processes watched from the moment this is made, through pidfds, so that
// a pid a new process takes later is never mistaken for them. Those still
// running when it goes are killed (SIGKILL): a test leaves none behind.
class ProcessEnds {
 public:
  explicit ProcessEnds(const std::vector<int>& pids);
  ~ProcessEnds();
  ProcessEnds(const ProcessEnds&) = delete;
  ProcessEnds& operator=(const ProcessEnds&) = delete;

  // Waits up to `bound` in all for every one to end; whether they all did.
  bool await(std::chrono::milliseconds bound);

 private:
  std::vector<int> fds_;
};

}  // namespace klovi::bundle::testing
