/*
 * Reads requests line by line from a descriptor, serves them one at a time and writes an answer
 * for each one that parses, then an exit line with the reason for stopping. run() prepares the
 * input and calls loop(), which gathers bytes into lines, hands parsed requests to runJob() and
 * checks the lock and the idle time on a tick. A job holds the lock only while it works, and its
 * transcript reaches the output path by a rename. Once a write fails, outputBroken_ ends the
 * serving.
 */
#include "klovi/transcription/serve_loop.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <utility>

#include "klovi/platform/error.h"

namespace klovi::engine {
namespace {

using Reason = ServeProtocol::ExitReason;

constexpr std::size_t kReadBufferBytes = 4096;
constexpr double kMaxPollMilliseconds = 86'400'000;
constexpr std::string_view kLockBusyMessage = "the model-load lock is held by another klovi-engine";

// The system's words for a failed step, as the job's failure quotes them.
std::string systemText(const platform::Error& error) {
  return error.code() != 0 ? platform::errnoMessage(error.code()) : error.message();
}

// The path without its last component, as a string operation: "/a/b" gives
// "/a", "/b" gives "/", "b" gives "".
std::string folderOf(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

}  // namespace

// An idle limit or tick that is NaN, infinite, zero or negative takes its default, as does a job
// count below 1. A finite tick above kMaxTick is cut to it, but an infinite one becomes
// kDefaultTick.
ServeOptions::ServeOptions(double idleExit, std::int64_t maxJobs, double tick)
    : idleExit(std::isfinite(idleExit) && idleExit > 0 ? idleExit : kDefaultIdleExit),
      maxJobs(maxJobs > 0 ? maxJobs : kDefaultMaxJobs),
      tick(!std::isfinite(tick) || tick <= 0 ? kDefaultTick : std::min(tick, kMaxTick)) {}

ServeLoop::ServeLoop(int inputFD, int outputFD, ServeLock& lock, ServeOptions options,
                     Transcribe transcribe, Memory memory, const platform::Services& services)
    : inputFD_(inputFD),
      outputFD_(outputFD),
      lock_(lock),
      options_(options),
      transcribe_(std::move(transcribe)),
      memory_(std::move(memory)),
      fs_(services.fs),
      clock_(services.clock),
      random_(services.random),
      started_(platform::monotonicSeconds(clock_)) {}

// Loops over partial writes until the line and its line feed are out. A failure sets
// outputBroken_, which nothing here clears, so later calls return false too.
bool ServeLoop::writeLine(std::string_view line) {
  std::string bytes(line);
  bytes.push_back('\n');
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(outputFD_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // An output the client left non-blocking: wait until it drains.
      pollfd out{outputFD_, POLLOUT, 0};
      if (::poll(&out, 1, -1) < 0 && errno != EINTR) break;
      continue;
    }
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (done < bytes.size()) outputBroken_ = true;
  return !outputBroken_;
}

ServeProtocol::ExitReason ServeLoop::run() {
  Reason reason = Reason::kIoError;
  const int flags = ::fcntl(inputFD_, F_GETFL);
  if (flags >= 0 && ::fcntl(inputFD_, F_SETFL, flags | O_NONBLOCK) == 0) {
    reason = loop().value_or(Reason::kIoError);
    // The descriptor's flags belong to the open file the client shares.
    (void)::fcntl(inputFD_, F_SETFL, flags);
  }
  (void)writeLine(ServeProtocol::exitLine(reason, jobsServed_));
  return reason;
}

std::optional<ServeProtocol::ExitReason> ServeLoop::loop() {
  // Rounded up and kept at 1 or more, so that a tiny tick does not become a zero timeout that
  // spins: 0.0004 s gives 1, 0.25 s gives 250. The upper cap keeps the cast within int.
  const int pollMilliseconds = static_cast<int>(
      std::max(1.0, std::min(kMaxPollMilliseconds, std::ceil(options_.tick * 1000))));
  double tickDeadline = platform::monotonicSeconds(clock_) + options_.tick;
  std::string pending;
  pending.reserve(ServeProtocol::kMaxRequestBytes);
  char buffer[kReadBufferBytes];

  // Parses and serves one complete line; a value means stop.
  auto serveLine = [&]() -> std::optional<Reason> {
    auto request = ServeProtocol::parse(pending);
    pending.clear();
    if (!request) return Reason::kBadRequest;
    std::optional<Reason> stop = runJob(*request);
    if (outputBroken_) return Reason::kIoError;
    return stop;
  };

  for (;;) {
    pollfd in{inputFD_, POLLIN, 0};
    const int polled = ::poll(&in, 1, pollMilliseconds);
    if (polled < 0 && errno != EINTR) return Reason::kIoError;
    if (polled > 0 && (in.revents & POLLNVAL) != 0) return Reason::kIoError;

    // Tried after a timeout or a signal as well: the input is non-blocking, so with nothing to
    // read this fails with EAGAIN and control goes on to the tick check.
    const ssize_t n = ::read(inputFD_, buffer, sizeof buffer);
    if (n < 0) {
      if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return Reason::kIoError;
    } else if (n == 0) {
      if (pending.empty()) return Reason::kEof;
      // A last request without its line feed is still a request.
      return serveLine().value_or(Reason::kEof);
    } else {
      for (ssize_t i = 0; i < n; ++i) {
        const char byte = buffer[i];
        if (byte != '\n') {
          // Tested before the append, so a line of exactly kMaxRequestBytes passes and one byte
          // more stops the loop without waiting for a line feed.
          if (pending.size() >= ServeProtocol::kMaxRequestBytes) return Reason::kBadRequest;
          pending.push_back(byte);
          continue;
        }
        if (std::optional<Reason> stop = serveLine()) return stop;
      }
    }

    const double at = platform::monotonicSeconds(clock_);
    if (at < tickDeadline) continue;
    // runJob() has released the lock by now, so a holder seen here is another one. Contention is
    // reported ahead of idleness when both apply.
    if (lock_.isHeldElsewhere()) return Reason::kLockContended;
    if (at - lastActivity_ >= options_.idleExit) return Reason::kIdle;
    // Counted from now, not from the old deadline, so a job that outlasted several ticks is
    // followed by one check and not a burst.
    tickDeadline = at + options_.tick;
  }
}

std::optional<ServeProtocol::ExitReason> ServeLoop::runJob(const ServeProtocol::Request& request) {
  // A job refused for the lock is numbered but not counted: after two served jobs the refusal says
  // job 3, and the exit line says 2 jobs.
  const std::int64_t job = jobsServed_ + 1;
  if (!lock_.tryAcquire()) {
    (void)writeLine(ServeProtocol::resultLine(
        job, ServeProtocol::Outcome::failure("lock-busy", std::string(kLockBusyMessage)),
        std::nullopt, memory_()));
    return Reason::kLockBusy;
  }
  const double start = platform::monotonicSeconds(clock_);

  std::optional<std::string> failure;
  if (auto regular = requireRegularFile(fs_, request.audioPath); !regular) {
    failure = std::move(regular.error().reason);
  } else if (auto staging = makeStagingFile(fs_, random_, request.outPath); !staging) {
    failure = std::move(staging.error().reason);
  } else {
    // The transcript is written to the staging path, so a failed transcription leaves whatever is
    // at request.outPath as it was.
    if (auto done = transcribe_(request.audioPath, *staging); !done) {
      failure = std::move(done.error().description);
    } else if (auto moved = moveIntoPlace(fs_, *staging, request.outPath); !moved) {
      failure = std::move(moved.error().reason);
    }
    // The job's failure is the answer; a staging file that stays is harmless.
    if (failure) (void)fs_.unlink(*staging);
  }

  // Released before the answer is written, so a client that reacts to the answer does not find the
  // lock still held for this job.
  lock_.release();
  ++jobsServed_;
  // The job ends here, before its answer is written: a client that acts on
  // the answer acts after the idle time has started counting.
  const double end = platform::monotonicSeconds(clock_);
  lastActivity_ = end;
  const double elapsed = std::max(0.0, end - start);
  const auto milliseconds = static_cast<std::int64_t>(elapsed * 1000);
  const ServeProtocol::Outcome outcome =
      failure ? ServeProtocol::Outcome::failure("transcribe", std::move(*failure))
              : ServeProtocol::Outcome::success();
  (void)writeLine(ServeProtocol::resultLine(job, outcome, milliseconds, memory_()));
  // Failed jobs count towards the limit too.
  if (jobsServed_ >= options_.maxJobs) return Reason::kMaxJobs;
  if (betweenJobs_ && !outputBroken_) betweenJobs_();
  return std::nullopt;
}

// Refuses a path that exists but is, say, a directory or a pipe. A failed stat passes, which
// leaves a missing file to the transcription step.
std::expected<void, ServeLoop::OutputNotWritable> ServeLoop::requireRegularFile(
    platform::FileSystem& fs, const std::string& path) {
  if (auto status = fs.stat(path); status && !status->isRegular()) {
    return std::unexpected(OutputNotWritable{"the audio path is not a regular file"});
  }
  return {};
}

// Creates an empty file with a random name and returns its path. It lies in the output's own
// folder because a rename cannot cross file systems.
std::expected<std::string, ServeLoop::OutputNotWritable> ServeLoop::makeStagingFile(
    platform::FileSystem& fs, platform::Random& random, const std::string& outPath) {
  const std::string folder = folderOf(outPath);
  if (folder.empty()) return std::unexpected(OutputNotWritable{"the output path has no directory"});
  std::string staging = folder;
  if (staging.back() != '/') staging.push_back('/');
  staging += ".klovi-serve-" + random.uuid() + ".json";
  // Exclusive creation fails on a name already in use instead of overwriting it, and mode 0600
  // limits access to the owner.
  auto file = fs.open(
      staging, {.write = true, .create = true, .exclusive = true, .noFollow = true, .mode = 0600});
  if (!file) {
    return std::unexpected(OutputNotWritable{
        "cannot create the staging file beside the output path: " + systemText(file.error())});
  }
  return staging;
}

std::expected<void, ServeLoop::OutputNotWritable> ServeLoop::moveIntoPlace(platform::FileSystem& fs,
                                                                           const std::string& from,
                                                                           const std::string& to) {
  if (auto moved = fs.rename(from, to); !moved) {
    return std::unexpected(
        OutputNotWritable{"cannot move the transcript into place: " + systemText(moved.error())});
  }
  return {};
}

}  // namespace klovi::engine
