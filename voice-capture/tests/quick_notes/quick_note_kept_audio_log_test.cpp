// The kept-audio log written on the real file system and read back the way
// the recordings history reads it, and the sweeper over a real temporary
// folder whose ages are set with utimensat.
#include "klovi/voice/quick_notes/quick_note_kept_audio_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "klovi/platform/clock.h"
#include "klovi/platform/file_system_wrapper.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"
#include "klovi/voice/quick_notes/quick_note_kept_audio_sweeper.h"

namespace klovi::voice {
namespace {

namespace fs = std::filesystem;
using Kept = app::KeptQuickNoteAudio::Record;
using std::chrono::system_clock;

// 2026-12-16T14:30:05Z.
const auto kAt = system_clock::time_point(std::chrono::seconds(1797431405));

// log() builds a new object on each call, so what one record leaves for the next is held in the
// file and in registry_, not in the log object.
class KeptAudioLogTest : public ::testing::Test {
 protected:
  // The folder is not created here; the first test relies on record making it.
  std::string stateDir() const { return dir_ / "state"; }
  QuickNoteKeptAudioLog log() {
    return QuickNoteKeptAudioLog(stateDir(), platform::FileSystem::posix(), &registry_);
  }
  std::string contents() {
    return klovi::testing::readFile(stateDir() + "/quicknote-kept-audio.log");
  }

  klovi::testing::TempDir dir_;
  app::KeptQuickNoteAudio::Registry registry_;
};

TEST_F(KeptAudioLogTest, MissingStateFolderIsMadePrivateAndTheLogIsOwnerOnly) {
  const std::string kept = dir_ / "tmp/klovi-quicknote-A/quicknote-A.m4a";
  ASSERT_TRUE(log().record(kept, "nothing heard", kAt));

  // The line is the UTC time, the path and the reason, with a tab between them and a newline at
  // the end. The tabs are what the history's reader splits on, which is why the fields themselves
  // must not hold any.
  EXPECT_EQ(contents(), "2026-12-16T14:30:05Z\t" + kept + "\tnothing heard\n");
  struct stat st {};
  ASSERT_EQ(::stat(stateDir().c_str(), &st), 0);
  // The mask drops the file-type bits that st_mode also carries and leaves the permission bits to
  // compare.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(log().path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A second record lands after the first, and the history reads both.
  ASSERT_TRUE(log().record("/k/2", "two", kAt));
  EXPECT_EQ(app::KeptQuickNoteAudio::parseLog(log().readLines()),
            (std::vector<Kept>{{kept, "nothing heard"}, {"/k/2", "two"}}));
  EXPECT_EQ(registry_.snapshot(), (std::vector<Kept>{{kept, "nothing heard"}, {"/k/2", "two"}}));
}

TEST_F(KeptAudioLogTest, FieldsAreCutAndFlattenedSoEveryLineKeepsThreeFields) {
  // The limit is 512 bytes. A reason of exactly 512 stays whole; one of 600 is cut to 509 bytes
  // plus an ellipsis, which takes three bytes in UTF-8, so the result is 512 again.
  const std::string reason512(512, 'r');
  const std::string reason600(600, 'x');
  // Each tab, carriage return or newline becomes one space, so "\r\n" leaves two spaces before
  // "end". A tab left in the path would add a fourth field to the line.
  struct Case {
    std::string path, reason, wantPath, wantReason;
  } cases[] = {
      {"/k/a", reason512, "/k/a", reason512},
      {"/k/b", reason600, "/k/b", std::string(509, 'x') + "\u2026"},
      {"/k/tab\there", "line one\nline two\r\nend", "/k/tab here", "line one line two  end"},
  };
  for (const Case& c : cases) ASSERT_TRUE(log().record(c.path, c.reason, kAt));
  std::vector<Kept> want;
  for (const Case& c : cases) want.push_back({c.wantPath, c.wantReason});
  EXPECT_EQ(app::KeptQuickNoteAudio::parseLog(log().readLines()), want);
  // The registry gets the whole path and the cleaned reason.
  EXPECT_EQ(registry_.snapshot().back(), (Kept{"/k/tab\there", "line one line two  end"}));
}

TEST_F(KeptAudioLogTest, LinkOrFolderAtTheLogsNameIsRefusedButTheRegistryStillHears) {
  // Nothing has been recorded yet, so the folder that is to hold the link does not exist and has
  // to be made by hand.
  fs::create_directories(stateDir());
  const std::string elsewhere = dir_ / "elsewhere";
  klovi::testing::writeFile(elsewhere, "mine\n");
  fs::create_symlink(elsewhere, log().path());
  EXPECT_FALSE(log().record("/k/a", "why", kAt));
  // The link's target keeps its bytes, so record does not write through a link that stands at the
  // log's name.
  EXPECT_EQ(klovi::testing::readFile(elsewhere), "mine\n");
  fs::remove(log().path());
  fs::create_directory(log().path());
  EXPECT_FALSE(log().record("/k/b", "why", kAt));
  // record returned false both times, yet the registry has both entries: a false result speaks of
  // the file, not of the registry.
  EXPECT_EQ(registry_.snapshot(), (std::vector<Kept>{{"/k/a", "why"}, {"/k/b", "why"}}));
}

// A file system whose appends go out only in part and then fail.
class TornWrites final : public platform::FileSystemWrapper {
 public:
  using FileSystemWrapper::FileSystemWrapper;
  // Only files opened for appending are wrapped. A failed open goes back unchanged, so the caller
  // still sees the real error.
  std::expected<std::unique_ptr<platform::File>, platform::Error> open(
      const std::string& path, const platform::OpenOptions& options) override {
    auto file = FileSystemWrapper::open(path, options);
    if (!file || !options.append) return file;
    return std::make_unique<Torn>(std::move(*file), &tearNext);
  }
  // The flag belongs to the file system and each wrapped file gets a pointer to it, so there is
  // one tear in all, however often the log is opened. It also means that this object must outlive
  // the files it hands out.
  bool tearNext = true;

 private:
  class Torn final : public platform::FileWrapper {
   public:
    Torn(std::unique_ptr<platform::File> inner, bool* tear)
        : FileWrapper(std::move(inner)), tear_(tear) {}
    // The first write passes on five bytes and then reports a full disk. Later writes go through
    // whole, so the log is able to end the broken line.
    std::expected<void, platform::Error> write(std::string_view data) override {
      if (!*tear_) return FileWrapper::write(data);
      *tear_ = false;
      (void)FileWrapper::write(data.substr(0, 5));
      return std::unexpected(
          platform::Error(platform::ErrorKind::noSpace, ENOSPC, path(), "write"));
    }

   private:
    bool* tear_;
  };
};

TEST_F(KeptAudioLogTest, WriteFailingPartWayEndsThePartialLine) {
  // No registry is given here; the test is about the file alone.
  TornWrites torn(platform::FileSystem::posix());
  QuickNoteKeptAudioLog tornLog(stateDir(), torn);
  EXPECT_FALSE(tornLog.record("/k/a", "first", kAt));
  EXPECT_TRUE(tornLog.record("/k/b", "second", kAt));
  // "2026-" is the five bytes that got out. The newline after it keeps the second record on a line
  // of its own; without it both would run together and the good record would get a broken time
  // field.
  EXPECT_EQ(contents(), "2026-\n2026-12-16T14:30:05Z\t/k/b\tsecond\n");
  // The fragment has no tabs, so the parser passes over it and the history shows the second record
  // alone.
  EXPECT_EQ(app::KeptQuickNoteAudio::parseLog(log().readLines()),
            (std::vector<Kept>{{"/k/b", "second"}}));
}

// --- the sweeper ---

const auto kNow = system_clock::time_point(std::chrono::seconds(1800000000));

// Sets both the access and the modification time, and those of a link itself rather than its
// target. Making an entry changes the date of the folder that holds it, so a folder's age has to
// be set after everything inside it is in place.
void setAge(const std::string& path, std::chrono::hours age) {
  const auto when = kNow - age;
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch());
  struct timespec times[2] = {{secs.count(), 0}, {secs.count(), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

constexpr std::chrono::hours kDays(int d) { return std::chrono::hours(24 * d); }

// Ages are measured back from kNow, and sweep passes the same kNow, so the results do not depend
// on the real clock.
class KeptAudioSweeperTest : public ::testing::Test {
 protected:
  std::string root() const { return dir_ / "tmp"; }
  std::string folder(const std::string& name) {
    const std::string path = root() + "/" + name;
    fs::create_directories(path);
    return path;
  }
  // Returns the path so that a call can sit inside setAge, and makes the parent folders, which
  // gives them a fresh date.
  std::string file(const std::string& path, const std::string& text = "audio") {
    fs::create_directories(fs::path(path).parent_path());
    klovi::testing::writeFile(path, text);
    return path;
  }
  std::vector<std::string> sweep(std::int64_t days) {
    return QuickNoteKeptAudioSweeper::sweep(platform::FileSystem::posix(), root(), days, kNow);
  }

  klovi::testing::TempDir dir_;
};

TEST_F(KeptAudioSweeperTest, RemovesOnlyPrefixedEntriesWhoseNewestDateIsPastTheRetention) {
  const std::string old = folder("klovi-quicknote-OLD");
  // The file comes first and its folder second, since writing the file has just made the folder
  // recent.
  setAge(file(old + "/quicknote-OLD.m4a"), kDays(40));
  setAge(old, kDays(40));
  // Its own date is old, but one file inside is recent.
  const std::string touched = folder("klovi-quicknote-TOUCHED");
  setAge(file(touched + "/a.m4a"), kDays(40));
  // This 2-day-old file is the newest date in the folder and outweighs both the folder's 40 days
  // and the other file's.
  setAge(file(touched + "/.sb-1"), kDays(2));
  setAge(touched, kDays(40));
  // Only a subfolder's own date counts, not what is inside it.
  const std::string nested = folder("klovi-quicknote-NESTED");
  const std::string sub = nested + "/sub";
  fs::create_directories(sub);
  // The file is one day old, yet the whole folder goes: the search for the newest date looks one
  // level down and sees sub at 40 days.
  setAge(file(sub + "/recent"), kDays(1));
  setAge(sub, kDays(40));
  setAge(nested, kDays(40));
  // A plain file with the prefix goes like a folder.
  const std::string loose = file(root() + "/klovi-quicknote-LOOSE.m4a");
  setAge(loose, kDays(40));
  // Other names are never touched.
  const std::string other = folder("klovi-import-OLD");
  setAge(other, kDays(400));
  // Strictly before the cut-off only.
  const std::string edge = folder("klovi-quicknote-EDGE");
  // Exactly 30 days old, so its date equals the cut-off and it stays.
  setAge(edge, kDays(30));

  // The removed paths are expected in name order, LOOSE, NESTED, OLD, which is not the order they
  // were made in.
  EXPECT_EQ(sweep(30), (std::vector<std::string>{loose, nested, old}));
  EXPECT_TRUE(fs::exists(touched));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_TRUE(fs::exists(edge));
  EXPECT_FALSE(fs::exists(nested));
}

TEST_F(KeptAudioSweeperTest, RetentionOfZeroOrLessKeepsEverything) {
  const std::string old = folder("klovi-quicknote-OLD");
  setAge(old, kDays(5000));
  // Zero turns the sweep off. Taken as a number of days it would put the cut-off at kNow and
  // remove nearly everything.
  for (std::int64_t days : {0, -1, -90}) EXPECT_TRUE(sweep(days).empty()) << days;
  EXPECT_TRUE(fs::exists(old));
  // A root that does not exist is nothing to sweep and not an error.
  EXPECT_TRUE(
      QuickNoteKeptAudioSweeper::sweep(platform::FileSystem::posix(), dir_ / "missing", 1, kNow)
          .empty());
}

// lstat of one path fails as the system would for an unreadable entry.
class UnreadableEntry final : public platform::FileSystemWrapper {
 public:
  UnreadableEntry(platform::FileSystem& base, std::string path)
      : FileSystemWrapper(base), path_(std::move(path)) {}
  // One chosen path fails and every other goes to the real file system, so the folder itself can
  // still be listed and dated.
  std::expected<platform::FileStatus, platform::Error> lstat(const std::string& path) override {
    if (path == path_)
      return std::unexpected(
          platform::Error(platform::ErrorKind::permission, EACCES, path, "lstat"));
    return FileSystemWrapper::lstat(path);
  }

 private:
  std::string path_;
};

TEST_F(KeptAudioSweeperTest, FolderWithAChildWhoseDateCannotBeReadIsKept) {
  const std::string old = folder("klovi-quicknote-OLD");
  setAge(file(old + "/a.m4a"), kDays(40));
  setAge(old, kDays(40));
  UnreadableEntry fsWithHole(platform::FileSystem::posix(), old + "/a.m4a");
  // One undated child leaves the whole folder without a newest date, as that child might be the
  // recent one. The sweep then keeps the folder, even with a retention of one day.
  EXPECT_FALSE(QuickNoteKeptAudioSweeper::newestMtime(fsWithHole, old));
  EXPECT_TRUE(QuickNoteKeptAudioSweeper::sweep(fsWithHole, root(), 1, kNow).empty());
  EXPECT_TRUE(fs::exists(old));
  // Without the failing entry the same folder dates at 40 days, so the unreadable child is what
  // saved it above.
  EXPECT_EQ(QuickNoteKeptAudioSweeper::newestMtime(platform::FileSystem::posix(), old),
            kNow - kDays(40));
}

TEST_F(KeptAudioSweeperTest, RetentionComesFromTheSettingsFileAlone) {
  // The environment says 1, a value that no case expects, so any use of it would fail the test.
  platform::FixedEnvironment system({{"HOME", dir_.path()}, {"KLOVI_AUDIO_RETENTION_DAYS", "1"}});
  library::RefusalLog refusals([](std::string_view) {});
  const std::string settings = dir_ / "config.env";
  // No file, no such key and an unreadable number all fall back to 90 days. A written 0 is kept as
  // 0 and does not turn into the default, because 0 is how a user switches the sweep off.
  struct Case {
    std::optional<std::string> file;
    std::int64_t days;
  } cases[] = {
      {std::nullopt, 90},
      {"OTHER=1\n", 90},
      {"KLOVI_AUDIO_RETENTION_DAYS=7\n", 7},
      {"KLOVI_AUDIO_RETENTION_DAYS=seven\n", 90},
      {"KLOVI_AUDIO_RETENTION_DAYS=0\n", 0},
  };
  for (const Case& c : cases) {
    // Removing a file that is not there is no error, so the first case needs no special handling.
    fs::remove(settings);
    if (c.file) klovi::testing::writeFile(settings, *c.file);
    EXPECT_EQ(QuickNoteKeptAudioSweeper::retentionDays(settings, platform::FileSystem::posix(),
                                                       system, refusals),
              c.days)
        << c.file.value_or("(no file)");
  }
}

// Holds every listing of `root` until released, so a sweep stays in flight.
class HeldListing final : public platform::FileSystemWrapper {
 public:
  HeldListing(platform::FileSystem& base, std::string root)
      : FileSystemWrapper(base), root_(std::move(root)) {}
  // Only a listing of the root waits; the listing of a folder inside it goes straight on. The real
  // listing runs after the mutex is let go.
  std::expected<std::vector<platform::DirEntry>, platform::Error> listDirectory(
      const std::string& path) override {
    if (path == root_) {
      std::unique_lock lock(mu_);
      // Counted and announced before the wait, so awaitEntered returns once a sweep has arrived.
      // The wait gives up the mutex, which lets awaitEntered and release take it.
      ++entered_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return released_; });
    }
    return FileSystemWrapper::listDirectory(path);
  }
  // The count runs over the object's whole life and is not reset by release.
  void awaitEntered(int count) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return entered_ >= count; });
  }
  // Stays released for good, so later sweeps pass without waiting. Both conditions share one
  // condition variable, hence notify_all: waking a single thread might pick the wrong waiter.
  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::string root_;
  std::mutex mu_;
  std::condition_variable changed_;
  int entered_ = 0;
  bool released_ = false;
};

TEST_F(KeptAudioSweeperTest, ScheduleRunsOneSweepAtATimeAndLogsEachRemoval) {
  const std::string old = folder("klovi-quicknote-OLD");
  setAge(old, kDays(8));
  const std::string settings = dir_ / "config.env";
  klovi::testing::writeFile(settings, "KLOVI_AUDIO_RETENTION_DAYS=7\n");
  platform::FixedEnvironment system({{"HOME", dir_.path()}});
  library::RefusalLog refusals([](std::string_view) {});
  platform::ManualClock clock(kNow);
  HeldListing held(platform::FileSystem::posix(), root());
  // The sweep logs from another thread than the test's, so the vector needs a lock while one may
  // be running.
  std::mutex logMu;
  std::vector<std::string> logged;
  auto tasks = TaskGroup::make();
  // The request holds pointers and references to the locals above, so the test has to wait for the
  // tasks to go idle before it returns.
  auto request = [&] {
    return QuickNoteKeptAudioSweeper::Schedule{settings,
                                               root(),
                                               [&](const std::string& m) {
                                                 std::lock_guard lock(logMu);
                                                 logged.push_back(m);
                                               },
                                               &held,
                                               &system,
                                               &refusals,
                                               &clock,
                                               tasks};
  };
  ASSERT_TRUE(QuickNoteKeptAudioSweeper::schedule(request()));
  // Without this wait the first sweep might already be over when the second request comes, and
  // that request would then be accepted.
  held.awaitEntered(1);
  EXPECT_FALSE(QuickNoteKeptAudioSweeper::schedule(request()));  // dropped, not queued
  held.release();
  // Once the group is idle no sweep is writing to logged, so it can be read without the lock.
  tasks->waitIdle();
  EXPECT_EQ(logged, (std::vector<std::string>{"retention: removed kept quick-note audio " + old +
                                              " (older than 7d)"}));
  // Once it ended, the next request sweeps again; an empty settings path none.
  EXPECT_TRUE(QuickNoteKeptAudioSweeper::schedule(request()));
  // The folder is already gone, so this sweep has nothing to remove; the wait keeps the locals
  // alive until it has ended.
  tasks->waitIdle();
  auto noSettings = request();
  noSettings.configEnvPath.clear();
  EXPECT_FALSE(QuickNoteKeptAudioSweeper::schedule(noSettings));
}

}  // namespace
}  // namespace klovi::voice
