/*
 * Runs the serve loop in-process: a background thread serves requests from one pipe and answers on
 * another, while the calling thread writes two identical jobs, waits for the loop to stop and then
 * reads the answers. A fake transcriber, fixed memory figures and an in-memory lock take the place
 * of the real parts, so no model is needed. The exit reason, the reply lines and the output file
 * are then compared with fixed expectations, and two checks of the request parser follow. The
 * pipes and the lock live on the caller's stack, so the thread has to end before they do.
 */
#include "klovi/engine/selftest_serve.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "klovi/engine/serve_loop.h"
#include "klovi/engine/serve_protocol.h"
#include "klovi/platform/random.h"
#include "klovi/platform/unicode.h"

namespace klovi::engine {
namespace {

using Reason = ServeProtocol::ExitReason;

constexpr std::string_view kTranscript = R"({"segments":[],"text":"selftest"})";
// Compared as a whole line, so key order and spacing count; jobs is 2 because the loop below is
// given a limit of two.
constexpr std::string_view kExitLine = R"({"jobs":2,"reason":"max-jobs","stage":"exit"})";

// Owns both ends. -1 marks an end that is not open, so destroying a pipe that never opened closes
// nothing.
struct Pipe {
  int read = -1;
  int write = -1;
  bool open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read = fds[0];
    write = fds[1];
    return true;
  }
  // Resets the caller's variable, so that the destructor cannot close a number the system has
  // meanwhile given to another file.
  static void closeEnd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  ~Pipe() {
    closeEnd(read);
    closeEnd(write);
  }
};

std::expected<void, ServeLoop::JobError> fakeTranscribe(const std::string&, const std::string& out) {
  std::ofstream file(out, std::ios::binary | std::ios::trunc);
  file.write(kTranscript.data(), static_cast<std::streamsize>(kTranscript.size()));
  // Closed before the state is tested, because a failure may show only when the buffer is flushed.
  file.close();
  if (!file) return std::unexpected(ServeLoop::JobError{"cannot write " + out});
  return {};
}

double uptimeSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A pipe may take fewer bytes than offered; the part taken is cut off the front and the rest is
// offered again.
bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A pipe reports its end only when no write end is left open, so the writer must close its end
// first. A read error also ends the loop, with the data so far.
std::string readToEnd(int fd) {
  std::string data;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  return data;
}

// Empty pieces are dropped: "a\n\nb\n" gives "a" and "b".
std::vector<std::string> lines(std::string_view text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    if (end > at) out.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

class Checks {
 public:
  explicit Checks(std::ostream& out) : out_(out) {}

  void check(bool passed, std::string_view name, std::string_view detail) {
    std::string line = passed ? "ok   - " : "FAIL - ";
    line += name;
    if (!passed) {
      line += ": ";
      line += detail;
    }
    line.push_back('\n');
    // Flushed per check, so the results so far are visible even if a later step hangs.
    out_ << line << std::flush;
    ++(passed ? counts_.passed : counts_.failed);
  }

  SelftestCounts counts() const { return counts_; }

 private:
  std::ostream& out_;
  SelftestCounts counts_;
};

}  // namespace

bool SelftestLock::tryAcquire() {
  if (held_) return false;
  held_ = true;
  return true;
}

void SelftestLock::release() { held_ = false; }

// The loop asks this between jobs, after its own release, so a held flag would then belong to
// somebody else.
bool SelftestLock::isHeldElsewhere() { return held_; }

SelftestCounts runServeSelftest(std::ostream& out) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path scratch = fs::temp_directory_path(ec) /
                           ("klovi-selftest-serve-" + platform::Random::secure().uuid());
  // A folder that cannot be made fails the checks that need it.
  (void)::mkdir(scratch.c_str(), 0700);
  const std::string clip = (scratch / "clip.m4a").string();
  const std::string output = (scratch / "out.json").string();
  // An empty file will do: the loop looks only at the kind of file, and the fake transcriber
  // ignores its audio path.
  std::ofstream(clip, std::ios::binary).close();

  // Without pipes the server cannot run, and the checks on its replies fail.
  Reason reason = Reason::kIoError;
  std::string replyText;
  Pipe requests, replies;
  if (requests.open() && replies.open()) {
    // Declared before the future, whose destructor waits for a task started by std::async, so the
    // lock outlives the thread using it.
    SelftestLock lock;
    std::future<Reason> task = std::async(std::launch::async, [&requests, &replies, &lock] {
      ServeLoop loop(
          requests.read, replies.write, lock, ServeOptions(300, 2, 0.05), fakeTranscribe,
          [] { return std::optional<ServeProtocol::MemoryReport>({1, 1}); }, uptimeSeconds);
      Reason stopped = loop.run();
      // Closes the only write end of the replies; without this readToEnd would wait for ever.
      Pipe::closeEnd(replies.write);
      return stopped;
    });
    const std::string job = clip + "\t" + output + "\n";
    // The request pipe stays open: the server must stop on its job limit.
    (void)writeAll(requests.write, job + job);
    // Waiting before reading works because three short reply lines fit in the pipe's buffer;
    // output larger than the buffer would block the loop and this call with it.
    reason = task.get();
    replyText = platform::unicode::repairedUtf8(readToEnd(replies.read));
  }
  const std::vector<std::string> got = lines(replyText);
  std::string joined;
  for (std::size_t i = 0; i < got.size(); ++i) joined += (i ? "|" : "") + got[i];

  Checks checks(out);
  checks.check(reason == Reason::kMaxJobs, "serve two jobs then max-jobs",
               ServeProtocol::rawValue(reason));
  const bool three = got.size() == 3;
  // The milliseconds differ from run to run, so only the text on either side of them is compared.
  checks.check(three && got[0].starts_with(R"({"footprint_kb":1,"job":1,"ms":)") &&
                   got[0].ends_with(R"("ok":true,"rss_kb":1,"stage":"result"})"),
               "serve result 1 ok", joined);
  checks.check(three && got[1].find(R"("job":2,"ms":)") != std::string::npos,
               "serve result 2 ok", joined);
  checks.check(three && got[2] == kExitLine, "serve exit line", joined);
  std::ifstream written(output, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(written)),
                          std::istreambuf_iterator<char>());
  checks.check(written.is_open() && bytes == kTranscript, "serve transcript written", "");
  written.close();
  // The error code keeps a failed clean-up from throwing and losing the counts.
  fs::remove_all(scratch, ec);

  auto good = ServeProtocol::parse("/a\t/b");
  checks.check(good.has_value() && *good == ServeProtocol::Request{"/a", "/b"},
               "serve request grammar", "");
  checks.check(!ServeProtocol::parse("a\tb").has_value(), "serve bad request refused", "");
  return checks.counts();
}

}  // namespace klovi::engine
