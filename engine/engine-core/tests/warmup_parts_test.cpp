// The pieces a warm-up run is made of: the marker files, the progress
// ticker's lines, and the summary-model prefetcher over a real hub-cache
// folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "klovi/engine/warmup_summary_prefetcher.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"
#include "warmup_marker.h"
#include "warmup_progress_ticker.h"

namespace klovi::engine {
namespace {

namespace fs = std::filesystem;

// A file whose size is `bytes` but which takes no room on disk.
void sparseFile(const fs::path& path, std::uintmax_t bytes) {
  // Resizing needs a file that already exists, so an empty one is created and closed first.
  // Missing parent folders are made too, which lets a test name a nested path such as
  // speech/a/ggml-model.bin in one call.
  fs::create_directories(path.parent_path());
  std::ofstream(path.string()).close();
  fs::resize_file(path, bytes);
}

// Shared ground for the marker, ticker and prefetcher tests: a temporary folder that stands in for
// the home folder, a clock the test moves by hand, and a list of the lines the code under test
// hands out.
class WarmupPartsTest : public ::testing::Test {
 protected:
  ModelWait::Emit collect() {
    // The view is copied into a string because its text need not outlive the call. The lock is
    // needed because the ticker calls this from its own thread while the test body runs. The
    // closure keeps a pointer to the fixture, so it must not be called after the test ends.
    return [this](std::string_view line) {
      std::lock_guard<std::mutex> lock(mu_);
      lines_.emplace_back(line);
    };
  }

  klovi::testing::TempDir dir_;
  platform::ManualClock clock_;
  // Guards lines_ while a ticker runs. Tests without a ticker, and tests that have already stopped
  // theirs, read lines_ without it.
  std::mutex mu_;
  std::vector<std::string> lines_;
};

TEST_F(WarmupPartsTest, MarkerHoldsTheBuildAndTheModelWithSlashesEscaped) {
  const std::string folder = dir_ / "models/velmarin";  // made by the write
  writeWarmupMarker(platform::FileSystem::posix(), folder, "llm-3b",
                    "mlx-community/Llama-3.2-3B-Instruct-4bit", collect());
  writeWarmupMarker(platform::FileSystem::posix(), folder, "tiny", "openai_whisper-tiny",
                    collect());
  // The sink is for failures; a marker that was written leaves no line.
  EXPECT_TRUE(lines_.empty());
  // The key, here llm-3b, becomes the end of the file name, while the model id goes into the JSON.
  // The doubled backslash in this literal is one backslash in the file, so the id's slash is
  // stored as \/.
  EXPECT_EQ(
      klovi::testing::readFile(folder + "/.klovi-warmup-ok-llm-3b"),
      "{\"engine_build\":\"dev\",\"model\":\"mlx-community\\/Llama-3.2-3B-Instruct-4bit\"}\n");
  EXPECT_EQ(klovi::testing::readFile(folder + "/.klovi-warmup-ok-tiny"),
            "{\"engine_build\":\"dev\",\"model\":\"openai_whisper-tiny\"}\n");
  // Written again, the marker is replaced whole; no temporary file stays.
  writeWarmupMarker(platform::FileSystem::posix(), folder, "tiny", "openai_whisper-tiny",
                    collect());
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // A directory iterator gives names in no fixed order, so they are sorted before the comparison.
  // A leftover temporary file would show up as a third name.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".klovi-warmup-ok-llm-3b", ".klovi-warmup-ok-tiny"}));
}

TEST_F(WarmupPartsTest, MarkerThatCannotBeWrittenOnlySaysSo) {
  const std::string folder = dir_ / "velmarin";
  // A folder where the marker file should go: the rename over it fails.
  fs::create_directories(folder + "/.klovi-warmup-ok-tiny");
  writeWarmupMarker(platform::FileSystem::posix(), folder, "tiny", "openai_whisper-tiny",
                    collect());
  ASSERT_EQ(lines_.size(), 1u);
  // With a start position of 0, rfind can match nowhere but at the beginning, so a result of 0
  // means "starts with". The reason after the last colon comes from the failed rename and is left
  // uncompared.
  EXPECT_EQ(
      lines_[0].rfind("warmup-marker: could not write " + folder + "/.klovi-warmup-ok-tiny: ", 0),
      0u)
      << lines_[0];

  // A key that would leave the marker folder is refused before any write.
  lines_.clear();
  writeWarmupMarker(platform::FileSystem::posix(), folder, "../escape", "m", collect());
  // The clear above makes this count cover the refused key alone. Here the whole line is compared,
  // because the reason is the program's own fixed text.
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0], "warmup-marker: could not write " + folder +
                           "/.klovi-warmup-ok-../escape: the key is not a plain name");
  EXPECT_FALSE(fs::exists(dir_ / ".klovi-warmup-ok-../escape"));
  EXPECT_FALSE(fs::exists(dir_ / "escape"));
}

class TickerTest : public WarmupPartsTest {
 protected:
  WarmupProgressTicker ticker(WarmupEmitter& emitter, WarmupPause pause) {
    // Each brace holds the model name for the progress lines, the folder to measure and the size
    // that counts as full: 1000 bytes for speech and 2000 for the summary model. The elapsed
    // seconds count from the clock's present time. The ticker is built directly in the caller's
    // variable, so returning it needs no move.
    return WarmupProgressTicker({"whisper-large-v3-turbo", dir_ / "speech", 1000},
                                {"llama-3.2-3b", dir_ / "llm", 2000}, clock_.monotonicNow(), clock_,
                                platform::FileSystem::posix(), emitter, std::move(pause));
  }
};

TEST_F(TickerTest, FirstTickIsOutWhenStartReturnsAndNoneFollowsStop) {
  // 500 of the expected 1000 bytes gives 50 percent. The llm folder is not created at all, and a
  // missing folder must count as 0 percent rather than as an error.
  sparseFile(dir_ / "speech/ggml-model.bin", 500);
  WarmupEmitter emitter(collect());
  WarmupProgressTicker t = ticker(emitter, clockWarmupPause(clock_));
  t.start();
  {
    // The ticker's thread is still running here, so the lines are read under the lock. Taking it
    // without any wait is the point: the first tick must already be out when start() returns.
    std::lock_guard<std::mutex> lock(mu_);
    const std::vector<std::string> first = {
        "{\"model\":\"whisper-large-v3-turbo\",\"pct\":50,\"stage\":\"download\"}\n",
        "{\"model\":\"llama-3.2-3b\",\"pct\":0,\"stage\":\"download\"}\n",
        "{\"elapsed_s\":0,\"stage\":\"working\"}\n",
    };
    EXPECT_EQ(lines_, first);
  }
  t.stop();  // cuts the 2-second wait short
  // Stopping a ticker that has already stopped must do no harm.
  t.stop();
  // Still the three lines of the first tick. Reading without the lock relies on stop() having
  // ended the ticker's thread.
  EXPECT_EQ(lines_.size(), 3u);
}

TEST_F(TickerTest, CompilingIsSentOnceAtTheFirstFullSpeechFolder) {
  // The folder's size is summed through its subfolders: 600 + 400 reaches the expected 1000, so
  // speech is full. The percentage still reads 99, since a download line stops short of 100. The
  // llm folder, with 3000 of 2000 bytes, is held to 99 as well.
  sparseFile(dir_ / "speech/a/ggml-model.bin", 600);
  sparseFile(dir_ / "speech/b/pad", 400);
  sparseFile(dir_ / "llm/blobs/x", 3000);
  WarmupEmitter emitter(collect());
  // The pause below captures these by reference and runs on the ticker's thread. They are declared
  // before the ticker so that they are destroyed after it.
  int waits = 0;
  std::mutex waited;
  std::condition_variable cv;
  // Three ticks, two seconds apart on the manual clock, then the ticker is
  // left waiting until it is stopped.
  WarmupProgressTicker t = ticker(emitter, [&](std::stop_token stop, std::chrono::nanoseconds d) {
    std::unique_lock<std::mutex> lock(waited);
    // The first two waits move the clock by the full pause and return true, which asks for another
    // tick; elapsed_s therefore reads 0, 2 and 4. The third wait falls through and blocks.
    if (++waits < 3) {
      clock_.advance(d);
      return true;
    }
    cv.notify_all();
    // Waiting on a stop token needs condition_variable_any. Nobody notifies this one and its
    // predicate stays false, so the wait ends when stop is requested. It also gives up the mutex,
    // which the test body needs before its own wait can return.
    std::condition_variable_any any;
    (void)any.wait(lock, stop, [] { return false; });
    return false;
  });
  t.start();
  {
    std::unique_lock<std::mutex> lock(waited);
    // Stopping before the third wait could end the run with fewer ticks than expected. The
    // predicate also covers a ticker that got there before this line.
    cv.wait(lock, [&] { return waits >= 3; });
  }
  t.stop();
  const std::string speech =
      "{\"model\":\"whisper-large-v3-turbo\",\"pct\":99,\"stage\":\"download\"}\n";
  const std::string llm = "{\"model\":\"llama-3.2-3b\",\"pct\":99,\"stage\":\"download\"}\n";
  // The compiling line comes in the first tick, after both download lines and before the elapsed
  // time. The speech folder is just as full in the next two ticks, yet the line is not repeated.
  const std::vector<std::string> expected = {
      speech,
      llm,
      "{\"phase\":\"compiling\",\"stage\":\"phase\"}\n",
      "{\"elapsed_s\":0,\"stage\":\"working\"}\n",
      speech,
      llm,
      "{\"elapsed_s\":2,\"stage\":\"working\"}\n",
      speech,
      llm,
      "{\"elapsed_s\":4,\"stage\":\"working\"}\n",
  };
  EXPECT_EQ(lines_, expected);
}

class PrefetcherTest : public WarmupPartsTest {
 protected:
  // Forty hex digits, the form of a Git commit id. It serves both as the content of refs/main and
  // as the name of the snapshot folder.
  static constexpr const char* kCommit = "0123456789abcdef0123456789abcdef01234567";

  fs::path repo() const {
    // The default id's GGUF build is what lands in the cache.
    return fs::path(dir_.path()) /
           ".cache/huggingface/hub/models--bartowski--Llama-3.2-3B-Instruct-GGUF";
  }
  // A complete GGUF snapshot for "main".
  void completeSnapshot() {
    // The hub cache finds a snapshot in two steps: refs/main holds a commit id, and
    // snapshots/<commit> holds the files. Both parts must be there for "main" to resolve. The
    // newline written after the id must not become part of the folder name.
    const fs::path snapshot = repo() / "snapshots" / kCommit;
    fs::create_directories(snapshot);
    fs::create_directories(repo() / "refs");
    klovi::testing::writeFile((repo() / "refs/main").string(), std::string(kCommit) + "\n");
    klovi::testing::writeFile((snapshot / "Llama-3.2-3B-Instruct-Q4_K_M.gguf").string(), "GGUF");
  }
};

TEST_F(PrefetcherTest, CompleteSnapshotNeedsNoFetch) {
  completeSnapshot();
  int fetches = 0;
  HubSummaryModelPrefetcher prefetcher(dir_.path(), platform::FileSystem::posix(), clock_,
                                       [&](std::string_view) {
                                         ++fetches;
                                         return std::expected<void, WarmupError>();
                                       });
  EXPECT_EQ(prefetcher.loadLockPath(), dir_ / ".cache/huggingface/.klovi-llm-load.lock");
  auto done = prefetcher.prefetch(SummaryModelPrefetcher::kDefaultModelId);
  EXPECT_TRUE(done.has_value());
  // A prefetch that succeeds without calling the fetch shows that the cache is checked first.
  EXPECT_EQ(fetches, 0);
}

TEST_F(PrefetcherTest, MissingSnapshotIsFetchedAndCheckedAfterwards) {
  struct Case {
    const char* name;
    bool hasFetch;
    bool fetchCompletes;
    bool fetchFails;
    std::optional<WarmupError::Kind> error;
  };
  // The third case is the reason for the check afterwards: a fetch that reports success but leaves
  // no complete snapshot must still end in an error.
  const Case cases[] = {
      {"no fetch in this build", false, false, false, WarmupError::Kind::kSummaryModel},
      {"fetch completes the snapshot", true, true, false, std::nullopt},
      {"fetch claims success but leaves it incomplete", true, false, false,
       WarmupError::Kind::kSummaryModel},
      {"fetch fails", true, false, true, WarmupError::Kind::kSummaryModel},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The second case leaves a complete snapshot behind. Without this, the third would find it and
    // succeed without fetching.
    fs::remove_all(repo());
    HubSummaryModelPrefetcher::Fetch fetch;
    if (c.hasFetch) {
      fetch = [&](std::string_view modelId) -> std::expected<void, WarmupError> {
        // The fetch is handed the id the caller asked for, although the snapshot that satisfies
        // the check lies in the GGUF repository's folder.
        EXPECT_EQ(modelId, "mlx-community/Llama-3.2-3B-Instruct-4bit");
        if (c.fetchFails) return std::unexpected(WarmupError::summaryModel("network is down"));
        if (c.fetchCompletes) completeSnapshot();
        return {};
      };
    }
    HubSummaryModelPrefetcher prefetcher(dir_.path(), platform::FileSystem::posix(), clock_, fetch);
    auto done = prefetcher.prefetch(SummaryModelPrefetcher::kDefaultModelId);
    if (!c.error) {
      EXPECT_TRUE(done.has_value()) << done.error().description;
    } else {
      ASSERT_FALSE(done.has_value());
      EXPECT_EQ(done.error().kind, *c.error);
    }
  }
  HubSummaryModelPrefetcher without(dir_.path(), platform::FileSystem::posix(), clock_);
  fs::remove_all(repo());
  // Leaving out the fetch argument acts like the empty fetch of the first case. The message names
  // the requested id, not the GGUF repository.
  EXPECT_EQ(without.prefetch(SummaryModelPrefetcher::kDefaultModelId).error().description,
            "summary model prefetch is not available in this build "
            "(mlx-community/Llama-3.2-3B-Instruct-4bit is not complete in the model cache)");
}

TEST_F(PrefetcherTest, FreeLoadLockIsTakenWithoutALine) {
  HubSummaryModelPrefetcher prefetcher(dir_.path(), platform::FileSystem::posix(), clock_);
  // Opening the lock file does not take the lock. The caller owns the lock object and
  // acquireLoadLock takes the lock through it, so it is still held after that call returns.
  auto lock = ModelLoadLock::open(platform::FileSystem::posix(), prefetcher.loadLockPath());
  ASSERT_TRUE(lock.has_value());
  auto taken =
      prefetcher.acquireLoadLock(*lock, SummaryModelPrefetcher::kDefaultModelId, collect());
  EXPECT_TRUE(taken.has_value());
  EXPECT_TRUE(lines_.empty());
  // Held by this object now: another open of the file sees it busy.
  auto other = ModelLoadLock::open(platform::FileSystem::posix(), prefetcher.loadLockPath());
  ASSERT_TRUE(other.has_value());
  // Both objects live in this one process, so the lock must belong to each open of the file and
  // not to the process as a whole.
  EXPECT_FALSE(other->tryAcquire());
}

}  // namespace
}  // namespace klovi::engine
