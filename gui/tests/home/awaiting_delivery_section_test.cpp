// The awaiting-delivery section as a person meets it: notes left undelivered
// by the real delivery program in a temporary home, the application's outbox
// store and model over them, each control found by its accessible name and
// clicked. Retry and mark delivered run the delivery program; send here
// instead delivers to the current destination and closes the old chain;
// every action shows in the journal. One grab per state goes to
// screenshots/home/ in the build folder.
#include "klovi/gui/home/awaiting_delivery_section.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QDir>
#include <QFrame>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <filesystem>

#include "awaiting_delivery_fixture.h"
#include "keyboard.h"
#include "klovi/app/delivery/outbox_store.h"

namespace klovi::gui::home {
namespace {

using testing::AwaitingDeliveryTest;

// Grabs `widget` to awaiting_<name>.png, so save(&section, "failed") gives awaiting_failed.png.
// The folder is made first because saving an image doesn't create missing folders. A failed save
// is recorded without ending the caller.
void save(QWidget* widget, const char* name) {
  const QString dir = QStringLiteral(KLOVI_SCREENSHOT_DIR) + "/home";
  QDir().mkpath(dir);
  // Rows that left are deleted on the next turn, and the layout settles on
  // the one after.
  QApplication::processEvents();
  QApplication::processEvents();
  EXPECT_TRUE(widget->grab().save(dir + "/awaiting_" + name + ".png")) << name;
}

// Takes what inRow() or a search by name returned, null included. The assertion returns from this
// helper alone: the test is marked failed but goes on to its next line.
void click(QWidget* control) {
  ASSERT_NE(control, nullptr);
  QTest::mouseClick(control, Qt::LeftButton);
}

// The open message box's button titled `title`, clicked.
void answer(QDialog* dialog, const QString& title) {
  // The cast gives null for a null dialog as well as for one of another class, so a confirmation
  // that never opened fails on the next line.
  auto* box = qobject_cast<QMessageBox*>(dialog);
  ASSERT_NE(box, nullptr);
  for (QAbstractButton* button : box->buttons()) {
    // The match is on the whole label, so "Mark delivered" doesn't hit a button with an ellipsis
    // after it. The loop ends with the click, as the answer may close the box.
    if (button->text() == title) {
      QTest::mouseClick(button, Qt::LeftButton);
      return;
    }
  }
  FAIL() << "no button " << title.toStdString();
}

// Searches the window's whole tree, so a dialog has to be a descendant of it to be found. Closed
// dialogs that are still in the tree are passed over; null means none is open.
QDialog* openDialog(QWidget* window) {
  for (auto* dialog : window->findChildren<QDialog*>()) {
    if (dialog->isVisible()) return dialog;
  }
  return nullptr;
}

TEST_F(AwaitingDeliveryTest, AnEmptyOutboxShowsNothing) {
  AwaitingDeliverySection& section = open();
  EXPECT_TRUE(model_->rows().empty());
  // open() has already shown the window around the section, so the section being invisible is its
  // own doing.
  EXPECT_FALSE(section.isVisible());
}

TEST_F(AwaitingDeliveryTest, AFailedRetryShowsItsLineWithTheLogAndTheNextRetryLandsTheNote) {
  // Leaves Running.md as a folder in the vault, which makes the append fail here and again on the
  // first retry below. Row ids are the artifact and the profile joined by a bar: "M1|vault".
  failedAppend("M1");
  AwaitingDeliverySection& section = open();
  ASSERT_TRUE(section.isVisible());
  EXPECT_EQ(section.countBadge()->accessibleName(), "1 awaiting delivery");
  EXPECT_FALSE(section.calmTint());
  EXPECT_TRUE(rowShows("M1|vault", "Standup"));
  EXPECT_TRUE(rowShows("M1|vault", "\u2192 Vault"));
  EXPECT_TRUE(
      rowShows("M1|vault", "delivery failed (io); the transcript is saved, not yet in the note"));
  EXPECT_FALSE(rowShows("M1|vault", "Mark delivered\u2026"));
  save(&section, "failed");

  // The running note is still a folder: the delivery program fails again.
  const std::size_t before = receipts().size();
  click(inRow("M1|vault", "Retry delivery"));
  // Nothing turns the event loop between the click and these checks, so the row has to change
  // within the click itself. With its retry control gone, a second retry can't be started while
  // the first runs.
  EXPECT_TRUE(rowShows("M1|vault", "Working\u2026"));
  EXPECT_EQ(inRow("M1|vault", "Retry delivery"), nullptr);
  EXPECT_TRUE(rowShows("M1|vault", "Show details"));
  ASSERT_TRUE(waitUntil([&] { return idle(); }));
  // A failed attempt is journalled too. The check is for growth, not for an exact number of
  // receipts.
  EXPECT_GT(receipts().size(), before);
  EXPECT_TRUE(rowShows("M1|vault", "the last action didn't complete"));
  save(&section, "action_failed");
  // The fixture gives the sheet a file system but no clipboard, opener or file manager, so the
  // test reads the sheet's title and closes it without pressing its buttons.
  click(inRow("M1|vault", "Open log"));
  QDialog* log = openDialog(window_.get());
  ASSERT_NE(log, nullptr);
  EXPECT_NE(gui::testing::findByAccessibleName(log, "Standup"), nullptr);
  log->reject();

  // The running note is a file now: the retry lands the note once, and the
  // row and the section go.
  std::filesystem::remove(vault() + "/Running.md");
  // The folder has to be gone before a file can take its path. The removal above takes an empty
  // folder only, so it also relies on the failed attempts having left nothing inside.
  klovi::testing::writeFile(vault() + "/Running.md", "# Running\n");
  click(inRow("M1|vault", "Retry delivery"));
  // The line of the earlier failure goes as soon as a new retry starts, before its result is
  // known.
  EXPECT_FALSE(rowShows("M1|vault", "the last action didn't complete"));
  ASSERT_TRUE(waitUntil([&] { return model_->rows().empty(); }));
  EXPECT_EQ(receipts().back().status, delivery::DeliveryStatus::delivered);
  const std::string note = klovi::testing::readFile(vault() + "/Running.md");
  EXPECT_NE(note.find("Ship on Friday."), std::string::npos);
  // The first and last match being at the same offset means the text is there exactly once. Two
  // absent matches would be equal as well, which is why the line above rules that out first.
  EXPECT_EQ(note.find("Ship on Friday."), note.rfind("Ship on Friday."));
  EXPECT_FALSE(section.isVisible());
}

TEST_F(AwaitingDeliveryTest, MarkDeliveredAsksFirstAndThenRecordsTheAnswerInTheJournal) {
  pausedHandOff("Q1", "quick-note", "Idea");
  AwaitingDeliverySection& section = open();
  EXPECT_TRUE(rowShows("Q1|apple", "quick note"));
  // The 8 is the automatic_attempts value that pausedHandOff() wrote into the cadence file by
  // default.
  EXPECT_TRUE(rowShows("Q1|apple", "paused after 8 attempts \u2014 press Retry to try again"));
  EXPECT_EQ(inRow("Q1|apple", "Retry delivery"), nullptr);
  const std::size_t before = receipts().size();

  click(inRow("Q1|apple", "Mark delivered\u2026"));
  QDialog* dialog = openDialog(window_.get());
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(qobject_cast<QMessageBox*>(dialog)->text(), "Mark this delivery as done?");
  save(dialog, "mark_delivered");
  answer(dialog, "Cancel");
  // Lets anything the answer may have queued run, so that an action wrongly started by Cancel
  // would show in the two checks that follow.
  QApplication::processEvents();
  EXPECT_TRUE(idle());
  EXPECT_EQ(receipts().size(), before);
  ASSERT_NE(section.rowView("Q1|apple"), nullptr);

  click(inRow("Q1|apple", "Mark delivered\u2026"));
  answer(openDialog(window_.get()), "Mark delivered");
  // Waits for the action to end as well as for the row to leave, so the journal is read once the
  // work is over.
  ASSERT_TRUE(waitUntil([&] { return model_->rows().empty() && idle(); }));
  EXPECT_EQ(receipts().back().ack, true);
  // Marking as delivered only closes the chain in the journal; no note is written to the vault.
  EXPECT_TRUE(vaultNotes().empty());
  EXPECT_EQ(section.rowView("Q1|apple"), nullptr);
}

// Each confirmation a row asks: Return and Escape, pressed at once, take
// the safe answer, and the delivery stays owed where it was.
TEST_F(AwaitingDeliveryTest, ReturnOrEscapeInAConfirmationLeavesTheDeliveryOwed) {
  pausedHandOff("Q1", "quick-note", "Idea");
  pausedHandOff("M2", "meeting", "Planning");
  AwaitingDeliverySection& section = open();
  // One baseline serves all four cases, since none of them may add a receipt. They share one
  // section too, so each case also shows that the rows still work after the one before.
  const std::size_t before = receipts().size();
  const struct {
    std::string row;
    QString control;
    Qt::Key key;
  } cases[] = {
      {"Q1|apple", "Mark delivered\u2026", Qt::Key_Return},
      {"Q1|apple", "Mark delivered\u2026", Qt::Key_Escape},
      {"M2|apple", "Send to Vault instead", Qt::Key_Return},
      {"M2|apple", "Send to Vault instead", Qt::Key_Escape},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.control.toStdString() + " key " + std::to_string(c.key));
    click(inRow(c.row, c.control));
    auto* box = qobject_cast<QMessageBox*>(openDialog(window_.get()));
    ASSERT_NE(box, nullptr);
    const auto start = gui::testing::keyboardStart(box);
    // Both are checked because a focused button can take Return ahead of the box's default one.
    // Either of them being the accepting button would make a hasty Return act.
    EXPECT_EQ(start.defaultButton, "Cancel");
    EXPECT_EQ(start.focused, "Cancel");
    ASSERT_TRUE(gui::testing::answerWithKey(box, c.key));
    QApplication::processEvents();
    EXPECT_TRUE(idle());
    EXPECT_EQ(receipts().size(), before);
    EXPECT_TRUE(vaultNotes().empty());
    EXPECT_NE(section.rowView("Q1|apple"), nullptr);
    EXPECT_NE(section.rowView("M2|apple"), nullptr);
  }
}

TEST_F(AwaitingDeliveryTest, SendHereInsteadDeliversToTheCurrentDestinationAndClosesTheOldOne) {
  pausedHandOff("M2", "meeting", "Planning");
  // The second note is the control: it must still be owed, and counted, after the first has been
  // sent elsewhere.
  pausedHandOff("M3", "meeting", "Retro");
  AwaitingDeliverySection& section = open();
  EXPECT_EQ(section.countBadge()->accessibleName(), "2 awaiting delivery");
  EXPECT_TRUE(rowShows("M2|apple", "Going to Notes, which is no longer your destination."));
  QWidget* send = inRow("M2|apple", "Send to Vault instead");
  ASSERT_NE(send, nullptr);
  EXPECT_EQ(send->accessibleDescription(),
            "Delivers this note to Vault now and stops trying Notes");
  save(&section, "two_rows");

  click(send);
  QDialog* dialog = openDialog(window_.get());
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(qobject_cast<QMessageBox*>(dialog)->text(), "Send this to Vault instead?");
  EXPECT_EQ(qobject_cast<QMessageBox*>(dialog)->informativeText(),
            "Klovi delivers this note to Vault now, then stops trying Notes. Nothing is deleted. "
            "If the old delivery was already in flight, you could end up with the note in both "
            "places.");
  answer(dialog, "Send to Vault");
  ASSERT_TRUE(waitUntil([&] { return section.rowView("M2|apple") == nullptr && idle(); }));
  // The last receipt is the one that closes the old chain, so the delivery to the vault was
  // journalled before it. In that order the note stays owed until it has landed.
  EXPECT_EQ(receipts().back().ackReason, "rerouted_to_new_destination");
  // One note and not two: M3 wasn't delivered along with M2.
  EXPECT_EQ(vaultNotes().size(), 1u);
  ASSERT_NE(section.rowView("M3|apple"), nullptr);
  EXPECT_EQ(section.countBadge()->accessibleName(), "1 awaiting delivery");
}

TEST_F(AwaitingDeliveryTest, ARefusedRerouteSaysWhyUnderTheStatusAndChangesNothing) {
  pausedHandOff("M2", "meeting", "Planning");
  // open() keeps a reroute handed to it instead of installing the application's, so no real
  // delivery is tried here, and a new receipt or vault note could only come from the code around
  // the reroute.
  open({.reroute = [](const std::string&, const std::string&, const std::string&,
                      const std::string&) {
    return klovi::app::DeliveryReroute::Outcome::refused("your destinations couldn't be read");
  }});
  const std::size_t before = receipts().size();
  click(inRow("M2|apple", "Send to Vault instead"));
  answer(openDialog(window_.get()), "Send to Vault");
  ASSERT_TRUE(waitUntil([&] { return idle(); }));
  // The outcome's reason is set into a fixed sentence, so it carries no capital and no full stop
  // of its own. This line takes the place of the general failure line, which must not show beside
  // it.
  EXPECT_TRUE(rowShows("M2|apple",
                       "Couldn't send it: your destinations couldn't be read. Nothing changed."));
  EXPECT_FALSE(rowShows("M2|apple", "the last action didn't complete"));
  EXPECT_EQ(receipts().size(), before);
  EXPECT_TRUE(vaultNotes().empty());
}

TEST_F(AwaitingDeliveryTest, AChainWaitingForAppleNotesAccessLeadsToTheAccessSettings) {
  // No attempts yet and the setup flag set: the chain is waiting, not paused as the default of
  // eight attempts would make it.
  pausedHandOff("M4", "meeting", "Sync", 0, true);
  int opened = 0;
  open({.openNotesAccess = [&] { ++opened; }});
  EXPECT_TRUE(rowShows("M4|apple",
                       "waiting for Apple Notes access \u2014 finish setup in Klovi and it will "
                       "deliver itself"));
  EXPECT_EQ(inRow("M4|apple", "Open Apple Notes access"), nullptr);
  // The row follows the model's access state directly, with no new reading of the outbox. Until an
  // issue is set, the button isn't in the row at all.
  model_->setNotesAccess(klovi::app::NotesAccessIssue::turnedOff);
  EXPECT_TRUE(rowShows("M4|apple", "Apple Notes access is turned off"));
  QWidget* access = inRow("M4|apple", "Open Apple Notes access");
  ASSERT_NE(access, nullptr);
  EXPECT_EQ(access->toolTip(), "Go to Apple Notes access in General.");
  click(access);
  EXPECT_EQ(opened, 1);
}

TEST_F(AwaitingDeliveryTest, TheDetailsShowTheRowsFactsAndTheirOpenLogLeadsToTheLogSheet) {
  failedAppend("M1");
  open();
  click(inRow("M1|vault", "Show details"));
  auto* row = static_cast<QWidget*>(section_->rowView("M1|vault"));
  QFrame* details = nullptr;
  for (auto* frame : row->findChildren<QFrame*>()) {
    // Labels are frames too in Qt, so the class alone doesn't pick out the panel; its accessible
    // name and visibility do.
    if (frame->accessibleName() == "Details" && frame->isVisible()) details = frame;
  }
  ASSERT_NE(details, nullptr);
  EXPECT_EQ(details->width(), 380);
  for (const char* shown :
       {"State", "Destination", "Vault", "Error", "Artifact", "M1", "Receipt"}) {
    EXPECT_NE(gui::testing::findByAccessibleName(details, shown), nullptr) << shown;
  }
  save(details, "details");
  click(gui::testing::findByAccessibleName(details, "Open log"));
  // The sheet may open on a later turn than the click, so it is waited for.
  ASSERT_TRUE(waitUntil([&] { return openDialog(window_.get()) != nullptr; }));
  EXPECT_EQ(openDialog(window_.get())->windowTitle(), "Transcription log");
  QApplication::processEvents();
  // Searches afresh instead of using `details`, which may have been deleted by now. A panel that
  // is hidden and one that is gone both pass.
  for (auto* frame : row->findChildren<QFrame*>()) {
    EXPECT_FALSE(frame->accessibleName() == "Details" && frame->isVisible());
  }
}

// The look that follows the model's whole reading: over a store whose
// listing the test hands in (as the delivery program would answer it).
TEST_F(AwaitingDeliveryTest, ACalmOutboxIsTintedQuietlyAndAnUnreadableOneSaysWhy) {
  constexpr double kNow = 1700000000;
  // The entries differ only in their artifact and in whether the receipt names the application as
  // its fallback. Status and error are the same, so the change of look below comes from the
  // fallback alone.
  auto handOff = [](const std::string& artifact, bool toTheApp) {
    klovi::app::OutboxWireEntry entry{artifact, "failed", "apple", "r-" + artifact};
    entry.lastReceipt = klovi::app::OutboxWireEntry::WireReceipt{
        .receiptId = entry.receiptId,
        .artifactId = artifact,
        .profileId = "apple",
        .connector = "apple_notes",
        .fallback = toTheApp ? std::optional<std::string>("klovi_app") : std::nullopt,
        .operation = "create",
        .attemptedAt = kNow - 5,
        .error = klovi::app::OutboxWireEntry::WireError{"permission", "only the app", true}};
    return entry;
  };
  // The listing function holds these two by reference: changing them between readings changes what
  // the next read() gets.
  std::vector<klovi::app::OutboxWireEntry> entries = {handOff("A", true), handOff("B", true)};
  std::optional<klovi::app::OutboxListingFailure> failure;
  klovi::app::OutboxStore store(
      [&](std::stop_token)
          -> std::expected<klovi::app::OutboxListingInputs, klovi::app::OutboxListingFailure> {
        // A failure is looked at first, so it hides the entries even while they are still filled.
        if (failure) return std::unexpected(*failure);
        return klovi::app::OutboxListingInputs{entries, {}, std::nullopt};
      },
      [] {
        // With no cadence records, no chain counts as paused or as waiting for setup.
        return klovi::app::OutboxDrainInputs{
            {},
            klovi::app::NotesDrainOwnership(
                std::vector<klovi::app::NotesDrainOwnership::CadenceRecord>{})};
      },
      [](auto, auto) { return std::vector<std::unique_ptr<QObject>>{}; }, [] { return kNow; },
      [] { return false; });
  klovi::app::OutboxModel model(
      env(), store, platform::FileSystem::posix(),
      {.actions = std::make_shared<klovi::app::HistoryActions>(env(), sys_, refusals_),
       .reroute = [](auto&&...) { return klovi::app::DeliveryReroute::Outcome::refused(""); }});
  QWidget window;
  window.resize(760, 400);
  auto* page = new QVBoxLayout(&window);
  // Declared after the window, model and store, and so destroyed before them. It leaves the
  // window's children on its way out, which keeps the window from deleting an object on the stack.
  AwaitingDeliverySection section(model, &window);
  page->addWidget(&section);
  page->addStretch(1);
  gui::testing::showAndExpose(&window);
  auto read = [&] {
    bool done = false;
    model.refresh([&] { done = true; });
    ASSERT_TRUE(waitUntil([&] { return done; }));
  };
  store.activate();
  read();
  EXPECT_TRUE(section.calmTint());
  EXPECT_EQ(section.countBadge()->accessibleName(), "2 finishing delivery to Apple Notes");
  QWidget* row = section.rowView("A|apple");
  ASSERT_NE(row, nullptr);
  EXPECT_NE(gui::testing::findByAccessibleName(row, "Klovi is finishing this delivery now."),
            nullptr);
  EXPECT_EQ(gui::testing::findByAccessibleName(row, "Retry delivery"), nullptr);
  save(&section, "calm");

  // A single entry without the fallback ends the calm look for the whole section, and the badge
  // then counts all three, the two calm ones included.
  entries.push_back(handOff("C", false));
  read();
  EXPECT_FALSE(section.calmTint());
  EXPECT_EQ(section.countBadge()->accessibleName(), "3 awaiting delivery");

  failure = klovi::app::OutboxListingFailure{"The klovi CLI didn't respond in time."};
  read();
  ASSERT_TRUE(section.isVisible());
  // The three entries are still there, but after a failed listing no count is shown.
  EXPECT_FALSE(section.countBadge()->isVisible());
  QWidget* error =
      gui::testing::findByAccessibleName(&section, "The klovi CLI didn't respond in time.");
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(error->isVisible());
  QWidget* footer = gui::testing::findByAccessibleName(
      &section, "These transcripts are saved. They haven't landed in a note yet.");
  ASSERT_NE(footer, nullptr);
  // The footer stays in the tree and is only hidden, so its visibility is checked and not its
  // absence.
  EXPECT_FALSE(footer->isVisible());
  save(&section, "load_error");
}

}  // namespace
}  // namespace klovi::gui::home
