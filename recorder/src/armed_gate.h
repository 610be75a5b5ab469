// Armed quick-note mode's protocol pieces: the go-pipe line reader, the
// decision on a line, the status lines, and the phase of an armed run with
// its one winner (FORMAT.md describes the pipes).
//
// Threading: a GoPipeReader belongs to one thread at a time (the main thread
// until "go", the owner watch after it). ArmedPhase may be used from every
// thread; each operation is one check-and-change under its lock.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "klovi/platform/file.h"
#include "klovi/recorder/armed_lines.h"

namespace klovi::recorder {

// Reads lines from the go pipe one byte at a time, so nothing past a line is
// taken from the pipe before it is asked for.
class GoPipeReader {
 public:
  // The next line of `pipe` without its newline: UTF-8 with invalid
  // sequences replaced; at most 256 bytes (a longer line comes back as its
  // first 256). None at end of file or on a read error (a partial line is
  // dropped). Blocks when the file does.
  std::optional<std::string> readLine(platform::File& pipe);

 private:
  std::string pending_;
};

struct ArmedDecision {
  bool go = false;
  std::string reason;  // the release reason when not go
};
// "go" goes; "quit" releases with "quit"; anything else with "bad-line".
// Byte for byte: no trimming, no case folding.
ArmedDecision decide(const std::string& line);

std::string armedLine(long pid);
std::string readyLine(long pid);
std::string releasedLine(const std::string& reason);

class ArmedPhase {
 public:
  enum class State { armed, starting, running, releasing };
  enum class SignalAction { release, deferUntilRunning, stopNow, ignore };

  // armed -> starting: true; false in any other state.
  bool tryBeginStart();
  // armed -> releasing: true; false in any other state.
  bool tryBeginRelease();
  // armed: -> releasing, release; starting: marks a pending stop,
  // deferUntilRunning; running: stopNow; releasing: ignore.
  SignalAction signalAction();
  // -> running; answers whether a stop was asked for meanwhile.
  bool markRunning();
  State state();

 private:
  std::mutex lock_;
  State state_ = State::armed;
  bool stopPending_ = false;
};

}  // namespace klovi::recorder
