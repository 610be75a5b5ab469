/*
 * Runs UserDefaults against a real file in a temporary home folder and checks its contents,
 * permissions and reading rules. Reads follow the file as it is on disk, so a test can rewrite it
 * from outside and see the effect on the next call. The last test reads a feature flag through the
 * same store, where a stored value takes precedence over the built-in default.
 */
#include "klovi/app/env/user_defaults.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "klovi/app/env/feature_flags.h"
#include "klovi/json/writer.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::app {
namespace {

using json::JSONValue;

class UserDefaultsTest : public ::testing::Test {
 protected:
  klovi::testing::TempDir dir_;
  std::string path_ = UserDefaults::defaultPath(dir_.path());
  UserDefaults defaults_{platform::FileSystem::posix(), path_};
};

TEST_F(UserDefaultsTest, StoresKeysInOneOwnerOnlyDocument) {
  EXPECT_EQ(defaults_.object("a"), std::nullopt);
  ASSERT_TRUE(defaults_.set("b", JSONValue::integer(2)));
  ASSERT_TRUE(defaults_.set("a", JSONValue::string("x/y")));
  // Keys come out sorted, not in the order they were set ("b" went in first), and the slash isn't
  // escaped.
  EXPECT_EQ(klovi::testing::readFile(path_), "{\"a\":\"x/y\",\"b\":2}\n");
  EXPECT_EQ(defaults_.object("b"), JSONValue::integer(2));
  ASSERT_TRUE(defaults_.remove("b"));
  EXPECT_EQ(defaults_.object("b"), std::nullopt);
  EXPECT_EQ(defaults_.object("a"), JSONValue::string("x/y"));
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  // The mask drops the file-type bits that st_mode also carries, leaving only the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir_ / ".config/klovi").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(UserDefaultsTest, BooleanReadingTable) {
  struct Case {
    JSONValue value;
    bool expected;
  };
  // Numbers are true unless zero, so -3 and 0.5 both count. "YES", "True" and "1" are true as
  // text, while "no", null and an array are false, the same answer as for an absent key.
  const std::vector<Case> cases = {
      {JSONValue::boolean(true), true},  {JSONValue::boolean(false), false},
      {JSONValue::integer(0), false},    {JSONValue::integer(-3), true},
      {JSONValue::number(0.5), true},    {JSONValue::string("YES"), true},
      {JSONValue::string("True"), true}, {JSONValue::string("1"), true},
      {JSONValue::string("no"), false},  {JSONValue::null(), false},
      {JSONValue::array({}), false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(defaults_.set("k", c.value));
    EXPECT_EQ(defaults_.boolValue("k"), c.expected) << *json::write(c.value, {});
  }
  EXPECT_FALSE(defaults_.boolValue("absent"));
}

TEST_F(UserDefaultsTest, ADocumentThatIsNotAnObjectReadsEmptyAndIsNotOverwritten) {
  ASSERT_TRUE(defaults_.set("a", JSONValue::boolean(true)));
  klovi::testing::writeFile(path_, "[1,2]");
  EXPECT_EQ(defaults_.object("a"), std::nullopt);
  // Reading treats the document as empty, but writing doesn't: an absent file is created by the
  // first set, whereas a foreign one is refused so that its contents survive.
  const auto written = defaults_.set("a", JSONValue::boolean(false));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind(), platform::ErrorKind::invalidArgument);
  EXPECT_EQ(klovi::testing::readFile(path_), "[1,2]");
}

TEST_F(UserDefaultsTest, NotionDestinationFollowsAStoredOverrideEvenWhenFalse) {
  EXPECT_EQ(FeatureFlags::notionDestinationOverride(defaults_), std::nullopt);
  EXPECT_FALSE(FeatureFlags::notionDestination(defaults_));
  ASSERT_TRUE(defaults_.set("klovi.flag.notionDestination", JSONValue::boolean(true)));
  EXPECT_TRUE(FeatureFlags::notionDestination(defaults_));
  ASSERT_TRUE(defaults_.set("klovi.flag.notionDestination", JSONValue::boolean(false)));
  // Comparing the optional with false fails on nullopt, so this proves that a false was stored.
  // notionDestination alone couldn't tell, since it is false without an override too.
  EXPECT_EQ(FeatureFlags::notionDestinationOverride(defaults_), false);
  EXPECT_FALSE(FeatureFlags::notionDestination(defaults_));
}

}  // namespace
}  // namespace klovi::app
