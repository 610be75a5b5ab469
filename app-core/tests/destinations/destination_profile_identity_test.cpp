// Which id a saved destination gets: reused for the profile it describes,
// minted otherwise; the same-place rule, the picker's own profiles, and the
// staging epoch. Vaults are real folders, so the Obsidian check passes.
#include "klovi/app/destinations/destination_profile_identity.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "klovi/delivery/core/profile_fingerprint.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/platform/seeded_random.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::app {
namespace {

namespace fs = std::filesystem;
using delivery::ConnectorType;
using delivery::DestinationProfile;
using delivery::DestinationProfileStore;
using delivery::JSONValue;
using Identity = DestinationProfileIdentity;

DestinationProfile vaultProfile(std::string id, std::string path) {
  DestinationProfile p;
  p.profileId = std::move(id);
  p.connector = ConnectorType::obsidian;
  // This is the name the picker itself gives a vault, which the rebuildable test at the end
  // depends on.
  p.displayName = "Obsidian vault";
  p.config = {{"vault_path", JSONValue::string(std::move(path))}};
  return p;
}

class ProfileIdentityTest : public ::testing::Test {
 protected:
  // The folders are made after vault_ and other_ are initialised, so those two are worked out
  // while the folders do not yet exist.
  ProfileIdentityTest() {
    fs::create_directories(vault_);
    fs::create_directories(other_);
  }
  // The expected form of a new id: connector, dash, fingerprint of the profile. The fingerprint is
  // dereferenced unchecked, so the profile passed must be one that has a fingerprint.
  std::string minted(const DestinationProfile& p) const {
    return "obsidian-" + *delivery::ProfileFingerprint::fingerprint(p);
  }
  Identity::Plan plan(const DestinationProfile& candidate,
                      std::optional<DestinationProfileStore> store) {
    return Identity::plan(candidate, store, false, seams_);
  }

  klovi::testing::TempDir dir_;
  // weakly_canonical accepts a path whose end is missing, where canonical would throw. It resolves
  // links in the part that exists, so the stored path is already in its resolved form.
  std::string vault_ = fs::weakly_canonical(dir_ / "Vault").string();
  std::string other_ = fs::weakly_canonical(dir_ / "Other").string();
  platform::FixedEnvironment system_{{{"HOME", dir_.path()}}, dir_.path()};
  // A fixed seed makes the fresh token of the taken-id test the same on every run.
  platform::SeededRandom random_{7};
  // Takes system_ and random_, so it must stay declared after both.
  Identity::Seams seams_{platform::FileSystem::posix(), system_, random_};
};

TEST_F(ProfileIdentityTest, ANewPlaceGetsAMintedIdAndTheSamePlaceKeepsIt) {
  const auto candidate = vaultProfile("", vault_);
  const auto first = plan(candidate, std::nullopt);
  EXPECT_EQ(first.id, minted(candidate));
  EXPECT_EQ(first.profile.profileId, first.id);
  // An empty reusing means the id was minted; when a stored profile is matched, reusing holds that
  // profile, as the second plan shows.
  EXPECT_EQ(first.reusing, std::nullopt);

  // The first plan is stored as a commit would leave it, so the second plan finds its own place
  // already there.
  DestinationProfileStore store;
  store.profiles.push_back(first.profile);
  store.defaults["meeting"] = first.id;
  const auto second = plan(candidate, store);
  EXPECT_EQ(second.id, first.id);
  EXPECT_EQ(second.reusing, first.profile);
}

TEST_F(ProfileIdentityTest, ATakenMintedIdGetsANumberThenAFreshToken) {
  const auto candidate = vaultProfile("", other_);
  const std::string base = minted(candidate);
  DestinationProfileStore store;
  // The minted id, taken by a profile of another place.
  store.profiles.push_back(vaultProfile(base, vault_));
  // Another place holds the base id, so it cannot be reused, and the numbering starts at 2.
  EXPECT_EQ(plan(candidate, store).id, base + "-2");
  // Fills the rest of the numbers, -2 to -99. With the base already in the store, no numbered id
  // is left and the plan has to fall back to a random token.
  for (int n = 2; n <= 99; ++n) {
    store.profiles.push_back(vaultProfile(base + "-" + std::to_string(n), vault_));
  }
  const std::string id = plan(candidate, store).id;
  ASSERT_EQ(id.size(), std::string("obsidian-").size() + 16);
  EXPECT_TRUE(id.starts_with("obsidian-"));
  EXPECT_NE(id, base);
  // Position 9 is just past "obsidian-", so the search covers exactly the token: 16 lowercase hex
  // digits, in an id of 25 characters.
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 9), std::string::npos) << id;
}

TEST_F(ProfileIdentityTest, AnInvalidMergeNeverReusesAnId) {
  // This folder is never created, so the vault check fails for it. The stored profile and the
  // candidate name the same path, and still the old id is not taken over.
  const std::string gone = dir_ / "gone";
  const auto stored = vaultProfile("obsidian-old", gone);
  DestinationProfileStore store;
  store.profiles.push_back(stored);
  const auto planned = plan(vaultProfile("", gone), store);
  EXPECT_NE(planned.id, "obsidian-old");
  EXPECT_EQ(planned.reusing, std::nullopt);
}

TEST_F(ProfileIdentityTest, TheMeetingDestinationsTemplateStaysWithItsPlace) {
  auto meeting = vaultProfile("m", vault_);
  meeting.templateId = "builtin.one-on-one";
  // A setting the candidate does not have, so the two profiles agree on the place but not on the
  // whole config.
  meeting.config["new_note_folder"] = JSONValue::string("Meetings");
  DestinationProfileStore store;
  store.profiles.push_back(meeting);
  store.defaults["meeting"] = "m";
  // The trailing slash is a different spelling of the same folder and must not count as a move, or
  // the meeting's template would be lost.
  auto candidate = vaultProfile("", vault_ + "/");
  candidate.templateId = "builtin.journal-dictation";
  const auto planned = plan(candidate, store);
  EXPECT_EQ(planned.profile.templateId, "builtin.one-on-one");

  // Another place keeps the candidate's own template.
  candidate.config["vault_path"] = JSONValue::string(other_);
  EXPECT_EQ(plan(candidate, store).profile.templateId, "builtin.journal-dictation");
}

TEST_F(ProfileIdentityTest, SamePlacePerConnector) {
  const auto notes = [](std::string account, std::optional<std::string> folder) {
    DestinationProfile p;
    p.connector = ConnectorType::appleNotes;
    p.config = {{"account_id", JSONValue::string(std::move(account))}};
    // With nullopt the key is left out altogether, which is how the missing-folder case below is
    // made.
    if (folder) p.config["folder_id"] = JSONValue::string(*folder);
    return p;
  };
  const auto notion = [](std::string page, std::optional<std::string> credential) {
    DestinationProfile p;
    p.connector = ConnectorType::notion;
    p.config = {{"parent_page_id", JSONValue::string(std::move(page))}};
    p.credentialRef = std::move(credential);
    return p;
  };
  EXPECT_TRUE(
      Identity::samePlace(vaultProfile("a", vault_), vaultProfile("b", vault_ + "/."), seams_));
  // An empty path never stands for a place, so it matches no real vault.
  EXPECT_FALSE(Identity::samePlace(vaultProfile("a", vault_), vaultProfile("b", ""), seams_));
  EXPECT_TRUE(Identity::samePlace(notes("a", "f"), notes("a", "f"), seams_));
  EXPECT_FALSE(Identity::samePlace(notes("a", "f"), notes("a", std::nullopt), seams_));
  EXPECT_TRUE(Identity::samePlace(notion("p", "c"), notion("p", "c"), seams_));
  EXPECT_FALSE(Identity::samePlace(notion("p", "c"), notion("p", "d"), seams_));
  // Two missing credentials do not count as equal: without one there is nothing to show that both
  // pages belong to the same workspace.
  EXPECT_FALSE(Identity::samePlace(notion("p", std::nullopt), notion("p", std::nullopt), seams_));
  EXPECT_FALSE(Identity::samePlace(notes("a", "f"), vaultProfile("a", vault_), seams_));
}

// The result is at most 64 characters, and the slug is kept in preference to the connector. A
// 60-letter slug leaves four places, so "obsidian" shrinks to "obs" and its dash. At 63 only the
// dash would fit, so the prefix goes entirely, and a slug of 70 is itself cut to 64.
TEST_F(ProfileIdentityTest, ComposeLeavesRoomForTheSlug) {
  EXPECT_EQ(Identity::compose("obsidian", "abc"), "obsidian-abc");
  EXPECT_EQ(Identity::compose("obsidian", std::string(64, 'u')), std::string(64, 'u'));
  EXPECT_EQ(Identity::compose("obsidian", std::string(63, 'u')), std::string(63, 'u'));
  EXPECT_EQ(Identity::compose("obsidian", std::string(60, 'u')), "obs-" + std::string(60, 'u'));
  EXPECT_EQ(Identity::compose("", "abc"), "abc");
  EXPECT_EQ(Identity::compose("x", std::string(70, 'u')), std::string(64, 'u'));
}

TEST_F(ProfileIdentityTest, OnlyThePickersOwnProfilesAreRebuildable) {
  const auto folder = [&](bool withNote) {
    DestinationProfile p;
    p.connector = ConnectorType::markdownFolder;
    p.displayName = "Meeting notes folder";
    p.config = {{"folder_path", JSONValue::string(vault_)},
                {"mode", JSONValue::string("append")},
                {"filename_pattern", JSONValue::string("{date}")}};
    if (withNote) p.config["append_note"] = JSONValue::string("M.md");
    // The fingerprint is taken last, when name and config are complete, so that the id agrees with
    // the profile it is given to.
    p.profileId = "markdown_folder-" + *delivery::ProfileFingerprint::fingerprint(p);
    return p;
  };
  EXPECT_TRUE(Identity::isRebuildableByThePicker(folder(true), seams_));
  // Append mode without a note name is a profile the picker could not have written, even though
  // its id matches its own fingerprint.
  EXPECT_FALSE(Identity::isRebuildableByThePicker(folder(false), seams_));
  auto renamed = folder(true);
  renamed.displayName = "Notes";
  EXPECT_FALSE(Identity::isRebuildableByThePicker(renamed, seams_));
  auto templated = folder(true);
  // The picker sets no template, so a profile that has one would lose it if it were dropped and
  // built again.
  templated.templateId = "builtin.standard";
  EXPECT_FALSE(Identity::isRebuildableByThePicker(templated, seams_));
  auto vault = vaultProfile("", vault_);
  vault.profileId = minted(vault);
  EXPECT_TRUE(Identity::isRebuildableByThePicker(vault, seams_));
  // Name and config are still the picker's; only the id is not the minted one, and that is enough
  // to keep the profile.
  vault.profileId = "obsidian-default";
  EXPECT_FALSE(Identity::isRebuildableByThePicker(vault, seams_));
}

TEST(DestinationStagingEpochTest, StampsAdvanceWithEveryChange) {
  DestinationStagingEpoch epoch;
  const auto before = epoch.currentStamp();
  // Both flags have to be true for the epoch to count as staged, but a call with either false
  // still counts as a change.
  epoch.staged(true, false);
  EXPECT_FALSE(epoch.isStaged());
  EXPECT_FALSE(epoch.mayClearStaging(before));
  epoch.staged(true, true);
  EXPECT_TRUE(epoch.isStaged());
  const auto taken = epoch.currentStamp();
  EXPECT_TRUE(epoch.mayClearStaging(taken));
  epoch.staged(false, false);
  EXPECT_FALSE(epoch.isStaged());
  epoch.cleared();
  EXPECT_FALSE(epoch.mayClearStaging(taken));
  // One step for staged(false, false) and one for cleared(). The stamp moves forward even when
  // staging ends, so a stamp taken earlier cannot become current again.
  EXPECT_EQ(epoch.currentStamp(), taken + 2);
}

}  // namespace
}  // namespace klovi::app
