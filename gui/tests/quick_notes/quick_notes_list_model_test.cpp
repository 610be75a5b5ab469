// The Quick notes list model over the real inbox of a temporary home: its
// reloads (ordered, coalesced), the selection across reloads, sends and
// deletes with their guards and messages, the move to the next unsent note
// and where it is withheld, and the wording of every failure. Sends go
// through the application's deliverer behind a gate that can hold them in
// flight; a model of its own runs on a pool the test can hold up.
#include "klovi/gui/quick_notes/quick_notes_list_model.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <filesystem>

#include "klovi/library/receipts_fold_reader.h"
#include "klovi/testing/file_contents.h"
#include "klovi/voice/quick_notes/inbox_selection.h"
#include "quick_notes_home.h"

namespace klovi::gui::quick_notes {
namespace {

namespace fs = std::filesystem;
using testing::at;
using testing::kGuardMs;
using Error = voice::QuickNotesInboxError;
using Wording = klovi::app::QuickNoteDestinationWording;

// Tests work with one of two models: model(), which belongs to the window after open(), or own(),
// which has no window and runs on a pool the test can block. Both stand on the same store and
// promoter, so notes kept through the fixture reach either.
class QuickNotesListModelTest : public testing::QuickNotesHome {
 protected:
  // Runs before the base destructor, while the chain and promoter still exist. The gate opens
  // first, because waitForDone() would never return with the task from hold() still blocked; the
  // model goes before the wait.
  ~QuickNotesListModelTest() override {
    held_.set(true);
    own_.reset();
    pool_.waitForDone();
  }
  // A model of the test's own, on a pool of one thread that `hold()` can
  // keep busy, its receipts counted and held by `loads_`.
  QuickNotesListModel& own() {
    if (!own_) {
      pool_.setMaxThreadCount(1);
      // Starts from the parts the window would use, so only the pool, the load lane and the
      // receipts reader differ from the real wiring.
      QuickNotesListModel::Deps deps = controller().viewParts(environment()).model;
      deps.pool = &pool_;
      // Loads and the other work share the one thread, so a single blocked task holds up both and
      // everything runs in the order it was queued.
      deps.loadLane = &pool_;
      deps.loadJoins = [this, stateDir = stateDir()] {
        // Counted before the gate, so a test can wait for a load to have begun while the gate
        // still holds it.
        ++loadCount_;
        loads_.pass();
        return library::ReceiptsFoldReader(platform::FileSystem::posix(), stateDir).loadJoins();
      };
      own_ = std::make_unique<QuickNotesListModel>(std::move(deps));
    }
    return *own_;
  }
  // Keeps the pool's one thread busy until `held_` opens.
  void hold() {
    // Closed before the task is queued; the other way round the task could run straight through an
    // open gate and block nothing.
    held_.set(false);
    pool_.start([this] { held_.pass(); });
  }
  // Waits for everything queued on `model` before now to be applied.
  void barrier(QuickNotesListModel& model) {
    // Queues one more reload and waits for its completion callback, which comes after the work
    // queued earlier. That reload is a real load, so it adds one to loadCount_.
    bool applied = false;
    model.reloadAndWait([&] { applied = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return applied; }, kGuardMs));
  }
  // Finds the note by its exact text and passes over items whose text is unavailable. Give each
  // note in a test a different text, since the first match wins.
  std::string idOf(const QuickNotesListModel& model, const std::string& text) {
    for (const auto& section : model.sections()) {
      for (const auto& item : section.items) {
        if (item.text && *item.text == text) return item.id.str();
      }
    }
    ADD_FAILURE() << "no note " << text;
    return {};
  }
  // The id must be in the current sections, as the lookup result is dereferenced unchecked. The
  // copy it returns stays usable after a reload replaces the sections.
  voice::QuickNoteListItem itemOf(const QuickNotesListModel& model, const std::string& id) {
    return *voice::QuickNotesSelection::item(id, model.sections());
  }
  // Goes through the keyboard shortcut, Ctrl+Return on the focused widget, so it needs a window
  // shown by open() and acts on whichever note is selected.
  void sendSelected() {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return, Qt::ControlModifier);
  }

  QThreadPool pool_;
  app::testing::ReadGate held_{true};
  app::testing::ReadGate loads_{true};
  std::atomic<int> loadCount_{0};
  std::unique_ptr<QuickNotesListModel> own_;
};

// Counts loads to show the merging: with the gate closed, load 1 is stuck, the three requests add
// one load between them, and the barrier adds the last, 1 + 1 + 1 = 3. Without merging the count
// would be 5.
TEST_F(QuickNotesListModelTest, ReloadsRunInOrderAndRequestsWhileOneRunsCollapseIntoOne) {
  keep("first idea", at(2027, 1, 4, 9, 15));
  QuickNotesListModel& model = own();
  loads_.set(false);
  model.reloadAndWait();
  // The first load has to be running, not just queued, before the next requests are made; only
  // then do they count as arriving during a load.
  ASSERT_TRUE(QTest::qWaitFor([&] { return loadCount_ == 1; }, kGuardMs));
  // Three requests while the first load runs: they become one.
  model.reload();
  model.reload();
  // Turns the event loop once between requests, so the merging is shown to hold across turns and
  // not only for calls made back to back.
  QTest::qWait(0);
  model.reload();
  loads_.set(true);
  barrier(model);
  EXPECT_EQ(loadCount_, 3) << "the first, one for the three requests, and the barrier";
  EXPECT_TRUE(model.loaded());
  EXPECT_EQ(model.sections().size(), 1u);
}

// The capture times fall from 9:15 to 9:05 because the list puts the newest first, which makes
// "first idea" the top note and the expected selection.
TEST_F(QuickNotesListModelTest, TheFirstReloadSelectsTheFirstNoteAndAVanishedSelectionFallsBack) {
  keep("first idea", at(2027, 1, 4, 9, 15));
  keep("second idea", at(2027, 1, 4, 9, 10));
  keep("third idea", at(2027, 1, 4, 9, 5));
  ASSERT_NE(open(), nullptr);
  QuickNotesListModel& m = model();
  EXPECT_EQ(m.selectedID(), idOf(m, "first idea"));
  // The user's choice survives a reload.
  m.setSelectedID(idOf(m, "second idea"));
  // Kept while the window is open, with no reload asked for here: the wait below passes once the
  // window has picked the change up itself. At 9:00 it is the oldest note, so it doesn't displace
  // the top one.
  keep("fourth idea", at(2027, 1, 4, 9, 0));
  ASSERT_TRUE(QTest::qWaitFor([&] { return ids().size() == 4; }, kGuardMs));
  EXPECT_EQ(m.selectedID(), idOf(m, "second idea"));
  // Deleted elsewhere: the next reload selects the first note.
  ASSERT_TRUE(chain().inbox().remove(itemOf(m, idOf(m, "second idea"))));
  // The removal went through the inbox and not the model, so the model's own rule for choosing a
  // neighbour isn't involved. The fallback is the top note, not "third idea", which came next.
  ASSERT_TRUE(QTest::qWaitFor([&] { return ids().size() == 3; }, kGuardMs));
  EXPECT_EQ(m.selectedID(), idOf(m, "first idea"));
  // ids() returns a copy of the list, so the loop goes over a fixed set while the notes disappear
  // from the store.
  for (const std::string& id : ids()) ASSERT_TRUE(chain().inbox().remove(itemOf(m, id)));
  ASSERT_TRUE(QTest::qWaitFor([&] { return ids().empty(); }, kGuardMs));
  EXPECT_EQ(m.selectedID(), std::nullopt);
}

TEST_F(QuickNotesListModelTest, ASendRunsOnceAndADeleteWhileItRunsIsRefused) {
  const std::string month = keep("first idea", at(2027, 1, 4, 9, 15));
  ASSERT_NE(open(), nullptr);
  QuickNotesListModel& m = model();
  const std::string id = idOf(m, "first idea");
  // Holds the send inside the promoter, which keeps it in flight for as long as the checks below
  // need.
  promoter().gate.set(false);
  sendSelected();
  ASSERT_TRUE(QTest::qWaitFor([&] { return promoter().calls == 1; }, kGuardMs));
  // Tries the second send both ways, by the shortcut and by calling the model directly, so the
  // guard is shown to sit in the model and not just in a disabled control. The count of 1 at the
  // end covers both.
  sendSelected();
  m.promote(itemOf(m, id));
  EXPECT_FALSE(control(QStringLiteral("Delete"))->isEnabled()) << "no delete while it sends";
  // The Delete control is already disabled, so the model is called directly to reach its own
  // refusal and message.
  m.remove(itemOf(m, id));
  EXPECT_EQ(m.lastError(),
            "This note is being sent to your folder right now. Wait for that to finish, then "
            "delete it.");
  EXPECT_TRUE(m.deletingIDs().empty());
  promoter().gate.set(true);
  ASSERT_TRUE(settle());
  EXPECT_EQ(promoter().calls, 1);
  EXPECT_EQ(m.lastError(), std::nullopt) << "a send that lands clears the note's message";
  // The refused delete must leave the month file alone, so the text is looked for on disk and not
  // only in the list.
  EXPECT_NE(klovi::testing::readFile(month).find("first idea"), std::string::npos);
  EXPECT_TRUE(m.isSent(itemOf(m, id)));
}

TEST_F(QuickNotesListModelTest, ASendWhoseRecordWasLostSaysSoStaysSentAndDoesNotMoveOn) {
  keep("first idea", at(2027, 1, 4, 9, 15));
  keep("second idea", at(2027, 1, 4, 9, 10));
  ASSERT_NE(open(), nullptr);
  QuickNotesListModel& m = model();
  const std::string id = idOf(m, "first idea");
  // Set before the send, as the promoter reads it after delivering. The note then reaches the
  // folder, but its "promote" line is cut from the index.
  promoter().loseRecord = true;
  sendSelected();
  ASSERT_TRUE(settle());
  EXPECT_EQ(m.lastError(),
            "Your note was copied to your folder, but Klovi couldn't record that it was sent, so "
            "it may still show here as not yet sent. Check your folder before sending it again "
            "so you don't end up with two copies.");
  // The two answers differ on purpose: the inbox reads the index, where the record is gone, while
  // the model remembers that this send went out. The button follows the model, so it shows the
  // note as sent and stays disabled.
  EXPECT_FALSE(itemOf(m, id).promoted) << "the inbox lists it as not sent";
  const QuickNotesPrimaryAction action = QuickNotesPrimaryAction::of(m);
  EXPECT_EQ(action.label, "Sent to folder");
  EXPECT_FALSE(action.enabled);
  EXPECT_EQ(action.help, "Already sent to your folder. Klovi can't find the note it went to");
  EXPECT_EQ(action.identity, "sent");
  // Runs the clock over the full pause, after which an ordinary send would move to "second idea".
  // The selection has to stay, so the user sees the message beside the note it is about.
  clock_.advance(QuickNotesListModel::kAdvanceDelay);
  EXPECT_EQ(m.selectedID(), id);
  m.promote(itemOf(m, id));
  EXPECT_EQ(promoter().calls, 1) << "it cannot be sent again from this window";
}

TEST_F(QuickNotesListModelTest, ANoteSentFromElsewhereIsRefusedInTheWordsOfWhereItWent) {
  keep("first idea", at(2027, 1, 4, 9, 15));
  ASSERT_NE(open(), nullptr);
  QuickNotesListModel& m = model();
  const std::string id = idOf(m, "first idea");
  // Another window sent it to Apple Notes before this one read it again.
  recordPromote(id, "apple-notes", "CHAIN-1");
  // The window's list still shows the note as unsent, so the shortcut starts a send, and the
  // refusal comes from the record in the index.
  sendSelected();
  ASSERT_TRUE(settle());
  // The route here is still the folder set by the constructor, yet the message names Apple Notes:
  // the wording follows the mode recorded for the note, not the current destination.
  EXPECT_EQ(m.lastError(), "You already sent this note to Apple Notes.");
  const QuickNotesPrimaryAction action = QuickNotesPrimaryAction::of(m);
  EXPECT_EQ(action.label, "Sent to Apple Notes");
  EXPECT_EQ(action.help, "Sent to Apple Notes. Klovi didn't record which note it landed in");
  EXPECT_EQ(action.identity, "sent-notes");
  EXPECT_FALSE(action.enabled);
}

// The interface clock is moved by hand, so the pause before the move to the next note ends only
// when the test advances it.
TEST_F(QuickNotesListModelTest, TheMoveToTheNextNoteWaitsForTheUserAndNeverRunsOffTheEnd) {
  keep("first idea", at(2027, 1, 4, 9, 15));
  keep("second idea", at(2027, 1, 4, 9, 10));
  keep("third idea", at(2027, 1, 4, 9, 5));
  ASSERT_NE(open(), nullptr);
  QuickNotesListModel& m = model();
  const std::string first = idOf(m, "first idea"), second = idOf(m, "second idea"),
                    third = idOf(m, "third idea");
  // Moving away and back while the send runs: the user has navigated.
  promoter().gate.set(false);
  sendSelected();
  ASSERT_TRUE(QTest::qWaitFor([&] { return promoter().calls == 1; }, kGuardMs));
  m.setSelectedID(third);
  // Ends on the note it started from, so comparing the selection before and after the send would
  // show no change. The model has to notice the navigation itself to withhold the move to "second
  // idea".
  m.setSelectedID(first);
  promoter().gate.set(true);
  ASSERT_TRUE(settle());
  clock_.advance(QuickNotesListModel::kAdvanceDelay);
  EXPECT_EQ(m.selectedID(), first);
  // A choice made during the pause stands.
  m.setSelectedID(second);
  sendSelected();
  ASSERT_TRUE(settle());
  clock_.advance(0.5);
  m.setSelectedID(third);
  // Adds a full delay on top of the 0.5 already passed, so a move still pending from the send
  // would be overdue by now.
  clock_.advance(QuickNotesListModel::kAdvanceDelay);
  EXPECT_EQ(m.selectedID(), third);
  // The last unsent note sent: nothing after it, the selection stays.
  sendSelected();
  ASSERT_TRUE(settle());
  // Makes sure the send really landed; otherwise an unchanged selection would prove nothing about
  // reaching the end of the list.
  ASSERT_TRUE(m.isSent(itemOf(m, third)));
  clock_.advance(QuickNotesListModel::kAdvanceDelay);
  EXPECT_EQ(m.selectedID(), third);
}

TEST_F(QuickNotesListModelTest, ADeleteSelectsItsNeighbourUnlessTheUserMovedMeanwhile) {
  keep("first idea", at(2027, 1, 4, 9, 15));
  keep("second idea", at(2027, 1, 4, 9, 10));
  keep("third idea", at(2027, 1, 4, 9, 5));
  QuickNotesListModel& m = own();
  // No window starts this model, so the test does, and the barrier then waits until the three
  // notes are listed.
  m.start();
  barrier(m);
  // Waits for the delete to leave deletingIDs(), by which time the selection that follows from it
  // can be checked.
  const auto removeAndWait = [&](const std::string& id) {
    m.remove(itemOf(m, id));
    ASSERT_TRUE(QTest::qWaitFor([&] { return m.deletingIDs().empty(); }, kGuardMs));
  };
  // The middle one: the next.
  m.setSelectedID(idOf(m, "second idea"));
  // Looked up before the delete, so the check afterwards compares against an id that doesn't
  // depend on the list the delete leaves behind.
  const std::string third = idOf(m, "third idea");
  removeAndWait(idOf(m, "second idea"));
  EXPECT_EQ(m.selectedID(), third);
  // The last one: the one before.
  removeAndWait(third);
  EXPECT_EQ(m.selectedID(), idOf(m, "first idea"));
  // The user moves while the delete waits its turn: the choice stands
  // (the neighbour would have been the fourth).
  keep("fourth idea", at(2027, 1, 4, 9, 0));
  keep("fifth idea", at(2027, 1, 4, 8, 55));
  // Brings the two new notes into the list, now first, fourth, fifth, before their ids are looked
  // up.
  barrier(m);
  const std::string fourth = idOf(m, "fourth idea"), fifth = idOf(m, "fifth idea");
  m.setSelectedID(idOf(m, "first idea"));
  // Blocks the pool's only thread, so the delete stays queued and the selection below surely
  // changes before it runs.
  hold();
  m.remove(itemOf(m, idOf(m, "first idea")));
  m.setSelectedID(fifth);
  held_.set(true);
  ASSERT_TRUE(QTest::qWaitFor([&] { return m.deletingIDs().empty(); }, kGuardMs));
  EXPECT_EQ(m.selectedID(), fifth);
  // The only one left: nothing.
  removeAndWait(fourth);
  // The deleted note wasn't the selected one, so the selection stays on "fifth idea". Only the
  // next delete takes the last note and leaves nothing to select.
  EXPECT_EQ(m.selectedID(), fifth);
  removeAndWait(fifth);
  EXPECT_EQ(m.selectedID(), std::nullopt);
  EXPECT_TRUE(m.sections().empty());
}

// Fills only the fields a case needs. The month file matters to the delete failures that name it,
// the store error to storeFailed and the refusal to promoteFailed.
Error failure(Error::Kind kind, std::string monthFile = {},
              std::optional<voice::QuickNoteStoreError> store = std::nullopt,
              std::optional<voice::QuickNotePromoteFailure> promote = std::nullopt) {
  return Error{kind, std::move(monthFile), std::move(store), std::move(promote)};
}

// The default message "x" is a marker: it is absent from the expected wording of the settings and
// vault causes, which shows that those texts come from the cause. Only the connector case passes a
// real message and expects it to be repeated.
voice::QuickNotePromoteFailure refusal(
    voice::QuickNotePromoteFailure::Cause cause, std::string message = "x",
    std::optional<voice::QuickNoteVaultError> vault = std::nullopt) {
  return {voice::QuickNotePromoteFailure::Kind::refused, std::move(message), cause,
          std::move(vault)};
}

// Needs no home or window, as friendly() is called on the class with just an error, an operation
// and a destination.
TEST(QuickNotesFailureWording, EachFailureReadsForTheDestinationAndTheOperation) {
  using Op = QuickNotesListModel::Operation;
  using F = voice::QuickNotePromoteFailure;
  // Four destinations, because one failure can read differently for each: alreadyPromoted gives
  // "You already sent this note to your folder." for a folder but "Already sent to Notion." for
  // Notion.
  const Wording vault = Wording::Kind::vault, folder = Wording::Kind::folder,
                notes = Wording::Kind::appleNotes, notion = Wording::Kind::notion;
  // One store error serves both storeFailed rows, where the operation alone picks the opening
  // words, delete or send. The expected texts append disk.description(), so the test doesn't
  // depend on how the platform words the error.
  voice::QuickNoteStoreError disk;
  disk.operation = "write(temp)";
  disk.cause = platform::Error::fromErrno(28, "/q/2027-01.md");
  struct Case {
    Error error;
    Op op;
    Wording d;
    std::string message;
  };
  // Delete failures are given the full path "/q/2027-01.md" but expect only "2027-01.md" in the
  // message. A new failure kind, or a new wording for a destination, needs a row here to be
  // covered.
  const std::vector<Case> cases = {
      {failure(Error::Kind::deleteTargetAmbiguous, "/q/2027-01.md"), Op::remove, vault,
       "Couldn't pin down this note's line in 2027-01.md, so nothing was deleted. Open the file "
       "to edit it directly."},
      {failure(Error::Kind::deleteEventNotRecorded, "/q/2027-01.md"), Op::remove, vault,
       "This note's line was removed from 2027-01.md, but Klovi couldn't finish recording the "
       "change. It may still show here as unavailable rather than gone. Reopen this window to "
       "check."},
      {failure(Error::Kind::textUnavailable), Op::send, vault,
       "This note's text couldn't be read from storage."},
      {failure(Error::Kind::promoteAlreadyInFlight), Op::send, notes,
       "This note is already being sent to Apple Notes."},
      {failure(Error::Kind::promoteAlreadyInFlight), Op::send, notion,
       "Already sending to Notion."},
      {failure(Error::Kind::alreadyPromoted), Op::send, folder,
       "You already sent this note to your folder."},
      {failure(Error::Kind::alreadyPromoted), Op::send, notion, "Already sent to Notion."},
      {failure(Error::Kind::deleteAlreadyInFlight), Op::remove, vault,
       "This note is already being deleted."},
      {failure(Error::Kind::promoteFailed, "", std::nullopt,
               refusal(F::Cause::connector, "Notes is not running")),
       Op::send, notes, "Couldn't send to Apple Notes: Notes is not running"},
      {failure(Error::Kind::promoteFailed, "", std::nullopt, refusal(F::Cause::notAVaultMode)),
       Op::send, folder, "In the Quick Notes settings, choose a destination in your folder first."},
      {failure(Error::Kind::promoteFailed, "", std::nullopt, refusal(F::Cause::pinnedNoteUnset)),
       Op::send, vault,
       "No pinned note is set. Pick one in the Quick Notes settings, or switch to a daily or "
       "weekly note."},
      {failure(
           Error::Kind::promoteFailed, "", std::nullopt,
           refusal(F::Cause::vault, "x", voice::QuickNoteVaultError::insertFailed("/v/a.md", ""))),
       Op::send, folder, "Couldn't write to your folder. Check that Klovi can reach it."},
      {failure(Error::Kind::storeFailed, "", disk), Op::remove, vault,
       "Couldn't delete this note: " + disk.description()},
      {failure(Error::Kind::storeFailed, "", disk), Op::send, vault,
       "Couldn't send to your vault: " + disk.description()},
  };
  for (const Case& c : cases) {
    // Prints the expected message on a mismatch, which tells which row of the table failed.
    EXPECT_EQ(QuickNotesListModel::friendly(c.error, c.op, c.d), c.message) << c.message;
  }
}

}  // namespace
}  // namespace klovi::gui::quick_notes
