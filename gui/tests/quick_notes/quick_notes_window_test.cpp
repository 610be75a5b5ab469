// The Quick notes window on the offscreen platform, driven by accessible
// name and keys over a temporary home: notes kept through the real
// deliverer into the real store, sent through the real `klovi` into a
// Markdown folder, the receipts and the index as the real writers leave
// them, a recording xdg-open and a stub file manager on a session bus of
// the test's own. Each state is grabbed to screenshots/quick_notes/.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <filesystem>

#include "klovi/platform/file_util.h"
#include "klovi/platform/url.h"
#include "klovi/testing/file_contents.h"
#include "quick_notes_home.h"

namespace klovi::gui::quick_notes {
namespace {

namespace fs = std::filesystem;
using klovi::testing::readFile;
using klovi::testing::writeFile;
using testing::at;
using testing::kGuardMs;

class QuickNotesWindowTest : public testing::QuickNotesHome {
 protected:
  // What a screen reader reads for each row of the rail.
  std::vector<std::string> rows() {
    std::vector<std::string> out;
    const QAbstractItemModel* list = view().rail().list()->model();
    for (int i = 0; i < list->rowCount(); ++i)
      out.push_back(list->index(i, 0).data(Qt::AccessibleTextRole).toString().toStdString());
    return out;
  }
  QAbstractButton* button(const QString& name) {
    return qobject_cast<QAbstractButton*>(control(name));
  }
  void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* target = QApplication::focusWidget();
    QTest::keyClick(target ? target : controller().window(), static_cast<Qt::Key>(key), modifiers);
  }
  std::string selected() { return model().selectedID().value_or(""); }
  std::string idOf(const std::string& text) {
    for (const auto& section : model().sections()) {
      for (const auto& item : section.items) {
        if (item.text && *item.text == text) return item.id.str();
      }
    }
    ADD_FAILURE() << "no note " << text;
    return {};
  }
  QString focusName() {
    QWidget* w = QApplication::focusWidget();
    return w ? w->accessibleName() : QString();
  }
};

TEST_F(QuickNotesWindowTest, NotesShowByDayWithTheirFirstLinesAndDotsAndTheKeysMoveTheSelection) {
  keep("Buy oat milk\nand coffee", at(2027, 1, 4, 9, 15));
  const std::string month = keep("call the printer people", at(2027, 1, 4, 8, 5));
  keep("plan the offsite", at(2027, 1, 3, 17, 30));
  keep("an older thought", at(2026, 12, 28, 12, 0));
  // Edited by hand: the 08:05 line no longer pairs with its capture.
  std::string text = readFile(month);
  text.replace(text.find("- 08:05 call the printer people"), 31, "- 08:05 call the printers");
  writeFile(month, text);
  ASSERT_NE(open(), nullptr);
  EXPECT_EQ(rows(),
            (std::vector<std::string>{"Today", "9:15 AM, Buy oat milk and coffee, Kept in Klovi",
                                      "8:05 AM, Text unavailable, Text unavailable", "Yesterday",
                                      "5:30 PM, plan the offsite, Kept in Klovi", "Mon, Dec 28",
                                      "12:00 PM, an older thought, Kept in Klovi"}));
  // The newest note is selected and its text shows, with its meta line.
  EXPECT_TRUE(shows("Buy oat milk and coffee"));
  EXPECT_TRUE(
      shows(QString::fromUtf8("Jan 4, 2027 at 9:15 AM \u00b7 kept in Klovi \u00b7 23 characters")));
  EXPECT_TRUE(shows(QString::fromStdString(month)));
  EXPECT_EQ(button("Send to folder")->toolTip(),
            QStringLiteral("Send this note to your folder (Ctrl+Enter)"));
  EXPECT_TRUE(button("Send to folder")->isEnabled());
  EXPECT_EQ(focusName(), QStringLiteral("Quick notes")) << "the rail takes the keys";
  grab("quick_notes_window");

  // Down: the note whose text is not matched shows why, and what it can do.
  press(Qt::Key_Down);
  EXPECT_TRUE(shows("Text for this capture couldn't be matched in 2027-01.md"));
  EXPECT_TRUE(shows(
      "Klovi pairs each capture with its line in the month file by day, time, and length. When "
      "that line has been edited by hand, or two captures share the same minute and the same "
      "length, Klovi drops the match rather than risk showing you the wrong note's words. Open "
      "the file to see what's there."));
  EXPECT_TRUE(shows("Open month file"));
  EXPECT_TRUE(shows("Reveal in file manager"));
  EXPECT_FALSE(button("Copy")->isEnabled());
  EXPECT_FALSE(button("Delete")->isEnabled());
  EXPECT_TRUE(button("Reveal")->isEnabled());
  EXPECT_FALSE(button("Send to folder")->isEnabled());
  EXPECT_EQ(button("Send to folder")->toolTip(),
            QStringLiteral("Send this note to your folder (Ctrl+Enter)"));
  grab("quick_notes_missing_text");
  // Ctrl+Backspace does nothing for it.
  press(Qt::Key_Backspace, Qt::ControlModifier);
  EXPECT_EQ(view().deleteConfirmation(), nullptr);

  // Down steps over the headings, and stops at the last note.
  press(Qt::Key_Down);
  EXPECT_EQ(selected(), idOf("plan the offsite"));
  press(Qt::Key_Down);
  press(Qt::Key_Down);
  EXPECT_EQ(selected(), idOf("an older thought"));
  press(Qt::Key_Up);
  press(Qt::Key_Up);
  press(Qt::Key_Up);
  EXPECT_EQ(selected(), idOf("Buy oat milk and coffee"));
  press(Qt::Key_Up);
  EXPECT_EQ(selected(), idOf("Buy oat milk and coffee")) << "no heading is ever selected";
  // A click anywhere on a row selects its note; on a heading, nothing.
  QListView* list = view().rail().list();
  const QRect row = list->visualRect(list->model()->index(4, 0));
  ASSERT_GT(row.height(), 10) << "every row is drawn at its own height";
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                    QPoint(row.right() - 20, row.center().y()));
  EXPECT_EQ(selected(), idOf("plan the offsite"));
  const QRect heading = list->visualRect(list->model()->index(5, 0));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, heading.center());
  EXPECT_EQ(selected(), idOf("plan the offsite"));
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return list->selectionModel()->isSelected(list->model()->index(4, 0)); }, kGuardMs))
      << "the highlight stays with the selected note";
}

// A kept note's mark stands out from what it is drawn on: darker than the
// list, and lighter than the highlight of the selected row, as that row's
// texts are.
TEST_F(QuickNotesWindowTest, TheSelectedRowsKeptMarkTakesTheHighlightsInk) {
  keep("Buy oat milk", at(2027, 1, 4, 9, 15));
  keep("plan the offsite", at(2027, 1, 4, 8, 5));
  ASSERT_NE(open(), nullptr);
  QListView* list = view().rail().list();
  const QModelIndexList selected = list->selectionModel()->selectedIndexes();
  ASSERT_EQ(selected.size(), 1);
  QModelIndex other;
  for (int i = 0; i < list->model()->rowCount(); ++i) {
    const QModelIndex index = list->model()->index(i, 0);
    if (index.data(Qt::AccessibleTextRole).toString().contains("plan the offsite")) other = index;
  }
  ASSERT_TRUE(other.isValid());
  ASSERT_NE(other, selected[0]);
  const QImage shown = list->viewport()->grab().toImage();
  // The mark is centred 6 in from the row's trailing inset of 10; what it
  // stands on is read a little before it.
  const auto markAndGround = [&](const QModelIndex& index) {
    const QRect box = list->visualRect(index).adjusted(10, 0, -10, 0);
    const QPoint mark(box.right() - 6, box.center().y());
    return std::pair{qGray(shown.pixel(mark)), qGray(shown.pixel(mark - QPoint(14, 0)))};
  };
  const auto [onHighlight, highlight] = markAndGround(selected[0]);
  EXPECT_GT(onHighlight, highlight) << "the mark is dark on the highlight";
  const auto [onList, ground] = markAndGround(other);
  EXPECT_LT(onList, ground);
}

TEST_F(QuickNotesWindowTest, ALongRailPlacesEveryRowAndPagesScrollsAndClicksOverThem) {
  // Six days of ten notes: more rows than the window shows.
  const int days[][3] = {{2027, 1, 4}, {2027, 1, 3},   {2027, 1, 2},
                         {2027, 1, 1}, {2026, 12, 31}, {2026, 12, 30}};
  for (int day = 0; day < 6; ++day) {
    for (int n = 0; n < 10; ++n) {
      keep("day " + std::to_string(day) + " note " + std::to_string(n),
           at(days[day][0], days[day][1], days[day][2], 9, 50 - 5 * n));
    }
  }
  ASSERT_NE(open(), nullptr);
  QListView* list = view().rail().list();
  const QAbstractItemModel* rows = list->model();
  ASSERT_EQ(rows->rowCount(), 66);
  const auto place = [&](int row) { return list->visualRect(rows->index(row, 0)); };
  const auto shown = [&](int row) { return list->viewport()->rect().contains(place(row)); };
  const auto rowOf = [&](const std::string& id) {
    for (int row = 0; row < rows->rowCount(); ++row) {
      if (rows->index(row, 0).data(Qt::UserRole + 3).toString().toStdString() == id) return row;
    }
    return -1;
  };
  // Each row starts where the one above ends, across the whole width;
  // headings and notes each have one height.
  for (int row = 0; row + 1 < rows->rowCount(); ++row) {
    EXPECT_EQ(place(row).bottom() + 1, place(row + 1).top()) << row;
    EXPECT_EQ(place(row).width(), list->viewport()->width()) << row;
    EXPECT_EQ(place(row).height(), place(row % 11 == 0 ? 0 : 1).height()) << row;
  }
  ASSERT_FALSE(shown(rows->rowCount() - 1)) << "the rail is longer than the window";

  // End: the last note, scrolled to; Home: the first, at the top.
  press(Qt::Key_End);
  EXPECT_EQ(selected(), idOf("day 5 note 9"));
  EXPECT_TRUE(shown(rows->rowCount() - 1));
  press(Qt::Key_Home);
  EXPECT_EQ(selected(), idOf("day 0 note 0"));
  EXPECT_TRUE(shown(1));
  // Page down: a page further on, in view.
  press(Qt::Key_PageDown);
  const int paged = rowOf(selected());
  EXPECT_GE(place(paged).top() + list->verticalScrollBar()->value(),
            place(1).top() + list->viewport()->height() - place(1).height());
  EXPECT_TRUE(shown(paged));
  press(Qt::Key_PageUp);
  EXPECT_EQ(selected(), idOf("day 0 note 0"));

  // Scrolled to the bottom, a click selects the row under the pointer.
  list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
  const int target = rows->rowCount() - 3;
  ASSERT_TRUE(shown(target));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, place(target).center());
  EXPECT_EQ(selected(), idOf("day 5 note 7"));
  EXPECT_EQ(list->indexAt(place(target).center()).row(), target);

  // A selection made elsewhere scrolls its row into view.
  model().setSelectedID(idOf("day 0 note 1"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return shown(2); }, kGuardMs));

  // Beside the scroll bar the rows end at the list's edge, dot and all.
  ASSERT_TRUE(list->verticalScrollBar()->isVisible());
  EXPECT_LT(list->viewport()->width(), QuickNotesRail::kPreferredWidth);
  EXPECT_EQ(place(1).right(), list->viewport()->width() - 1);
  grab("quick_notes_long");
}

TEST_F(QuickNotesWindowTest, AnEmptyInboxSaysSoUntilTheFirstNoteArrivesAndIsSelected) {
  ASSERT_NE(open(), nullptr);
  EXPECT_TRUE(view().rail().showsEmptyState());
  EXPECT_TRUE(shows("No quick notes yet"));
  EXPECT_TRUE(shows("Select a note"));
  EXPECT_FALSE(shows("Note commands")) << "no toolbar without a note";
  // The note lets clicks through to the list.
  QWidget* note = view().rail().findChild<QWidget*>(QStringLiteral("empty"));
  ASSERT_NE(note, nullptr);
  EXPECT_TRUE(note->testAttribute(Qt::WA_TransparentForMouseEvents));
  grab("quick_notes_empty");
  // A capture lands while the window is open: the index watch reloads.
  keep("first thought of the day", at(2027, 1, 4, 9, 0));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !model().sections().empty(); }, kGuardMs));
  EXPECT_FALSE(view().rail().showsEmptyState());
  EXPECT_EQ(selected(), idOf("first thought of the day"));
  EXPECT_TRUE(shows("first thought of the day"));
}

TEST_F(QuickNotesWindowTest,
       SentToTheFolderANoteTurnsSentOpensWithTheDesktopAndTheNextUnsentFollows) {
  keep("first idea", at(2027, 1, 4, 9, 15));
  keep("second idea", at(2027, 1, 4, 9, 10));
  keep("third idea", at(2027, 1, 4, 9, 5));
  keep("fourth idea", at(2027, 1, 4, 9, 0));
  ASSERT_NE(open(), nullptr);
  const std::string first = idOf("first idea"), second = idOf("second idea");
  // Sent from elsewhere meanwhile: the advance passes it over.
  recordPromote(idOf("third idea"), "daily");
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return rows()[3].ends_with("Sent to your folder"); }, kGuardMs));

  press(Qt::Key_Return, Qt::ControlModifier);
  ASSERT_TRUE(shows(QString::fromUtf8("Sending\u2026")));
  EXPECT_FALSE(button(QString::fromUtf8("Sending\u2026"))->isEnabled());
  grab("quick_notes_sending");
  press(Qt::Key_Return, Qt::ControlModifier);  // nothing while it sends
  ASSERT_TRUE(settle());
  ASSERT_TRUE(QTest::qWaitFor([&] { return shows("Open note"); }, kGuardMs));
  EXPECT_EQ(button("Open note")->toolTip(),
            QStringLiteral("Open the note this was sent to (Ctrl+Enter)"));
  EXPECT_EQ(rows()[1], "9:15 AM, first idea, Sent to your folder");
  EXPECT_TRUE(
      shows(QString::fromUtf8("Jan 4, 2027 at 9:15 AM \u00b7 kept in Klovi \u00b7 sent to your "
                              "folder \u00b7 10 characters")));
  EXPECT_NE(readFile(todaysNote()).find("- 10:00 first idea"), std::string::npos);
  int promotes = 0;
  for (const auto& e : chain().store().readIndex())
    promotes += e.event == "promote" && e.capture_id == first;
  EXPECT_EQ(promotes, 1) << "one send for two presses";
  grab("quick_notes_sent");

  // 1.4 s later the next unsent note is selected.
  clock_.advance(1.3);
  EXPECT_EQ(selected(), first);
  clock_.advance(0.1);
  EXPECT_EQ(selected(), second);
  // Sending it skips the note sent elsewhere.
  press(Qt::Key_Return, Qt::ControlModifier);
  ASSERT_TRUE(settle());
  ASSERT_TRUE(QTest::qWaitFor([&] { return shows("Open note"); }, kGuardMs));
  clock_.advance(1.4);
  EXPECT_EQ(selected(), idOf("fourth idea"));

  // The sent note opens with the desktop's opener.
  press(Qt::Key_Up);
  press(Qt::Key_Up);
  press(Qt::Key_Up);
  ASSERT_EQ(selected(), first);
  (void)opened(false);
  press(Qt::Key_Return, Qt::ControlModifier);
  EXPECT_EQ(opened(), platform::fileURL(todaysNote()) + "\n");
}

TEST_F(QuickNotesWindowTest, TheMonthFileIsShownByTheFileManagerOnTheBusAndOpenedByTheDesktop) {
  startFileManager();
  const std::string month = keep("call the printer people", at(2027, 1, 4, 8, 5));
  ASSERT_NE(open(), nullptr);
  press(Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_NE(heardByFileManager().find("uri " + platform::fileURL(month) + "\n"), std::string::npos);
  QTest::mouseClick(button("Open month file"), Qt::LeftButton);
  EXPECT_EQ(opened(), month + "\n");
}

TEST_F(QuickNotesWindowTest, WithoutAFileManagerRevealOpensTheFolder) {
  const std::string month = keep("call the printer people", at(2027, 1, 4, 8, 5));
  ASSERT_NE(open(), nullptr);
  QTest::mouseClick(button("Reveal"), Qt::LeftButton);
  EXPECT_EQ(opened(), platform::parentPath(month) + "\n");
}

TEST_F(QuickNotesWindowTest, CopyPutsTheTextOnTheClipboardAndDeleteAsksFirst) {
  keep("first idea", at(2027, 1, 4, 9, 15));
  const std::string month = keep("second idea", at(2027, 1, 4, 9, 10));
  keep("third idea", at(2027, 1, 4, 9, 5));
  ASSERT_NE(open(), nullptr);
  press(Qt::Key_Down);
  const std::string second = idOf("second idea");
  ASSERT_EQ(selected(), second);
  press(Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("second idea"));

  // Cancel is the default and has the focus; cancelling changes nothing.
  press(Qt::Key_Backspace, Qt::ControlModifier);
  QMessageBox* box = view().deleteConfirmation();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->windowTitle(), QStringLiteral("Delete this note?"));
  EXPECT_EQ(box->informativeText(),
            QStringLiteral("This removes the note from Klovi. Klovi has no record of sending it to "
                           "your folder, so check anywhere else you may have saved it."));
  ASSERT_TRUE(QTest::qWaitFor([&] { return focusName() == QStringLiteral("Cancel"); }, kGuardMs));
  EXPECT_EQ(box->defaultButton()->text(), QStringLiteral("Cancel"));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return view().deleteConfirmation() == nullptr; }, kGuardMs));
  EXPECT_EQ(selected(), second);
  EXPECT_NE(readFile(month).find("second idea"), std::string::npos);
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return focusName() == QStringLiteral("Quick notes"); }, kGuardMs))
      << "the focus goes back";

  press(Qt::Key_Backspace, Qt::ControlModifier);
  box = view().deleteConfirmation();
  ASSERT_NE(box, nullptr);
  grab("quick_notes_delete");
  QTest::mouseClick(
      box->buttons()[0]->text() == QStringLiteral("Delete") ? box->buttons()[0] : box->buttons()[1],
      Qt::LeftButton);
  ASSERT_TRUE(settle());
  ASSERT_TRUE(QTest::qWaitFor([&] { return ids().size() == 2; }, kGuardMs));
  EXPECT_EQ(selected(), idOf("third idea")) << "the next note takes the selection";
  EXPECT_EQ(readFile(month).find("second idea"), std::string::npos);
  bool deleted = false;
  for (const auto& e : chain().store().readIndex())
    deleted |= e.event == "delete" && e.capture_id == second;
  EXPECT_TRUE(deleted);
}

TEST_F(QuickNotesWindowTest, EachFailureShowsTheModelsMessageUntilDismissedAndChangesNothing) {
  const std::string month = keep("first idea", at(2027, 1, 4, 9, 15));
  keep("second idea", at(2027, 1, 4, 9, 10));
  ASSERT_NE(open(), nullptr);
  const std::string first = idOf("first idea");
  // The line changes on disk after the window read it: the delete cannot
  // tell which line is the note's, and leaves the file alone.
  std::string text = readFile(month);
  text.replace(text.find("- 09:15 first idea"), 18, "- 09:15 first ideas");
  writeFile(month, text);
  const std::string before = readFile(month);
  press(Qt::Key_Backspace, Qt::ControlModifier);
  ASSERT_NE(view().deleteConfirmation(), nullptr);
  QAbstractButton* remove = nullptr;
  for (QAbstractButton* b : view().deleteConfirmation()->buttons())
    if (b->text() == QStringLiteral("Delete")) remove = b;
  QTest::mouseClick(remove, Qt::LeftButton);
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return focusName() == QStringLiteral("Quick notes"); }, kGuardMs));
  const QString message = QStringLiteral(
      "Couldn't pin down this note's line in 2027-01.md, so nothing was deleted. Open the file "
      "to edit it directly.");
  ASSERT_TRUE(QTest::qWaitFor([&] { return shows(message); }, kGuardMs));
  EXPECT_EQ(readFile(month), before);
  grab("quick_notes_error");
  // The banner belongs to its note.
  press(Qt::Key_Down);
  EXPECT_FALSE(shows(message));
  press(Qt::Key_Up);
  EXPECT_TRUE(shows(message));
  QTest::mouseClick(button("Dismiss"), Qt::LeftButton);
  EXPECT_FALSE(shows(message));

  // No folder set: the send is refused in the folder's words.
  settings("KLOVI_QUICKNOTE_MODE=app\n");
  press(Qt::Key_Down);
  press(Qt::Key_Return, Qt::ControlModifier);
  ASSERT_TRUE(settle());
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return shows("Choose your folder in Klovi first, then try again."); }, kGuardMs));
  EXPECT_FALSE(fs::exists(todaysNote()));
  EXPECT_TRUE(button("Send to folder")->isEnabled()) << "it may be sent again";
}

TEST_F(QuickNotesWindowTest,
       ClosedAndOpenedAgainTheWindowComesBackWhereItWasAndOneShowRaisesTheOne) {
  keep("first idea", at(2027, 1, 4, 9, 15));
  QuickNotesReaderWindow* window = open();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Quick notes"));
  EXPECT_EQ(window->size(), QSize(760, 480));
  EXPECT_EQ(window->minimumSize(), QSize(620, 360));
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_EQ(window->geometry().center(), screen.center()) << "the first window ever is centred";
  controller().show(environment());
  EXPECT_EQ(controller().window(), window) << "one window";
  window->showMinimized();
  controller().show(environment());
  EXPECT_FALSE(window->isMinimized());

  window->setGeometry(40, 50, 700, 420);
  clock_.advance(QuickNotesWindowController::kFrameSaveDelay);
  EXPECT_TRUE(defaults_.object(QuickNotesWindowController::kFrameKey).has_value());
  // Escape closes it; the next show builds a new window and a new model.
  press(Qt::Key_Escape);
  ASSERT_TRUE(QTest::qWaitFor([&] { return controller().window() == nullptr; }, kGuardMs));
  QuickNotesReaderWindow* again = open();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->geometry(), QRect(40, 50, 700, 420));
  EXPECT_TRUE(model().promotedThisSession().empty());
}

TEST_F(QuickNotesWindowTest, AWindowClosedJustBeforeTheControllerEndsGoesWithIt) {
  keep("first idea", at(2027, 1, 4, 9, 15));
  ASSERT_NE(open(), nullptr);
  // A send in flight when the window closes and the application quits
  // before the event loop turns again.
  promoter().gate.set(false);
  press(Qt::Key_Return, Qt::ControlModifier);
  ASSERT_TRUE(QTest::qWaitFor([&] { return promoter().calls == 1; }, kGuardMs));
  const QPointer<QuickNotesReaderWindow> closed = controller().window();
  const QPointer<QuickNotesListModel> closedModel = &model();
  press(Qt::Key_Escape);
  ASSERT_EQ(controller().window(), nullptr);
  promoter().gate.set(true);
  endController();
  EXPECT_TRUE(closed.isNull()) << "nothing of the window outlives its controller";
  EXPECT_TRUE(closedModel.isNull());
  // The send's result arrives to nobody.
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_NE(readFile(todaysNote()).find("- 10:00 first idea"), std::string::npos);
}

TEST_F(QuickNotesWindowTest, BackInTheApplicationTheWindowNamesTheDestinationAsItIsNow) {
  keep("first idea", at(2027, 1, 4, 9, 15));
  ASSERT_NE(open(), nullptr);
  ASSERT_TRUE(shows("Send to folder"));
  // Away in another application, the destination becomes a vault. (The
  // offscreen platform reports no application states: the desktop's
  // reports are sent as the platform sends them.)
  emit qApp->applicationStateChanged(Qt::ApplicationInactive);
  writeFile(home() + "/.config/klovi/destinations.json",
            R"({"v":1,"profiles":[{"profile_id":"vault","connector":"obsidian",)"
            R"("config":{"vault_path":")" +
                notesDir() + R"("}}],"defaults":{"quick-note":"vault"}})");
  EXPECT_TRUE(shows("Send to folder")) << "nothing is read while away";
  emit qApp->applicationStateChanged(Qt::ApplicationActive);
  EXPECT_TRUE(shows("Send to vault"));
}

TEST_F(QuickNotesWindowTest, TabFollowsReadingOrder) {
  keep("first idea", at(2027, 1, 4, 9, 15));
  ASSERT_NE(open(), nullptr);
  std::vector<QString> walk;
  for (int i = 0; i < 6; ++i) {
    walk.push_back(focusName());
    press(Qt::Key_Tab);
  }
  EXPECT_EQ(walk,
            (std::vector<QString>{QStringLiteral("Quick notes"), QStringLiteral("Send to folder"),
                                  QStringLiteral("Copy"), QStringLiteral("Reveal"),
                                  QStringLiteral("Delete"), QStringLiteral("Open month file")}));
}

// Apple Notes over the Notes store stand-in, through the real
// klovi-notes-helper: the send lands in the day's note, the receipt names
// it, and Ctrl+Enter opens it; with the Automation permission taken away
// the open says so.
class QuickNotesAppleNotesTest : public QuickNotesWindowTest {};

TEST_F(QuickNotesAppleNotesTest, ANoteSentToAppleNotesOpensThereUntilThePermissionIsTakenAway) {
  keep("call the printer people", at(2027, 1, 4, 8, 5));
  grantAccess();
  routeToAppleNotes();
  ASSERT_NE(open(), nullptr);
  ASSERT_TRUE(shows("Send to Notes"));
  EXPECT_EQ(button("Send to Notes")->toolTip(),
            QStringLiteral("Send this note to Notes (Ctrl+Enter)"));
  press(Qt::Key_Return, Qt::ControlModifier);
  ASSERT_TRUE(settle());
  ASSERT_TRUE(QTest::qWaitFor([&] { return shows("Open in Apple Notes"); }, kGuardMs));
  EXPECT_EQ(button("Open in Apple Notes")->toolTip(),
            QStringLiteral("Open the Apple Notes note this was sent to (Ctrl+Enter)"));
  EXPECT_EQ(rows()[1], "8:05 AM, call the printer people, Sent to Apple Notes");
  EXPECT_EQ(*user().noteCount(), 1);
  grab("quick_notes_apple_notes");

  press(Qt::Key_Return, Qt::ControlModifier);
  ASSERT_TRUE(settle());
  const auto shown = user().shown();
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(shown->size(), 1u);
  EXPECT_EQ(model().lastError(), std::nullopt);

  ASSERT_TRUE(user().setConsent(platform::NotesStore::Consent::denied).has_value());
  press(Qt::Key_Return, Qt::ControlModifier);
  ASSERT_TRUE(settle());
  EXPECT_TRUE(shows(QString::fromUtf8(
      "Klovi is not allowed to control Apple Notes. Its access is turned off in the Notes store "
      "on this computer.")));
  // Deleting it here says what it leaves alone.
  press(Qt::Key_Backspace, Qt::ControlModifier);
  ASSERT_NE(view().deleteConfirmation(), nullptr);
  EXPECT_EQ(view().deleteConfirmation()->informativeText(),
            QStringLiteral("This removes the note from Klovi. You sent it to Apple Notes earlier, "
                           "and deleting it here doesn't touch anything in Apple Notes."));
  view().deleteConfirmation()->reject();
}

}  // namespace
}  // namespace klovi::gui::quick_notes
