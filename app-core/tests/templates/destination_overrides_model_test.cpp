// Per-destination templates over real files under a temporary home: the
// rows built from destinations.json (or from what the migrator would make
// of the settings), the problems that stop every write, a file removed
// while rows are shown, and the choices written through the destinations
// writer.
#include "klovi/app/templates/destination_overrides_model.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "klovi/app/templates/templates_model.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"
#include "test_services.h"

namespace klovi::app {
namespace {

namespace fs = std::filesystem;
using Kind = DestinationOverridesModel::Refusal::Kind;
using Origin = DestinationOverridesModel::RowsOrigin;
using Row = DestinationOverridesModel::Row;
using klovi::testing::readFile;
using klovi::testing::writeFile;

// `templateField` is raw JSON placed right after the profile_id value, so it must bring its own
// leading comma, as in ,"template_id":"x". Nothing is escaped: the other arguments must not hold
// quotes or backslashes.
std::string profile(const std::string& id, const std::string& connector, const std::string& name,
                    const std::string& templateField = "") {
  return R"({"config":{},"connector":")" + connector + R"(","display_name":")" + name +
         R"(","profile_id":")" + id + "\"" + templateField + "}";
}

// Each test gets its own temporary home with an empty settings folder. The members are initialized
// in declaration order and build on one another: home_ needs dir_, services_ needs home_, and
// templates_ needs both home_ and services_. Keep that order when adding members.
class DestinationOverridesModelTest : public ::testing::Test {
 protected:
  DestinationOverridesModelTest() { fs::create_directories(folder()); }

  std::string folder() const { return home_ + "/.config/klovi"; }
  std::string destinations() const { return folder() + "/destinations.json"; }
  // `defaults` is the raw inside of the routes object, from route to profile id. Left out, it
  // sends meetings to "a", so a test without a profile "a" must pass its own or the route points
  // nowhere.
  void writeDestinations(const std::vector<std::string>& profiles,
                         const std::string& defaults = R"("meeting":"a")") const {
    std::string list;
    for (const auto& p : profiles) list += (list.empty() ? "" : ",") + p;
    writeFile(destinations(),
              R"({"defaults":{)" + defaults + R"(},"profiles":[)" + list + R"(],"v":1})" + "\n");
  }
  // KLOVI_NOTES_DIR is left out altogether while notesDir_ is empty, which stands for settings
  // without a notes folder.
  DestinationOverridesModel::Env env() const {
    DestinationOverridesModel::Env env{{"HOME", home_}};
    if (!notesDir_.empty()) env["KLOVI_NOTES_DIR"] = notesDir_;
    return env;
  }
  // The model gets a function, not a fixed environment, so a notesDir_ changed later counts at the
  // next reload(). The first reload() is done here: write the files a test needs before calling
  // this.
  std::unique_ptr<DestinationOverridesModel> model() {
    auto m = std::make_unique<DestinationOverridesModel>(
        templates_, [this] { return env(); }, home_, services_.sys, services_.refusals);
    m->reload();
    return m;
  }
  // One "id=selection" string per row, in row order. Nothing after the "=" means that the row
  // inherits the default.
  std::vector<std::string> selections(const DestinationOverridesModel& m) const {
    std::vector<std::string> out;
    for (const auto& row : m.rows()) out.push_back(row.profileId + "=" + row.selection);
    return out;
  }

  klovi::testing::TempDir dir_;
  std::string home_ = dir_ / "home";
  std::string notesDir_;
  testing::TestServices services_{home_};
  TemplatesModel templates_{
      {folder() + "/templates.json", destinations(), home_, folder() + "/template-shortcuts.json"},
      services_.sys,
      services_.refusals};
};

TEST_F(DestinationOverridesModelTest, WithNothingToShowAChoiceIsRefusedAndNoFileIsMade) {
  auto m = model();
  EXPECT_TRUE(m->hasLoaded());
  EXPECT_TRUE(m->rows().empty());
  EXPECT_TRUE(m->isEmpty());
  // Editing isn't blocked here, since no file is broken. The choice below fails only because there
  // is no destination to apply it to.
  EXPECT_TRUE(m->canEdit());
  EXPECT_EQ(m->rowsOrigin(), Origin::empty);
  auto refused = m->select("obsidian-default", "builtin.meeting-minutes");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), Kind::noDestinationStore);
  EXPECT_EQ(refused.error().userText(),
            "Klovi hasn't set up your destinations yet, so there's nothing to override. Finish "
            "setup, then reopen this screen.");
  EXPECT_FALSE(fs::exists(destinations()));
}

TEST_F(DestinationOverridesModelTest,
       ANotesFolderInTheSettingsGivesARowAndTheFirstChoiceMakesTheFile) {
  // Only the setting is made, not the folder or a destinations file, so the row can come from
  // nothing but the environment.
  notesDir_ = dir_ / "vault";
  auto m = model();
  EXPECT_EQ(m->rowsOrigin(), Origin::bootstrap);
  ASSERT_EQ(m->rows().size(), 1u);
  EXPECT_EQ(m->rows()[0].profileId, "obsidian-default");
  EXPECT_EQ(m->rows()[0].usedFor, (std::vector<std::string>{"Meetings", "Quick notes", "Imports"}));
  EXPECT_EQ(m->rows()[0].selection, "");

  // A row that so far existed only in memory can be chosen for. The write creates the file, and
  // from then on the rows come from the store.
  auto chosen = m->select("obsidian-default", "builtin.one-on-one");
  ASSERT_TRUE(chosen) << chosen.error().userText();
  EXPECT_EQ(m->rowsOrigin(), Origin::store);
  EXPECT_EQ(selections(*m), std::vector<std::string>{"obsidian-default=builtin.one-on-one"});
  EXPECT_NE(readFile(destinations()).find(R"("template_id":"builtin.one-on-one")"),
            std::string::npos);
}

TEST_F(DestinationOverridesModelTest, AFileRemovedWhileShownStaysVanished) {
  writeDestinations({profile("a", "obsidian", "Vault")});
  auto m = model();
  ASSERT_EQ(m->rows().size(), 1u);
  fs::remove(destinations());
  // The rows had come from a file, so its absence now counts as vanished. A model that never saw
  // one would report Origin::empty, and isEmpty() keeps the two apart.
  m->reload();
  EXPECT_TRUE(m->rows().empty());
  EXPECT_FALSE(m->isEmpty());
  EXPECT_EQ(m->vanishedNotice(),
            "Your destinations file was removed while this screen was open. Set your destination "
            "up again and this list will come back.");
  // Settings that the migrator would use do not bring it back.
  notesDir_ = dir_ / "vault";
  m->reload();
  EXPECT_EQ(m->rowsOrigin(), Origin::vanished);
  EXPECT_EQ(m->select("a", "builtin.one-on-one").error().kind(), Kind::storeVanished);
  EXPECT_FALSE(fs::exists(destinations()));

  // Only a file put back ends the vanished state, and the notice goes with it at the next reload.
  writeDestinations({profile("a", "obsidian", "Vault")});
  m->reload();
  EXPECT_EQ(m->rowsOrigin(), Origin::store);
  EXPECT_EQ(m->vanishedNotice(), std::nullopt);
}

TEST_F(DestinationOverridesModelTest, AFileRemovedJustBeforeAChoiceEmptiesTheRows) {
  writeDestinations({profile("a", "obsidian", "Vault")});
  auto m = model();
  // There is no reload() between the removal and the choice, so select() has to notice the missing
  // file by itself. It must neither recreate the file from the rows it holds nor keep showing
  // them.
  fs::remove(destinations());
  auto refused = m->select("a", "builtin.one-on-one");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().userText(),
            "Your destinations file was removed while this screen was open, so Klovi didn't write "
            "to it. Set your destination up again and this list will come back.");
  EXPECT_TRUE(m->rows().empty());
  EXPECT_EQ(m->rowsOrigin(), Origin::vanished);
}

TEST_F(DestinationOverridesModelTest, ALinkedOrInvalidFileIsShownButNeverWritten) {
  const std::string real = dir_ / "real.json";
  writeDestinations({profile("a", "obsidian", "Vault")});
  // The contents stay valid and readable behind the link. What blocks editing is the link alone,
  // so the row is still listed.
  fs::rename(destinations(), real);
  fs::create_symlink(real, destinations());
  const std::string before = readFile(real);
  auto m = model();
  ASSERT_EQ(m->rows().size(), 1u);
  EXPECT_FALSE(m->canEdit());
  const std::string sentence =
      "Your destinations file isn't a regular file (it's a symlink, folder or device). Klovi "
      "reads it but won't write through it. Replace it with a real file and per-destination "
      "templates come back.";
  EXPECT_EQ(m->editProblem(), sentence);
  // Compares the whole refusal, so select() must repeat the sentence that editProblem() shows.
  EXPECT_EQ(m->select("a", "builtin.one-on-one").error(),
            DestinationOverridesModel::Refusal::of(Kind::storeNotWritable, sentence));
  // The link's target is compared as well, since a write through the link would land there.
  EXPECT_EQ(readFile(real), before);

  // This removes the link and not its target, so the file written next is a regular one and only
  // its contents can be at fault.
  fs::remove(destinations());
  // Well-formed JSON with two faults: the id "a" appears twice, and the meeting route names a
  // profile that doesn't exist. It can be loaded, but not edited.
  writeDestinations({profile("a", "obsidian", "Vault"), profile("a", "obsidian", "Again")},
                    R"("meeting":"nobody")");
  m->reload();
  ASSERT_TRUE(m->editProblem());
  // Only the fixed start and end are checked; the detail between the brackets is left open.
  EXPECT_TRUE(m->editProblem()->starts_with(
      "Your destinations file has a problem Klovi won't edit around ("));
  EXPECT_TRUE(m->editProblem()->ends_with(
      "). Notes still go where it says. Fix it or re-run setup, and per-destination templates "
      "come back."));
  const std::string invalid = readFile(destinations());
  EXPECT_EQ(m->select("a", "builtin.one-on-one").error().kind(), Kind::storeNotWritable);
  EXPECT_EQ(readFile(destinations()), invalid);
}

TEST_F(DestinationOverridesModelTest, AnUnreadableFileIsReportedAndLeftAlone) {
  // The object is cut off after its first member, so parsing fails, unlike the invalid but
  // parsable file in the test above.
  writeFile(destinations(), "{\"v\":1,");
  auto m = model();
  ASSERT_TRUE(m->loadProblem());
  EXPECT_TRUE(m->loadProblem()->starts_with("Your destinations file can't be read ("));
  EXPECT_TRUE(m->loadProblem()->ends_with(
      "). Klovi won't touch it. Fix or remove it, and per-destination templates will come back."));
  // A file that can't be read isn't the same as having no destinations, so the screen must not
  // count as empty.
  EXPECT_FALSE(m->isEmpty());
  EXPECT_EQ(m->select("a", "builtin.one-on-one").error(),
            DestinationOverridesModel::Refusal::of(Kind::storeUnreadable, *m->loadProblem()));
  EXPECT_EQ(readFile(destinations()), "{\"v\":1,");
}

TEST_F(DestinationOverridesModelTest, RowsShowTheTemplateInForceAndTheRoutesInOrder) {
  // Four profiles give three rows, because the second "a" is shadowed by the first. The spaces
  // around the first template id are trimmed, a blank display name falls back to the profile id,
  // and "deleted-one" matches no template.
  writeDestinations(
      {profile("a", "obsidian", "Vault", R"(,"template_id":" builtin.meeting-minutes ")"),
       profile("b", "markdown_folder", "  ", R"(,"template_id":"deleted-one")"),
       profile("a", "apple_notes", "Shadowed"), profile("c", "notion", "Spare")},
      R"("meeting":"a","import":"a","zz":"a","quick-note":"b")");
  auto m = model();
  ASSERT_EQ(m->rows().size(), 3u);
  // Route keys become labels, such as "import" to "Imports", while "zz" has no label and is shown
  // as it stands.
  EXPECT_EQ(m->rows()[0], (Row{"a",
                               "Vault",
                               "Obsidian vault",
                               {"Meetings", "Imports", "zz"},
                               "builtin.meeting-minutes",
                               std::nullopt}));
  // An override to a missing template leaves the selection empty, as if inherited, but keeps the
  // stored id in the last field, so the row can tell that it dangles.
  EXPECT_EQ(m->rows()[1], (Row{"b", "b", "Markdown folder", {"Quick notes"}, "", "deleted-one"}));
  EXPECT_TRUE(m->rows()[1].hasDanglingOverride());
  EXPECT_EQ(m->rows()[2].profileId, "c");
  EXPECT_TRUE(m->rows()[2].usedFor.empty());

  // Once the owed set is known, a destination nobody uses and nothing is
  // owed to has no row; unknown again, it is back.
  m->owedChanged(std::set<std::string>{});
  // An empty set means that nothing is owed, which is not the same as std::nullopt, where it isn't
  // known. Here "c" has no route and is owed nothing, so it goes, while "a" and "b" stay for their
  // routes.
  EXPECT_EQ(selections(*m), (std::vector<std::string>{"a=builtin.meeting-minutes", "b="}));
  // Being owed something is enough to keep "c", even with no route to it.
  m->owedChanged(std::set<std::string>{"c"});
  EXPECT_EQ(m->rows().size(), 3u);
  m->owedChanged(std::nullopt);
  EXPECT_EQ(m->rows().size(), 3u);
}

TEST_F(DestinationOverridesModelTest, ChoicesWriteTheOverrideAndOnlyIt) {
  writeDestinations({profile("a", "obsidian", "Vault"), profile("b", "obsidian", "Other")});
  auto m = model();
  ASSERT_TRUE(m->select("b", "builtin.sales-discovery"));
  EXPECT_EQ(selections(*m), (std::vector<std::string>{"a=", "b=builtin.sales-discovery"}));
  const std::string written = readFile(destinations());
  // The three fields are matched as one run of text, which shows that the override landed in the
  // object of "b" and not in that of "a".
  EXPECT_NE(
      written.find(
          R"("display_name":"Other","profile_id":"b","template_id":"builtin.sales-discovery")"),
      std::string::npos)
      << written;

  // The choice already in force writes nothing and succeeds.
  fs::last_write_time(destinations(), fs::last_write_time(destinations()) - std::chrono::hours(1));
  // Read back rather than computed, since the file system may round the time it stores. With the
  // file an hour old, a rewrite would show as a newer time.
  const auto aged = fs::last_write_time(destinations());
  ASSERT_TRUE(m->select("b", "builtin.sales-discovery"));
  EXPECT_EQ(fs::last_write_time(destinations()), aged);

  // Going back to the default removes the key from the file instead of storing an empty id.
  ASSERT_TRUE(m->select("b", DestinationOverridesModel::kInheritChoiceId));
  EXPECT_EQ(readFile(destinations()).find("template_id"), std::string::npos);

  EXPECT_EQ(m->select("b", "nope").error().userText(), "No template with id \"nope\".");
  // An id with characters that don't belong in one is refused with the same kind as an unknown id.
  EXPECT_EQ(m->select("b", "bad id!").error().kind(), Kind::unknownTemplate);
  // The template exists here, so the refusal is about the missing destination.
  EXPECT_EQ(m->select("gone", "builtin.standard").error().userText(),
            "No destination \"gone\" in your destinations file. It may have been changed "
            "elsewhere. Reopen this screen and try again.");
}

TEST_F(DestinationOverridesModelTest, TheInheritEntryNamesTheStoresDefault) {
  auto m = model();
  EXPECT_EQ(m->inheritLabel(), "Inherit default (Standard)");
  const auto choices = m->choices();
  // The inherit entry and the six built-ins; there is no templates file yet, so no user templates
  // add to them.
  ASSERT_EQ(choices.size(), 7u);
  EXPECT_EQ(choices[0], (DestinationOverridesModel::Choice{"", "Inherit default (Standard)"}));
  // The default names a template that the store doesn't hold. The file still loads without a
  // problem, but there is no name to put in brackets, so the label loses them.
  writeFile(folder() + "/templates.json", R"({"default_template_id":"gone","templates":[],"v":1})"
                                          "\n");
  // Only the templates model is reloaded. The label follows without a reload of `m`, as it is
  // worked out from templates_ when asked for.
  templates_.reload();
  ASSERT_EQ(templates_.loadProblem(), std::nullopt);
  EXPECT_EQ(m->inheritLabel(), "Inherit default");
}

}  // namespace
}  // namespace klovi::app
