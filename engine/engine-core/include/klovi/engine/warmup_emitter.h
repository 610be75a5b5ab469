// WarmupEmitter: the one writer of a warm-up run's JSON progress lines.
// Every event of the run goes through it, from the run itself and from its
// progress ticker, so lines never interleave and leave in the order their
// writes reached it.
//
// Thread-safe. The sink is called under the emitter's lock.
#pragma once

#include <functional>
#include <mutex>
#include <string_view>

#include "klovi/transcription/progress_event.h"

namespace klovi::engine {

class WarmupEmitter {
 public:
  // Receives one event's whole line, line feed included, to be written in
  // one write.
  using Sink = std::function<void(std::string_view line)>;

  explicit WarmupEmitter(Sink sink) : sink_(std::move(sink)) {}
  WarmupEmitter(const WarmupEmitter&) = delete;
  WarmupEmitter& operator=(const WarmupEmitter&) = delete;

  // Writes the event's JSON line and a line feed.
  void emit(const ProgressEvent& event);

 private:
  std::mutex mu_;
  Sink sink_;
};

}  // namespace klovi::engine
