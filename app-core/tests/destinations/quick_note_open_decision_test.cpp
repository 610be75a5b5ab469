// Opening a sent quick note where it landed: the Apple Notes placement and
// the Notion page from the send's records and the folded deliveries, and
// the file open decided against real files in a temporary vault.
#include "klovi/app/destinations/quick_note_open_decision.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::app {
namespace {

using Decision = QuickNoteOpenDecision;
using Send = QuickNoteOpenDecision::Send;
using library::DeliveryJoin;
using library::DeliveryJoinStatus;

constexpr std::string_view kStore = "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D";
// Built from `kStore`, so the store id expected in a placement is exactly the part found inside
// the note id.
const std::string kNoteId = "x-coredata://" + std::string(kStore) + "/ICNote/p42";
constexpr std::string_view kPage = "0123456789abcdef0123456789abcdef";

// Takes the note id and status as parameters because the cases vary just these two; the artifact
// id matches the chain the sends refer to.
DeliveryJoin appleJoin(std::string noteId, DeliveryJoinStatus status) {
  DeliveryJoin join;
  join.artifactId = "qn-chain";
  join.status = status;
  join.connector = "apple_notes";
  join.noteId = std::move(noteId);
  return join;
}

// Leaves the status at its default, which the Notion test accepts as landed; the failed case
// overrides it.
DeliveryJoin notionJoin() {
  DeliveryJoin join;
  join.artifactId = "qn-chain";
  join.connector = "notion";
  join.notionPageId = std::string(kPage);
  return join;
}

// Makes a promoted send with no session memory. Rows that need an unpromoted send or session
// fields spell out the struct themselves.
Send recorded(std::optional<std::string> mode, std::optional<std::string> chain) {
  return {.promoted = true, .promotedMode = std::move(mode), .chainArtifactId = std::move(chain)};
}

// Three answers are kept apart: no value means the note did not go to Apple Notes, an unlocatable
// placement means it did but cannot be pointed at, and a found one carries the ids needed to open
// it.
TEST(QuickNoteOpenDecisionTest, AppleNotesPlacementFromWhatWasRecordedAndRemembered) {
  const Decision::Joins delivered = {
      {"qn-chain", appleJoin(kNoteId, DeliveryJoinStatus::delivered)}};
  const QuickNoteSentPlacement found{QuickNoteSentPlacement::Kind::appleNotes,
                                     {kNoteId, std::string(kStore)},
                                     appleJoin(kNoteId, DeliveryJoinStatus::delivered)};
  // A default-constructed placement is the unlocatable one.
  const QuickNoteSentPlacement unlocatable{};
  struct Case {
    const char* name;
    Send send;
    Decision::Joins joins;
    std::optional<QuickNoteSentPlacement> expected;
  };
  // The recorded mode comes first, and session memory is consulted only when no mode was recorded.
  // A recorded send without a chain id is thus unlocatable even though the session remembers
  // "qn-chain". A chain id has to match a delivered join whose note id holds a store and something
  // after it: "note-42" fails, and so does a bare store address.
  const Case cases[] = {
      {"recorded for Apple Notes", recorded("apple-notes", "qn-chain"), delivered, found},
      {"recorded for Notion", recorded("notion", "qn-chain"), delivered, std::nullopt},
      {"recorded but not promoted",
       {.promotedMode = "apple-notes", .chainArtifactId = "qn-chain"},
       delivered,
       std::nullopt},
      {"recorded without a chain, whatever the session remembers",
       {.promoted = true,
        .promotedMode = "apple-notes",
        .sessionAppleNotes = true,
        .sessionChainId = "qn-chain"},
       delivered,
       unlocatable},
      {"no word, not sent by this session", recorded(std::nullopt, "qn-chain"), delivered,
       std::nullopt},
      {"no word, the session's chain",
       {.promoted = true, .sessionAppleNotes = true, .sessionChainId = "qn-chain"},
       delivered,
       found},
      {"no word, the session sent it to Notion",
       {.promoted = true, .sessionNotion = true, .sessionChainId = "qn-chain"},
       delivered,
       std::nullopt},
      {"no word, no chain at all",
       {.promoted = true, .sessionAppleNotes = true},
       delivered,
       unlocatable},
      {"an empty chain id", recorded("apple-notes", ""), delivered, unlocatable},
      {"no deliveries folded", recorded("apple-notes", "qn-chain"), {}, unlocatable},
      {"the chain not folded", recorded("apple-notes", "qn-other"), delivered, unlocatable},
      {"the delivery failed",
       recorded("apple-notes", "qn-chain"),
       {{"qn-chain", appleJoin(kNoteId, DeliveryJoinStatus::failed)}},
       unlocatable},
      {"the delivery was interrupted",
       recorded("apple-notes", "qn-chain"),
       {{"qn-chain", appleJoin(kNoteId, DeliveryJoinStatus::interrupted)}},
       unlocatable},
      {"an empty note id",
       recorded("apple-notes", "qn-chain"),
       {{"qn-chain", appleJoin("", DeliveryJoinStatus::delivered)}},
       unlocatable},
      {"not an Apple Notes id",
       recorded("apple-notes", "qn-chain"),
       {{"qn-chain", appleJoin("note-42", DeliveryJoinStatus::delivered)}},
       unlocatable},
      {"a store id with nothing after it",
       recorded("apple-notes", "qn-chain"),
       {{"qn-chain",
         appleJoin("x-coredata://" + std::string(kStore), DeliveryJoinStatus::delivered)}},
       unlocatable},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Decision::appleNotesPlacement(c.send, c.joins), c.expected) << c.name;
  }
}

// Here there is no unlocatable state: whatever keeps the page from being found gives no URL at
// all.
TEST(QuickNoteOpenDecisionTest, NotionPageOnlyWhileNotionIsOnAndTheChainLandedThere) {
  const Decision::Joins landed = {{"qn-chain", notionJoin()}};
  const std::string page = "https://www.notion.so/" + std::string(kPage);
  // Keeps its page id, so only the failed status can be what withholds the link.
  DeliveryJoin failed = notionJoin();
  failed.status = DeliveryJoinStatus::failed;
  struct Case {
    const char* name;
    Send send;
    Decision::Joins joins;
    bool notionEnabled;
    std::optional<std::string> expected;
  };
  // Session memory fills in only when no mode was recorded, as for Apple Notes. The switch
  // outranks both: the same landed delivery yields the page with Notion on and nothing with it
  // off.
  const Case cases[] = {
      {"recorded for Notion", recorded("notion", "qn-chain"), landed, true, page},
      {"Notion switched off", recorded("notion", "qn-chain"), landed, false, std::nullopt},
      {"recorded for Apple Notes", recorded("apple-notes", "qn-chain"), landed, true, std::nullopt},
      {"recorded without a chain",
       {.promoted = true,
        .promotedMode = "notion",
        .sessionNotion = true,
        .sessionChainId = "qn-chain"},
       landed,
       true,
       std::nullopt},
      {"no word, the session's chain",
       {.promoted = true, .sessionNotion = true, .sessionChainId = "qn-chain"},
       landed,
       true,
       page},
      {"no word, the session's chain, Notion off",
       {.promoted = true, .sessionNotion = true, .sessionChainId = "qn-chain"},
       landed,
       false,
       std::nullopt},
      {"no word, not this session's", recorded(std::nullopt, "qn-chain"), landed, true,
       std::nullopt},
      {"an empty chain id", recorded("notion", ""), landed, true, std::nullopt},
      {"the chain not folded", recorded("notion", "qn-chain"), {}, true, std::nullopt},
      {"the delivery failed",
       recorded("notion", "qn-chain"),
       {{"qn-chain", failed}},
       true,
       std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Decision::notionOpenURL(c.send, c.joins, c.notionEnabled), c.expected) << c.name;
  }
}

// Sets up a real vault, because the decision looks at files on disk: a note, a file with another
// extension, a note outside the vault and a link.
class QuickNoteFileOpenTest : public ::testing::Test {
 protected:
  QuickNoteFileOpenTest() {
    ::mkdir(vault_.c_str(), 0700);
    ::mkdir((vault_ + "/Quick notes").c_str(), 0700);
    klovi::testing::writeFile(note_, "# Quick note\n");
    klovi::testing::writeFile(vault_ + "/plain.txt", "text\n");
    klovi::testing::writeFile(dir_ / "outside.md", "# Elsewhere\n");
    // The link points to a note that would open under its own path, so a refusal can only be due
    // to the link.
    EXPECT_EQ(::symlink(note_.c_str(), (vault_ + "/link.md").c_str()), 0);
  }

  // Always passes the vault as root; the case without a root calls the decision directly.
  std::optional<QuickNoteFileOpen> open(std::optional<std::string> target,
                                        std::optional<std::string> connector, bool namingFolder) {
    return Decision::fileOpen(platform::FileSystem::posix(), target, connector, namingFolder,
                              vault_);
  }

  klovi::testing::TempDir dir_;
  // The space in the name is what makes percent-encoding visible in the expected URLs. It has to
  // be declared before `note_`, which is built from it.
  std::string vault_ = dir_ / "My Vault";
  std::string note_ = vault_ + "/Quick notes/2026-12-28 quick note.md";
};

TEST_F(QuickNoteFileOpenTest, TheConnectorOrTheCurrentNamingPicksTheOpener) {
  const auto obsidian = open(note_, "obsidian", false);
  ASSERT_TRUE(obsidian);
  EXPECT_EQ(obsidian->kind, QuickNoteFileOpen::Kind::obsidian);
  // Spaces become %20 while the slashes stay as they are, in this URL and in the file one below.
  EXPECT_EQ(obsidian->url, "obsidian://open?path=" + dir_.path() +
                               "/My%20Vault/Quick%20notes/2026-12-28%20quick%20note.md");
  EXPECT_EQ(obsidian->label(), "Open in Obsidian");

  const auto editor = open(note_, "markdown_folder", false);
  ASSERT_TRUE(editor);
  EXPECT_EQ(editor->kind, QuickNoteFileOpen::Kind::defaultEditor);
  EXPECT_EQ(editor->url,
            "file://" + dir_.path() + "/My%20Vault/Quick%20notes/2026-12-28%20quick%20note.md");
  EXPECT_EQ(editor->label(), "Open note");

  // With no connector recorded, the current destination decides.
  EXPECT_EQ(open(note_, std::nullopt, true)->kind, QuickNoteFileOpen::Kind::defaultEditor);
  // With no recorded connector the flag alone decides: true picks the default editor, false
  // Obsidian.
  EXPECT_EQ(open(note_, std::nullopt, false)->kind, QuickNoteFileOpen::Kind::obsidian);
  // A recorded connector outranks the current naming.
  EXPECT_EQ(open(note_, "obsidian", true)->kind, QuickNoteFileOpen::Kind::obsidian);
}

TEST_F(QuickNoteFileOpenTest, NothingOpensThatIsNotANoteFileInsideItsRoot) {
  struct Case {
    const char* name;
    std::optional<std::string> target;
    std::optional<std::string> connector;
  };
  const std::string relative = "My Vault/Quick notes/2026-12-28 quick note.md";
  // Apart from "gone.md", the targets given exist on disk, so each refusal is down to the rule
  // named in its row and not to a missing file. "outside.md" is a proper note that merely lies
  // beyond the vault.
  const Case cases[] = {
      {"no target", std::nullopt, "obsidian"},
      {"not .md", vault_ + "/plain.txt", "markdown_folder"},
      {"a link", vault_ + "/link.md", "markdown_folder"},
      {"a link in a vault", vault_ + "/link.md", "obsidian"},
      {"outside the root", dir_ / "outside.md", "obsidian"},
      {"missing", vault_ + "/gone.md", "obsidian"},
      {"relative", relative, "markdown_folder"},
  };
  // The relative target names the real note from the temporary folder.
  char* before = ::getcwd(nullptr, 0);
  // Called with a null buffer, `getcwd` allocates the result, which is why it is freed at the end.
  ASSERT_NE(before, nullptr);
  // The working directory belongs to the whole process, so it is put back below; otherwise later
  // tests would run inside a temporary folder that gets deleted.
  ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
  for (const Case& c : cases) {
    EXPECT_EQ(open(c.target, c.connector, false), std::nullopt) << c.name;
  }
  // The path refused for a plain folder in the last row is accepted for a vault, so the connector
  // decides whether a relative target is allowed.
  EXPECT_TRUE(open(relative, "obsidian", false)) << "a vault note may be named relatively";
  EXPECT_EQ(::chdir(before), 0);
  std::free(before);
  // The same note and connector opened in the previous test; without a root there is nothing to
  // check the path against, so nothing opens.
  EXPECT_EQ(
      Decision::fileOpen(platform::FileSystem::posix(), note_, "obsidian", false, std::nullopt),
      std::nullopt)
      << "no root";
}

}  // namespace
}  // namespace klovi::app
