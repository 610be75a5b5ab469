/*
 * Runs the real serve loop against a fake transcriber and checks its replies, its exit reason and
 * the file it wrote. The loop runs on a second thread with a pipe in each direction; this side
 * sends two jobs, waits for the loop to stop and only then reads the replies. The checks come
 * afterwards in a fixed order, so a setup that failed shows up as failed checks and not as an
 * early return.
 */
#include "klovi/transcription/selftest_serve.h"

#include <fcntl.h>
#include <unistd.h>

#include <future>
#include <ostream>
#include <string>
#include <vector>

#include "klovi/platform/file_util.h"
#include "klovi/platform/unicode.h"
#include "klovi/transcription/serve_loop.h"
#include "klovi/transcription/serve_protocol.h"

namespace klovi::engine {
namespace {

using Reason = ServeProtocol::ExitReason;

constexpr std::string_view kTranscript = R"({"segments":[],"text":"selftest"})";
// Compared byte for byte with the last reply, so both the key order and the job count of 2 matter.
constexpr std::string_view kExitLine = R"({"jobs":2,"reason":"max-jobs","stage":"exit"})";

// Owns both ends of a pipe. An end is set to -1 once closed, so the destructor does not close a
// number that may by then belong to another file.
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
  static void closeEnd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  ~Pipe() {
    closeEnd(read);
    closeEnd(write);
  }
};

// The transcription of every job: the fixed transcript, written to `out`.
ServeLoop::Transcribe fakeTranscribe(platform::FileSystem& fs) {
  // Captures the file system by reference, so it must outlive the returned function. The first
  // argument, the clip, is ignored, which is why an empty one will do.
  return [&fs](const std::string&,
               const std::string& out) -> std::expected<void, ServeLoop::JobError> {
    auto file = fs.open(out, {.write = true, .create = true, .truncate = true, .mode = 0644});
    if (!file || !(*file)->write(kTranscript)) {
      return std::unexpected(ServeLoop::JobError{"cannot write " + out});
    }
    return {};
  };
}

// The scratch folder and what the run left in it go; a failure leaves only
// a folder under the temporary folder.
void removeScratch(platform::FileSystem& fs, const std::string& scratch) {
  // Removes only the files directly inside; the run makes no subfolders.
  if (auto entries = fs.listDirectory(scratch)) {
    for (const platform::DirEntry& entry : *entries) {
      (void)fs.unlink(platform::joinPath(scratch, entry.name));
    }
  }
  (void)fs.removeDirectory(scratch);
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Returns at end of file, which a pipe reports only after its last write end is closed. A read
// error also ends it, with the data so far.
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

// Empty lines are dropped: "a\n\nb\n" gives "a" and "b". A last line without a line feed still
// counts.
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
    // Flushed after each check, so the results so far are visible even if a later one hangs.
    out_ << line << std::flush;
    ++(passed ? counts_.passed : counts_.failed);
  }

  SelftestCounts counts() const { return counts_; }

 private:
  std::ostream& out_;
  SelftestCounts counts_;
};

}  // namespace

// The lock is just a flag in this object: a second acquire fails until release, and no lock file
// is touched.
bool SelftestLock::tryAcquire() {
  if (held_) return false;
  held_ = true;
  return true;
}

void SelftestLock::release() { held_ = false; }

bool SelftestLock::isHeldElsewhere() { return held_; }

SelftestCounts runServeSelftest(const platform::Services& services, std::ostream& out) {
  platform::FileSystem& fs = services.fs;
  std::string temporary = services.env.get("TMPDIR").value_or("");
  // An empty TMPDIR counts as unset.
  if (temporary.empty()) temporary = "/tmp";
  const std::string scratch =
      platform::joinPath(temporary, "klovi-selftest-serve-" + services.random.uuid());
  // A folder or clip that cannot be made fails the checks that need it.
  (void)fs.createDirectory(scratch, 0700);
  const std::string clip = platform::joinPath(scratch, "clip.m4a");
  const std::string output = platform::joinPath(scratch, "out.json");
  (void)fs.open(clip, {.write = true, .create = true, .truncate = true, .mode = 0644});

  // Without pipes the server cannot run, and the checks on its replies fail.
  Reason reason = Reason::kIoError;
  std::string replyText;
  Pipe requests, replies;
  if (requests.open() && replies.open()) {
    // Declared before the task, and so destroyed after it. The task holds references to the lock
    // and the pipes, and a future from std::async waits for its thread when destroyed, so they
    // outlive the loop.
    SelftestLock lock;
    std::future<Reason> task =
        std::async(std::launch::async, [&requests, &replies, &lock, &services] {
          ServeLoop loop(
              requests.read, replies.write, lock, ServeOptions(300, 2, 0.05),
              fakeTranscribe(services.fs),
              [] {
                // Fixed figures in place of a real measurement, so the replies can be compared
                // with footprint_kb 1 and rss_kb 1.
                return std::optional<ServeProtocol::MemoryReport>({1, 1});
              },
              services);
          Reason stopped = loop.run();
          // Without this the write end would stay open in this process and readToEnd would wait
          // forever for the end of the replies.
          Pipe::closeEnd(replies.write);
          return stopped;
        });
    const std::string job = clip + "\t" + output + "\n";
    // The request pipe stays open: the server must stop on its job limit.
    (void)writeAll(requests.write, job + job);
    // The replies wait in the pipe until the loop has ended, which works because a few short lines
    // fit its buffer. With output larger than that, the loop would block on writing while this
    // thread blocks here.
    reason = task.get();
    replyText = platform::unicode::repairedUtf8(readToEnd(replies.read));
  }
  const std::vector<std::string> got = lines(replyText);
  std::string joined;
  // Joins the replies into one line with '|' between them, as the detail shown when a check fails.
  for (std::size_t i = 0; i < got.size(); ++i) joined += (i ? "|" : "") + got[i];

  Checks checks(out);
  checks.check(reason == Reason::kMaxJobs, "serve two jobs then max-jobs",
               ServeProtocol::rawValue(reason));
  // Every check below tests this before it indexes, so a short or empty reply fails the check and
  // does not read past the end.
  const bool three = got.size() == 3;
  // The time taken differs from run to run, so only the text before and after its value is
  // compared.
  checks.check(three && got[0].starts_with(R"({"footprint_kb":1,"job":1,"ms":)") &&
                   got[0].ends_with(R"("ok":true,"rss_kb":1,"stage":"result"})"),
               "serve result 1 ok", joined);
  checks.check(three && got[1].find(R"("job":2,"ms":)") != std::string::npos, "serve result 2 ok",
               joined);
  checks.check(three && got[2] == kExitLine, "serve exit line", joined);
  // Read before removeScratch deletes it.
  auto written = platform::readFile(fs, output);
  checks.check(written && *written == kTranscript, "serve transcript written", "");
  removeScratch(fs, scratch);

  // Needs no server: two absolute paths split by a tab must parse into their two fields, and the
  // same line without leading slashes must be refused.
  auto good = ServeProtocol::parse("/a\t/b");
  checks.check(good.has_value() && *good == ServeProtocol::Request{"/a", "/b"},
               "serve request grammar", "");
  checks.check(!ServeProtocol::parse("a\tb").has_value(), "serve bad request refused", "");
  return checks.counts();
}

}  // namespace klovi::engine
