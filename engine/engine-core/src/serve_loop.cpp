/*
 * Reads request lines from one descriptor, serves them one at a time on the calling thread, and
 * writes one reply line per job and a last line on stopping. run() prepares the input and calls
 * loop(), which gathers bytes into lines and hands each parsed request to runJob(). A job takes
 * the lock, has its transcript written to a staging file beside the output path, and renames that
 * file into place. The job count and the end time of the last job feed the job limit and the idle
 * exit, and a failed write sets a flag that ends the loop.
 */
#include "klovi/engine/serve_loop.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <system_error>
#include <utility>

#include "klovi/platform/random.h"

namespace klovi::engine {
namespace {

using Reason = ServeProtocol::ExitReason;

constexpr std::size_t kReadBufferBytes = 4096;
// One day in milliseconds, which fits easily in the int that poll takes.
constexpr double kMaxPollMilliseconds = 86'400'000;
constexpr std::string_view kLockBusyMessage =
    "the model-load lock is held by another klovi-engine";

std::string systemText(int code) { return std::generic_category().message(code); }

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

// Unusable values fall back to defaults instead of being refused: an idle time of NaN, infinity, 0
// or -5 gives kDefaultIdleExit. A usable tick is also capped at kMaxTick.
ServeOptions::ServeOptions(double idleExit, std::int64_t maxJobs, double tick)
    : idleExit(std::isfinite(idleExit) && idleExit > 0 ? idleExit : kDefaultIdleExit),
      maxJobs(maxJobs > 0 ? maxJobs : kDefaultMaxJobs),
      tick(!std::isfinite(tick) || tick <= 0 ? kDefaultTick : std::min(tick, kMaxTick)) {}

// started_ calls now_, so the class must declare now_ first: members are initialised in
// declaration order, not in the order of this list.
ServeLoop::ServeLoop(int inputFD, int outputFD, ServeLock& lock, ServeOptions options,
                     Transcribe transcribe, Memory memory, Now now)
    : inputFD_(inputFD),
      outputFD_(outputFD),
      lock_(lock),
      options_(options),
      transcribe_(std::move(transcribe)),
      memory_(std::move(memory)),
      now_(std::move(now)),
      started_(now_()) {}

// The line and its line feed go out as one buffer, resumed after a partial write. Nothing here
// clears outputBroken_, so after one failure later calls answer false too.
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

// The exit line is attempted for every reason, even after the output broke, and its own failure
// does not change the reason returned. If the input flags cannot be read or set, no request is
// read and the reason is kIoError.
ServeProtocol::ExitReason ServeLoop::run() {
  Reason reason = Reason::kIoError;
  const int flags = ::fcntl(inputFD_, F_GETFL);
  // Non-blocking input is required: loop() also reads after a poll that timed out, and a blocking
  // read there would stop the tick checks.
  if (flags >= 0 && ::fcntl(inputFD_, F_SETFL, flags | O_NONBLOCK) == 0) {
    reason = loop().value_or(Reason::kIoError);
    // The descriptor's flags belong to the open file the client shares.
    (void)::fcntl(inputFD_, F_SETFL, flags);
  }
  (void)writeLine(ServeProtocol::exitLine(reason, jobsServed_));
  return reason;
}

std::optional<ServeProtocol::ExitReason> ServeLoop::loop() {
  // Rounded up and at least 1, so a tiny tick cannot turn into a poll of 0 that spins: 0.05 s
  // gives 50 and 0.0004 s gives 1.
  const int pollMilliseconds = static_cast<int>(
      std::max(1.0, std::min(kMaxPollMilliseconds, std::ceil(options_.tick * 1000))));
  double tickDeadline = now_() + options_.tick;
  std::string pending;
  pending.reserve(ServeProtocol::kMaxRequestBytes);
  char buffer[kReadBufferBytes];

  // Parses and serves one complete line; a value means stop.
  auto serveLine = [&]() -> std::optional<Reason> {
    auto request = ServeProtocol::parse(pending);
    pending.clear();
    if (!request) return Reason::kBadRequest;
    std::optional<Reason> stop = runJob(*request);
    // A lost reply outranks runJob's own answer, so a broken output on the last allowed job gives
    // kIoError, not kMaxJobs.
    if (outputBroken_) return Reason::kIoError;
    return stop;
  };

  for (;;) {
    pollfd in{inputFD_, POLLIN, 0};
    const int polled = ::poll(&in, 1, pollMilliseconds);
    if (polled < 0 && errno != EINTR) return Reason::kIoError;
    // Only an invalid descriptor is caught here; a hang-up or error is left to the read, which
    // first delivers what is still buffered.
    if (polled > 0 && (in.revents & POLLNVAL) != 0) return Reason::kIoError;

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
          // The line feed is not counted: a line of exactly kMaxRequestBytes passes, and one more
          // byte ends the loop before it is stored.
          if (pending.size() >= ServeProtocol::kMaxRequestBytes) return Reason::kBadRequest;
          pending.push_back(byte);
          continue;
        }
        // Stopping here drops the rest of the buffer, so requests sent beyond the job limit are
        // not served.
        if (std::optional<Reason> stop = serveLine()) return stop;
      }
    }

    const double at = now_();
    // However fast input arrives, the lock and idle checks below run at most once per tick.
    if (at < tickDeadline) continue;
    // runJob has released the lock by now, so a holder found here is another one.
    if (lock_.isHeldElsewhere()) return Reason::kLockContended;
    // Activity means a finished job; bytes of an incomplete line do not put off the idle exit.
    if (at - lastActivity_ >= options_.idleExit) return Reason::kIdle;
    // Counted from now and not from the old deadline, so a long job is not followed by a burst of
    // overdue checks.
    tickDeadline = at + options_.tick;
  }
}

// A failure inside a job goes to the client in the reply and the loop carries on; a value is
// returned only when the lock is busy or the job limit is reached. Failed jobs count towards that
// limit.
std::optional<ServeProtocol::ExitReason> ServeLoop::runJob(const ServeProtocol::Request& request) {
  // A job refused for the lock is answered under this number without raising jobsServed_, so the
  // exit line leaves it out.
  const std::int64_t job = jobsServed_ + 1;
  if (!lock_.tryAcquire()) {
    (void)writeLine(ServeProtocol::resultLine(
        job, ServeProtocol::Outcome::failure("lock-busy", std::string(kLockBusyMessage)),
        std::nullopt, memory_()));
    return Reason::kLockBusy;
  }
  const double start = now_();

  std::optional<std::string> failure;
  // Each step runs only if the one before it succeeded, so failure holds the first error.
  if (auto regular = requireRegularFile(request.audioPath); !regular) {
    failure = std::move(regular.error().reason);
  } else if (auto staging = makeStagingFile(request.outPath); !staging) {
    failure = std::move(staging.error().reason);
  } else {
    // Written to the staging file, so the output path never shows a half-written transcript.
    if (auto done = transcribe_(request.audioPath, *staging); !done) {
      failure = std::move(done.error().description);
    } else if (auto moved = moveIntoPlace(*staging, request.outPath); !moved) {
      failure = std::move(moved.error().reason);
    }
    // After success the rename has already taken this name away; after a failure the file would
    // otherwise stay behind.
    if (failure) (void)::unlink(staging->c_str());
  }

  // Released before the reply is written, so a client that reacts to the reply does not find the
  // lock still held by this job.
  lock_.release();
  ++jobsServed_;
  // The job ends here, before its answer is written: a client that acts on
  // the answer acts after the idle time has started counting.
  const double end = now_();
  lastActivity_ = end;
  // Never negative, even if the supplied clock steps back; the cast below cuts off fractions, so
  // 0.0129 s is reported as 12.
  const double elapsed = std::max(0.0, end - start);
  const auto milliseconds = static_cast<std::int64_t>(elapsed * 1000);
  const ServeProtocol::Outcome outcome =
      failure ? ServeProtocol::Outcome::failure("transcribe", std::move(*failure))
              : ServeProtocol::Outcome::success();
  (void)writeLine(ServeProtocol::resultLine(job, outcome, milliseconds, memory_()));
  if (jobsServed_ < options_.maxJobs) return std::nullopt;
  return Reason::kMaxJobs;
}

// Refuses directories, pipes and devices, which could block or mislead a reader. A path that stat
// cannot examine passes, so a missing file is left to the transcriber to report.
std::expected<void, ServeLoop::OutputNotWritable> ServeLoop::requireRegularFile(
    const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    return std::unexpected(OutputNotWritable{"the audio path is not a regular file"});
  }
  return {};
}

// The staging file sits in the output's own folder because rename cannot cross file systems. The
// random name keeps jobs writing to the same folder apart.
std::expected<std::string, ServeLoop::OutputNotWritable> ServeLoop::makeStagingFile(
    const std::string& outPath) {
  const std::string folder = folderOf(outPath);
  if (folder.empty()) return std::unexpected(OutputNotWritable{"the output path has no directory"});
  std::string staging = folder;
  if (staging.back() != '/') staging.push_back('/');
  staging += ".klovi-serve-" + platform::Random::secure().uuid() + ".json";
  int fd;
  do {
    // O_EXCL makes an existing name an error instead of opening it, and the owner-only mode stays
    // with the file through the rename.
    fd = ::open(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return std::unexpected(OutputNotWritable{
        "cannot create the staging file beside the output path: " + systemText(errno)});
  }
  ::close(fd);
  return staging;
}

std::expected<void, ServeLoop::OutputNotWritable> ServeLoop::moveIntoPlace(const std::string& from,
                                                                           const std::string& to) {
  // rename replaces an existing output in one step, so a reader sees either the old file or the
  // new one.
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return std::unexpected(
        OutputNotWritable{"cannot move the transcript into place: " + systemText(errno)});
  }
  return {};
}

}  // namespace klovi::engine
