// What switching destination changes, over a table of worlds; the
// placement and path readings the sentences rest on; and where quick notes
// go, from real destinations files.
#include "klovi/app/destinations/destination_switch_consequences.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "klovi/app/env/feature_flags.h"
#include "klovi/app/env/user_defaults.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::app {
namespace {

namespace fs = std::filesystem;
using C = DestinationSwitchConsequences;
using K = C::Consequence::Kind;
using Placement = C::QuickNotePlacement;
using Draft = DestinationDraft;
using Routing = QuickNoteRouting::Resolution;

// Expected as the last sentence for an Obsidian draft. The folder table checks it in each of its
// rows, so it is due even when the draft keeps the folder the world already has.
constexpr const char* kPlugin = "Klovi will install its plugin into this vault.";

// Every test here hands C::of a draft and a world built in memory. The paths under /Users/a are
// plain names that no test creates, so what exists on disk is told to C::of through fields of the
// world.
class SwitchConsequencesTest : public ::testing::Test {
 protected:
  // Leaving out current means there is no summary of the destination being left. The sentence
  // about the Obsidian plugin's recordings then has no vault to speak of, so a test that wants it
  // must pass vault(...).
  std::vector<C::Consequence> of(const Draft& draft, const C::World& world,
                                 std::optional<MeetingDestinationSummary> current = std::nullopt) {
    return C::of(current, draft, world, fs_, system_);
  }
  // Keeps the order of the list, so a comparison of kinds also fails when the sentences come in
  // another order.
  static std::vector<K> kinds(const std::vector<C::Consequence>& list) {
    std::vector<K> out;
    for (const auto& c : list) out.push_back(c.kind);
    return out;
  }
  // A baseline that adds no sentence of its own. The outbox is known and owes nothing, because an
  // empty optional would bring the "couldn't check" sentence into every list. A draft for
  // /Users/a/Vault keeps the recordings folder in place, and homeForDisplay is the prefix that the
  // sentences shorten to ~.
  static C::World world() {
    C::World w;
    w.outbox = C::World::OutboxCounts(0, 0);
    w.currentRoot = "/Users/a/Vault";
    w.currentName = "Work vault";
    w.homeForDisplay = "/Users/a";
    return w;
  }
  // Sets just the connector and the path, which is enough to stand for leaving an Obsidian vault.
  // The other fields keep their defaults.
  static MeetingDestinationSummary vault(std::string path) {
    MeetingDestinationSummary s;
    s.connectorId = "obsidian";
    s.path = std::move(path);
    return s;
  }

  platform::FileSystem& fs_ = platform::FileSystem::posix();
  platform::FixedEnvironment system_{{{"HOME", "/Users/a"}}, "/Users/a"};
};

TEST_F(SwitchConsequencesTest, AProcessingRecordingRefusesTheSwitchAlone) {
  auto w = world();
  w.pipelineLive = true;
  // Without the live pipeline these counts would give two outbox sentences, and the draft's new
  // folder would give a third about recordings. The size of one below proves that a refusal
  // replaces them all instead of being put in front.
  w.outbox = C::World::OutboxCounts(4, 2);
  const auto list = of(Draft(Draft::Obsidian{"/Users/a/Other"}, "/Users/a"), w);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], (C::Consequence{K::pipelineLive, std::string(C::pipelineLiveText)}));
  EXPECT_TRUE(list[0].isRefusal());
  EXPECT_EQ(list[0].id(), "pipelineLive");
}

TEST_F(SwitchConsequencesTest, OutboxSentences) {
  // The folder equals the world's currentRoot and the mode is create, so neither a folder move nor
  // an append note is announced. Whatever text comes back is about the outbox.
  const Draft draft(Draft::MarkdownFolder{"/Users/a/Vault", DestinationStep::FolderMode::create,
                                          "{date}", "M.md"},
                    "/Users/a");
  // The counts are notes still owed, captures not started, and an optional third that is above
  // zero when some are owed elsewhere. With (1, 1) the first sentence names Work vault. With (2,
  // 3, 1) one name would be untrue, so it speaks of destinations used before. An unknown outbox
  // differs from an empty one: it gives a warning, while (0, 0) gives nothing.
  const struct {
    const char* what;
    std::optional<C::World::OutboxCounts> outbox;
    std::vector<std::string> texts;
  } cases[] = {
      {"unknown",
       std::nullopt,
       {"Klovi couldn't check what's still waiting to be delivered. Anything that already started "
        "delivering keeps going where it was already sent; anything that hadn't started will go "
        "to ~/Vault. Recordings \u2192 Awaiting delivery has the list."}},
      {"nothing owed", C::World::OutboxCounts(0, 0), {}},
      {"one of each",
       C::World::OutboxCounts(1, 1),
       {"1 note is still waiting to reach Work vault. They'll keep going there \u2014 you can "
        "finish or re-send them from Recordings \u2192 Awaiting delivery.",
        "1 capture hadn't started delivering yet. They'll go to ~/Vault."}},
      {"several, some owed elsewhere",
       C::World::OutboxCounts(2, 3, 1),
       {"2 notes are still waiting to reach destinations you've used before. They'll keep going "
        "there \u2014 you can finish or re-send them from Recordings \u2192 Awaiting delivery.",
        "3 captures hadn't started delivering yet. They'll go to ~/Vault."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto w = world();
    w.outbox = c.outbox;
    std::vector<std::string> texts;
    for (const auto& consequence : of(draft, w)) texts.push_back(consequence.text);
    // The whole list is compared, so an extra sentence fails the row just as a missing one does.
    EXPECT_EQ(texts, c.texts);
  }
}

TEST_F(SwitchConsequencesTest, TheRecordingsFolderMovesOnlyToAnotherFolder) {
  // Folders are compared by their spelling after tidying: a trailing slash, a doubled slash and
  // x/.. all reduce to /Users/a/Vault and count as no move. The spelling without the leading slash
  // is a different folder, because it is relative.
  const struct {
    std::string root;
    bool moves;
  } cases[] = {
      {"/Users/a/Vault/", false}, {"/Users/a//Vault", false}, {"/Users/a/x/../Vault", false},
      {"Users/a/Vault", true},    {"/Users/a/Other", true},
  };
  for (const auto& c : cases) {
    const auto list = of(Draft(Draft::Obsidian{c.root}, "/Users/a"), world());
    // The move sentence is looked for at the front, where it stands whenever it is due. The
    // emptiness test comes first because list[0] on an empty vector is undefined.
    const bool moved = !list.empty() && list[0].kind == K::recordingsFolderMoves;
    EXPECT_EQ(moved, c.moves) << c.root;
    EXPECT_EQ(list.back().text, kPlugin);
  }
  // The text names both folders, the new one for future audio and the old one for what stays
  // behind, each with the home folder shortened to ~ and .recordings added.
  const auto list = of(Draft(Draft::Obsidian{"/Users/a/Other"}, "/Users/a"), world());
  EXPECT_EQ(list[0].text,
            "Your recordings folder moves to ~/Other/.recordings. Existing audio stays in "
            "~/Vault/.recordings and won't be cleaned up automatically any more.");
}

TEST_F(SwitchConsequencesTest, LeavingAVaultSaysWhereThePluginsRecordingsGo) {
  const auto folder = [](std::string path) {
    return Draft(Draft::MarkdownFolder{std::move(path), DestinationStep::FolderMode::create,
                                       "{date}", "M.md"},
                 "/Users/a");
  };
  // Meetings lies inside the vault being left, so the plugin's recordings still land in the vault
  // and just the folder move is announced. The next draft lies outside it and brings the second
  // sentence as well.
  EXPECT_EQ(kinds(of(folder("/Users/a/Vault/Meetings"), world(), vault("/Users/a/Vault"))),
            std::vector<K>{K::recordingsFolderMoves});
  EXPECT_EQ(kinds(of(folder("/Users/a/Other"), world(), vault("/Users/a/Vault"))),
            (std::vector<K>{K::recordingsFolderMoves, K::obsidianPluginLandsElsewhere}));
  const auto list = of(folder("/Users/a/Other"), world(), vault("/Users/a/Vault"));
  EXPECT_EQ(list[1].text,
            "Recording from the Obsidian plugin will land in ~/Other, not in your vault.");
  // None of the values in this draft is a folder on disk. The local folder comes from the world's
  // notesLocalHome instead, and as it lies outside the vault, both sentences are due just as for a
  // plain folder.
  const DestinationStep::NotesSelection notes{"a",   "iCloud",   "f", "Meetings",
                                              false, "periodic", ""};
  auto w = world();
  w.notesLocalHome = "/Users/a/Documents/Klovi";
  EXPECT_EQ(kinds(of(Draft(notes, "/Users/a"), w, vault("/Users/a/Vault"))),
            (std::vector<K>{K::recordingsFolderMoves, K::obsidianPluginLandsElsewhere}));
}

TEST_F(SwitchConsequencesTest, QuickNotesAndTheAppendNote) {
  // The line break in the file name is deliberate. The expected sentence says Log.md, so control
  // characters have to be dropped before a name is shown.
  const Draft append(Draft::MarkdownFolder{"/Users/a/Notes", DestinationStep::FolderMode::append,
                                           "{date}", "Log\n.md"},
                     "/Users/a");
  auto w = world();
  w.quickNotePlacement = Placement::pinned("Inbox/Quick.md");
  // Kind, text and order are all compared. The baseline world says neither that the pinned note
  // exists in the new folder nor that the append note does, so both file sentences follow the
  // folder move.
  EXPECT_EQ(of(append, w),
            (std::vector<C::Consequence>{
                {K::recordingsFolderMoves,
                 "Your recordings folder moves to ~/Notes/.recordings. Existing audio stays in "
                 "~/Vault/.recordings and won't be cleaned up automatically any more."},
                {K::quickNoteFileMissing,
                 "Your quick-note file Inbox/Quick.md doesn't exist in ~/Notes \u2014 quick notes "
                 "will go to the in-app inbox until you pick a new one."},
                {K::appendNoteCreated, "Klovi will create Log.md in that folder now."}}));
  // Each flag silences one sentence: the pinned note is found in the new folder, and the append
  // note needs no creating. The folder move depends on neither and stays.
  w.quickNotePinnedNoteExistsInNewRoot = true;
  w.appendNoteAlreadyExists = true;
  EXPECT_EQ(kinds(of(append, w)), std::vector<K>{K::recordingsFolderMoves});

  // Same folder, but quick notes go to Apple Notes and the inbox.
  auto same = world();
  // Quick notes go to Apple Notes before the switch, and a folder draft with an inbox placement
  // brings them back to the in-app inbox. This has to be said even though the recordings folder
  // does not change.
  same.quickNote.kind = Routing::Kind::appleNotes;
  same.quickNotePlacement = Placement::inbox();
  EXPECT_EQ(
      kinds(of(Draft(Draft::MarkdownFolder{"/Users/a/Vault", DestinationStep::FolderMode::create,
                                           "{date}", "M.md"},
                     "/Users/a"),
               same)),
      std::vector<K>{K::quickNoteBackToInbox});
}

TEST_F(SwitchConsequencesTest, NamesAreCutAndCleaned) {
  const std::string longName(130, 'n');
  auto w = world();
  w.outbox = std::nullopt;
  // The unknown-outbox sentence names the new destination, and for a Notion draft that name is the
  // page's. That makes it a handy place to see how a long name is shown.
  const DestinationStep::NotionSelection page{"w", "", "p", longName, "d", "periodic", ""};
  const auto list = of(Draft(page, "/Users/a"), w);
  // An assertion, because the following lines index the list. It also shows that this draft
  // announces no folder move.
  ASSERT_EQ(kinds(list), std::vector<K>{K::outboxUnknown});
  // Of the 130 letters, 120 are shown and an ellipsis takes the place of the other ten.
  EXPECT_NE(list[0].text.find(std::string(120, 'n') + "\u2026. Recordings"), std::string::npos);
  w.outbox = C::World::OutboxCounts(1, 0);
  // A line break inside a name is removed and nothing is put in its place, so the two words close
  // up to Workvault.
  w.currentName = "Work\nvault";
  EXPECT_NE(of(Draft(page, "/Users/a"), w)[0].text.find("reach Workvault."), std::string::npos);
}

TEST(SwitchPathsTest, LexicalComponentsAndPlacements) {
  using Parts = std::vector<std::string>;
  // A .. with nothing before it is kept, even right after the root slash. In a/../.. the first ..
  // cancels a and the second has nothing left to cancel, so one remains. Single dots and empty
  // parts vanish.
  EXPECT_EQ(C::lexicalComponents("/../x"), (Parts{"..", "x"}));
  EXPECT_EQ(C::lexicalComponents("a/../.."), (Parts{".."}));
  EXPECT_EQ(C::lexicalComponents("/a/./b//c/"), (Parts{"a", "b", "c"}));

  // The mode is trimmed but its case counts, so " weekly " is periodic and "Daily" falls to the
  // inbox. A note path is used just with the mode "note": outer blanks and leading slashes go,
  // while an inner double slash stays. A path with a . or .. part, or with nothing left after the
  // slashes, also falls to the inbox.
  const struct {
    std::optional<std::string> mode;
    std::optional<std::string> note;
    Placement placement;
  } cases[] = {
      {" weekly ", std::nullopt, Placement::periodic()},
      {"daily", std::nullopt, Placement::periodic()},
      {"Daily", std::nullopt, Placement::inbox()},
      {std::nullopt, "x.md", Placement::inbox()},
      {"note", "//Inbox/Quick.md", Placement::pinned("Inbox/Quick.md")},
      {"note", " Inbox//Quick.md\t", Placement::pinned("Inbox//Quick.md")},
      {"note", "Inbox/../x.md", Placement::inbox()},
      {"note", "./x.md", Placement::inbox()},
      {"note", "///", Placement::inbox()},
      {"note", std::nullopt, Placement::inbox()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Placement::from(c.mode, c.note), c.placement)
        << c.mode.value_or("(none)") << " " << c.note.value_or("(none)");
  }
  // Raw names must match exactly. A different first letter gives no kind at all, not a nearest
  // match.
  EXPECT_EQ(C::Consequence::kindFromRaw("appendNoteCreated"), K::appendNoteCreated);
  EXPECT_EQ(C::Consequence::kindFromRaw("AppendNoteCreated"), std::nullopt);
}

TEST(QuickNoteRoutingTest, TheQuickNoteRouteDecidesTheFamily) {
  klovi::testing::TempDir dir;
  const std::string home = dir / "home";
  const std::string file = dir / "destinations.json";
  platform::FileSystem& fs = platform::FileSystem::posix();
  platform::FixedEnvironment system({{"HOME", home}}, home);
  // Naming the file in the environment keeps the test on its own temporary file instead of a
  // default place under the home folder.
  const std::map<std::string, std::string> env = {{"HOME", home},
                                                  {"KLOVI_DESTINATIONS_FILE", file}};
  UserDefaults defaults(fs, dir / "defaults.json");
  // The file is read again on each call, which lets the test rewrite it between expectations. The
  // argument says whether the Notion family is switched on for this one resolution.
  const auto resolve = [&](bool notion) {
    return QuickNoteRouting::resolve(env, notion, &defaults, fs, system);
  };

  // No destinations file exists yet. That is an ordinary first run, not an error: quick notes go
  // to the file family under the id obsidian-default.
  EXPECT_EQ(resolve(false), (Routing{Routing::Kind::fileFamily, std::nullopt, "obsidian-default"}));
  const std::string profiles =
      R"({"profile_id":"n","connector":"notion","config":{}},)"
      R"({"profile_id":"a","connector":"apple_notes","config":{"account_id":"x","folder_id":"y"}},)"
      R"({"profile_id":"m","connector":"markdown_folder","config":{}})";
  // The argument is the raw inside of the defaults object, so a caller can also leave the
  // quick-note route out altogether.
  const auto write = [&](const std::string& route) {
    klovi::testing::writeFile(
        file, R"({"v":1,"profiles":[)" + profiles + R"(],"defaults":{)" + route + "}}");
  };
  // The route names the Notion profile, yet with Notion switched off the answer is the file
  // family.
  write(R"("quick-note":"n")");
  EXPECT_EQ(resolve(false).kind, Routing::Kind::fileFamily);
  const auto notion = resolve(true);
  ASSERT_EQ(notion.kind, Routing::Kind::notion);
  // The summary follows the user-defaults flag, not the argument.
  EXPECT_FALSE(notion.summary->valid);
  ASSERT_TRUE(defaults.set(std::string(FeatureFlags::kNotionDestinationOverrideKey),
                           json::JSONValue::boolean(true)));
  // With the flag on, the summary looks into the profile's config. That is empty, so the problem
  // reported is the missing page.
  EXPECT_EQ(resolve(true).summary->problem,
            "Choose your Notion page again under \u201cPage\u201d in General.");

  write(R"("quick-note":"a")");
  EXPECT_EQ(resolve(false).kind, Routing::Kind::appleNotes);
  EXPECT_TRUE(resolve(false).summary->valid);
  write(R"("quick-note":"m")");
  EXPECT_EQ(resolve(false), (Routing{Routing::Kind::fileFamily, std::nullopt, "m"}));
  // A route to a profile that is not in the file is unconfigured. It does not fall back to
  // obsidian-default, which is the answer just when there is no file.
  write(R"("quick-note":"gone")");
  EXPECT_EQ(resolve(false).kind, Routing::Kind::unconfigured);
  // Quick notes do not borrow the meeting route: without a route of their own they are
  // unconfigured.
  write(R"("meeting":"m")");
  EXPECT_EQ(resolve(false).kind, Routing::Kind::unconfigured);
  // A file that cannot be parsed has its own answer, so callers can tell a damaged file from one
  // that lacks a route.
  klovi::testing::writeFile(file, "{");
  EXPECT_EQ(resolve(false).kind, Routing::Kind::unreadable);
}

}  // namespace
}  // namespace klovi::app
