/*
 * Checks four small settings parts: a focus request claimed by its nonce, a memory floor with its
 * explanatory copy, a stored boolean preference, and a clear deferred to the event loop. The
 * preference tests share a fixture whose user defaults sit on an in-memory file system, so a raw
 * value can be planted before a call and read back after it. One of them reads the default from
 * app-info.json; the others pass that default in as a plain bool. The remaining tests need no
 * fixture.
 */
#include <gtest/gtest.h>

#include "klovi/app/env/user_defaults.h"
#include "klovi/app/settings/published_request_slot.h"
#include "klovi/app/settings/settings_focus_coordinator.h"
#include "klovi/app/settings/structured_notes_access_policy.h"
#include "klovi/app/settings/system_profiling_preference.h"
#include "klovi/platform/file_util.h"
#include "klovi/platform/mem_file_system.h"
#include "klovi/testing/temp_dir.h"
#include "signal_waiter.h"

namespace klovi::app {
namespace {

TEST(SettingsFocusCoordinatorTest, ARequestIsClaimedOnceByItsOwnNonce) {
  SettingsFocusCoordinator focus;
  int changes = 0;
  QObject::connect(&focus, &SettingsFocusCoordinator::targetChanged, [&] { ++changes; });
  focus.request("general.meeting-detect");
  focus.request("dictation.hotkey");
  // The second request replaces the unclaimed first one and carries nonce 2, so a claim with the
  // stale nonce 1 is refused and leaves the target in place.
  EXPECT_EQ(focus.target(), (SettingsFocusTarget{"dictation.hotkey", 2}));
  EXPECT_FALSE(focus.consume(1));
  EXPECT_EQ(focus.target(), (SettingsFocusTarget{"dictation.hotkey", 2}));
  EXPECT_TRUE(focus.consume(2));
  EXPECT_EQ(focus.target(), std::nullopt);
  EXPECT_FALSE(focus.consume(2));
  // Two requests and one successful claim make three signals; the two refused claims emit nothing.
  EXPECT_EQ(changes, 3);

  focus.request("quicknotes.hotkey");
  focus.clear();
  // The cleared request held nonce 3. Clearing drops the target without handing the number back,
  // so the next request gets 4.
  EXPECT_FALSE(focus.consume(3));
  focus.request("quicknotes.mode");
  EXPECT_EQ(focus.target(), (SettingsFocusTarget{"quicknotes.mode", 4}));
  EXPECT_EQ(focus.issued(), 4);
}

TEST(StructuredNotesAccessPolicyTest, TheFloorIsFifteenGibibytes) {
  using P = StructuredNotesAccessPolicy;
  // 15 * 1024^3 = 16106127360, and the floor is inclusive: one byte less fails. The next two
  // values are 16 GiB and 8 GiB.
  EXPECT_TRUE(P::machineMeetsLocalFloor(16106127360ULL));
  EXPECT_FALSE(P::machineMeetsLocalFloor(16106127359ULL));
  EXPECT_TRUE(P::machineMeetsLocalFloor(17179869184ULL));
  EXPECT_FALSE(P::machineMeetsLocalFloor(8589934592ULL));
  EXPECT_EQ(P::floorCopy(true), (std::vector<std::string>{std::string(P::kRequirementCopy)}));
  EXPECT_EQ(P::floorCopy(false),
            (std::vector<std::string>{std::string(P::kRequirementCopy),
                                      std::string(P::kMachineBelowFloorCopy)}));
  EXPECT_GT(P::physicalMemory(), 0u);
}

class SystemProfilingPreferenceTest : public ::testing::Test {
 protected:
  void storeRaw(json::JSONValue value) {
    ASSERT_TRUE(defaults_.set(SystemProfilingPreference::kKey, std::move(value)));
  }
  std::optional<json::JSONValue> raw() { return defaults_.object(SystemProfilingPreference::kKey); }

  platform::MemFileSystem fs_;
  UserDefaults defaults_{fs_, "/home/u/.config/klovi/user-defaults.json"};
};

TEST_F(SystemProfilingPreferenceTest, TheInformationFileGivesTheDefault) {
  using P = SystemProfilingPreference;
  // The folder does not exist yet, so this is the missing-file case, which defaults to true.
  EXPECT_TRUE(P::infoPlistDefault(fs_, "/res"));
  ASSERT_TRUE(fs_.createDirectories("/res", 0755));
  // Only a JSON false turns the default off. The number 0, an absent key and unparsable text all
  // leave it true.
  const std::pair<std::string, bool> cases[] = {
      {"{\"SUSendProfileInfo\":false}", false},
      {"{\"SUSendProfileInfo\":true}", true},
      {"{\"SUSendProfileInfo\":0}", true},
      {"{\"Other\":false}", true},
      {"not json", true},
  };
  for (const auto& [text, expected] : cases) {
    ASSERT_TRUE(platform::writeFileAtomically(fs_, "/res/app-info.json", text));
    EXPECT_EQ(P::infoPlistDefault(fs_, "/res"), expected) << text;
  }
}

TEST_F(SystemProfilingPreferenceTest, OnlyACleanBooleanCountsAndSeedRepairsTheRest) {
  using P = SystemProfilingPreference;
  EXPECT_TRUE(P::isEnabled(defaults_, true));
  EXPECT_FALSE(P::isEnabled(defaults_, false));
  EXPECT_EQ(P::seed(defaults_, true), true);
  // With nothing stored, seeding returns the default but writes nothing, so the preference keeps
  // following the default.
  EXPECT_EQ(raw(), std::nullopt);

  // A stored 1 is not a boolean: it reads as off even under a true default. Reading leaves it as
  // it is; seeding replaces it with false.
  storeRaw(json::JSONValue::integer(1));
  EXPECT_FALSE(P::isEnabled(defaults_, true));
  EXPECT_EQ(raw(), json::JSONValue::integer(1));
  EXPECT_EQ(P::seed(defaults_, true), false);
  EXPECT_EQ(raw(), json::JSONValue::boolean(false));

  storeRaw(json::JSONValue::string("YES"));
  EXPECT_EQ(P::seed(defaults_, true), false);
  storeRaw(json::JSONValue::boolean(true));
  EXPECT_EQ(P::seed(defaults_, false), true);
}

TEST_F(SystemProfilingPreferenceTest, TurningOnUnderATrueDefaultLeavesNoValue) {
  using P = SystemProfilingPreference;
  ASSERT_TRUE(P::setEnabled(false, defaults_, true));
  EXPECT_EQ(raw(), json::JSONValue::boolean(false));
  ASSERT_TRUE(P::setEnabled(true, defaults_, true));
  // Turning on under a true default removes the stored false instead of writing true, which is why
  // the next read, given a false default, is off. Under a false default, true has to be stored.
  EXPECT_EQ(raw(), std::nullopt);
  EXPECT_FALSE(P::isEnabled(defaults_, false));
  ASSERT_TRUE(P::setEnabled(true, defaults_, false));
  EXPECT_EQ(raw(), json::JSONValue::boolean(true));
}

TEST(PublishedRequestSlotTest, TheClearRunsOnALaterTurnOfTheEventLoop) {
  std::optional<std::string> request = "recordings";
  PublishedRequestSlot::clearAfterDelivery([&] { request.reset(); });
  // The request must still be readable once the call has returned; the callback runs only when
  // events are drained.
  EXPECT_EQ(request, "recordings");
  testing::drainEvents();
  EXPECT_EQ(request, std::nullopt);
}

}  // namespace
}  // namespace klovi::app
