// The click journal shared by processes that record at the same moment,
// one of them killed mid-write.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <iostream>
#include <sstream>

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

// Note paths have no length limit, so a journal of long tokens can outgrow
// what a read takes in whole. One that has must never be replaced by what
// an empty read plus one change would give; a journal written here always
// reads back whole, its newest entries kept.
TEST(ClickJournalFileTest, AJournalTooLargeToReadIsLeftAsItIsAndNoneIsWrittenThatLarge) {
  klovi::testing::TempDir tmp;
  const std::string path = tmp / "state/notify-clicks.json";
  std::ostringstream err;
  NotifyClickJournal journal(platform::FileSystem::posix(), platform::Clock::real(), err, path);
  const std::string longPath = "/Vault/" + std::string(8000, 'n') + ".md";

  JournalEntries big;
  for (int i = 0; i < 150; ++i) {
    big.push_back({"OLD" + std::to_string(i), longPath, 1000.0 + i, std::nullopt});
  }
  ASSERT_TRUE(journal.forget({"nothing"}));  // makes the folder
  std::ofstream(path) << journal::encode(big);
  const std::string before = klovi::testing::readFile(path);
  ASSERT_GT(before.size(), 1024u * 1024u);

  EXPECT_FALSE(journal.record("NEW", "/n.md", std::set<std::string>{"OLD1"}, 2000, std::nullopt));
  EXPECT_FALSE(journal.forget({"OLD1"}));
  EXPECT_EQ(journal.claimSettle(std::nullopt, big, std::set<std::string>{}),
            NotifyClickClaim::unrecorded);
  EXPECT_EQ(journal.claimSettle(big[3], big, std::set<std::string>{}),
            NotifyClickClaim::unrecorded);
  EXPECT_EQ(klovi::testing::readFile(path), before);
  EXPECT_NE(err.str().find("notify: journal too large to read — leaving it as it was\n"),
            std::string::npos)
      << err.str();
  EXPECT_TRUE(journal.read().empty());  // a cold launch routes nothing from it

  ASSERT_EQ(::unlink(path.c_str()), 0);
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(journal.record("ID" + std::to_string(i), longPath + std::to_string(i), std::nullopt,
                               3000.0 + i, std::nullopt))
        << i;
  }
  const std::string bytes = klovi::testing::readFile(path);
  const auto entries = journal.read();
  ASSERT_FALSE(entries.empty());
  EXPECT_LT(entries.size(), 200u);  // long tokens: fewer than the cap fit
  EXPECT_EQ(journal::encode(entries), bytes);
  EXPECT_EQ(entries.back().id, "ID199");
  EXPECT_EQ(entries.back().token, longPath + "199");
  EXPECT_EQ(entries.front().id, "ID" + std::to_string(200 - entries.size()));
}

}  // namespace
}  // namespace klovi::recorder
