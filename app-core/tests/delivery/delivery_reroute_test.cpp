// Rerouting a left-behind note over the real delivery program's journal: a
// Markdown delivery that failed at an old destination is sent to the one
// its route names today and the old chain is closed; every refusal, a
// failed new delivery, and the old chain changing while the new delivery
// runs.
#include "klovi/app/delivery/delivery_reroute.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "history_actions_fixture.h"
#include "klovi/delivery/core/delivery_environment.h"
#include "klovi/delivery/core/receipt_store.h"
#include "klovi/testing/file_contents.h"

namespace klovi::app {
namespace {

using delivery::DeliveryStatus;
using klovi::testing::readFile;
using klovi::testing::writeFile;
using Outcome = DeliveryReroute::Outcome;

// A fresh fixture object is built for each test, so every test starts with one failed chain at
// "old", a route that names "notes", and an empty notes count.
class DeliveryRerouteTest : public ::testing::Test, protected testing::HistoryActionsFixture {
 protected:
  DeliveryRerouteTest() {
    // "old" is Apple Notes, which the delivery program hands to the
    // application: a failed chain left behind once the route moved on.
    writeProfiles("notes");
    saveArtifact("M1", "# Standup\n\nShip on Friday.\n");
    // The explicit --to is needed because the default route already names "notes"; without it the
    // note would go there and no left-behind chain would exist.
    const auto failed = cli({"deliver", "M1", "--to=old", "--porcelain"});
    // Fatal assertions cannot be used in a constructor, so a failed setup is only recorded here
    // and the test body still runs. The emptiness check that follows keeps back() from being
    // called on an empty vector.
    EXPECT_NE(failed.status, 0);
    const auto journal = receipts();
    if (!journal.empty()) oldReceipt_ = journal.back().receiptId;
  }

  // "old" (Apple Notes) and "notes" (the notes folder); `meeting` the
  // default.
  void writeProfiles(const std::string& meeting) const {
    // The JSON is joined from raw pieces and nothing is escaped, so the folder path and `meeting`
    // must not contain quotes or backslashes. `meeting` need not be a known profile: "nowhere"
    // yields a readable file whose default points at nothing, which one refusal case relies on.
    writeFile(destinations(),
              R"({"v":1,"profiles":[{"profile_id":"old","connector":"apple_notes",)"
              R"("display_name":"Old notes","config":{"account_name":"iCloud",)"
              R"("folder_name":"Meetings"}},{"profile_id":"notes","connector":"markdown_folder",)"
              R"("display_name":"Meeting notes","config":{"folder_path":")" +
                  notesDir() + R"("}}],"defaults":{"meeting":")" + meeting + R"("}})");
  }

  // The journal is read from disk at each call, so the result is a snapshot. A test has to call
  // this again after a delivery or an acknowledgement to see the new lines.
  std::vector<delivery::DeliveryReceipt> receipts() const {
    return delivery::ReceiptStore(delivery::DeliveryEnvironment(state()).receiptsPath(),
                                  platform::FileSystem::posix())
        .load();
  }

  // Each call builds a new object, so pressing twice in a test carries no memory over except what
  // is on disk. The environment names the same destinations file that writeProfiles writes, and
  // Notion is reported as off so that no Notion path is taken.
  DeliveryReroute reroute(DeliveryReroute::Options options = {}) {
    NotionDrainAccess noNotion;
    noNotion.isEnabled = [] { return false; };
    return DeliveryReroute(env(),
                           {{"HOME", root_.home()}, {"KLOVI_DESTINATIONS_FILE", destinations()}},
                           sys_, refusals_, noNotion, std::move(options));
  }

  // Only .md files directly in the folder count; subfolders are not entered. The iterator throws
  // when the path is not a directory, so this cannot be called once a test has replaced the folder
  // with a file.
  std::size_t notesWritten() const {
    std::size_t count = 0;
    for (const auto& file : std::filesystem::directory_iterator(notesDir())) {
      if (file.path().extension() == ".md") ++count;
    }
    return count;
  }

  // Stays empty when the setup left no receipt, which the first test checks before relying on it.
  std::string oldReceipt_;
};

TEST_F(DeliveryRerouteTest, ALeftBehindNoteLandsOnceAndItsOldChainIsClosed) {
  ASSERT_FALSE(oldReceipt_.empty());
  // The arguments are the artifact, the receipt of the old chain, the profile that chain belongs
  // to, and the destination the user confirmed. The last one must match what the route names at
  // the time of the call.
  const Outcome outcome = reroute().reroute("M1", oldReceipt_, "old", "notes");
  // The outcome carries the display name "Meeting notes", not the profile id "notes". A complete
  // reroute has no outcome line, since there is nothing left to tell the user.
  EXPECT_EQ(outcome, Outcome::rerouted("Meeting notes"));
  EXPECT_EQ(RerouteCopy::outcomeLine(outcome), std::nullopt);
  EXPECT_EQ(notesWritten(), 1u);

  const auto journal = receipts();
  // This is a reference into the local snapshot, so `journal` has to stay alive while it is used.
  // The last line belongs to "old" although the note went to "notes": the old chain is closed
  // after the new delivery, and the reason records that it was rerouted.
  const auto& ack = journal.back();
  EXPECT_EQ(ack.profileId, "old");
  EXPECT_EQ(ack.status, DeliveryStatus::delivered);
  EXPECT_EQ(ack.ack, true);
  EXPECT_EQ(ack.ackReason, "rerouted_to_new_destination");
  // The delivery program owes nothing any more.
  EXPECT_NE(cli({"deliveries", "list", "--failed", "--json"}).out.find(R"("count":0)"),
            std::string::npos);

  // Pressed again: the old chain is finished, nothing is sent twice.
  EXPECT_EQ(reroute().reroute("M1", oldReceipt_, "old", "notes"),
            Outcome::refused("this delivery is already finished; nothing is waiting on it"));
  // The count is still 1, so the second press was refused before anything was written and not
  // merely reported as refused.
  EXPECT_EQ(notesWritten(), 1u);
}

TEST_F(DeliveryRerouteTest, RefusalsChangeNothing) {
  // `arrange` puts the destinations file into the state the case needs. The four strings after it
  // are passed to reroute in that order, and `reason` is the bare middle part of the line shown to
  // the user.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string artifact, receipt, from, confirmed;
    std::string reason;
  };
  // Each case breaks one condition and keeps the others valid. "already the destination" confirms
  // "old" as well, because a confirmation of "notes" would be refused as a changed destination
  // instead. "another chain's receipt" uses a real receipt id under the wrong profile, so knowing
  // the id is not enough.
  const Case cases[] = {
      {"no artifact", [] {}, "M9", oldReceipt_, "old", "notes",
       "the saved transcript for this item couldn't be read"},
      {"destinations unreadable", [this] { writeFile(destinations(), "{not json"); }, "M1",
       oldReceipt_, "old", "notes", "your destinations couldn't be read"},
      {"no default", [this] { writeProfiles("nowhere"); }, "M1", oldReceipt_, "old", "notes",
       "there's no current destination to send it to"},
      {"changed since confirmed", [] {}, "M1", oldReceipt_, "old", "vault",
       "your destination changed since you confirmed; check the new one and try again"},
      {"already the destination", [this] { writeProfiles("old"); }, "M1", oldReceipt_, "old", "old",
       "this is already going to your current destination"},
      {"unknown receipt", [] {}, "M1", "r-unknown", "old", "notes",
       "this delivery's record didn't match what Klovi had on screen"},
      {"another chain's receipt", [] {}, "M1", oldReceipt_, "notes-elsewhere", "notes",
       "this delivery's record didn't match what Klovi had on screen"},
  };
  // Taken before the loop as raw text, so even an added line that leaves the chain's state alone
  // would show up in the comparison at the end.
  const std::string journalBefore = readFile(delivery::DeliveryEnvironment(state()).receiptsPath());
  for (const Case& c : cases) {
    // The valid file is restored before each arrangement. Otherwise the unreadable JSON of the
    // second case would still be there for the cases whose `arrange` does nothing.
    writeProfiles("notes");
    c.arrange();
    const Outcome outcome = reroute().reroute(c.artifact, c.receipt, c.from, c.confirmed);
    EXPECT_EQ(outcome, Outcome::refused(c.reason)) << c.name;
    EXPECT_EQ(RerouteCopy::outcomeLine(outcome),
              "Couldn't send it: " + c.reason + ". Nothing changed.");
  }
  EXPECT_EQ(readFile(delivery::DeliveryEnvironment(state()).receiptsPath()), journalBefore);
  EXPECT_EQ(notesWritten(), 0u);
}

TEST_F(DeliveryRerouteTest, AFailedNewDeliveryLeavesTheOldChainOwed) {
  // The notes folder is a file now: the new delivery fails too.
  std::filesystem::remove_all(notesDir());
  // The folder has to be removed first, since a file cannot be created at a path where a directory
  // stands.
  writeFile(notesDir(), "");
  const Outcome outcome = reroute().reroute("M1", oldReceipt_, "old", "notes");
  // Fatal, because the text read below has a meaning of its own only for this kind of outcome. The
  // text is checked to be present and to be repeated in the line, without fixing its wording.
  ASSERT_EQ(outcome.kind, Outcome::Kind::deliveryFailed);
  EXPECT_FALSE(outcome.text.empty());
  EXPECT_EQ(RerouteCopy::outcomeLine(outcome), "Couldn't send it: " + outcome.text +
                                                   ". It's still queued for its original "
                                                   "destination.");
  // The journal is loaded again here, after the failed attempt. The old chain must still count as
  // reroutable, so that the user can press again once the folder works.
  EXPECT_EQ(DeliveryReroute::chainState(oldReceipt_, "M1", "old", receipts()),
            DeliveryReroute::ChainState::reroutable);
}

TEST_F(DeliveryRerouteTest, TheOldChainChangingMeanwhileDecidesWhatIsLeft) {
  // The delivery program acknowledges the old chain while the note lands:
  // nothing is owed, so the reroute is complete.
  const Outcome acked = reroute({.betweenDeliveryAndAck = [this] {
                          // The callback runs after the new delivery has landed and before the old
                          // chain is closed. By the time the reroute comes to close it, this
                          // acknowledgement has already done so, and that is treated as success
                          // and not as a conflict.
                          EXPECT_EQ(cli({"delivery", "ack", oldReceipt_}).status, 0);
                        }}).reroute("M1", oldReceipt_, "old", "notes");
  EXPECT_EQ(acked, Outcome::rerouted("Meeting notes"));
}

TEST_F(DeliveryRerouteTest, AnAttemptStartedMeanwhileAsksToPressAgain) {
  // A retry of the old chain begins while the note lands: its intent is in
  // the journal without a closing line.
  const std::string journal = delivery::DeliveryEnvironment(state()).receiptsPath();
  // Captures by reference are fine here because the callback runs inside the reroute call, while
  // the locals of the test are still alive.
  const Outcome outcome = reroute({.betweenDeliveryAndAck = [&] {
                            // Read inside the callback so that the lines of the new delivery are
                            // included. A copy taken earlier would erase them when the file is
                            // written back.
                            const std::string text = readFile(journal);
                            // The old chain's failed line, turned into a fresh open intent.
                            std::string line;
                            std::istringstream lines(text);
                            // The loop does not stop at a match, so the last failed line of the
                            // chain is the one kept. The id is searched with its quotes, which
                            // prevents a match on a longer id that merely contains it.
                            for (std::string each; std::getline(lines, each);) {
                              if (each.find("\"" + oldReceipt_ + "\"") != std::string::npos &&
                                  each.find("\"failed\"") != std::string::npos) {
                                line = each;
                              }
                            }
                            // Inside the lambda this ends only the callback, not the test. It also
                            // guards the replacements below, because find would return npos on an
                            // empty line and replace would throw.
                            ASSERT_FALSE(line.empty());
                            // The length 8 covers the six letters of failed and both quotes.
                            // Dropping the quotes from either side would leave broken JSON.
                            line.replace(line.find("\"failed\""), 8, "\"intent\"");
                            // The new id makes this a separate attempt of the same artifact and
                            // profile, with no later line that closes it.
                            line.replace(line.find(oldReceipt_), oldReceipt_.size(), "r-retrying");
                            // The old text is kept and one line is added, with its own newline
                            // because getline stripped the original one.
                            writeFile(journal, text + line + "\n");
                          }}).reroute("M1", oldReceipt_, "old", "notes");
  // The true flag selects the advice to press again; with false the line asks the user to mark the
  // delivery by hand, as the texts test below shows.
  EXPECT_EQ(outcome, Outcome::landedButNotClosed(
                         "the original delivery started again while this ran", true));
  EXPECT_EQ(RerouteCopy::outcomeLine(outcome),
            "The note was delivered, but the old delivery couldn't be closed (the original "
            "delivery started again while this ran). Press again to finish.");
  // The note has landed once even though the reroute could not finish, so the outcome must not
  // read as a failed delivery.
  EXPECT_EQ(notesWritten(), 1u);
}

TEST(RerouteCopyTest, TextsNameBothDestinations) {
  EXPECT_EQ(RerouteCopy::leftBehindLabel("Old"),
            "Going to Old, which is no longer your destination.");
  EXPECT_EQ(RerouteCopy::confirmTitle("Vault"), "Send this to Vault instead?");
  EXPECT_EQ(RerouteCopy::confirmMessage("Old", "Vault"),
            "Klovi delivers this note to Vault now, then stops trying Old. Nothing is deleted. If "
            "the old delivery was already in flight, you could end up with the note in both "
            "places.");
  EXPECT_EQ(RerouteCopy::confirmAction("Vault"), "Send to Vault");
  // With the flag false, pressing again is not offered: the line sends the user to check the old
  // destination and close the delivery there.
  EXPECT_EQ(RerouteCopy::outcomeLine(Outcome::landedButNotClosed("it changed", false)),
            "The note was delivered. The old delivery is still open because it changed. Check "
            "that destination, then mark it delivered.");
}

}  // namespace
}  // namespace klovi::app
