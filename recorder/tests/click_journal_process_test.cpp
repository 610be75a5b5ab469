// The click journal shared by processes that record at the same moment,
// one of them killed mid-write.
#include <gtest/gtest.h>
#include <signal.h>

#include <iostream>

#include "click_journal.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/file_system.h"
#include "klovi/testing/child_process.h"
#include "klovi/testing/child_role.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::recorder {
namespace {

// args: journal path, prefix, count. Prints "go" after its first record.
const bool kRoles = klovi::testing::addChildRoles({
    {"record-banners",
     [](const std::vector<std::string>& args) {
       NotifyClickJournal journal(platform::FileSystem::posix(), platform::Clock::real(), std::cerr,
                                  args[0]);
       const int count = std::stoi(args[2]);
       for (int i = 0; i < count; ++i) {
         // Nothing is listed as delivered, so only the young are kept and the
         // cap is what bounds the file.
         (void)journal.record(args[1] + std::to_string(i), "/n" + std::to_string(i) + ".md",
                              std::nullopt, 1000.0 + i, std::nullopt);
         if (i == 0) std::cout << "go" << std::endl;
       }
       return 0;
     }},
});

TEST(ClickJournalProcessTest, ConcurrentRecordersAndAKilledOneLeaveAWholeCappedJournal) {
  klovi::testing::TempDir tmp;
  const std::string path = tmp / "state/notify-clicks.json";
  auto survivor = klovi::testing::ChildProcess::inRole("record-banners", {path, "a", "100"},
                                                       {.err = klovi::testing::Stdio::pipe()});
  auto victim = klovi::testing::ChildProcess::inRole("record-banners", {path, "b", "100"});
  ASSERT_EQ(survivor.readLine(), "go\n");
  ASSERT_EQ(victim.readLine(), "go\n");
  victim.kill(SIGKILL);
  victim.wait();
  const std::string err = survivor.readErrToEnd();
  EXPECT_EQ(survivor.wait(), 0);

  const std::string bytes = klovi::testing::readFile(path);
  const auto entries = journal::decode(bytes);
  ASSERT_FALSE(entries.empty()) << bytes.substr(0, 200);
  EXPECT_LE(entries.size(), 200u);
  EXPECT_EQ(journal::encode(entries).size(), bytes.size());  // nothing was skipped
  int survivors = 0;
  for (const auto& e : entries) survivors += e.id.starts_with("a") ? 1 : 0;
  // A record that met the lock held for its whole polling says so and is
  // dropped; every other one is there.
  int busy = 0;
  for (std::size_t at = 0; (at = err.find("notify: journal lock busy", at)) != std::string::npos;
       ++at) {
    ++busy;
  }
  EXPECT_EQ(survivors + busy, 100) << err;
}

}  // namespace
}  // namespace klovi::recorder
