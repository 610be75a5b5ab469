// WarmupProgressTicker: while a `--warmup --json-progress` run lasts, sends
// every 2 seconds how far the two model downloads have got, once "compiling"
// when the speech model's folder is full, and a heartbeat:
//   {"model":"whisper-large-v3-turbo","pct":N,"stage":"download"}
//   {"model":"llama-3.2-3b","pct":N,"stage":"download"}
//   {"phase":"compiling","stage":"phase"}        (once, at the first 99)
//   {"elapsed_s":N,"stage":"working"}
//
// start() and stop() are called by one thread (the run's); the ticks run
// on a thread of the ticker's own.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "klovi/engine/warmup_emitter.h"
#include "klovi/engine/warmup_pause.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/file_system.h"

namespace klovi::engine {

class WarmupProgressTicker {
 public:
  struct Target {
    std::string label;  // the download event's "model" value
    std::string folder;
    std::int64_t expectedBytes = 0;
  };

  static constexpr std::chrono::seconds kInterval{2};

  // `emitter`, `clock` and `fs` (through which the folders are read) must
  // outlive the ticker; `started` is when the run began (the heartbeat
  // counts from it).
  WarmupProgressTicker(Target speech, Target summary, std::chrono::steady_clock::time_point started,
                       platform::Clock& clock, platform::FileSystem& fs, WarmupEmitter& emitter,
                       WarmupPause pause);
  // Stops the ticker when it still runs.
  ~WarmupProgressTicker();
  WarmupProgressTicker(const WarmupProgressTicker&) = delete;
  WarmupProgressTicker& operator=(const WarmupProgressTicker&) = delete;

  // Starts the ticks and returns once the first tick is out, so that a
  // client learns where the downloads stand before anything else. Requires:
  // not started yet.
  void start();

  // Stops the ticks and waits for the ticker's thread to end; no tick line
  // follows its return. Harmless when not started or already stopped.
  void stop();

 private:
  void run(std::stop_token stop, std::stop_source firstTick);
  void tick();

  Target speech_;
  Target summary_;
  std::chrono::steady_clock::time_point started_;
  platform::Clock& clock_;
  platform::FileSystem& fs_;
  WarmupEmitter& emitter_;
  WarmupPause pause_;
  bool compilingSent_ = false;  // touched by the ticker's thread only
  std::jthread thread_;
};

}  // namespace klovi::engine
