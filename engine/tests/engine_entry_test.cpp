// The entry called in-process, on the in-memory file system: the seam the
// program's main fills with the real one.
#include "engine_entry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <sstream>
#include <string_view>
#include <thread>
#include <vector>

#include "klovi/platform/file_util.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/platform/mem_file_system.h"
#include "klovi/platform/offline_http_client.h"
#include "klovi/platform/process_table.h"
#include "klovi/platform/seeded_random.h"

namespace klovi::engine {
namespace {

class EngineEntryTest : public ::testing::Test {
 protected:
  int run(std::vector<std::string> args, std::string input = "") {
    in_.str(std::move(input));
    EngineServices services{fs_, env_, clock_, http_, random_};
    EngineIo io{in_, out_, err_};
    return engine::run(args, services, io);
  }
  platform::ManualClock clock_;
  platform::MemFileSystem fs_{clock_};
  platform::FixedEnvironment env_{{{"KLOVI_STATE_DIR", "/state"}}, "/home/u"};
  platform::SeededRandom random_{11};
  platform::OfflineHttpClient http_;
  std::istringstream in_;
  std::ostringstream out_, err_;
};

TEST_F(EngineEntryTest, NoteInsertWorksOnTheGivenFileSystem) {
  ASSERT_TRUE(fs_.createDirectories("/vault", 0777));
  ASSERT_TRUE(platform::writeFileAtomically(fs_, "/vault/n.md", "a\n<!-- m -->\nb\n"));
  EXPECT_EQ(run({"note-insert", "/vault/n.md", "m"}, "BLOCK"), 0);
  EXPECT_EQ(err_.str(), "replaced marker in /vault/n.md\n");
  EXPECT_EQ(platform::readFile(fs_, "/vault/n.md").value_or(""), "a\nBLOCK\nb\n");
}

TEST_F(EngineEntryTest, LargeStdinIsReadWhole) {
  ASSERT_TRUE(platform::writeFileAtomically(fs_, "/n.md", "x"));
  std::string body(3 << 20, 'z');
  EXPECT_EQ(run({"note-insert", "/n.md", "m"}, body), 0);
  EXPECT_EQ(platform::readFile(fs_, "/n.md").value_or("").size(), 1 + 2 + body.size() + 1);
}

TEST(LanguageFromEnvironmentTest, TakesTwoLeadingLetters) {
  const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
      {"en_US.UTF-8", "en"},  {"EN", "en"},
      {" \tde", "de"},        {"eng", std::nullopt},
      {"", std::nullopt},     {"e", std::nullopt},
      {"\nen", std::nullopt}, {std::nullopt, std::nullopt},
  };
  for (const auto& [value, hint] : cases) {
    platform::FixedEnvironment env;
    if (value) env.set("LANGUAGE", *value);
    EXPECT_EQ(languageFromEnvironment(env), hint) << value.value_or("(unset)");
  }
}

// What runs now, not the lagging load average: the count on /proc/stat's
// procs_running line, wherever the line stands.
TEST(SpeechSpinCount, RunnableTasksAreReadFromTheKernelsStatistics) {
  struct Case {
    std::string_view stat;
    double runnable;
  };
  const Case cases[] = {
      {"cpu  1 2 3\nctxt 99\nprocs_running 3\nprocs_blocked 0\n", 3},
      {"procs_running 17\nprocs_blocked 1\n", 17},
      {"cpu 1\nprocs_running 2", 2},
      {"cpu 1\nprocs_blocked 4\n", 0},
      {"cpu 1\nprocs_running x\n", 0},
      {"cpu 1\nprocs_running 5x\n", 0},
      {"cpu 1\nmy_procs_running 9\n", 0},
      {"", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(runnableTasks(c.stat), c.runnable) << c.stat;
  }
  const auto real = platform::readProcFile("/proc/stat");
  ASSERT_TRUE(real);
  EXPECT_GE(runnableTasks(*real), 1);  // this test is running
}

TEST(SpeechSpinCount, SpinsOnlyWhileHalfTheCoresAreFree) {
  struct Case {
    double load;
    unsigned cores;
    std::string_view spin;
  };
  const Case cases[] = {
      {0.0, 16, "300000"},
      {4.5, 16, "300000"},
      {7.99, 16, "300000"},
      // Half the machine taken, or more: asleep at once.
      {8.0, 16, "0"},
      {12.0, 16, "0"},
      {63.0, 16, "0"},
      {0.0, 1, "300000"},
      {0.5, 1, "0"},
      {1.0, 2, "0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(speechSpinCount(c.load, c.cores), c.spin) << c.load << " on " << c.cores;
  }
}

// The engine's own threads are not the machine's load: counted as such, a
// transcription would find the machine busy with its own workers.
TEST(SpeechSpinCount, TheOthersRunnableLeaveOutThisProcesssThreads) {
  // More than the rest of the machine runs at once, even under a full test
  // run: counted with them, the others would be at least this many.
  const unsigned spinners = 4 * std::max(std::thread::hardware_concurrency(), 1u);
  std::atomic<bool> stop{false};
  std::atomic<unsigned> started{0};
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < spinners; ++i) {
    threads.emplace_back([&] {
      started.fetch_add(1);
      while (!stop.load(std::memory_order_relaxed)) {
      }
    });
  }
  while (started.load() < spinners) std::this_thread::yield();
  const double others = othersRunnableNow();
  stop = true;
  for (auto& t : threads) t.join();
  EXPECT_GE(others, 0.0);
  EXPECT_LT(others, static_cast<double>(spinners));
}

}  // namespace
}  // namespace klovi::engine
