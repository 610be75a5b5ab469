/*
 * Checks how the delivery state folder is chosen and which paths are built below it.
 * KLOVI_STATE_DIR wins unless it is blank, then comes HOME, then the home folder held by the
 * system object. The variables are passed in as a map, so the tests don't depend on the real
 * process environment.
 */
#include "klovi/delivery/core/delivery_environment.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>

#include "klovi/platform/fixed_environment.h"
#include "klovi/platform/mem_file_system.h"

namespace klovi::delivery {
namespace {

struct StateDirCase {
  const char* name;
  std::map<std::string, std::string> env;
  std::string expected;
};

void PrintTo(const StateDirCase& c, std::ostream* os) { *os << c.name; }

class StateDirTest : public ::testing::TestWithParam<StateDirCase> {};

TEST_P(StateDirTest, Resolves) {
  // This home differs from the "/h" used in the cases, so the result shows which source was taken.
  platform::FixedEnvironment system({}, "/home/from-passwd");
  EXPECT_EQ(DeliveryEnvironment::fromEnvironment(GetParam().env, system).stateDir(),
            GetParam().expected);
}

// Surrounding white space is trimmed, but an explicit value is otherwise kept as written: "~" is
// not expanded and ".." is not resolved. A HOME of "/h/" must not produce a double slash.
INSTANTIATE_TEST_SUITE_P(
    Cases, StateDirTest,
    ::testing::Values(
        StateDirCase{"Explicit", {{"KLOVI_STATE_DIR", "/var/klovi"}, {"HOME", "/h"}}, "/var/klovi"},
        StateDirCase{"ExplicitTrimmed", {{"KLOVI_STATE_DIR", "  /var/klovi \n"}}, "/var/klovi"},
        StateDirCase{
            "ExplicitKeptLiterally", {{"KLOVI_STATE_DIR", "~/state/../x"}}, "~/state/../x"},
        StateDirCase{"BlankExplicitFallsBackToHome",
                     {{"KLOVI_STATE_DIR", " \t "}, {"HOME", "/h"}},
                     "/h/.local/state/klovi"},
        StateDirCase{"HomeTrimmed", {{"HOME", " /h/ \n"}}, "/h/.local/state/klovi"},
        StateDirCase{
            "EmptyHomeUsesUserDatabase", {{"HOME", ""}}, "/home/from-passwd/.local/state/klovi"},
        StateDirCase{"NoVariables", {}, "/home/from-passwd/.local/state/klovi"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DeliveryEnvironmentTest, NoHomeAnywhereGivesRelativeDefault) {
  // Built without a home folder, so the default has nothing to stand on and comes out relative to
  // the current folder.
  platform::FixedEnvironment system;
  EXPECT_EQ(DeliveryEnvironment::fromEnvironment({}, system).stateDir(), ".local/state/klovi");
}

TEST(DeliveryEnvironmentTest, PathsWithAndWithoutTrailingSeparator) {
  for (const char* stateDir : {"/s", "/s/"}) {
    SCOPED_TRACE(stateDir);
    DeliveryEnvironment env(stateDir);
    platform::MemFileSystem fs;
    EXPECT_EQ(env.deliveryDir(), "/s/delivery");
    EXPECT_EQ(env.artifactsDir(), "/s/delivery/artifacts");
    EXPECT_EQ(env.receiptsPath(), "/s/delivery/receipts.jsonl");
    EXPECT_EQ(env.lockPath(), "/s/delivery/.delivery.lock");
    EXPECT_EQ(env.notesPendingMutationsPath(), "/s/delivery/notes-pending-mutations.json");
    EXPECT_EQ(env.notionPendingSendsPath(), "/s/delivery/notion-pending-sends.json");
    EXPECT_EQ(env.artifactStore(fs).directory(), "/s/delivery/artifacts");
    EXPECT_EQ(env.receiptStore(fs).path(), "/s/delivery/receipts.jsonl");
    EXPECT_EQ(env.deliveryLock(fs).path(), "/s/delivery/.delivery.lock");
  }
  EXPECT_EQ(DeliveryEnvironment("/s"), DeliveryEnvironment("/s"));
  // Equality compares the folder as given, so these two differ although they lead to the same
  // paths.
  EXPECT_FALSE(DeliveryEnvironment("/s") == DeliveryEnvironment("/s/"));
}

}  // namespace
}  // namespace klovi::delivery
