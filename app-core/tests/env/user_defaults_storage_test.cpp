/*
 * Checks two adapters over UserDefaults, one for flags and counters and one for strings, by
 * writing through them and reading back. Both share one UserDefaults on one file, so a test can
 * store a value through one object and read it through another. Several tests also compare the raw
 * bytes of the file, which works without a flush because a successful write is already on disk
 * when it returns.
 */
#include <gtest/gtest.h>

#include "klovi/app/env/string_key_value_store.h"
#include "klovi/app/env/user_defaults.h"
#include "klovi/app/env/user_defaults_flag_storage.h"
#include "klovi/json/writer.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::app {
namespace {

using json::JSONValue;

class UserDefaultsStorageTest : public ::testing::Test {
 protected:
  klovi::testing::TempDir dir_;
  std::string path_ = UserDefaults::defaultPath(dir_.path());
  UserDefaults defaults_{platform::FileSystem::posix(), path_};
  // Both adapters are handed defaults_, so it has to be declared, and therefore built, before
  // them.
  UserDefaultsFlagStorage flags_{defaults_};
  UserDefaultsStringStore strings_{defaults_};
};

TEST_F(UserDefaultsStorageTest, FlagsAndCountersKeepTheirJSONKinds) {
  ASSERT_TRUE(flags_.set("tour.everOpened", true));
  ASSERT_TRUE(flags_.set("wizard.currentIndex", std::int64_t{3}));
  // The flag stays `true` and the counter stays a bare 3; neither is turned into the other's kind
  // or into text.
  EXPECT_EQ(klovi::testing::readFile(path_),
            "{\"tour.everOpened\":true,\"wizard.currentIndex\":3}\n");
  EXPECT_TRUE(flags_.boolValue("tour.everOpened"));
  EXPECT_EQ(flags_.intValue("wizard.currentIndex"), 3);
  ASSERT_TRUE(flags_.remove("tour.everOpened"));
  EXPECT_FALSE(flags_.boolValue("tour.everOpened"));
  EXPECT_EQ(defaults_.object("tour.everOpened"), std::nullopt);
}

TEST_F(UserDefaultsStorageTest, OnlyAStoredIntegerReadsAsACount) {
  struct Case {
    JSONValue value;
    std::int64_t expected;
  };
  // Nothing is converted: 2.5 isn't cut to 2, true isn't 1 and "4" isn't parsed. A result of 0 can
  // therefore mean a stored 0, a value of another kind or no value.
  const std::vector<Case> cases = {
      {JSONValue::integer(7), 7},    {JSONValue::integer(-2), -2}, {JSONValue::number(2.5), 0},
      {JSONValue::boolean(true), 0}, {JSONValue::string("4"), 0},  {JSONValue::null(), 0},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(defaults_.set("k", c.value));
    EXPECT_EQ(flags_.intValue("k"), c.expected) << *json::write(c.value, {});
  }
  EXPECT_EQ(flags_.intValue("absent"), 0);
}

TEST_F(UserDefaultsStorageTest, SettingNoTextRemovesTheKey) {
  ASSERT_TRUE(strings_.setString("tour.seenStepIDs", std::string("a,b")));
  EXPECT_EQ(strings_.string("tour.seenStepIDs"), "a,b");
  ASSERT_TRUE(defaults_.set("n", JSONValue::integer(1)));
  EXPECT_EQ(strings_.string("n"), std::nullopt);
  // nullopt takes the key out instead of storing a JSON null, so the file ends up with "n" alone.
  ASSERT_TRUE(strings_.setString("tour.seenStepIDs", std::nullopt));
  EXPECT_EQ(strings_.string("tour.seenStepIDs"), std::nullopt);
  EXPECT_EQ(klovi::testing::readFile(path_), "{\"n\":1}\n");
}

TEST_F(UserDefaultsStorageTest, AForeignDocumentRefusesWritesThroughBothStores) {
  ASSERT_TRUE(flags_.set("a", false));  // makes the folder
  // This is valid JSON, but an array has no place for keys. Both stores must report the refusal
  // and leave the bytes as they are.
  klovi::testing::writeFile(path_, "[1]");
  const auto flag = flags_.set("a", true);
  ASSERT_FALSE(flag);
  EXPECT_EQ(flag.error().kind(), platform::ErrorKind::invalidArgument);
  const auto text = strings_.setString("a", std::string("x"));
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().kind(), platform::ErrorKind::invalidArgument);
  EXPECT_EQ(klovi::testing::readFile(path_), "[1]");
}

}  // namespace
}  // namespace klovi::app
