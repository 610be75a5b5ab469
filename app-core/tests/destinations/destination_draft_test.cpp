// Capture routes, summary labels and destination drafts: the rows, their
// labels, a draft captured from a step, named, compared with the
// destination in force over real folders, and staged back onto a step.
#include "klovi/app/destinations/destination_draft.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "klovi/app/destinations/capture_route.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/testing/temp_dir.h"
#include "test_services.h"

namespace klovi::app {
namespace {

// The seams a step is built over; these tests touch no file through them.
testing::TestServices& stepServices() {
  // Built on the first call and kept until the process ends, so each step in these tests shares
  // one services object that outlives it, including the steps returned from a lambda.
  static testing::TestServices services("/h");
  return services;
}

namespace fs = std::filesystem;
using Draft = DestinationDraft;
using Mode = DestinationStep::FolderMode;
using Kind = DestinationStep::Kind;

// Thirty-two hex digits without dashes, the shape the capture test further down needs for Notion
// ids.
constexpr const char* kWorkspace = "0123456789abcdef0123456789abcdef";

TEST(CaptureRouteTest, TheKnownRoutesFirstThenTheOthersInOrder) {
  using Rows = std::vector<CaptureRoute>;
  // With nothing stored, the three known routes are still listed, each with nullopt where a
  // destination id would stand.
  EXPECT_EQ(
      CaptureRoute::rows({}),
      (Rows{{"meeting", std::nullopt}, {"quick-note", std::nullopt}, {"import", std::nullopt}}));
  // "import" keeps its fixed third place and merely gains its id, while "zeta" and "alpha", which
  // are not known routes, follow in key order although zeta is written first.
  EXPECT_EQ(CaptureRoute::rows({{"zeta", "z"}, {"alpha", "a"}, {"import", "i"}}),
            (Rows{{"meeting", std::nullopt},
                  {"quick-note", std::nullopt},
                  {"import", "i"},
                  {"alpha", "a"},
                  {"zeta", "z"}}));
  // The odd keys show the cleaning: control characters are dropped, so a key made of them alone
  // falls back to a fixed text. Plain spaces around a key stay, and 70 letters are cut to 64 plus
  // an ellipsis. Of these keys only "meeting" is editable.
  const struct {
    std::string key;
    std::string label;
    bool editable;
  } labels[] = {
      {"meeting", "Meetings", true},
      {"quick-note", "Quick notes", false},
      {"import", "Imports", false},
      {"\n\r\x01", "Unnamed route", false},
      {" weekly ", " weekly ", false},
      {std::string(70, 'k'), std::string(64, 'k') + "\u2026", false},
  };
  for (const auto& c : labels) {
    const CaptureRoute route{c.key, std::nullopt};
    EXPECT_EQ(route.label(), c.label) << c.key;
    EXPECT_EQ(route.editable(), c.editable) << c.key;
  }
}

TEST(CaptureRouteTest, ASummaryIsLabelledByNameThenId) {
  DestinationSummary row;
  row.summary.profileId = "notes-1";
  // A name of nothing but spaces counts as no name, so the label moves on to the id.
  row.summary.displayName = "  ";
  EXPECT_EQ(row.displayLabel(), "notes-1");
  // The id is held to the same test: a lone tab is blank, which leaves only the fixed text.
  row.summary.profileId = "\t";
  EXPECT_EQ(row.displayLabel(), "Unnamed destination");
  // The line break is removed and not turned into a space, hence "Teamnotes" as one word.
  row.summary.displayName = "Team\nnotes";
  EXPECT_EQ(row.displayLabel(), "Teamnotes");
}

// The match has to end at a path separator: "/home/user2" begins with the characters of "/home/u"
// but lies outside it, so it is shown in full. An empty home shortens nothing.
TEST(DestinationDraftTest, PathsAreAbbreviatedUnderHomeOnly) {
  const struct {
    std::string path;
    std::string home;
    std::string shown;
  } cases[] = {
      {"/home/u", "/home/u", "~"},
      {"/home/u/Vault", "/home/u", "~/Vault"},
      {"/home/user2/Vault", "/home/u", "/home/user2/Vault"},
      {"/home/u/Vault", "", "/home/u/Vault"},
  };
  for (const auto& c : cases) EXPECT_EQ(Draft::abbreviate(c.path, c.home), c.shown) << c.path;
}

TEST(DestinationDraftTest, DraftsAreNamedForPeople) {
  // Only the folder and account names vary, since they are what an Apple Notes draft is named
  // from.
  const auto notes = [](std::string folder, std::string account) {
    return DestinationStep::NotesSelection{"a",   std::move(account), "f", std::move(folder),
                                           false, "periodic",         ""};
  };
  // Blank parts drop out of a name and the rest is trimmed: folder " " with account " iCloud\n"
  // gives "iCloud", and two empty names give the app's own name. Notion joins page and workspace
  // the same way.
  const struct {
    Draft::Choice choice;
    std::string name;
  } cases[] = {
      {Draft::Obsidian{"/home/u/Vault"}, "~/Vault"},
      {Draft::MarkdownFolder{"/srv/notes", Mode::create, "{date}", "M.md"}, "/srv/notes"},
      {notes("Meetings", "iCloud"), "Meetings in iCloud"},
      {notes(" ", " iCloud\n"), "iCloud"},
      {notes("", ""), "Apple Notes"},
      {DestinationStep::NotionSelection{kWorkspace, "Acme", "p", " Minutes ", "d", "periodic", ""},
       "Minutes in Acme"},
      {DestinationStep::NotionSelection{}, "Notion"},
  };
  for (const auto& c : cases) {
    const Draft draft(c.choice, "/home/u");
    EXPECT_EQ(draft.displayName, c.name);
  }
  // A vault draft stands for a folder on disk and gives its path. An Apple Notes draft has no such
  // folder, so the answer is nullopt and not an empty string.
  EXPECT_EQ(Draft(Draft::Obsidian{"/v"}, "/").impliedRoot(), "/v");
  EXPECT_EQ(Draft(notes("F", "A"), "/").impliedRoot(), std::nullopt);
  EXPECT_EQ(Draft(notes("F", "A"), "/").kind(), Kind::appleNotes);
}

class DraftComparisonTest : public ::testing::Test {
 protected:
  // The members below are already initialised when this body runs, so home_ is set. The folder
  // must exist before folderSummary is called, because fs::canonical throws on a missing path.
  DraftComparisonTest() { fs::create_directories(home_ + "/Notes"); }
  // A nullopt argument stands for a setting the stored destination does not have, which is
  // different from one with a default value.
  MeetingDestinationSummary folderSummary(std::optional<std::string> mode,
                                          std::optional<std::string> pattern,
                                          std::optional<std::string> appendNote) const {
    MeetingDestinationSummary summary;
    summary.connectorId = "markdown_folder";
    // The summary holds the resolved absolute path while the drafts say "~/Notes", so a match
    // shows that the comparison expands the tilde and resolves the path first.
    summary.path = fs::canonical(home_ + "/Notes").string();
    summary.folderMode = std::move(mode);
    summary.filenamePattern = std::move(pattern);
    summary.appendNote = std::move(appendNote);
    return summary;
  }
  bool same(const Draft::Choice& choice, const std::optional<MeetingDestinationSummary>& summary) {
    return Draft(choice, home_).isSameDestination(summary, fs_, system_);
  }

  klovi::testing::TempDir dir_;
  // home_ is built from dir_, and system_ from home_. Members are initialised in the order they
  // are declared, so this order has to stay.
  std::string home_ = dir_ / "home";
  platform::FileSystem& fs_ = platform::FileSystem::posix();
  platform::FixedEnvironment system_{{{"HOME", home_}}, home_};
};

TEST_F(DraftComparisonTest, AFolderDraftMatchesOnlyTheSameSettings) {
  const Draft::MarkdownFolder create{"~/Notes", Mode::create, "{date}", "A.md"};
  const Draft::MarkdownFolder append{"~/Notes", Mode::append, "{date}", "A.md"};
  // In create mode the append note plays no part: the draft says A.md, the summary B.md, and they
  // still match. In append mode the same difference makes them two destinations.
  EXPECT_TRUE(same(create, folderSummary("create", "{date}", "B.md")));
  EXPECT_FALSE(same(append, folderSummary("append", "{date}", "B.md")));
  EXPECT_TRUE(same(append, folderSummary("append", "{date}", "A.md")));
  // A mode or pattern missing from the summary is not filled in with a default, so it matches no
  // explicit setting.
  EXPECT_FALSE(same(create, folderSummary(std::nullopt, "{date}", std::nullopt)));
  EXPECT_FALSE(same(create, folderSummary("create", std::nullopt, std::nullopt)));
  EXPECT_FALSE(same(create, folderSummary("create", "{title}", std::nullopt)));
  EXPECT_FALSE(same(create, std::nullopt));

  auto vault = folderSummary(std::nullopt, std::nullopt, std::nullopt);
  vault.connectorId = "obsidian";
  // A vault is compared by its path alone; the summary has neither mode nor pattern here.
  EXPECT_TRUE(same(Draft::Obsidian{"~/Notes"}, vault));
  EXPECT_FALSE(same(Draft::Obsidian{home_ + "/Other"}, vault));
  // The path is the same folder, but the connector differs, and that alone rules out a match.
  EXPECT_FALSE(same(create, vault));
  auto notes = vault;
  notes.connectorId = "apple_notes";
  EXPECT_FALSE(same(DestinationStep::NotesSelection{}, notes));
}

TEST(DestinationDraftCaptureTest, OnlyACompletePickIsCaptured) {
  // Each block takes a new step, so nothing staged in one can reach the next.
  const auto step = [] {
    DestinationStep s(stepServices().sys, stepServices().refusals,
                      AppEnvironment("/r", "/s", "/home/u"), {});
    return s;
  };
  {
    auto s = step();
    EXPECT_EQ(Draft::capture(s, "/home/u"), std::nullopt);
    // A vault path of spaces is captured as it stands, whereas the folder in the next block counts
    // as not picked when it is blank.
    s.vault.selectedVault = "  ";
    EXPECT_EQ(Draft::capture(s, "/home/u"), Draft(Draft::Obsidian{"  "}, "/home/u"));
  }
  {
    auto s = step();
    s.selectedKind = Kind::markdownFolder;
    s.selectedFolder = "   ";
    EXPECT_EQ(Draft::capture(s, "/home/u"), std::nullopt);
    // The folder and the append note name come out trimmed, but the filename pattern keeps its
    // spaces.
    s.selectedFolder = " /home/u/Notes \n";
    s.folderMode = Mode::append;
    s.filenamePattern = " {date} ";
    s.appendNoteName = " Log.md ";
    EXPECT_EQ(Draft::capture(s, "/home/u"),
              Draft(Draft::MarkdownFolder{"/home/u/Notes", Mode::append, " {date} ", "Log.md"},
                    "/home/u"));
  }
  {
    auto s = step();
    s.selectedKind = Kind::appleNotes;
    // A folder id is not enough: with neither an account id nor an account name the pick is
    // incomplete. Either one will do, as the name alone shows two lines on.
    s.notesSelection = DestinationStep::NotesSelection{"", "", "f", "", false, "periodic", ""};
    EXPECT_EQ(Draft::capture(s, "/"), std::nullopt);
    s.notesSelection->accountName = "iCloud";
    EXPECT_TRUE(Draft::capture(s, "/"));
    // Append mode "note" needs a title that is not blank. The title is only tested here and not
    // trimmed, so " Inbox " is captured with its spaces.
    s.notesSelection->appendMode = "note";
    s.notesSelection->appendNoteTitle = " ";
    EXPECT_EQ(Draft::capture(s, "/"), std::nullopt);
    s.notesSelection->appendNoteTitle = " Inbox ";
    EXPECT_EQ(
        std::get<DestinationStep::NotesSelection>(Draft::capture(s, "/")->choice).appendNoteTitle,
        " Inbox ");
  }
  {
    auto s = step();
    s.selectedKind = Kind::notion;
    // Neither the empty names nor the mode "weekly" stands in the way of a capture; the ids and
    // the switch below decide it.
    s.notionSelection =
        DestinationStep::NotionSelection{kWorkspace, "", kWorkspace, "", kWorkspace, "weekly", ""};
    EXPECT_EQ(Draft::capture(s, "/"), std::nullopt);  // Notion not offered
    // The switch is a callback asked at capture time, so the same step yields a draft as soon as
    // it answers true.
    s.setup.notionEnabled = [] { return true; };
    EXPECT_TRUE(Draft::capture(s, "/"));
    // The length is still 32, but "g" is not a hex digit, so the page id is rejected by its
    // characters.
    s.notionSelection->pageID = std::string(31, 'a') + "g";
    EXPECT_EQ(Draft::capture(s, "/"), std::nullopt);
  }
}

TEST(DestinationDraftCaptureTest, ApplyingADraftSetsOnlyItsKindsFields) {
  DestinationStep step(stepServices().sys, stepServices().refusals,
                       AppEnvironment("/r", "/s", "/h"), {});
  // Values of another kind and an older pick, planted to show which fields apply overwrites and
  // which it leaves.
  step.vault.selectedVault = "/old-vault";
  step.selectedFolder = "/old-folder";
  Draft(Draft::MarkdownFolder{"/new", Mode::append, "{title}", "M.md"}, "/h").apply(step);
  EXPECT_EQ(step.selectedKind, Kind::markdownFolder);
  EXPECT_EQ(step.selectedFolder, "/new");
  EXPECT_EQ(step.folderMode, Mode::append);
  EXPECT_EQ(step.filenamePattern, "{title}");
  EXPECT_EQ(step.appendNoteName, "M.md");
  EXPECT_EQ(step.vault.selectedVault, "/old-vault");

  const DestinationStep::NotesSelection notes{"a", "A", "f", "F", true, "note", "T"};
  Draft(notes, "/h").apply(step);
  EXPECT_EQ(step.selectedKind, Kind::appleNotes);
  EXPECT_EQ(step.notesSelection, notes);
  // The folder set by the first draft survives the second: switching kind moves selectedKind and
  // the notes selection, and leaves the other kinds' picks for a switch back.
  EXPECT_EQ(step.selectedFolder, "/new");
}

}  // namespace
}  // namespace klovi::app
