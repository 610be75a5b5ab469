/*
 * Settles which template a summary uses and what is recorded about the choice. Candidates are
 * tried in rank order: the id given for this run, the id from the destination profile, the store's
 * default, and last the built-in standard template. Each id is trimmed and looked up among the
 * built-ins before the store, and one that is reached but not found is kept in the result. A
 * second form starts from an artifact kind and finds the profile through that kind's default
 * destination.
 */
#include "klovi/templates/template_selection.h"

#include <gtest/gtest.h>

#include "klovi/templates/builtin_templates.h"
#include "support/test_support.h"

namespace klovi::templates {
namespace {

using delivery::ArtifactKind;
using delivery::DestinationProfile;
using delivery::DestinationProfileStore;
using TemplateSelection::Resolution;
using TemplateSelection::Source;
using testing::makeTemplate;

// googletest builds a new fixture for each test, so a test may change store_ without affecting the
// others.
class TemplateSelectionTest : public ::testing::Test {
 protected:
  TemplateSelectionTest() {
    store_.defaultTemplateId = "weekly";
    store_.templates = {makeTemplate("weekly", {TemplateSection("Notes")}),
                        makeTemplate("retro", {TemplateSection("Went well")}),
                        // Never chosen: a built-in of the same id wins the lookup.
                        makeTemplate("builtin.one-on-one", {TemplateSection("Shadow")})};
  }

  // The id must be one of those set up above, because the lookup result is dereferenced at once.
  const NoteTemplate& user(std::string_view id) const { return *store_.templateById(id); }

  Resolution resolve(std::optional<std::string> profileId, std::optional<std::string> runId) const {
    return TemplateSelection::resolve(&store_, profileId, runId);
  }

  TemplateStore store_;
};

TEST_F(TemplateSelectionTest, RanksInOrderWithUnresolvedIdsReported) {
  struct Case {
    const char* name;
    std::optional<std::string> profile;
    std::optional<std::string> run;
    Resolution expected;
  };
  // Each expected result lists template, source, unresolved profile id and unresolved run id. A
  // miss is recorded only for a rank that was reached, so "missing" leaves no trace once "retro"
  // has won. Lookup is case-sensitive, which makes "Retro" a miss.
  const Case cases[] = {
      {"run override wins, trimmed, profile not examined",
       "missing",
       "  retro\n",
       {user("retro"), Source::runOverride("retro"), std::nullopt, std::nullopt}},
      {"profile names a built-in",
       "builtin.meeting-minutes",
       " nope ",
       {BuiltinTemplates::meetingMinutes(), Source::profileOverride("builtin.meeting-minutes"),
        std::nullopt, "nope"}},
      {"store default after two misses",
       "gone",
       "Retro",
       {user("weekly"), Source::storeDefault("weekly"), "gone", "Retro"}},
      {"built-in beats a user template of the same id",
       std::nullopt,
       "builtin.one-on-one",
       {BuiltinTemplates::oneOnOne(), Source::runOverride("builtin.one-on-one"), std::nullopt,
        std::nullopt}},
      {"blank ids count as absent",
       "\t",
       " \n",
       {user("weekly"), Source::storeDefault("weekly"), std::nullopt, std::nullopt}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolve(c.profile, c.run), c.expected) << c.name;
  }
}

TEST_F(TemplateSelectionTest, FallbackCarriesTheUnresolvedDefault) {
  // A default that names no template is carried, trimmed, inside the fallback source and not in
  // the two override fields. A blank default leaves nothing to carry.
  store_.defaultTemplateId = "  deleted-template \n";
  EXPECT_EQ(resolve(std::nullopt, std::nullopt),
            (Resolution{BuiltinTemplates::standard(), Source::fallback("deleted-template"),
                        std::nullopt, std::nullopt}));
  store_.defaultTemplateId = " ";
  EXPECT_EQ(resolve("x", ""), (Resolution{BuiltinTemplates::standard(),
                                          Source::fallback(std::nullopt), "x", std::nullopt}));
}

TEST_F(TemplateSelectionTest, WithoutStoreOnlyBuiltinsResolve) {
  EXPECT_EQ(
      TemplateSelection::resolve(nullptr, std::nullopt, "builtin.meeting-minutes").noteTemplate,
      BuiltinTemplates::meetingMinutes());
  // "retro" exists only in the store, so without one it is a miss and the profile's built-in is
  // used.
  const Resolution r = TemplateSelection::resolve(nullptr, "builtin.journal-dictation", "retro");
  EXPECT_EQ(r.source, Source::profileOverride("builtin.journal-dictation"));
  EXPECT_EQ(r.unresolvedRunOverrideId, "retro");
  EXPECT_EQ(TemplateSelection::resolve(nullptr, std::nullopt, std::nullopt).source,
            Source::fallback(std::nullopt));
}

DestinationProfile profile(std::string id, std::optional<std::string> templateId) {
  DestinationProfile p;
  p.profileId = std::move(id);
  // Copied from the member because id has already been moved from.
  p.displayName = p.profileId;
  p.templateId = std::move(templateId);
  return p;
}

TEST_F(TemplateSelectionTest, KindFormUsesTheKindsDefaultDestination) {
  DestinationProfileStore destinations;
  destinations.profiles = {profile("vault", "retro"), profile("folder", "builtin.sales-discovery")};
  // Two links are followed: kind to profile id, then profile to template id. Both import kinds
  // share the "import" key, and "quick-note" points at a profile that is not in the list.
  destinations.defaults = {{"meeting", "vault"}, {"import", "folder"}, {"quick-note", "deleted"}};
  // Counts the calls, to show that the callback runs once per resolution and only when a profile
  // was found.
  int calls = 0;
  auto templateOf = [&calls](const DestinationProfile& p) {
    ++calls;
    return p.templateId;
  };

  EXPECT_EQ(
      TemplateSelection::resolve(ArtifactKind::meeting, &store_, &destinations, templateOf,
                                 std::nullopt),
      (Resolution{user("retro"), Source::profileOverride("retro"), std::nullopt, std::nullopt}));
  EXPECT_EQ(TemplateSelection::resolve(ArtifactKind::importAudio, &store_, &destinations,
                                       templateOf, std::nullopt)
                .noteTemplate,
            BuiltinTemplates::salesDiscovery());
  EXPECT_EQ(calls, 2);

  // A default naming a deleted profile: the function is not called.
  EXPECT_EQ(TemplateSelection::resolve(ArtifactKind::quickNote, &store_, &destinations, templateOf,
                                       "nope"),
            resolve(std::nullopt, "nope"));
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(TemplateSelection::destinationProfile(ArtifactKind::quickNote, &destinations), nullptr);
  EXPECT_EQ(TemplateSelection::destinationProfile(ArtifactKind::meeting, nullptr), nullptr);
  ASSERT_NE(TemplateSelection::destinationProfile(ArtifactKind::importText, &destinations),
            nullptr);
  EXPECT_EQ(
      TemplateSelection::destinationProfile(ArtifactKind::importText, &destinations)->profileId,
      "folder");

  // Without a destination store the kind has no effect, and the result equals that of passing no
  // profile id.
  EXPECT_EQ(
      TemplateSelection::resolve(ArtifactKind::meeting, &store_, nullptr, templateOf, std::nullopt),
      resolve(std::nullopt, std::nullopt));
}

}  // namespace
}  // namespace klovi::templates
