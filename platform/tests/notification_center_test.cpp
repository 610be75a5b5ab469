// The desktop center's file fields and the in-memory center that tests of
// the posting code play the user with.
#include <gtest/gtest.h>

#include "klovi/platform/file_system.h"
#include "klovi/platform/mem_notification_center.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"
#include "notification_files.h"

namespace klovi::platform {
namespace {

// Whatever the text holds, its encoded form has no space or line break, and decoding gives back
// the same bytes. Input that is not a proper encoding reads as no value, not as some text.
TEST(NotificationFieldsTest, FieldsRoundTripAndDamagedOnesDoNotRead) {
  // The zero byte needs the explicit length 2, because a string built from the literal alone would
  // end before it.
  for (const std::string& text : {std::string(), std::string("a b\nc"), std::string("\0\xff", 2),
                                  std::string("klovi.meeting.1.X")}) {
    const std::string field = internal::encodeField(text);
    EXPECT_EQ(field.find_first_of(" \n"), std::string::npos);
    EXPECT_EQ(internal::decodeField(field), text);
  }
  for (const char* bad : {"", "abc", "zz", "0g"}) {
    EXPECT_FALSE(internal::decodeField(bad).has_value()) << bad;
  }
}

// A holder that never lets go (a stopped process) must not hold up the
// writers for good: each change gives up, writing nothing, and goes through
// once the lock is free.
TEST(NotificationFilesTest, AListHeldLockedFailsTheChangeAndLeavesTheFile) {
  klovi::testing::TempDir dir;
  internal::NotificationFiles files(dir.path());
  ASSERT_TRUE(files
                  .updateDelivered([](auto& records) {
                    // One record is seeded so that the clear() tried below would visibly change
                    // the file.
                    records.push_back({7, {"ID7", "cat", "info", 1.5}});
                  })
                  .has_value());
  ASSERT_TRUE(files.setCategories({{"cat", {{"a1", "Act"}}}}).has_value());
  const std::string delivered = dir / "notify-delivered";
  const std::string registry = dir / "notify-category-registry";

  for (const char* lockName : {".notify-delivered.lock", ".notify-category-registry.lock"}) {
    // Both files are read afresh each round, since the first round already replaces the registry
    // while the delivered list is held.
    const std::string before = klovi::testing::readFile(delivered);
    const std::string registryBefore = klovi::testing::readFile(registry);
    // The open does not ask to create the lock file, so the seeding calls above must have left it
    // there. The holder lives for one round: the second round can clear the list only because the
    // first lock went with its holder.
    auto holder = FileSystem::posix().open(dir / lockName, {.read = true, .write = true});
    ASSERT_TRUE(holder.has_value()) << lockName;
    // Holder and writers share one process, so this relies on a lock that conflicts between two
    // opens of a file. POSIX record locks would not, as they belong to the process.
    ASSERT_TRUE((*holder)->lock().has_value());
    auto changed = files.updateDelivered([](auto& records) { records.clear(); });
    auto replaced = files.setCategories({});
    const bool listHeld = std::string(lockName) == ".notify-delivered.lock";
    // Exactly one of the two changes fails in each round, namely the one whose own lock is held.
    EXPECT_EQ(changed.has_value(), !listHeld) << lockName;
    EXPECT_EQ(replaced.has_value(), listHeld) << lockName;
    if (listHeld) {
      // The error kind tells a held lock from a failed read or write.
      EXPECT_TRUE(changed.error().isWouldBlock()) << changed.error().toString();
      EXPECT_EQ(klovi::testing::readFile(delivered), before);
    } else {
      EXPECT_TRUE(replaced.error().isWouldBlock()) << replaced.error().toString();
      EXPECT_EQ(klovi::testing::readFile(registry), registryBefore);
    }
  }
  // Each change went through while only the other file's lock was held.
  EXPECT_TRUE(files.delivered()->empty());
  EXPECT_TRUE(files.categories()->empty());
}

TEST(MemNotificationCenterTest, ARespondedBannerLeavesTheListAndReachesTheHandler) {
  MemNotificationCenter center;
  ASSERT_TRUE(center.setCategories({{"cat", {{"a1", "Act"}}}}).has_value());
  ASSERT_TRUE(center.add("ID1", {"T", "B", "", "info", "cat"}, {}).has_value());
  ASSERT_EQ(center.posted().size(), 1u);
  // The post names only the category "cat"; its action comes from the registry, so setCategories
  // has to run before add.
  EXPECT_EQ(center.posted()[0].actions, (std::vector<NotificationAction>{{"a1", "Act"}}));
  std::vector<NotificationResponse> heard;
  center.setResponseHandler([&](const NotificationResponse& r) { heard.push_back(r); });
  EXPECT_TRUE(center.respond("ID1", "a1"));
  // The first answer took the banner off the list, so a second finds nothing and the handler is
  // not called again.
  EXPECT_FALSE(center.respond("ID1", "a1"));
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].userInfo, "info");
  EXPECT_TRUE(center.delivered({})->empty());

  MemNotificationCenter::Script refusing;
  refusing.failAdds = true;
  // With this off, delivered() returns no value at all, which differs from the empty list seen
  // above.
  refusing.answerDelivered = false;
  center.setScript(refusing);
  EXPECT_FALSE(center.add("ID2", {"T", "B", "", "", ""}, {}).has_value());
  EXPECT_FALSE(center.delivered({}).has_value());
}

}  // namespace
}  // namespace klovi::platform
