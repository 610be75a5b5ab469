// The templates model over real files under a temporary home: every
// operation through the locked writers, the refusals with their sentences
// (and no file touched), another process changing templates.json under its
// lock between operations, the destination overrides a deletion clears, and
// the roster after each change, checked by the rules its readers in the
// menu-bar program and the recorder apply.
#include "klovi/app/templates/templates_model.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>

#include "klovi/json/json_value.h"
#include "klovi/json/parser.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/offline_http_client.h"
#include "klovi/platform/unicode.h"
#include "klovi/templates/builtin_templates.h"
#include "klovi/templates/template_limits.h"
#include "klovi/templates/template_store_codec.h"
#include "klovi/testing/child_process.h"
#include "klovi/testing/child_role.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"
#include "test_services.h"

namespace klovi::app {
namespace {

namespace fs = std::filesystem;
using Hotkey = TemplatesModel::Hotkey;
using Kind = TemplatesModel::Refusal::Kind;
using klovi::testing::readFile;
using klovi::testing::writeFile;
using templates::NoteTemplate;
using templates::TemplateSection;
using templates::TemplateStore;

// Args: templates path, home, then "add <id> <name>" or "drop <id>". Changes
// the store through the application's writer, under its lock, as another
// copy of the application would.
int editTemplates(const std::vector<std::string>& args) {
  platform::OfflineHttpClient http;
  platform::Services sys{platform::FileSystem::posix(), platform::Environment::process(),
                         platform::Clock::real(), http, platform::Random::secure()};
  auto refusals = library::RefusalLog::writingTo(stderr);
  TemplateStoreWriter writer(sys, refusals);
  // The callback gets the store as the writer reads it at that moment, or an empty optional, and
  // what it returns is what the writer is asked to save. The outcome becomes the exit code, which
  // otherProcess asserts to be 0.
  auto done = writer.update(args[0], args[1], [&](const std::optional<TemplateStore>& current) {
    // Starting from an empty store lets "add" run before templates.json exists, as it does when a
    // test's child is the first to write.
    TemplateStore store = current.value_or(TemplateStore{});
    if (args[2] == "add") {
      NoteTemplate t;
      t.id = args[3];
      t.name = args[4];
      t.sections.emplace_back("Summary");
      store.templates.push_back(t);
    } else {
      // Any word other than "add" ends up here. An id that matches nothing leaves the list as it
      // was, and the store still goes back to the writer.
      std::erase_if(store.templates, [&](const NoteTemplate& t) { return t.id == args[3]; });
    }
    return std::optional(store);
  });
  return done ? 0 : 1;
}

// The constant exists for its initializer, which registers the role during static initialization.
// The role name must stay the same as the one otherProcess passes to ChildProcess::inRole.
[[maybe_unused]] const bool kRoles =
    klovi::testing::addChildRoles({{"edit-templates", editTemplates}});

// What klovi-menubar and the recorder would hold against the roster's
// bytes: each broken rule, one line each; none for a roster both accept.
std::vector<std::string> readerProblems(const std::string& bytes) {
  std::vector<std::string> problems;
  auto parsed = json::parseValue(bytes);
  // The checks below look inside the object, so bytes that are not one end the list here with a
  // single problem.
  if (!parsed || !parsed->objectValue()) return {"not a JSON object"};
  const auto& top = *parsed->objectValue();
  // A v that is present but not an integer gives an empty optional, which compares unequal to 1
  // and is reported by the same line.
  if (!top.contains("v") || top.at("v").intValue() != 1) problems.push_back("v is not 1");
  if (!top.contains("shortcuts") || !top.at("shortcuts").arrayValue()) {
    problems.push_back("no shortcuts array");
    return problems;
  }
  std::set<std::string> seen;
  for (const auto& item : *top.at("shortcuts").arrayValue()) {
    // An item that is not an object gives null here. Both lookups below then give null too, and
    // the item is reported as a bad id instead of being dereferenced.
    const auto* entry = item.objectValue();
    const std::string* id =
        entry && entry->contains("id") ? entry->at("id").stringValue() : nullptr;
    const std::string* name =
        entry && entry->contains("name") ? entry->at("name").stringValue() : nullptr;
    // Without a usable id the later messages have nothing to name, so the entry is skipped. Past
    // this point entry is known to be non-null, which the hotkey lookup relies on.
    if (!id || !templates::TemplateLimits::isValidTemplateId(*id)) {
      problems.push_back("an id outside the id rule");
      continue;
    }
    // insert answers false in its second member when the id was already there, so the second and
    // later holders of an id are reported, not the first.
    if (!seen.insert(*id).second) problems.push_back("id " + *id + " repeats");
    // The length is counted in graphemes, not bytes: an accented letter that takes two bytes in
    // UTF-8 counts once toward the 64.
    if (!name || name->empty() || platform::unicode::graphemeCount(*name) > 64) {
      problems.push_back("the name of " + *id + " is empty or too long");
    }
    if (entry->contains("hotkey")) {
      const auto& hotkey = *entry->at("hotkey").objectValue();
      // At least one bit of the mask must be set; other bits don't count. For example 0x400 &
      // 0x1B00 is 0, so a hotkey with just that bit is reported, while 0x1400 & 0x1B00 is 0x1000
      // and passes. A modifiers value that is not an integer counts as 0.
      if (!((hotkey.at("modifiers").intValue().value_or(0) & 0x1B00) != 0)) {
        problems.push_back("the hotkey of " + *id + " has no modifier");
      }
    }
  }
  // The empty test has to come first, because back() on an empty string is undefined.
  if (bytes.empty() || bytes.back() != '\n' || bytes.ends_with("\n\n")) {
    problems.push_back("not ended by exactly one line feed");
  }
  return problems;
}

std::uint32_t modeOf(const std::string& path) {
  struct stat st {};
  // lstat describes the path itself, so a symbolic link there would show its own mode and not its
  // target's. If the call fails the expectation is recorded, and the zeroed struct makes the
  // function return 0.
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  // The mask drops the file type and the set-id and sticky bits, leaving a number that compares
  // directly with 0600.
  return st.st_mode & 0777;
}

// The name is handed over as given, surrounding spaces included, so a test sees in the stored
// template what became of them.
TemplateDraft draftNamed(std::string name) {
  return TemplateDraft(std::nullopt, std::move(name), std::nullopt,
                       {TemplateSection("Summary", "What was said"), TemplateSection("Next steps")},
                       {});
}

// Builds a store entry directly, without create, so a test picks the id itself instead of getting
// one minted from the name.
NoteTemplate stored(std::string id, std::string name) {
  NoteTemplate t;
  t.id = std::move(id);
  t.name = std::move(name);
  t.sections.emplace_back("Summary");
  return t;
}

// The two hotkeys differ in both key and modifiers, so a test can bind both at once without one
// conflicting with the other.
const Hotkey kSuperM{46, Hotkey::kCommand};
const Hotkey kCtrlShiftK{40, Hotkey::kControl | Hotkey::kShift};

// Gives each test its own temporary home, with the paths, services and models over it. Files are
// prepared first, then model() is called; changes made afterwards from outside go through
// otherProcess.
class TemplatesModelTest : public ::testing::Test {
 protected:
  TemplatesModelTest() {
    // The clock is set to a known second so that updatedAt can be compared with an exact number.
    services_.clock.setNow(std::chrono::system_clock::from_time_t(1767225600));
  }

  std::string folder() const { return home_ + "/.config/klovi"; }
  std::string templatesFile() const { return folder() + "/templates.json"; }
  std::string rosterFile() const { return folder() + "/template-shortcuts.json"; }
  std::string destinationsFile() const { return folder() + "/destinations.json"; }
  // The four paths are filled by position and are all strings, so two of them swapped would still
  // compile: templates, destinations, home, then the roster.
  TemplatesModel::Paths paths() const {
    return {templatesFile(), destinationsFile(), home_, rosterFile()};
  }
  // A store written before this call is visible in the new model without a reload. The model holds
  // on to nothing but the fixture's files and services, so it must go before the fixture does.
  std::unique_ptr<TemplatesModel> model() {
    return std::make_unique<TemplatesModel>(paths(), services_.sys, services_.refusals);
  }
  // Writes the file directly, not through the locked writer, so it belongs before a model or a
  // child process uses the store. The store must be one the codec can encode, since the result is
  // dereferenced unchecked. It also creates the folder that later writes in the same test rely on.
  void writeStore(const TemplateStore& store) const {
    fs::create_directories(folder());
    writeFile(templatesFile(), *templates::TemplateStoreCodec::encode(store) + "\n");
  }
  // Reads the roster back from disk in file order. A roster that can't be read fails the test with
  // its raw bytes in the message and gives an empty list, so the caller can go on.
  std::vector<std::string> rosterIds() {
    std::vector<std::string> ids;
    auto roster = TemplateShortcuts::read(services_.fs, rosterFile());
    EXPECT_TRUE(roster) << readFile(rosterFile());
    if (roster) {
      for (const auto& entry : roster->shortcuts) ids.push_back(entry.id);
    }
    return ids;
  }
  // Blocks until the child has exited, so its change is on disk before the test's next statement.
  // The words in change become args[2] onwards in editTemplates. A failed assertion here leaves
  // this helper but not the calling test.
  void otherProcess(const std::vector<std::string>& change) {
    std::vector<std::string> args = {templatesFile(), home_};
    args.insert(args.end(), change.begin(), change.end());
    auto child = klovi::testing::ChildProcess::inRole("edit-templates", args);
    child.closeInput();
    ASSERT_EQ(child.wait(), 0);
  }

  // The order matters: home_ is built from dir_ and services_ from home_. Destruction runs the
  // other way, so the services are gone before the directory they work in.
  klovi::testing::TempDir dir_;
  std::string home_ = dir_ / "home";
  testing::TestServices services_{home_};
};

TEST_F(TemplatesModelTest, WithoutAFileTheStoreIsEmptyAndCreateWritesOne) {
  auto m = model();
  EXPECT_TRUE(m->customTemplates().empty());
  EXPECT_EQ(m->defaultTemplateId(), "builtin.standard");
  EXPECT_EQ(m->loadProblem(), std::nullopt);
  EXPECT_TRUE(m->hotkeys().empty());

  int stores = 0;
  QObject::connect(m.get(), &TemplatesModel::storeChanged, [&] { ++stores; });
  auto id = m->create(draftNamed("  Weekly Sync!"));
  ASSERT_TRUE(id) << id.error().userText();
  EXPECT_EQ(*id, "weekly-sync");
  // Asks for at least one announcement, not an exact number; the exact count is checked on the
  // reloaded signal in a test of its own.
  EXPECT_GE(stores, 1);
  ASSERT_EQ(m->customTemplates().size(), 1u);
  EXPECT_EQ(m->customTemplates()[0].name, "Weekly Sync!");
  EXPECT_EQ(m->customTemplates()[0].updatedAt, 1767225600);
  EXPECT_EQ(m->defaultTemplateId(), "builtin.standard");
  EXPECT_EQ(modeOf(templatesFile()), 0600u);

  // The roster lists the built-ins first and the user's templates after them. The standard summary
  // is absent: it can't be given a hotkey.
  EXPECT_EQ(rosterIds(),
            (std::vector<std::string>{"builtin.meeting-minutes", "builtin.one-on-one",
                                      "builtin.sales-discovery", "builtin.interview-research",
                                      "builtin.journal-dictation", "weekly-sync"}));
  EXPECT_EQ(modeOf(rosterFile()), 0600u);
  EXPECT_TRUE(readerProblems(readFile(rosterFile())).empty());

  // Both names reduce to "weekly-sync", the second because a run of spaces becomes one hyphen. The
  // plain id is taken, so the first gets -2, and with that taken too the next gets -3.
  EXPECT_EQ(*m->create(draftNamed("Weekly sync")), "weekly-sync-2");
  EXPECT_EQ(*m->create(draftNamed("weekly   sync")), "weekly-sync-3");
}

TEST(TemplatesModelMintTest, IdsComeFromTheNameAndNeverLookBuiltin) {
  // Starts empty so that no case below meets a taken user id and the results show the reduction of
  // the name alone.
  TemplateStore store;
  // Letters are lowercased, and other characters than ASCII letters, digits, dots and underscores
  // turn into single hyphens, with the edges trimmed: "_a.b_c-" gives "a.b_c". A name with nothing
  // left, or one that would start with "builtin.", gives "template". The cut to 60 characters
  // comes after the trimming: 59 x's and "-yz" make 62 characters, and the cut leaves the hyphen
  // at the end.
  const struct {
    std::string name;
    std::string id;
  } cases[] = {
      {"Weekly Sync!", "weekly-sync"},
      {"!!!", "template"},
      {"Builtin.Foo", "template"},
      {"...", "template"},
      {"builtin.meeting-minutes", "template"},
      {"Équipe — Q3 sync", "quipe-q3-sync"},
      {"_a.b_c-", "a.b_c"},
      {"1:1 with Sam", "1-1-with-sam"},
      {std::string(100, 'x'), std::string(60, 'x')},
      {std::string(59, 'x') + "-yz", std::string(59, 'x') + "-"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TemplatesModel::mintId(c.name, store), c.id) << c.name;
  }
  // A taken id, user or built-in, gets the first free number.
  store.templates = {stored("template", "T"), stored("template-2", "T")};
  EXPECT_EQ(TemplatesModel::mintId("???", store), "template-3");
}

TEST_F(TemplatesModelTest, AMalformedStoreIsPublishedAndEveryEditRefusesWithIt) {
  fs::create_directories(folder());
  // The text stops inside the array, so it is not valid JSON and the store can't be decoded.
  writeFile(templatesFile(), "{\"v\":1,\"templates\":[");
  auto m = model();
  ASSERT_TRUE(m->loadProblem());
  // The start and the end of the sentence are fixed here; the reason between the parentheses is
  // left open.
  EXPECT_TRUE(m->loadProblem()->starts_with("Your templates file can't be read ("));
  EXPECT_TRUE(m->loadProblem()->ends_with(
      "). Your templates are still in it, and Klovi won't change it. Notes use the standard "
      "summary until it's fixed or removed."));
  EXPECT_TRUE(m->customTemplates().empty());

  const auto refusal = TemplatesModel::Refusal::storeUnreadable(*m->loadProblem());
  EXPECT_EQ(m->create(draftNamed("New")).error(), refusal);
  // No template "mine" exists, yet the answer is the unreadable store and not an unknown template:
  // without a readable store nothing can be said about an id.
  EXPECT_EQ(m->update("mine", draftNamed("New")).error(), refusal);
  EXPECT_EQ(m->duplicate("builtin.meeting-minutes").error(), refusal);
  EXPECT_EQ(m->remove("mine").error(), refusal);
  EXPECT_EQ(m->selectDefault("builtin.one-on-one").error(), refusal);
  EXPECT_EQ(m->setHotkey("builtin.one-on-one", kSuperM).error(), refusal);
  EXPECT_EQ(m->setStartHotkey(kSuperM).error(), refusal);
  // The start hotkey's own checks come first.
  EXPECT_EQ(m->setStartHotkey(Hotkey{46, 0}).error().kind(), Kind::shortcutNeedsModifier);
  EXPECT_EQ(refusal.userText(), *m->loadProblem());

  // The broken file must keep its exact bytes, since the user's templates may still be recovered
  // from it by hand.
  EXPECT_EQ(readFile(templatesFile()), "{\"v\":1,\"templates\":[");
  EXPECT_FALSE(fs::exists(rosterFile()));
}

TEST_F(TemplatesModelTest, TheCapOfTwentyFourIsCheckedBeforeAndUnderTheLock) {
  TemplateStore full;
  // Makes t0 to t22, which is 23 templates and one below the limit. The child's t23 is then the
  // twenty-fourth.
  for (int i = 0; i < 23; ++i) full.templates.push_back(stored("t" + std::to_string(i), "T"));
  writeStore(full);
  auto m = model();
  EXPECT_FALSE(m->atTemplateLimit());
  // Another process fills the last place after this model read the store.
  otherProcess({"add", "t23", "T"});
  // Taken after the child's write, so the later comparison shows that the refused create wrote
  // nothing.
  const std::string before = readFile(templatesFile());
  // The model still holds 23 templates and sees room, so the refusal has to come from the count of
  // the store read under the lock.
  auto refused = m->create(draftNamed("One more"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), TemplatesModel::Refusal::storeFull(24));
  EXPECT_EQ(refused.error().userText(),
            "You can keep up to 24 templates. Delete one to make room.");
  EXPECT_EQ(readFile(templatesFile()), before);

  // Now the model's own copy holds 24, so it knows of the full store before another create is
  // tried.
  m->reload();
  EXPECT_TRUE(m->atTemplateLimit());
  EXPECT_EQ(m->create(draftNamed("One more")).error().kind(), Kind::storeFull);
}

TEST_F(TemplatesModelTest, TransformsSeeWhatAnotherProcessWroteMeanwhile) {
  auto m = model();
  otherProcess({"add", "weekly-sync", "Weekly sync"});
  // The model was built before the child wrote, so the -2 shows that the id is minted against the
  // store found under the lock and not against the model's copy.
  EXPECT_EQ(*m->create(draftNamed("Weekly sync")), "weekly-sync-2");
  ASSERT_EQ(m->customTemplates().size(), 2u);
  // The child's template is kept and stays in front: the commit adds to what was on disk instead
  // of replacing it with the model's older list.
  EXPECT_EQ(m->customTemplates()[0].id, "weekly-sync");

  otherProcess({"drop", "weekly-sync-2"});
  const std::string before = readFile(templatesFile());
  // The model still lists weekly-sync-2, but the store read for the update no longer has it, so
  // the edit is refused instead of bringing the template back.
  EXPECT_EQ(m->update("weekly-sync-2", draftNamed("Renamed")).error(),
            TemplatesModel::Refusal::unknownTemplate("weekly-sync-2"));
  EXPECT_EQ(readFile(templatesFile()), before);
}

TEST_F(TemplatesModelTest, EveryReadOfTheFilesIsAnnouncedOnceWithItsValuesInPlace) {
  auto m = model();
  std::vector<std::vector<std::string>> seen;  // the user templates at each announcement
  // The handler asks the model itself, so it would record the old list if the signal came before
  // the values were replaced.
  QObject::connect(m.get(), &TemplatesModel::reloaded, [&] {
    std::vector<std::string> ids;
    for (const auto& t : m->customTemplates()) ids.push_back(t.id);
    seen.push_back(ids);
  });
  // A commit reads the files again; a refusal reads nothing.
  ASSERT_TRUE(m->create(draftNamed("Weekly sync")));
  EXPECT_EQ(m->selectDefault("no-such-template").error().kind(), Kind::unknownTemplate);
  // Another process's change, then a read that finds nothing new.
  otherProcess({"add", "retro", "Retro"});
  m->reload();
  m->reload();
  const std::vector<std::vector<std::string>> expected = {
      {"weekly-sync"}, {"weekly-sync", "retro"}, {"weekly-sync", "retro"}};
  // The three entries are the create and the two reloads. The refused selectDefault adds none, and
  // the last entry repeats the one before because a read is announced even when nothing changed.
  EXPECT_EQ(seen, expected);
}

TEST_F(TemplatesModelTest, BuiltinsAreNeverChangedAndTheStandardIsNeverCopied) {
  auto m = model();
  // The refusals are collected while the table is built, so every edit in it has already run when
  // the loop compares the sentences. The id with a line feed at its end shows that the control
  // character does not reach the message.
  const struct {
    TemplatesModel::Refusal refusal;
    std::string text;
  } cases[] = {
      {m->update("builtin.meeting-minutes", draftNamed("X")).error(),
       "\"builtin.meeting-minutes\" is a built-in template. Duplicate it to make your own "
       "version."},
      {m->remove("builtin.one-on-one").error(),
       "\"builtin.one-on-one\" is a built-in template. Duplicate it to make your own version."},
      {m->duplicate("builtin.standard").error(),
       "The standard summary is Klovi's built-in default and can't be changed or copied. Start "
       "from another built-in, or a new template."},
      {m->setHotkey("builtin.standard", kSuperM).error(),
       "The standard summary is Klovi's built-in default and can't be changed or copied. Start "
       "from another built-in, or a new template."},
      {m->duplicate("nope").error(), "No template with id \"nope\"."},
      {m->selectDefault("nope").error(), "No template with id \"nope\"."},
      {m->update("nope\n", draftNamed("X")).error(), "No template with id \"nope\"."},
  };
  for (const auto& c : cases) EXPECT_EQ(c.refusal.userText(), c.text);
  // No store existed at the start, so the absence of the file shows that none of the refusals
  // above wrote one.
  EXPECT_FALSE(fs::exists(templatesFile()));

  // The copy's id is minted from its new name, "Meeting minutes copy", not from the id of the
  // built-in, which is kept in basedOn.
  auto copy = m->duplicate("builtin.meeting-minutes");
  ASSERT_TRUE(copy) << copy.error().userText();
  const NoteTemplate* made = m->templateById(*copy);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(*copy, "meeting-minutes-copy");
  EXPECT_EQ(made->name, "Meeting minutes copy");
  EXPECT_EQ(made->basedOn, "builtin.meeting-minutes");
  EXPECT_EQ(made->sections, templates::BuiltinTemplates::meetingMinutes().sections);

  auto invalid = m->update(*copy, draftNamed(""));
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().kind(), Kind::invalid);
  EXPECT_EQ(invalid.error().userText(), "Give the template a name.");
}

TEST_F(TemplatesModelTest, UpdateKeepsThePlaceAndTheIdSelectDefaultMovesTheDefault) {
  writeStore(TemplateStore{1, "builtin.standard", {stored("a", "A"), stored("b", "B")}});
  auto m = model();
  auto draft = draftNamed("Bee");
  // The draft carries a different id on purpose: update goes by its first argument, and the stored
  // template keeps "a".
  draft.templateId = "ignored";
  ASSERT_TRUE(m->update("a", draft));
  ASSERT_EQ(m->customTemplates().size(), 2u);
  EXPECT_EQ(m->customTemplates()[0].id, "a");
  EXPECT_EQ(m->customTemplates()[0].name, "Bee");
  ASSERT_TRUE(m->selectDefault("b"));
  EXPECT_EQ(m->defaultTemplateId(), "b");
  ASSERT_TRUE(m->selectDefault("builtin.journal-dictation"));
  EXPECT_EQ(m->defaultTemplateId(), "builtin.journal-dictation");
}

TEST_F(TemplatesModelTest, DeleteMovesTheDefaultClearsOverridesAndLeavesTheRoster) {
  // The template to be deleted is also the default, so the removal has to move the default as
  // well.
  writeStore(TemplateStore{1, "gone", {stored("gone", "Gone"), stored("kept", "Kept")}});
  // Profiles a and c point at the template to be deleted and b at the one that stays, so clearing
  // too few or too many overrides would show.
  const std::string destinations =
      R"({"defaults":{"meeting":"a"},"profiles":[)"
      R"({"config":{},"connector":"obsidian","display_name":"A","profile_id":"a","template_id":"gone"},)"
      R"({"config":{},"connector":"obsidian","display_name":"B","profile_id":"b","template_id":"kept"},)"
      R"({"config":{},"connector":"obsidian","display_name":"C","profile_id":"c","template_id":"gone"}],"v":1})";
  writeFile(destinationsFile(), destinations + "\n");
  auto m = model();
  ASSERT_TRUE(m->setHotkey("gone", kSuperM));
  ASSERT_TRUE(m->setHotkey("kept", kCtrlShiftK));

  ASSERT_TRUE(m->remove("gone"));
  EXPECT_EQ(m->defaultTemplateId(), "builtin.standard");
  EXPECT_EQ(m->templateById("gone"), nullptr);
  const std::string after = readFile(destinationsFile());
  EXPECT_EQ(after.find("\"template_id\":\"gone\""), std::string::npos) << after;
  // Besides showing that b keeps its override, this confirms that the file still uses the spacing
  // searched for, without which the check above would pass on nothing.
  EXPECT_NE(after.find("\"template_id\":\"kept\""), std::string::npos) << after;
  EXPECT_EQ(m->hotkeys(), (std::map<std::string, Hotkey>{{"kept", kCtrlShiftK}}));
  EXPECT_EQ(rosterIds().back(), "kept");
  EXPECT_TRUE(readerProblems(readFile(rosterFile())).empty());
}

TEST_F(TemplatesModelTest, DeleteWithoutADestinationsFileCreatesNone) {
  writeStore(TemplateStore{1, "builtin.standard", {stored("a", "A")}});
  auto m = model();
  ASSERT_TRUE(m->remove("a"));
  EXPECT_FALSE(fs::exists(destinationsFile()));
  EXPECT_TRUE(m->customTemplates().empty());
}

TEST_F(TemplatesModelTest, AHotkeyNeedsAModifierAndMayNotBeHeldElsewhere) {
  writeStore(TemplateStore{1, "builtin.standard", {stored("a", "Alpha"), stored("b", "Beta")}});
  auto m = model();
  // The model is given a function, not a fixed map, and the key beside a hotkey is the name that
  // the refusal sentence quotes.
  m->setReservedHotkeys([] {
    return std::map<std::string, Hotkey>{
        {"Quick Note", Hotkey{49, Hotkey::kControl | Hotkey::kShift}}};
  });
  ASSERT_TRUE(m->setStartHotkey(kSuperM));
  ASSERT_TRUE(m->setHotkey("a", kCtrlShiftK));

  // Each case is meant to fail for one reason. 0x400 is a non-zero value that still counts as no
  // modifier, and "nope" comes with a hotkey nobody holds, so the unknown id is what refuses it.
  const struct {
    std::string id;
    Hotkey hotkey;
    std::string text;
  } refused[] = {
      {"b", {40, 0}, "Shortcuts need at least one modifier key."},
      {"b", {40, 0x400}, "Shortcuts need at least one modifier key."},
      {"b", kSuperM, "That shortcut is already used by \"Start recording\"."},
      {"b",
       {49, Hotkey::kControl | Hotkey::kShift},
       "That shortcut is already used by \"Quick Note\"."},
      {"b", kCtrlShiftK, "That shortcut is already used by \"Alpha\"."},
      {"nope", {1, Hotkey::kCommand}, "No template with id \"nope\"."},
  };
  // Taken once the start hotkey and Alpha's are saved, so the comparison after the refusals covers
  // a roster with real bindings in it.
  const std::string before = readFile(rosterFile());
  for (const auto& c : refused) {
    auto result = m->setHotkey(c.id, c.hotkey);
    ASSERT_FALSE(result) << c.text;
    EXPECT_EQ(result.error().userText(), c.text);
  }
  // The conflict check works both ways: the start hotkey may not take a template's, just as a
  // template may not take the start's.
  EXPECT_EQ(m->setStartHotkey(kCtrlShiftK).error().userText(),
            "That shortcut is already used by \"Alpha\".");
  EXPECT_EQ(readFile(rosterFile()), before);

  // The template's own hotkey again, and a built-in's, are accepted.
  ASSERT_TRUE(m->setHotkey("a", kCtrlShiftK));
  ASSERT_TRUE(m->setHotkey("builtin.one-on-one", Hotkey{31, Hotkey::kOption}));
  // The two are Alpha and the built-in; the start hotkey is kept apart and not counted here.
  EXPECT_EQ(m->hotkeys().size(), 2u);
  auto roster = TemplateShortcuts::read(services_.fs, rosterFile());
  ASSERT_TRUE(roster);
  EXPECT_EQ(roster->start, kSuperM);
  EXPECT_EQ(roster->hotkey("a"), kCtrlShiftK);
  EXPECT_EQ(roster->hotkey("builtin.one-on-one"), (Hotkey{31, Hotkey::kOption}));
  EXPECT_TRUE(readerProblems(readFile(rosterFile())).empty());

  // Unbinding and clearing the start.
  ASSERT_TRUE(m->setHotkey("a", std::nullopt));
  ASSERT_TRUE(m->setStartHotkey(std::nullopt));
  roster = TemplateShortcuts::read(services_.fs, rosterFile());
  EXPECT_EQ(roster->start, std::nullopt);
  EXPECT_EQ(roster->hotkey("a"), std::nullopt);
  EXPECT_EQ(m->startHotkey(), std::nullopt);
}

TEST_F(TemplatesModelTest, AnUnreadableRosterRefusesHotkeyEditsAndIsNeverOverwritten) {
  fs::create_directories(folder());
  // This is well-formed JSON, but its v is not 1, so it is not accepted as a roster.
  writeFile(rosterFile(), "{\"v\":2}");
  auto m = model();
  const std::string text =
      "the shortcut file can't be read, so it won't be overwritten \u2014 remove or fix it by "
      "hand, then try again";
  EXPECT_EQ(m->setHotkey("builtin.one-on-one", kSuperM).error(),
            TemplatesModel::Refusal::writeFailed(text));
  EXPECT_EQ(m->setStartHotkey(kSuperM).error(), TemplatesModel::Refusal::writeFailed(text));

  // Template edits don't depend on the roster: create and remove succeed, and the file they can't
  // read keeps its bytes.
  auto id = m->create(draftNamed("Still works"));
  ASSERT_TRUE(id) << id.error().userText();
  ASSERT_TRUE(m->remove(*id));
  EXPECT_EQ(readFile(rosterFile()), "{\"v\":2}");
}

TEST_F(TemplatesModelTest, ThePathsFollowTheEnvironment) {
  const AppEnvironment env(dir_ / "root", dir_ / "state", home_);
  // An override for the templates file takes the roster along into the same folder, while the
  // destinations stay under the home.
  auto paths = TemplatesModel::pathsFor(env, {{"KLOVI_TEMPLATES_FILE", dir_ / "t/mine.json"}},
                                        services_.sys, services_.refusals);
  EXPECT_EQ(paths.templatesPath, dir_ / "t/mine.json");
  EXPECT_EQ(paths.shortcutsPath, dir_ / "t/template-shortcuts.json");
  EXPECT_EQ(paths.destinationsPath, home_ + "/.config/klovi/destinations.json");
  EXPECT_EQ(paths.homeRoot, home_);
  // A value of nothing but spaces counts as unset, so the path falls back to the one under the
  // home.
  paths = TemplatesModel::pathsFor(env, {{"KLOVI_TEMPLATES_FILE", "  "}}, services_.sys,
                                   services_.refusals);
  EXPECT_EQ(paths.templatesPath, templatesFile());
}

}  // namespace
}  // namespace klovi::app
