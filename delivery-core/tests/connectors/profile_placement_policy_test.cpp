/*
 * Checks the rules that turn a profile's settings into a placement, and a block replace into a
 * request the destination can carry out. Both parts run over tables of cases, with the profile's
 * settings read against a real scratch folder. The placement table covers usable and unusable
 * settings. The request table compares whole requests, so it also shows which fields survive the
 * change.
 */
#include "klovi/delivery/connectors/profile_placement_policy.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "klovi/delivery/files/markdown_folder_connector.h"
#include "klovi/delivery/files/obsidian_connector.h"
#include "klovi/platform/fixed_environment.h"
#include "support/file_connector_values.h"
#include "support/scratch_folder.h"

namespace klovi::delivery {
namespace {

using Placement = ProfilePlacementPolicy::Placement;
using testing::profileWith;

JSONValue text(std::string value) { return JSONValue::string(std::move(value)); }

class ProfilePlacementPolicyTest : public ::testing::Test {
 protected:
  // Expected note paths are put together from this string, so it must have the resolved spelling.
  ProfilePlacementPolicyTest() { folder_ = std::filesystem::canonical(scratch_.path()).string(); }

  std::optional<Placement> resolve(const DestinationProfile& profile) {
    return ProfilePlacementPolicy::resolve(profile, fs_, env_);
  }
  DeliveryRequest supported(const DeliveryRequest& request, const DestinationProfile& profile,
                            const CapabilitySet& capabilities) {
    return ProfilePlacementPolicy::supported(request, profile, capabilities, fs_, env_);
  }
  DestinationProfile markdown(JSONValue::Object config) {
    return profileWith(ConnectorType::markdownFolder, std::move(config));
  }

  testing::ScratchFolder scratch_;
  std::string folder_;
  platform::FileSystem& fs_ = platform::FileSystem::posix();
  platform::FixedEnvironment env_;
};

TEST_F(ProfilePlacementPolicyTest, OnlyAMarkdownFolderHasAPlacementOfItsOwn) {
  // The hint expected in append mode: the folder path, one slash and the note name. The matching
  // case gives the folder with a trailing slash, which must not end up doubled.
  TargetHint inbox;
  inbox.notePath = folder_ + "/Inbox.md";
  struct Case {
    const char* name;
    DestinationProfile profile;
    std::optional<Placement> placement;
  };
  // Settings that cannot be used still give a placement, but without a note path. The mode must
  // then be exactly the text "append": "Append" with a capital or a boolean counts as create. An
  // Obsidian profile gets no placement even with mode "append".
  const std::vector<Case> cases = {
      {"create mode", markdown({{"folder_path", text(folder_)}}),
       Placement{DeliveryOperation::create, {}}},
      {"append mode",
       markdown({{"folder_path", text(folder_ + "/")},
                 {"mode", text("append")},
                 {"append_note", text("Inbox.md")}}),
       Placement{DeliveryOperation::append, inbox}},
      {"unusable config, append mode",
       markdown({{"folder_path", text("/nowhere/at/all")}, {"mode", text("append")}}),
       Placement{DeliveryOperation::append, {}}},
      {"unusable config, other mode",
       markdown({{"folder_path", text("/nowhere")}, {"mode", text("Append")}}),
       Placement{DeliveryOperation::create, {}}},
      {"unusable config, mode of another type", markdown({{"mode", JSONValue::boolean(true)}}),
       Placement{DeliveryOperation::create, {}}},
      {"obsidian", profileWith(ConnectorType::obsidian, {{"mode", text("append")}}), std::nullopt},
      {"apple notes", profileWith(ConnectorType::appleNotes, {}), std::nullopt},
      {"notion", profileWith(ConnectorType::notion, {}), std::nullopt},
      {"fake", profileWith(ConnectorType::fake, {}), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(resolve(c.profile), c.placement) << c.name;
}

TEST_F(ProfilePlacementPolicyTest, AnchoredReplaceBecomesThePlacementTheConnectorCanCarry) {
  // Fills the target hint, the force flag, the payload and the digests, so that a field kept or
  // dropped by mistake shows up in the comparison.
  DeliveryRequest anchored = testing::request(DeliveryOperation::anchoredReplace);
  anchored.targetHint.notePath = "/vault/N.md";
  anchored.targetHint.anchorMarker = "m";
  anchored.force = true;
  anchored.payloadMarkdown = "payload";
  anchored.knownBlockDigests = std::map<std::string, std::string>{{"b", "d"}};

  const CapabilitySet markdownCaps = MarkdownFolderConnector(fs_, env_).capabilities();
  const CapabilitySet obsidianCaps = ObsidianConnector(fs_, env_).capabilities();
  const DestinationProfile createFolder = markdown({{"folder_path", text(folder_)}});
  const DestinationProfile appendFolder = markdown(
      {{"folder_path", text(folder_)}, {"mode", text("append")}, {"append_note", text("Log.md")}});
  const DestinationProfile notes = profileWith(ConnectorType::appleNotes, {});

  // What remains of the block replace: force and payload are kept, while the note path, the marker
  // and the digests go, as they belong to the block being replaced.
  DeliveryRequest asCreate;
  asCreate.operation = DeliveryOperation::create;
  asCreate.force = true;
  asCreate.payloadMarkdown = "payload";
  DeliveryRequest asAppend = asCreate;
  asAppend.operation = DeliveryOperation::append;
  // Append keeps a target, but it is the profile's Log.md and not the note that the request named.
  asAppend.targetHint.notePath = folder_ + "/Log.md";

  struct Case {
    const char* name;
    DeliveryRequest request;
    DestinationProfile profile;
    CapabilitySet capabilities;
    DeliveryRequest expected;
  };
  // The request changes only if the connector cannot replace blocks and does offer the operation
  // to switch to. Without a placement that operation is create. In the last two cases it is not
  // offered, so the request comes back as it was.
  const std::vector<Case> cases = {
      {"folder in create mode", anchored, createFolder, markdownCaps, asCreate},
      {"folder in append mode", anchored, appendFolder, markdownCaps, asAppend},
      {"connector that replaces blocks", anchored, createFolder, obsidianCaps, anchored},
      {"no placement, create offered",
       anchored,
       notes,
       {DeliveryCapability::create, DeliveryCapability::append},
       asCreate},
      {"no placement, create not offered", anchored, notes, {DeliveryCapability::append}, anchored},
      {"placement not offered", anchored, appendFolder, {DeliveryCapability::create}, anchored},
  };
  for (const Case& c : cases) {
    const DeliveryRequest got = supported(c.request, c.profile, c.capabilities);
    EXPECT_EQ(got, c.expected) << c.name;
    // The digests get a check of their own, so the test does not depend on whether request
    // equality covers them.
    EXPECT_EQ(got.knownBlockDigests, c.expected.knownBlockDigests) << c.name;
  }

  // Other operations pass untouched, whatever the profile says.
  for (DeliveryOperation operation :
       {DeliveryOperation::create, DeliveryOperation::append, DeliveryOperation::targetedUpdate}) {
    DeliveryRequest other = anchored;
    other.operation = operation;
    // The capability set is empty and the profile asks for append, so a rule that looked at either
    // would have had reason to act.
    const DeliveryRequest got = supported(other, appendFolder, {});
    EXPECT_EQ(got, other) << rawValue(operation);
    EXPECT_EQ(got.knownBlockDigests, other.knownBlockDigests) << rawValue(operation);
  }
}

}  // namespace
}  // namespace klovi::delivery
