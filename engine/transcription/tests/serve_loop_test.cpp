// The job server's loop run in this process on real pipes and real files,
// with a transcription double that writes a small document: request order,
// the result and exit lines, the staging file and the rename, the limits,
// end of input, idle and lock handling (against a real lock held by another
// process), and a client that has gone away.
#include "klovi/transcription/serve_loop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "klovi/model_hub/model_load_lock.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/platform/mem_file_system.h"
#include "klovi/platform/offline_http_client.h"
#include "klovi/platform/random.h"
#include "klovi/platform/seeded_random.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"
#include "lock_holder.h"

namespace klovi::engine {
namespace {

namespace fs = std::filesystem;
using Reason = ServeProtocol::ExitReason;
using klovi::testing::readFile;
using klovi::testing::TempDir;
using klovi::testing::writeFile;

// Held by "another process" when the test says so.
class FakeLock final : public ServeLock {
 public:
  // While `elsewhere` is set this fails and leaves `held` as it was, so `held` only ever tells
  // whether the loop itself has the lock.
  bool tryAcquire() override {
    if (elsewhere) return false;
    held = true;
    return true;
  }
  void release() override { held = false; }
  bool isHeldElsewhere() override { return elsewhere; }

  // The loop calls the lock from its own thread while the object belongs to the test's thread, so
  // both flags are atomic.
  std::atomic<bool> elsewhere{false};
  std::atomic<bool> held{false};
};

TEST(ServeOptionsTest, SanitisesEveryField) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double idle;
    std::int64_t jobs;
    double tick;
    double wantIdle;
    std::int64_t wantJobs;
    double wantTick;
  };
  // Each row gives idle, jobs and tick, then the values wanted. Zero, negative, infinite and NaN
  // times fall back to 300 and 1, and job counts below one to 200. A finite tick that is too long
  // is cut to a day instead: 100000 becomes 86400.
  const Case cases[] = {
      {45, 3, 0.05, 45, 3, 0.05},       {0, 0, 0, 300, 200, 1},
      {-1, -5, -1, 300, 200, 1},        {inf, 1, inf, 300, 1, 1},
      {nan, 10000, nan, 300, 10000, 1}, {86400, 1, 100000, 86400, 1, 86400},
  };
  for (const Case& c : cases) {
    ServeOptions o(c.idle, c.jobs, c.tick);
    EXPECT_EQ(o.idleExit, c.wantIdle);
    EXPECT_EQ(o.maxJobs, c.wantJobs);
    EXPECT_EQ(o.tick, c.wantTick);
  }
}

class ServeLoopTest : public ::testing::Test {
 protected:
  // Some tests call TearDown() and SetUp() themselves to get fresh pipes for another run. Only the
  // descriptors and the audio file are renewed; `dir_`, `stagingSeen_` and `jobsServed_` carry
  // over from the run before.
  void SetUp() override {
    int in[2], out[2];
    // O_CLOEXEC keeps the pipe ends out of programs this process executes. An inherited copy of a
    // write end would keep the reader from ever seeing the end of input.
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    requestRead_ = in[0];
    requestWrite_ = in[1];
    replyRead_ = out[0];
    replyWrite_ = out[1];
    audio_ = dir_ / "clip.m4a";
    writeFile(audio_, "audio");
  }
  // The order matters. Closing the request pipe first lets a loop that is still waiting see the
  // end of input and return; only after its thread is done are the descriptors it uses closed.
  void TearDown() override {
    closeRequests();
    // The future is not valid before start() and again after finish(), and waiting on it then
    // would be undefined.
    if (task_.valid()) task_.wait();
    for (int fd : {requestRead_, replyRead_, replyWrite_}) {
      if (fd >= 0) ::close(fd);
    }
  }

  // Starts the loop on its own thread, on real files; its clock is `clock`
  // when given, else the real one.
  void start(ServeLock& lock, ServeOptions options, platform::Clock* clock = nullptr) {
    platform::Clock& time = clock != nullptr ? *clock : platform::Clock::real();
    // The async policy forces a thread. With the default policy the loop could be deferred until
    // get(), and a test reading a reply before that would block for good.
    task_ = std::async(std::launch::async, [this, &lock, options, &time] {
      const platform::Services services{platform::FileSystem::posix(), env_, time, http_, random_};
      ServeLoop loop(
          requestRead_, replyWrite_, lock, options,
          [this](const std::string& audio, const std::string& out) {
            return transcribe(audio, out);
          },
          [] {
            // A fixed report, so the reply lines can be compared as text: 7 comes out as "rss_kb"
            // and 5 as "footprint_kb".
            return std::optional<ServeProtocol::MemoryReport>({7, 5});
          },
          services);
      // Read once on the loop's thread, so a test has to set `betweenJobs_` before it calls
      // start().
      if (betweenJobs_) loop.setBetweenJobs(betweenJobs_);
      Reason reason = loop.run();
      jobsServed_ = loop.jobsServed();
      ::close(replyWrite_);
      // Closing the write end is what gives reply() its end of file, and so lets restOfReplies()
      // return. The -1 keeps TearDown() from closing the same number a second time.
      replyWrite_ = -1;
      return reason;
    });
  }

  // The transcription double, run on the loop's thread. It notes the path it was given, runs the
  // test's hook, then either fails, for audio names ending in "fail.m4a", or writes a document
  // naming the audio, which shows whose result ended up in which output.
  [[nodiscard]] std::expected<void, ServeLoop::JobError> transcribe(const std::string& audio,
                                                                    const std::string& out) {
    stagingSeen_.push_back(out);
    if (onTranscribe_) onTranscribe_();
    // The line feed in the message is deliberate: the reply must stay on one line, so the test
    // expects "model said no".
    if (audio.ends_with("fail.m4a")) return std::unexpected(ServeLoop::JobError{"model said\nno"});
    writeFile(out, "{\"text\":\"" + audio + "\"}");
    return {};
  }

  // Everything goes out in one write, so several requests can reach the loop in a single read. A
  // short write fails the test.
  void send(std::string_view bytes) {
    ASSERT_EQ(::write(requestWrite_, bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
  }
  std::string job(const std::string& audio, const std::string& out) {
    return audio + "\t" + out + "\n";
  }
  // Can be called twice: TearDown() calls it again after tests that have already closed the pipe.
  void closeRequests() {
    if (requestWrite_ >= 0) ::close(requestWrite_);
    requestWrite_ = -1;
  }
  // The next reply line without its line feed; "" at the end.
  std::string reply() {
    // Reads one byte at a time so that nothing after the line feed is taken from the pipe and the
    // next call starts at the next line. It blocks until a line arrives or the loop closes its
    // end.
    std::string line;
    char c;
    while (::read(replyRead_, &c, 1) == 1 && c != '\n') line.push_back(c);
    return line;
  }
  // Returns only once the loop has closed its end of the pipe, so the test must already have given
  // the loop a reason to stop.
  std::vector<std::string> restOfReplies() {
    std::vector<std::string> lines;
    for (std::string l = reply(); !l.empty(); l = reply()) lines.push_back(l);
    return lines;
  }
  // Can be called once per start(), since get() uses up the future. It also makes what the loop's
  // thread wrote, such as `jobsServed_`, visible to the test.
  Reason finish() { return task_.get(); }

  // The result line of a job, with its "ms" figure taken out.
  static std::string withoutMs(std::string line) {
    // Removes the key, the figure and the comma after it: `"job":1,"ms":12,"ok":true` becomes
    // `"job":1,"ok":true`. Keys are sorted, so "ok" follows and the comma is there. Lines without
    // the key come back unchanged.
    std::size_t at = line.find("\"ms\":");
    if (at == std::string::npos) return line;
    std::size_t end = line.find(',', at);
    return line.erase(at, end - at + 1);
  }

  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      std::string name = entry.path().filename().string();
      if (name.starts_with(".klovi-serve-")) names.push_back(name);
    }
    return names;
  }

  TempDir dir_;
  platform::FixedEnvironment env_;
  platform::OfflineHttpClient http_;
  platform::SeededRandom random_{7};
  std::string audio_;
  int requestRead_ = -1, requestWrite_ = -1, replyRead_ = -1, replyWrite_ = -1;
  std::future<Reason> task_;
  std::int64_t jobsServed_ = -1;
  std::vector<std::string> stagingSeen_;
  std::function<void()> onTranscribe_;
  std::function<void()> betweenJobs_;
};

const std::string kOk = R"({"footprint_kb":5,"job":1,"ok":true,"rss_kb":7,"stage":"result"})";

TEST_F(ServeLoopTest, ServesRequestsOfOneWriteInOrderThroughAStagingFile) {
  FakeLock lock;
  // The hook runs in the middle of a job, so this checks that the lock is held while transcribing.
  onTranscribe_ = [&lock] { EXPECT_TRUE(lock.held); };
  start(lock, ServeOptions());
  // An output that already exists must be replaced by the second job, not refused.
  writeFile(dir_ / "b.json", "old transcript");
  send(job(audio_, dir_ / "a.json") + job(audio_, dir_ / "b.json"));
  EXPECT_EQ(withoutMs(reply()), kOk);
  EXPECT_EQ(withoutMs(reply()),
            R"({"footprint_kb":5,"job":2,"ok":true,"rss_kb":7,"stage":"result"})");
  closeRequests();
  EXPECT_EQ(reply(), R"({"jobs":2,"reason":"eof","stage":"exit"})");
  EXPECT_EQ(finish(), Reason::kEof);
  EXPECT_FALSE(lock.held);

  const std::string document = "{\"text\":\"" + audio_ + "\"}";
  EXPECT_EQ(readFile(dir_ / "a.json"), document);
  EXPECT_EQ(readFile(dir_ / "b.json"), document);
  ASSERT_EQ(stagingSeen_.size(), 2u);
  for (const std::string& staging : stagingSeen_) {
    std::string name = fs::path(staging).filename().string();
    // The staging file sits in the output's own folder because a rename cannot cross file systems.
    EXPECT_EQ(fs::path(staging).parent_path(), fs::path(dir_.path()));
    // The prefix is 13 bytes and ".json" is 5, so with a UUID of 36 the name has 54 bytes and the
    // UUID starts at offset 13.
    ASSERT_EQ(name.size(), std::string(".klovi-serve-.json").size() + 36) << name;
    EXPECT_TRUE(platform::isCanonicalUuid(name.substr(13, 36))) << name;
  }
  EXPECT_NE(stagingSeen_[0], stagingSeen_[1]);
  EXPECT_TRUE(leftovers().empty());
  // The output keeps the staging file's mode, readable and writable by the owner alone.
  EXPECT_EQ(fs::status(dir_ / "a.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(ServeLoopTest, FailedJobsAnswerAndLeaveTheOutputUntouched) {
  fs::create_directory(dir_ / "folder.m4a");
  writeFile(dir_ / "fail.m4a", "audio");
  writeFile(dir_ / "kept.json", "kept");
  FakeLock lock;
  start(lock, ServeOptions());
  // The three jobs fail at three successive steps: the check of the audio path, the creation of
  // the staging file, and the transcription itself. The server goes on after each of them.
  send(job(dir_ / "folder.m4a", dir_ / "kept.json") +
       job(audio_, dir_ / "missing-folder/out.json") + job(dir_ / "fail.m4a", dir_ / "kept.json"));
  EXPECT_EQ(
      withoutMs(reply()),
      R"({"error_class":"transcribe","footprint_kb":5,"job":1,"message":"the audio path is not a regular file","ok":false,"rss_kb":7,"stage":"result"})");
  EXPECT_EQ(
      withoutMs(reply()),
      R"({"error_class":"transcribe","footprint_kb":5,"job":2,"message":"cannot create the staging file beside the output path: No such file or directory","ok":false,"rss_kb":7,"stage":"result"})");
  const std::string third = reply();
  EXPECT_EQ(
      withoutMs(third),
      R"({"error_class":"transcribe","footprint_kb":5,"job":3,"message":"model said no","ok":false,"rss_kb":7,"stage":"result"})");
  EXPECT_NE(third.find("\"ms\":"), std::string::npos);
  closeRequests();
  EXPECT_EQ(reply(), R"({"jobs":3,"reason":"eof","stage":"exit"})");
  EXPECT_EQ(finish(), Reason::kEof);
  EXPECT_EQ(readFile(dir_ / "kept.json"), "kept");
  EXPECT_TRUE(leftovers().empty());
  EXPECT_EQ(stagingSeen_.size(), 1u);  // only the third job got as far as transcribing
}

TEST_F(ServeLoopTest, EndOfInputServesALastLineWithoutLineFeed) {
  FakeLock lock;
  start(lock, ServeOptions());
  send(audio_ + "\t" + (dir_ / "a.json"));
  closeRequests();
  EXPECT_EQ(withoutMs(reply()), kOk);
  EXPECT_EQ(reply(), R"({"jobs":1,"reason":"eof","stage":"exit"})");
  EXPECT_EQ(finish(), Reason::kEof);
  EXPECT_TRUE(fs::exists(dir_ / "a.json"));
}

TEST_F(ServeLoopTest, EndOfInputWithNothingPendingWritesOnlyTheExitLine) {
  FakeLock lock;
  start(lock, ServeOptions());
  closeRequests();
  EXPECT_EQ(restOfReplies(),
            std::vector<std::string>{R"({"jobs":0,"reason":"eof","stage":"exit"})"});
  EXPECT_EQ(finish(), Reason::kEof);
}

TEST_F(ServeLoopTest, JobLimitEndsTheServerAlsoAfterAFailedJob) {
  FakeLock lock;
  start(lock, ServeOptions(300, 2));
  // The second job fails because its output folder does not exist, yet it counts towards the limit
  // of 2. The third request is already in the pipe and must stay unserved.
  send(job(audio_, dir_ / "a.json") + job(dir_ / "none.m4a", dir_ / "missing/b.json") +
       job(audio_, dir_ / "c.json"));
  std::vector<std::string> replies = restOfReplies();
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[2], R"({"jobs":2,"reason":"max-jobs","stage":"exit"})");
  EXPECT_EQ(finish(), Reason::kMaxJobs);
  EXPECT_FALSE(fs::exists(dir_ / "c.json"));
}

// The work between jobs runs once the answer is out (the client never
// waits for it), outside the lock, and not after the job that ends the
// server.
TEST_F(ServeLoopTest, WorkBetweenJobsRunsAfterEachAnswerWhileTheServerGoesOn) {
  FakeLock lock;
  std::vector<std::string> events;
  // A promise can be set only once, so the hook may run only once. The limit of two jobs sees to
  // that, as nothing runs after the second.
  std::promise<void> betweenRan;
  onTranscribe_ = [&events] { events.push_back("job"); };
  betweenJobs_ = [this, &events, &lock, &betweenRan] {
    // The test reads no answer before this has run.
    pollfd answer{replyRead_, POLLIN, 0};
    // A timeout of 0 makes poll() report the state at this instant: 1 if the answer is already in
    // the pipe, 0 if it is not.
    const bool answered = ::poll(&answer, 1, 0) == 1;
    events.push_back(std::string("between") + (answered ? ", answered" : ", unanswered") +
                     (lock.held ? ", locked" : ""));
    betweenRan.set_value();
  };
  start(lock, ServeOptions(300, 2));
  send(job(audio_, dir_ / "a.json"));
  // Waiting before the first reply() leaves the answer in the pipe for the hook's poll() to find.
  betweenRan.get_future().wait();
  EXPECT_EQ(withoutMs(reply()), kOk);
  send(job(audio_, dir_ / "b.json"));
  std::vector<std::string> replies = restOfReplies();
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[1], R"({"jobs":2,"reason":"max-jobs","stage":"exit"})");
  EXPECT_EQ(finish(), Reason::kMaxJobs);
  EXPECT_EQ(events, (std::vector<std::string>{"job", "between, answered", "job"}));
}

TEST_F(ServeLoopTest, BadRequestsEndTheServerWithoutAResult) {
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> replies;
  };
  const std::string out = "\t" + (dir_ / "a.json");
  // One slash, 8192 - 1 - out.size() letters and `out` make exactly 8192 bytes. The "8193 bytes"
  // case puts one more letter after the slash.
  const std::string longest = "/" + std::string(8192 - 1 - out.size(), 'x') + out;
  const Case cases[] = {
      {"relative path",
       "clip.m4a" + out + "\n",
       {R"({"jobs":0,"reason":"bad-request","stage":"exit"})"}},
      {"8193 bytes",
       "/y" + longest.substr(1) + "\n",
       {R"({"jobs":0,"reason":"bad-request","stage":"exit"})"}},
      {"after two jobs",
       job(audio_, dir_ / "a.json") + job(audio_, dir_ / "a.json") + "a\tb\n" +
           job(audio_, dir_ / "a.json"),
       {kOk, R"({"footprint_kb":5,"job":2,"ok":true,"rss_kb":7,"stage":"result"})",
        R"({"jobs":2,"reason":"bad-request","stage":"exit"})"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs new pipes because the server before it has ended. `dir_` stays the same, so
    // the paths built above remain valid.
    TearDown();
    SetUp();
    FakeLock lock;
    start(lock, ServeOptions());
    send(c.input);
    std::vector<std::string> replies = restOfReplies();
    for (std::string& r : replies) r = withoutMs(r);
    EXPECT_EQ(replies, c.replies);
    EXPECT_EQ(finish(), Reason::kBadRequest);
  }
  // A line of exactly 8192 bytes is a request like any other.
  TearDown();
  SetUp();
  FakeLock lock;
  start(lock, ServeOptions());
  // The audio path names no file, yet the job succeeds: the regular-file check lets a missing path
  // through, and the double never opens the audio.
  send(longest + "\n");
  closeRequests();
  std::vector<std::string> replies = restOfReplies();
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(withoutMs(replies[0]), kOk);
  EXPECT_EQ(finish(), Reason::kEof);
}

TEST_F(ServeLoopTest, IdleTimeCountsFromTheLastJobsEnd) {
  // A hand-moved clock: the first job "takes" 1000 s, far past the idle
  // limit counted from the start, yet the server waits for the second.
  platform::ManualClock clock;
  onTranscribe_ = [&clock] { clock.advance(std::chrono::seconds(1000)); };
  FakeLock lock;
  // The 1 ms tick makes the loop look at the hand-moved clock often, so the test does not wait
  // long after advancing it.
  start(lock, ServeOptions(300, 200, 0.001), &clock);
  send(job(audio_, dir_ / "a.json"));
  EXPECT_EQ(withoutMs(reply()), kOk);
  send(job(audio_, dir_ / "b.json"));
  EXPECT_EQ(withoutMs(reply()),
            R"({"footprint_kb":5,"job":2,"ok":true,"rss_kb":7,"stage":"result"})");
  // Counted from the start, the clock goes to 1000, 2000 and then 2300 s. Exactly 300 s since the
  // last job is already enough to stop.
  clock.advance(std::chrono::seconds(300));  // 300 s after the second job ended
  EXPECT_EQ(reply(), R"({"jobs":2,"reason":"idle","stage":"exit"})");
  EXPECT_EQ(finish(), Reason::kIdle);
}

TEST_F(ServeLoopTest, IdleServerStopsAfterItsIdleTime) {
  FakeLock lock;
  start(lock, ServeOptions(0.05, 200, 0.01));
  EXPECT_EQ(reply(), R"({"jobs":0,"reason":"idle","stage":"exit"})");
  EXPECT_EQ(finish(), Reason::kIdle);
}

TEST_F(ServeLoopTest, AnotherProcessTakingTheLockEndsTheServer) {
  auto opened = ModelLoadLock::open(platform::FileSystem::posix(), dir_ / "lock");
  ASSERT_TRUE(opened.has_value());
  ModelServeLock lock(*opened);

  // Idle: found on the next tick, well before the idle limit.
  start(lock, ServeOptions(86400, 200, 0.01));
  send(job(audio_, dir_ / "a.json"));
  EXPECT_EQ(withoutMs(reply()), kOk);
  {
    testing::LockHolder holder(dir_ / "lock");
    // Waiting for this answer makes sure the other process really has the lock before the loop's
    // reaction is read.
    ASSERT_EQ(holder.answer(), "held");
    EXPECT_EQ(reply(), R"({"jobs":1,"reason":"lock-contended","stage":"exit"})");
    EXPECT_EQ(finish(), Reason::kLockContended);
  }

  // A request meeting the held lock: a lock-busy answer without "ms".
  TearDown();
  SetUp();
  testing::LockHolder holder(dir_ / "lock");
  ASSERT_EQ(holder.answer(), "held");
  // The request is in the pipe before the loop starts, and the tick is a day long. So the loop
  // meets the held lock through the request and not through an idle check, which would give
  // "lock-contended".
  send(job(audio_, dir_ / "b.json"));
  start(lock, ServeOptions(86400, 200, 86400));
  EXPECT_EQ(
      reply(),
      R"({"error_class":"lock-busy","footprint_kb":5,"job":1,"message":"the model-load lock is held by another klovi-engine","ok":false,"rss_kb":7,"stage":"result"})");
  // The refused request was answered as job 1 but does not count as served, so "jobs" stays 0.
  EXPECT_EQ(reply(), R"({"jobs":0,"reason":"lock-busy","stage":"exit"})");
  EXPECT_EQ(finish(), Reason::kLockBusy);
  EXPECT_FALSE(fs::exists(dir_ / "b.json"));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(ServeLoopTest, ClientGoneStopsWithAnInputOutputError) {
  // Writing to a pipe without a reader raises SIGPIPE, which would kill the test process. Ignored,
  // it leaves the write to fail with an error the loop can report.
  std::signal(SIGPIPE, SIG_IGN);
  ::close(replyRead_);
  replyRead_ = -1;
  FakeLock lock;
  start(lock, ServeOptions());
  send(job(audio_, dir_ / "a.json") + job(audio_, dir_ / "b.json"));
  EXPECT_EQ(finish(), Reason::kIoError);
  // The first job ran and counts although its answer could not be written; the second request was
  // not served.
  EXPECT_EQ(jobsServed_, 1);
}

TEST_F(ServeLoopTest, UnusableInputIsAnInputOutputError) {
  FakeLock lock;
  ::close(requestRead_);
  // The loop is handed -1 as its input. The reply pipe still works, so the exit line is written.
  requestRead_ = -1;
  start(lock, ServeOptions());
  EXPECT_EQ(reply(), R"({"jobs":0,"reason":"io-error","stage":"exit"})");
  EXPECT_EQ(finish(), Reason::kIoError);
}

TEST(ServeLoopFileStepsTest, StagingFolderIsThePathWithoutItsLastComponent) {
  platform::MemFileSystem fs;
  platform::SeededRandom random(1);
  auto none = ServeLoop::makeStagingFile(fs, random, "out.json");
  // A bare file name is refused rather than taken as relative to the current folder.
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().reason, "the output path has no directory");
  auto staged = ServeLoop::makeStagingFile(fs, random, "/out.json");
  ASSERT_TRUE(staged.has_value()) << staged.error().reason;
  EXPECT_TRUE(staged->starts_with("/.klovi-serve-")) << *staged;
  EXPECT_EQ(fs.stat(*staged)->mode, 0600u);
  // A missing file passes this check; only a path known to be something else, like the folder
  // below, is refused.
  EXPECT_TRUE(ServeLoop::requireRegularFile(fs, "/no/such/file.m4a").has_value());
  EXPECT_FALSE(ServeLoop::requireRegularFile(fs, "/").has_value());
  auto moved = ServeLoop::moveIntoPlace(fs, "/no/such/staging.json", "/no/such/out.json");
  ASSERT_FALSE(moved.has_value());
  EXPECT_EQ(moved.error().reason,
            "cannot move the transcript into place: No such file or directory");
}

}  // namespace
}  // namespace klovi::engine
