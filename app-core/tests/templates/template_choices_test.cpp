// The template menu: the inherit entry, the built-ins, and the user's
// templates only when there are any, over a templates model on real files.
#include "klovi/app/templates/template_choices.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "klovi/app/templates/templates_model.h"
#include "klovi/templates/template_store_codec.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"
#include "test_services.h"

namespace klovi::app {
namespace {

using Choice = TemplateChoices::Choice;
using Group = TemplateChoices::ChoiceGroup;

// Groups are compared as a whole, so ids, names and order all count: a built-in that is added,
// renamed or moved needs the same change here.
const Group kBuiltin{"Built-in",
                     {{"builtin.standard", "Standard"},
                      {"builtin.meeting-minutes", "Meeting minutes"},
                      {"builtin.one-on-one", "One-on-one"},
                      {"builtin.sales-discovery", "Sales discovery"},
                      {"builtin.interview-research", "Interview / user research"},
                      {"builtin.journal-dictation", "Journal / dictation"}}};

// Nothing is created under the home at first, so a test that doesn't call writeTemplates() runs
// without a templates file. home_ depends on dir_ and services_ on home_, so their order matters.
class TemplateChoicesTest : public ::testing::Test {
 protected:
  std::string templatesFile() const { return home_ + "/.config/klovi/templates.json"; }
  // Makes a new model on each call, and the tests read it without a reload(). Write the templates
  // file before calling this.
  TemplatesModel model() {
    return TemplatesModel({templatesFile(), home_ + "/.config/klovi/destinations.json", home_,
                           home_ + "/.config/klovi/template-shortcuts.json"},
                          services_.sys, services_.refusals);
  }
  // The settings folder is made here, since the fixture leaves it out. `bytes` go in unchecked, so
  // broken contents can be written too.
  void writeTemplates(const std::string& bytes) const {
    std::filesystem::create_directories(home_ + "/.config/klovi");
    klovi::testing::writeFile(templatesFile(), bytes);
  }

  klovi::testing::TempDir dir_;
  std::string home_ = dir_ / "home";
  testing::TestServices services_{home_};
};

TEST_F(TemplateChoicesTest, WithoutUserTemplatesThereAreTwoGroups) {
  const std::vector<Group> expected = {{std::nullopt, {{"", "Inherit default (Standard)"}}},
                                       kBuiltin};
  EXPECT_EQ(TemplateChoices::groups(model(), "Inherit default (Standard)"), expected);
  // A store that cannot be read is published empty: the same two groups.
  writeTemplates("not json");
  auto unreadable = model();
  // Makes sure that the store really failed to load; otherwise the comparison below would only
  // repeat the case without a file.
  ASSERT_TRUE(unreadable.loadProblem());
  EXPECT_EQ(TemplateChoices::groups(unreadable, "Inherit default (Standard)"), expected);
}

TEST_F(TemplateChoicesTest, UserTemplatesFollowInStoreOrderWithTheirNamesAsStored) {
  // The ids are out of alphabetical order, two names are equal and one has outer spaces, so
  // sorting, merging by name or trimming would each change the result.
  templates::TemplateStore store;
  for (const auto& [id, name] : std::vector<std::pair<std::string, std::string>>{
           {"z", "Same"}, {"a", "Same"}, {"m", "  spaced "}}) {
    templates::NoteTemplate t;
    t.id = id;
    t.name = name;
    t.sections.emplace_back("Summary");
    store.templates.push_back(t);
  }
  writeTemplates(*templates::TemplateStoreCodec::encode(store) + "\n");
  // The caller supplies the inherit label: with this one the first entry reads "Default" and names
  // no template, but its id is empty as before.
  const auto groups = TemplateChoices::groups(model(), TemplateChoices::kResummarizeInheritLabel);
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0], (Group{std::nullopt, {{"", "Default"}}}));
  EXPECT_EQ(groups[1], kBuiltin);
  // "z" stays ahead of "a" as in the store, both entries called "Same" remain and are told apart
  // by id, and "  spaced " keeps its spaces.
  EXPECT_EQ(groups[2], (Group{"Yours", {{"z", "Same"}, {"a", "Same"}, {"m", "  spaced "}}}));
}

}  // namespace
}  // namespace klovi::app
