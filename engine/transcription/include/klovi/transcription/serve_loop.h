// ServeLoop: the job server's loop. It reads request lines (ServeProtocol)
// from an input descriptor, runs one transcription job per line, strictly
// one after another, writes one result line per job and a final exit line
// to an output descriptor, and stops on end of input, a bad request, an
// idle time-out, its job limit, or another process taking the model-load
// lock. It writes no serving line: that belongs to the verb that loaded the
// model.
//
// Each job takes the ServeLock without waiting and holds it only for the
// job; the transcript goes to a staging file beside the output path and is
// renamed over it, so a reader never sees half a transcript there and a
// failed job leaves the output path untouched. The job's files are reached
// through the file system of the Services the loop is given, the staging
// name drawn from its random source, and every time read from its clock.
//
// Threading: one object per server, used from one thread; run() blocks
// until the loop stops.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/platform/services.h"
#include "klovi/transcription/serve_lock.h"
#include "klovi/transcription/serve_protocol.h"

namespace klovi::engine {

struct ServeOptions {
  static constexpr double kDefaultIdleExit = 300;
  static constexpr std::int64_t kDefaultMaxJobs = 200;
  static constexpr double kDefaultTick = 1;
  static constexpr double kMaxTick = 86400;

  // Sanitises: an idleExit that is not finite and above 0 becomes 300; a
  // maxJobs of 0 or less becomes 200; a tick that is not finite and above 0
  // becomes 1, and one above 86400 becomes 86400.
  explicit ServeOptions(double idleExit = kDefaultIdleExit, std::int64_t maxJobs = kDefaultMaxJobs,
                        double tick = kDefaultTick);

  double idleExit;       // seconds without a job after which the server stops
  std::int64_t maxJobs;  // jobs after which the server stops
  double tick;           // seconds between idle checks
};

class ServeLoop {
 public:
  // Why one of the job's own file steps failed; `reason` is its description.
  struct OutputNotWritable {
    std::string reason;
  };

  // The error of one transcription, as it is reported in the result line.
  struct JobError {
    std::string description;
  };

  // Transcribes the recording at the first path into a transcript document
  // at the second. Blocks until done.
  using Transcribe = std::function<std::expected<void, JobError>(const std::string& audio,
                                                                 const std::string& out)>;
  using Memory = std::function<std::optional<ServeProtocol::MemoryReport>()>;

  // Reads requests from `inputFD` and writes replies to `outputFD`; neither
  // is owned nor closed. `lock` and the seams of `services` must outlive the
  // loop. Reads the clock once.
  ServeLoop(int inputFD, int outputFD, ServeLock& lock, ServeOptions options, Transcribe transcribe,
            Memory memory, const platform::Services& services);

  ServeLoop(const ServeLoop&) = delete;
  ServeLoop& operator=(const ServeLoop&) = delete;

  // Runs until a reason to stop, writes the exit line and returns the
  // reason. The input descriptor is switched to non-blocking mode while the
  // loop runs and put back when it stops. A reply that cannot be written
  // (the reader is gone) stops the loop with kIoError. Call once.
  ServeProtocol::ExitReason run();

  // Serves one request: writes its result line and answers none to go on,
  // or kMaxJobs / kLockBusy to stop.
  std::optional<ServeProtocol::ExitReason> runJob(const ServeProtocol::Request& request);

  // Jobs that ran, ok or failed (a job refused as lock-busy does not count).
  std::int64_t jobsServed() const { return jobsServed_; }

  // Work to do after a job's result line is written, when the server goes
  // on to wait for the next request: preparation that would otherwise
  // delay the next job's answer. Set before run().
  void setBetweenJobs(std::function<void()> betweenJobs) { betweenJobs_ = std::move(betweenJobs); }

  // The job's file steps.
  //
  // Fails with "the audio path is not a regular file" when `path` names an
  // existing object (links followed) that is not a regular file; a missing
  // path passes.
  [[nodiscard]] static std::expected<void, OutputNotWritable> requireRegularFile(
      platform::FileSystem& fs, const std::string& path);
  // Creates ".klovi-serve-<UUID>.json" (mode 0600, exclusively, without
  // following a link; the UUID from `random`) in the folder of `outPath`
  // and answers its path. Fails with "the output path has no directory", or
  // "cannot create the staging file beside the output path: " and the
  // system's text.
  [[nodiscard]] static std::expected<std::string, OutputNotWritable> makeStagingFile(
      platform::FileSystem& fs, platform::Random& random, const std::string& outPath);
  // Renames `from` over `to`. Fails with "cannot move the transcript into
  // place: " and the system's text.
  [[nodiscard]] static std::expected<void, OutputNotWritable> moveIntoPlace(
      platform::FileSystem& fs, const std::string& from, const std::string& to);

 private:
  // Appends a line feed and writes the line in one write; false when it
  // could not be written whole.
  bool writeLine(std::string_view line);
  std::optional<ServeProtocol::ExitReason> loop();

  const int inputFD_;
  const int outputFD_;
  ServeLock& lock_;
  const ServeOptions options_;
  Transcribe transcribe_;
  Memory memory_;
  std::function<void()> betweenJobs_;
  platform::FileSystem& fs_;
  platform::Clock& clock_;
  platform::Random& random_;
  const double started_;
  double lastActivity_ = started_;  // the end of the latest job, else the start
  std::int64_t jobsServed_ = 0;
  bool outputBroken_ = false;
};

}  // namespace klovi::engine
