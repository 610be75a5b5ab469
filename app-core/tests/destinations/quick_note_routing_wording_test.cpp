// Where quick notes go in words: the kind and send naming from real
// destinations files, and the wording tables the quick-note screens show.
#include "klovi/app/destinations/quick_note_routing_wording.h"

#include <gtest/gtest.h>

#include "klovi/app/env/user_defaults.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::app {
namespace {

using Naming = QuickNoteSendNaming::Kind;
using Wording = QuickNoteDestinationWording::Kind;
using DestKind = QuickNoteDestinationKind;

// Every test gets its own folder: the environment map and the fixed environment both put HOME
// inside it, and KLOVI_DESTINATIONS_FILE names the file that write() replaces. No test here reads
// the settings of the machine it runs on through those two paths. kind() and naming() resolve
// again on each call, so a test can rewrite the file and ask again without building anything new.
class QuickNoteRoutingWordingTest : public ::testing::Test {
 protected:
  // The route is spliced in as raw JSON, so it must be one complete member with its quotes.
  // Passing "quick-note":"m" ends the file with "defaults":{"quick-note":"m"}}. The profiles stay
  // the same in each call, one per connector, under the ids n, a, m and o.
  void write(const std::string& route) {
    klovi::testing::writeFile(
        file_,
        R"({"v":1,"profiles":[{"profile_id":"n","connector":"notion","config":{}},)"
        R"({"profile_id":"a","connector":"apple_notes","config":{"account_id":"x","folder_id":"y"}},)"
        R"({"profile_id":"m","connector":"markdown_folder","config":{}},)"
        R"({"profile_id":"o","connector":"obsidian","config":{}}],"defaults":{)" +
            route + "}}");
  }
  // Goes through the routing result first and then maps it to a kind, so a wrong answer can come
  // from either step.
  DestKind kind(bool notion) {
    return destinationKind(QuickNoteRouting::resolve(env_, notion, &defaults_, fs_, system_));
  }
  // Resolves from the same inputs as kind() but through the naming's own entry point. The case
  // table can therefore hold the two answers side by side for one file.
  Naming naming(bool notion) {
    return QuickNoteSendNaming::resolve(env_, notion, &defaults_, fs_, system_).kind();
  }

  // Members are built in declaration order, and the paths, both environments and the defaults
  // below are derived from this folder. It has to stay first.
  klovi::testing::TempDir dir_;
  std::string home_ = dir_ / "home";
  std::string file_ = dir_ / "destinations.json";
  platform::FileSystem& fs_ = platform::FileSystem::posix();
  // The home is given twice, as the HOME variable and as the home directory, so both ways of
  // asking agree.
  platform::FixedEnvironment system_{{{"HOME", home_}}, home_};
  std::map<std::string, std::string> env_ = {{"HOME", home_}, {"KLOVI_DESTINATIONS_FILE", file_}};
  // These tests store nothing in the defaults, so the Notion choice comes from the flag passed to
  // kind() and naming().
  UserDefaults defaults_{fs_, dir_ / "defaults.json"};
};

// The first two checks depend on write() not having run yet. After that each row replaces the
// whole file, so no row inherits a route from the one before.
TEST_F(QuickNoteRoutingWordingTest, KindAndNamingFollowTheQuickNoteRoute) {
  // No destinations file: the synthesized Obsidian vault.
  EXPECT_EQ(kind(false), DestKind::fileFamily);
  EXPECT_EQ(naming(false), Naming::vault);

  // One route and flag with both expected answers. Kind and naming are separate columns because
  // they are not one to one: fileFamily goes with folder for "m" and with vault for "o".
  struct Case {
    std::string route;
    bool notion;
    DestKind kind;
    Naming naming;
  };
  // The Notion flag changes the answer for route "n" and leaves route "a" alone. The last two rows
  // have no usable quick-note route, one naming a profile that isn't listed and one setting a
  // different default, and both end as the vault.
  const Case cases[] = {
      {R"("quick-note":"m")", false, DestKind::fileFamily, Naming::folder},
      {R"("quick-note":"o")", false, DestKind::fileFamily, Naming::vault},
      {R"("quick-note":"a")", false, DestKind::appleNotes, Naming::notes},
      {R"("quick-note":"a")", true, DestKind::appleNotes, Naming::notes},
      // A Notion route while Notion is off is a file-family profile, named
      // as the vault.
      {R"("quick-note":"n")", false, DestKind::fileFamily, Naming::vault},
      {R"("quick-note":"n")", true, DestKind::notion, Naming::notion},
      {R"("quick-note":"gone")", false, DestKind::fileFamily, Naming::vault},
      {R"("meeting":"m")", false, DestKind::fileFamily, Naming::vault},
  };
  for (const Case& c : cases) {
    write(c.route);
    // The rows share these two lines, so the route and flag are added to the message to tell which
    // row failed.
    EXPECT_EQ(kind(c.notion), c.kind) << c.route << " notion=" << c.notion;
    EXPECT_EQ(naming(c.notion), c.naming) << c.route << " notion=" << c.notion;
  }
  // The JSON stops inside the profiles array and can't be parsed. Unlike a missing file, which
  // counts as fileFamily, this gives unknown. The naming has no unknown value to show and falls
  // back to the vault.
  klovi::testing::writeFile(file_, R"({"v":1,"profiles":[)");
  EXPECT_EQ(kind(false), DestKind::unknown);
  EXPECT_EQ(naming(false), Naming::vault);
}

// fileHome works from a connector name alone, with no file or environment. An unfamiliar name and
// no name at all both give the vault, so a label can be shown in either case.
TEST_F(QuickNoteRoutingWordingTest, FileHomeIsTheFolderOnlyForAMarkdownFolder) {
  EXPECT_EQ(QuickNoteSendNaming::fileHome("markdown_folder").kind(), Naming::folder);
  EXPECT_EQ(QuickNoteSendNaming::fileHome("obsidian").kind(), Naming::vault);
  EXPECT_EQ(QuickNoteSendNaming::fileHome("fake").kind(), Naming::vault);
  EXPECT_EQ(QuickNoteSendNaming::fileHome(std::nullopt).kind(), Naming::vault);
}

TEST(QuickNoteSendNamingTest, EachNamingHasItsLabelsAndHelp) {
  struct Row {
    Naming naming;
    const char* send;
    const char* sent;
    const char* help;
    const char* unopenable;
  };
  // The Notion row doesn't follow the pattern of the other three: its help leaves out "this note"
  // and its unopenable text speaks of a page. The texts can't be produced from one template with
  // the place name filled in.
  const Row rows[] = {
      {Naming::vault, "Send to vault", "Sent to vault", "Send this note to your vault (Ctrl+Enter)",
       "Already sent to your vault. Klovi can't find the note it went to"},
      {Naming::folder, "Send to folder", "Sent to folder",
       "Send this note to your folder (Ctrl+Enter)",
       "Already sent to your folder. Klovi can't find the note it went to"},
      {Naming::notes, "Send to Notes", "Sent to Notes", "Send this note to Notes (Ctrl+Enter)",
       "Already sent to Notes. Klovi can't find the note it went to"},
      {Naming::notion, "Send to Notion", "Sent to Notion", "Send to Notion (Ctrl+Enter)",
       "Sent. Klovi can't find the page."},
  };
  for (const Row& r : rows) {
    // Built straight from the kind, so the table checks the texts without any routing.
    const QuickNoteSendNaming n(r.naming);
    EXPECT_EQ(n.sendLabel(), r.send);
    EXPECT_EQ(n.sentLabel(), r.sent);
    EXPECT_EQ(n.sendHelp(), r.help);
    EXPECT_EQ(n.sentUnopenableHelp(), r.unopenable);
  }
}

TEST(QuickNoteDestinationWordingTest, NamingAndWordingConvertOneToOne) {
  // Three kinds have the same name in both enums; notes pairs with appleNotes.
  const std::pair<Naming, Wording> pairs[] = {{Naming::vault, Wording::vault},
                                              {Naming::folder, Wording::folder},
                                              {Naming::notes, Wording::appleNotes},
                                              {Naming::notion, Wording::notion}};
  // Each pair is converted in both directions, so a mapping that merged two kinds would fail on
  // the way back.
  for (const auto& [naming, wording] : pairs) {
    EXPECT_EQ(QuickNoteDestinationWording(QuickNoteSendNaming(naming)).kind(), wording);
    EXPECT_EQ(QuickNoteDestinationWording(wording).naming().kind(), naming);
  }
  // fileLanding is not the conversion above. It answers with a place for files, so folder stays
  // folder while notes and notion, which are not file places, become the vault.
  EXPECT_EQ(QuickNoteDestinationWording::fileLanding(Naming::folder).kind(), Wording::folder);
  for (Naming other : {Naming::vault, Naming::notes, Naming::notion}) {
    EXPECT_EQ(QuickNoteDestinationWording::fileLanding(other).kind(), Wording::vault);
  }
}

TEST(QuickNoteDestinationWordingTest, MessagesNameThePlaceAndTheFileHome) {
  struct Row {
    Wording wording;
    const char* sentLabel;
    const char* meta;
    const char* deleteWhileSending;
    const char* alreadySending;
    const char* alreadySent;
    const char* chooseFile;
  };
  // The last column names a file home, not the wording's own place, so Apple Notes and Notion both
  // show the vault there. Notion again has shorter sentences of its own in the two sending
  // messages and the sent one.
  const Row rows[] = {
      {Wording::vault, "Sent to your vault", "sent to your vault",
       "This note is being sent to your vault right now. Wait for that to finish, then delete it.",
       "This note is already being sent to your vault.",
       "You already sent this note to your vault.",
       "In the Quick Notes settings, choose a destination in your vault first."},
      {Wording::folder, "Sent to your folder", "sent to your folder",
       "This note is being sent to your folder right now. Wait for that to finish, then delete "
       "it.",
       "This note is already being sent to your folder.",
       "You already sent this note to your folder.",
       "In the Quick Notes settings, choose a destination in your folder first."},
      {Wording::appleNotes, "Sent to Apple Notes", "sent to Apple Notes",
       "This note is being sent to Apple Notes right now. Wait for that to finish, then delete "
       "it.",
       "This note is already being sent to Apple Notes.",
       "You already sent this note to Apple Notes.",
       "In the Quick Notes settings, choose a destination in your vault first."},
      {Wording::notion, "Sent to Notion", "sent to Notion",
       "Still sending to Notion. Try again in a moment.", "Already sending to Notion.",
       "Already sent to Notion.",
       "In the Quick Notes settings, choose a destination in your vault first."},
  };
  for (const Row& r : rows) {
    const QuickNoteDestinationWording w(r.wording);
    EXPECT_EQ(w.sentLabel(), r.sentLabel);
    EXPECT_EQ(w.metaFragment(), r.meta);
    EXPECT_EQ(w.deleteWhileSendingMessage(), r.deleteWhileSending);
    EXPECT_EQ(w.alreadySendingMessage(), r.alreadySending);
    EXPECT_EQ(w.alreadySentMessage(), r.alreadySent);
    EXPECT_EQ(w.chooseFileDestinationMessage(), r.chooseFile);
  }
  const QuickNoteDestinationWording folder(Wording::folder);
  // The error detail is put after the colon unchanged: the angle brackets come through without
  // escaping.
  EXPECT_EQ(QuickNoteDestinationWording(Wording::notion).sendFailedMessage("HTTP 500 <x>"),
            "Couldn't send to Notion: HTTP 500 <x>");
  EXPECT_EQ(folder.fileHomeNotSetMessage(), "Choose your folder in Klovi first, then try again.");
  EXPECT_EQ(folder.noteCreateFailedMessage("/n/Inbox.md"),
            "Couldn't create the note in your folder at /n/Inbox.md.");
  EXPECT_EQ(QuickNoteDestinationWording(Wording::vault).writeFailedMessage(),
            "Couldn't write to your vault. Check that Klovi can reach it.");
}

// The checks run through the order of precedence. A false first flag gives no wording even with a
// placement on record. A true second flag gives Notion over an Apple Notes placement. Otherwise
// the recorded placement beats the current naming, and the naming decides when there is no
// placement.
TEST(QuickNoteDestinationWordingTest, SentTellsWhereANoteWent) {
  using W = QuickNoteDestinationWording;
  const QuickNoteSentPlacement placement{
      QuickNoteSentPlacement::Kind::appleNotes, {"x-coredata://n/1", "S"}, {}};
  EXPECT_EQ(W::sent(placement, false, Naming::notes, false), std::nullopt);
  EXPECT_EQ(W::sent(placement, true, Naming::notes, true), W(Wording::notion));
  EXPECT_EQ(W::sent(placement, true, Naming::folder, false), W(Wording::appleNotes));
  EXPECT_EQ(W::sent(std::nullopt, true, Naming::folder, false), W(Wording::folder));
  // Without a placement the naming goes through the file landing rule, so a current naming of
  // notes gives the vault and not Apple Notes.
  EXPECT_EQ(W::sent(std::nullopt, true, Naming::notes, false), W(Wording::vault));
}

// When the place a note went to is known, the text follows it and not the current naming, which is
// why the first three calls pass a naming that differs. With no record the naming picks the text,
// and the message says there is no record instead of claiming that the note was never sent.
TEST(QuickNoteDestinationWordingTest, DeleteConfirmationNeverPromisesTheDestination) {
  using W = QuickNoteDestinationWording;
  EXPECT_EQ(W::deleteConfirmation(W(Wording::vault), Naming::notes),
            "This removes the note from Klovi. You sent it to your vault earlier, and deleting it "
            "here doesn't touch anything in your vault.");
  EXPECT_EQ(W::deleteConfirmation(W(Wording::appleNotes), Naming::vault),
            "This removes the note from Klovi. You sent it to Apple Notes earlier, and deleting "
            "it here doesn't touch anything in Apple Notes.");
  EXPECT_EQ(W::deleteConfirmation(W(Wording::notion), Naming::vault),
            "Removes the note from Klovi. Nothing changes in Notion.");
  EXPECT_EQ(W::deleteConfirmation(std::nullopt, Naming::notion),
            "Removes the note from Klovi. Klovi has no record of sending it.");
  EXPECT_EQ(W::deleteConfirmation(std::nullopt, Naming::notes),
            "This removes the note from Klovi. Klovi has no record of sending it to Apple Notes, "
            "so check anywhere else you may have saved it.");
  EXPECT_EQ(W::deleteConfirmation(std::nullopt, Naming::folder),
            "This removes the note from Klovi. Klovi has no record of sending it to your folder, "
            "so check anywhere else you may have saved it.");
}

}  // namespace
}  // namespace klovi::app
