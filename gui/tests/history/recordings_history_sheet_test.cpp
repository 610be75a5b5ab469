// The history rows and the history sheet as a person meets them: real
// ledger lines and files in a temporary home, the sheet hosted by a test
// window, controls found by accessible name and driven with real key and
// mouse events. One grab per row layout and sheet state goes to
// screenshots/history/ in the build folder.
#include "klovi/gui/history/recordings_history_sheet.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <set>
#include <string>
#include <variant>

#include "file_manager_desk.h"
#include "find_accessible.h"
#include "history_model_fixture.h"
#include "keyboard.h"
#include "klovi/app/history/history_entry.h"
#include "klovi/gui/history/file_manager_reveal.h"
#include "klovi/gui/history/history_loading_indicator.h"
#include "klovi/gui/history/history_row_view.h"
#include "klovi/gui/kit/manual_ui_clock.h"
#include "klovi/platform/desktop_opener.h"
#include "klovi/platform/process_table.h"
#include "klovi/platform/url.h"
#include "klovi/testing/file_contents.h"

namespace klovi::gui::history {
namespace {

namespace fs = std::filesystem;
using gui::testing::findByAccessibleName;
using gui::testing::showAndExpose;
using klovi::app::testing::kGuardMs;

constexpr const char* kUuid = "0B1C2A9E-3B7D-4E21-9C0A-5D8E7F6A1B2C";

void grab(QWidget* widget, const QString& name) {
  const QString dir = QStringLiteral(KLOVI_SCREENSHOT_DIR) + "/history";
  QDir().mkpath(dir);
  QApplication::processEvents();
  EXPECT_TRUE(widget->grab().save(dir + "/" + name + ".png")) << name.toStdString();
}

class HistorySheetTest : public klovi::app::testing::HistoryModelTest {
 protected:
  void TearDown() override {
    sheet_.reset();
    window_.reset();
    HistoryModelTest::TearDown();
  }

  // The sheet over a shown window, as the main window presents it, once
  // the store holds what the test wrote.
  RecordingsHistorySheet& openSheet() {
    if (!window_) {
      window_ = std::make_unique<QWidget>();
      window_->resize(800, 600);
      showAndExpose(window_.get());
    }
    waitForStoreToCatchUp();
    stack_ = std::make_unique<RecordingsHistorySheet::Stack>(RecordingsHistorySheet::Stack{
        env(), *store_,
        RecordingsHistoryModel::Shared{sys_, refusals_, defaults_, guard_, splits_, path(""),
                                       &pool_}});
    sheet_ = std::make_unique<RecordingsHistorySheet>(
        stack_.get(), nullptr, RecordingsHistoryModel::NotesRetry{}, host_, clock_, window_.get());
    sheet_->open();
    showAndExpose(sheet_.get());
    return *sheet_;
  }
  // Until the store's ledger and deliveries are those now on disk. The
  // store reads from its activation on, while the test may still be
  // writing its lines: a read that falls between two appends holds only the
  // oldest, and a sheet opened on that snapshot lays out (and builds) those
  // at the top before the rest arrives.
  void waitForStoreToCatchUp() {
    const auto onDisk = klovi::app::HistoryLedgerSnapshot::read(platform::FileSystem::posix(),
                                                                env(), [] { return 0.0; });
    store_->refreshLedger();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          const auto& held = store_->ledger();
          return held && held->entries == onDisk.entries && held->deliveries == onDisk.deliveries;
        },
        kGuardMs));
  }
  bool waitForRows(RecordingsHistorySheet& sheet, std::size_t count) {
    return QTest::qWaitFor(
        [&] { return sheet.model()->hasLoaded() && sheet.model()->rows().size() == count; },
        kGuardMs);
  }
  // One recording per name, a second apart, its note in the vault and no
  // audio.
  void namedNotes(const std::vector<std::string>& names) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      appendUsage(usageLine(1'700'000'000 + static_cast<long long>(i),
                            "TRANSCRIPT_PENDING_1700000000_" + std::to_string(i), "ok", "",
                            vault() + "/" + names[i] + ".md"));
    }
  }
  void meetings(int count) {
    for (int i = 0; i < count; ++i) {
      appendUsage(usageLine(1'700'000'000 + i, "TRANSCRIPT_PENDING_1700000000_" + std::to_string(i),
                            "ok", recordings() + "/m" + std::to_string(i) + ".m4a",
                            vault() + "/Meeting " + std::to_string(i) + ".md"));
    }
  }
  void type(QLineEdit* field, const QString& text) {
    field->setFocus(Qt::TabFocusReason);
    QTest::keyClicks(field, text);
  }

  kit::ManualUiClock clock_;
  HistoryRowHost host_;
  std::unique_ptr<QWidget> window_;
  std::unique_ptr<RecordingsHistorySheet::Stack> stack_;
  std::unique_ptr<RecordingsHistorySheet> sheet_;
};

TEST_F(HistorySheetTest, AnEmptyLibrarySaysSoWithoutASearchBar) {
  RecordingsHistorySheet& sheet = openSheet();
  EXPECT_EQ(sheet.size(), QSize(560, 480));
  EXPECT_TRUE(sheet.isModal());
  ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.model()->hasLoaded(); }, kGuardMs));
  QApplication::processEvents();
  QWidget* empty =
      findByAccessibleName(&sheet, "Your recordings will appear here after your first recording.");
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(empty->isVisible());
  QWidget* search = findByAccessibleName(&sheet, "Search recordings");
  EXPECT_TRUE(search == nullptr || !search->isVisible());
  grab(&sheet, "sheet_empty");
}

TEST_F(HistorySheetTest, WithoutServicesTheSheetSaysSoAndCloses) {
  QWidget window;
  showAndExpose(&window);
  RecordingsHistorySheet sheet(nullptr, nullptr, {}, {}, clock_, &window);
  sheet.open();
  showAndExpose(&sheet);
  EXPECT_EQ(sheet.model(), nullptr);
  EXPECT_NE(findByAccessibleName(
                &sheet, "Recordings are unavailable. Klovi couldn't resolve its environment."),
            nullptr);
  grab(&sheet, "sheet_unavailable");
  QTest::mouseClick(findByAccessibleName(&sheet, "Close"), Qt::LeftButton);
  EXPECT_FALSE(sheet.isVisible());
}

TEST_F(HistorySheetTest, TheFindCommandFocusesTheSearchField) {
  meetings(1);
  RecordingsHistorySheet& sheet = openSheet();
  ASSERT_TRUE(waitForRows(sheet, 1));
  auto* field = qobject_cast<QLineEdit*>(findByAccessibleName(&sheet, "Search recordings"));
  findByAccessibleName(&sheet, "All")->setFocus(Qt::TabFocusReason);
  ASSERT_FALSE(field->hasFocus());
  QTest::keySequence(&sheet, QKeySequence::Find);
  EXPECT_TRUE(field->hasFocus());
}

// The search field's focus border and glow come with an ease-out of 0.12 s
// and go the same way; with reduce motion they change at once.
TEST_F(HistorySheetTest, TheSearchFocusLookEasesInAndOutUnlessMotionIsReduced) {
  meetings(1);
  RecordingsHistorySheet& sheet = openSheet();
  ASSERT_TRUE(waitForRows(sheet, 1));
  auto* field = qobject_cast<QLineEdit*>(findByAccessibleName(&sheet, "Search recordings"));
  QWidget* all = findByAccessibleName(&sheet, "All");
  all->setFocus(Qt::TabFocusReason);
  clock_.advance(1);
  EXPECT_EQ(sheet.searchFocusStrength(), 0.0);

  QTest::keySequence(&sheet, QKeySequence::Find);
  ASSERT_TRUE(field->hasFocus());
  EXPECT_NEAR(sheet.searchFocusStrength(), 0.0, 1e-9);
  clock_.advance(0.06);
  EXPECT_NEAR(sheet.searchFocusStrength(), 0.75, 1e-6);
  grab(&sheet, "sheet_search_focusing");
  clock_.advance(0.06);
  EXPECT_NEAR(sheet.searchFocusStrength(), 1.0, 1e-9);
  grab(&sheet, "sheet_search_focused");

  // Coming back half way out turns back from where the look stands.
  all->setFocus(Qt::TabFocusReason);
  clock_.advance(0.06);
  EXPECT_NEAR(sheet.searchFocusStrength(), 0.25, 1e-6);
  field->setFocus(Qt::TabFocusReason);
  clock_.advance(0.06);
  EXPECT_NEAR(sheet.searchFocusStrength(), 0.8125, 1e-6);
  clock_.advance(0.06);
  EXPECT_NEAR(sheet.searchFocusStrength(), 1.0, 1e-9);

  sheet.setReduceMotion(true);
  all->setFocus(Qt::TabFocusReason);
  EXPECT_EQ(sheet.searchFocusStrength(), 0.0);
  QTest::keySequence(&sheet, QKeySequence::Find);
  EXPECT_EQ(sheet.searchFocusStrength(), 1.0);
}

// A title with room beside it at the sheet's width shows whole, in the
// rows built at once and in those built as they come into view; only a
// title longer than its room is cut.
TEST_F(HistorySheetTest, ATitleThatFitsTheRowShowsWhole) {
  meetings(20);
  appendUsage(usageLine(1'700'000'100, "TRANSCRIPT_PENDING_1700000100_0", "ok", "",
                        vault() + "/Quarterly planning with the whole product and engineering "
                                  "leadership team and everyone else who asked to come along.md"));
  RecordingsHistorySheet& sheet = openSheet();
  ASSERT_TRUE(waitForRows(sheet, 21));
  auto* area = sheet.findChild<QScrollArea*>();
  ASSERT_NE(area, nullptr);
  // Down the list a page at a time, as a person scrolls it.
  QScrollBar* bar = area->verticalScrollBar();
  for (int at = 0; at < bar->maximum(); at += bar->pageStep()) {
    bar->setValue(at);
    QApplication::processEvents();
  }
  bar->setValue(bar->maximum());
  QApplication::processEvents();
  ASSERT_EQ(sheet.rowViews().size(), 21u);
  int titles = 0;
  for (HistoryRowView* row : sheet.rowViews()) {
    for (QLabel* label : row->findChildren<QLabel*>()) {
      const QString name = label->accessibleName();
      if (!name.startsWith("Meeting ") && !name.startsWith("Quarterly")) continue;
      SCOPED_TRACE(name.toStdString());
      ++titles;
      if (name.startsWith("Quarterly")) {
        EXPECT_NE(label->text(), name);
        EXPECT_TRUE(label->text().contains(QChar(0x2026)));
      } else {
        EXPECT_EQ(label->text(), name);
      }
    }
  }
  EXPECT_EQ(titles, 21);
}

TEST_F(HistorySheetTest, FiftyOneEntriesShowFiftyAndShowMoreRevealsTheLast) {
  meetings(51);
  RecordingsHistorySheet& sheet = openSheet();
  ASSERT_TRUE(waitForRows(sheet, 51));
  EXPECT_EQ(sheet.rowViews().size(), 50u);
  auto* more = qobject_cast<QPushButton*>(findByAccessibleName(&sheet, "Show more"));
  ASSERT_NE(more, nullptr);
  // Every row shows its lines as soon as it is built, not a turn of the
  // event loop later (until then it stood collapsed to nothing).
  for (auto* row : sheet.rowViews()) EXPECT_GT(row->minimumSizeHint().height(), 0);
  grab(&sheet, "sheet_rows");
  // Scrolled to the end, as a person reaches it.
  auto* area = sheet.findChild<QScrollArea*>();
  ASSERT_NE(area, nullptr);
  area->ensureWidgetVisible(more);
  QApplication::processEvents();
  QTest::mouseClick(more, Qt::LeftButton);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(sheet.rowViews().size(), 51u);
  EXPECT_EQ(findByAccessibleName(&sheet, "Show more"), nullptr);

  // Typing resets the page.
  type(qobject_cast<QLineEdit*>(findByAccessibleName(&sheet, "Search recordings")), "M");
  EXPECT_EQ(sheet.visibleCount(), 50);
}

// A row stays the same widget while its entry stays on the page: a new
// recording landing or a new search leaves it, its open menu and its place
// as they were.
TEST_F(HistorySheetTest, ARowAndItsOpenMenuOutlastChangesOfTheListAroundIt) {
  meetings(3);
  RecordingsHistorySheet& sheet = openSheet();
  ASSERT_TRUE(waitForRows(sheet, 3));
  const auto rowNamed = [&](const std::string& name) -> HistoryRowView* {
    for (HistoryRowView* row : sheet.rowViews()) {
      if (row->entry().target() && row->entry().target()->ends_with("/" + name + ".md")) {
        return row;
      }
    }
    return nullptr;
  };
  QPointer<HistoryRowView> row = rowNamed("Meeting 1");
  ASSERT_FALSE(row.isNull());

  // Its menu is open when a new recording lands at the top of the list.
  QTest::mouseClick(row, Qt::RightButton, {}, QPoint(40, 10));
  QPointer<QMenu> menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  ASSERT_FALSE(menu.isNull());
  ASSERT_FALSE(menu->actions().isEmpty());
  appendUsage(usageLine(1'700'000'100, "TRANSCRIPT_PENDING_1700000100_9", "ok",
                        recordings() + "/m9.m4a", vault() + "/Meeting 9.md"));
  store_->refresh();
  ASSERT_TRUE(waitForRows(sheet, 4));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_EQ(sheet.rowViews().size(), 4u);
  ASSERT_FALSE(row.isNull());
  EXPECT_EQ(sheet.rowViews()[2], row.data());
  ASSERT_FALSE(menu.isNull());
  EXPECT_EQ(QApplication::activePopupWidget(), menu.data());
  EXPECT_TRUE(menu->isVisible());
  menu->close();

  auto* field = qobject_cast<QLineEdit*>(findByAccessibleName(&sheet, "Search recordings"));
  type(field, "Meeting 1");
  ASSERT_EQ(sheet.rowViews().size(), 1u);
  EXPECT_EQ(sheet.rowViews()[0], row.data());
  QTest::mouseClick(findByAccessibleName(&sheet, "Clear search"), Qt::LeftButton);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_EQ(sheet.rowViews().size(), 4u);
  ASSERT_FALSE(row.isNull());
  EXPECT_EQ(sheet.rowViews()[2], row.data());
}

// The "More actions" menu of one row stays open, under the user's pointer,
// while the model changes: another row's retry leaves its failure, a new
// recording lands at the top, and then the row's own retry fails, which
// rebuilds its lines around the menu.
TEST_F(HistorySheetTest, AnOpenMoreActionsMenuOutlastsChangesOfTheModel) {
  meetings(2);
  for (int i = 1; i <= 2; ++i) {
    appendUsage(usageLine(1'700'000'010 + i, "TRANSCRIPT_PENDING_1700000010_" + std::to_string(i),
                          "failed", recordings() + "/gone" + std::to_string(i) + ".m4a",
                          vault() + "/Failed " + std::to_string(i) + ".md"));
  }
  RecordingsHistorySheet& sheet = openSheet();
  ASSERT_TRUE(waitForRows(sheet, 4));
  const auto rowNamed = [&](const std::string& name) -> HistoryRowView* {
    for (HistoryRowView* row : sheet.rowViews()) {
      if (row->entry().target() && row->entry().target()->ends_with("/" + name + ".md")) {
        return row;
      }
    }
    return nullptr;
  };
  QPointer<HistoryRowView> row = rowNamed("Failed 1");
  HistoryRowView* other = rowNamed("Failed 2");
  ASSERT_FALSE(row.isNull());
  ASSERT_NE(other, nullptr);
  QWidget* more = findByAccessibleName(row, "More actions");
  ASSERT_NE(more, nullptr);
  RecordingsHistoryModel& model = *sheet.model();
  const std::string ownId = row->entry().id();
  const std::string otherId = other->entry().id();

  struct Seen {
    bool opened = false;
    bool afterOtherRetry = false;
    bool afterNewRecording = false;
    bool afterOwnRetry = false;
    bool ownFailureShown = false;
    QStringList itemsBefore;
    QStringList itemsAfter;
  } seen;
  const auto items = [](QMenu* menu) {
    QStringList texts;
    for (QAction* action : menu->actions()) texts << action->text();
    return texts;
  };
  // The button's menu runs its own event loop: the story goes on inside it,
  // and whatever happens the menu is closed at its end.
  QTimer::singleShot(0, [&] {
    QPointer<QMenu> menu;
    seen.opened = QTest::qWaitFor(
        [&] {
          menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
          return !menu.isNull() && menu->isVisible();
        },
        kGuardMs);
    const auto stillOpen = [&] {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      return !menu.isNull() && menu->isVisible() && QApplication::activePopupWidget() == menu;
    };
    if (seen.opened) {
      seen.itemsBefore = items(menu);
      model.retry(other->entry(), vault());
      seen.afterOtherRetry =
          QTest::qWaitFor([&] { return model.summaryRetryFailed()[otherId].has_value(); },
                          kGuardMs) &&
          stillOpen();
      appendUsage(usageLine(1'700'000'100, "TRANSCRIPT_PENDING_1700000100_9", "ok",
                            recordings() + "/m9.m4a", vault() + "/Meeting 9.md"));
      store_->refresh();
      seen.afterNewRecording =
          QTest::qWaitFor([&] { return model.rows().size() == 5; }, kGuardMs) && stillOpen();
      model.retry(row->entry(), vault());
      seen.afterOwnRetry =
          QTest::qWaitFor([&] { return model.summaryRetryFailed()[ownId].has_value(); },
                          kGuardMs) &&
          stillOpen();
      if (!row.isNull()) {
        const auto reason = QString::fromStdString(model.summaryRetryFailed()[ownId]->reason);
        seen.ownFailureShown = findByAccessibleName(row, reason) != nullptr;
      }
      if (!menu.isNull()) seen.itemsAfter = items(menu);
    }
    if (auto* popup = QApplication::activePopupWidget()) popup->close();
  });
  QTest::mouseClick(more, Qt::LeftButton);

  ASSERT_TRUE(seen.opened);
  EXPECT_FALSE(seen.itemsBefore.isEmpty());
  EXPECT_TRUE(seen.afterOtherRetry);
  EXPECT_TRUE(seen.afterNewRecording);
  EXPECT_TRUE(seen.afterOwnRetry);
  EXPECT_TRUE(seen.ownFailureShown);
  EXPECT_EQ(seen.itemsAfter, seen.itemsBefore);
  ASSERT_FALSE(row.isNull());
  EXPECT_EQ(sheet.rowViews().size(), 5u);
}

// Rows far below the top are built as they come near the view; until then
// each stands at a row's height, never collapsed.
TEST_F(HistorySheetTest, RowsBelowTheViewAreBuiltAsTheyScrollIntoIt) {
  meetings(50);
  RecordingsHistorySheet& sheet = openSheet();
  ASSERT_TRUE(waitForRows(sheet, 50));
  QApplication::processEvents();
  const auto rows = sheet.rowViews();
  ASSERT_EQ(rows.size(), 50u);
  EXPECT_TRUE(rows.front()->isBuilt());
  HistoryRowView* last = rows.back();
  EXPECT_FALSE(last->isBuilt());
  EXPECT_GT(last->sizeHint().height(), 0);
  EXPECT_EQ(findByAccessibleName(last, "Meeting 0"), nullptr);

  auto* area = sheet.findChild<QScrollArea*>();
  ASSERT_NE(area, nullptr);
  area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
  ASSERT_TRUE(QTest::qWaitFor([&] { return last->isBuilt(); }, kGuardMs));
  EXPECT_NE(findByAccessibleName(last, "Meeting 0"), nullptr);
  EXPECT_EQ(sheet.rowViews().back(), last);
  area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
  grab(&sheet, "sheet_rows_scrolled_to_end");
}

// A row's "Show in file manager" reaches the file manager on the session
// bus with the recording's audio, through the reveal the window hands in.
TEST_F(HistorySheetTest, ShowInFileManagerOnARowShowsItsAudioSelected) {
  testing::FileManagerDesk desk;
  const std::string address = desk.startBus();
  desk.startFileManager(address);
  const QString connection = QStringLiteral("klovi-row-reveal-test");
  {
    FileManagerReveal reveal(
        QDBusConnection::connectToBus(QString::fromStdString(address), connection),
        platform::FileSystem::posix(), platform::ProcessTable::system(), "/usr/bin:/bin");
    host_.showInFileManager = reveal.hostAction();
    const std::string audio = recordings() + "/weekly sync.m4a";
    fs::create_directories(recordings());
    klovi::testing::writeFile(audio, "audio");
    appendUsage(usageLine(1'700'000'001, "TRANSCRIPT_PENDING_1700000001_1", "ok", audio,
                          vault() + "/Weekly sync.md"));
    RecordingsHistorySheet& sheet = openSheet();
    ASSERT_TRUE(waitForRows(sheet, 1));
    QTest::mouseClick(sheet.rowViews()[0], Qt::RightButton, {}, QPoint(40, 10));
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    QAction* show = nullptr;
    for (QAction* action : menu->actions()) {
      if (action->text() == "Show in file manager") show = action;
    }
    ASSERT_NE(show, nullptr);
    ASSERT_TRUE(show->isEnabled());
    show->trigger();
    menu->close();
    EXPECT_EQ(desk.heard(), "ShowItems startup=\nuri " + platform::fileURL(audio) + "\nend\n");
    sheet_.reset();
  }
  QDBusConnection::disconnectFromBus(connection);
}

// With nothing on this computer for obsidian: links (xdg-open ends at once
// with status 4, as it does then), "Open note" says so in the window and
// offers the note's file, which the file manager then shows selected.
TEST_F(HistorySheetTest, AnOpenNoteNothingTakesSaysWhyAndShowsTheNoteInTheFileManager) {
  testing::FileManagerDesk desk;
  const std::string address = desk.startBus();
  desk.startFileManager(address);
  const QString connection = QStringLiteral("klovi-row-open-failed-test");
  {
    const std::string bin = path("bin");
    fs::create_directories(bin);
    klovi::testing::writeFile(bin + "/xdg-open", "#!/bin/sh\nexit 4\n");
    fs::permissions(bin + "/xdg-open", fs::perms::owner_all);
    host_.openUrl = [bin](const QUrl& url) {
      return platform::openWithDesktopChecked(url.toString(QUrl::FullyEncoded).toStdString(), bin,
                                              platform::FileSystem::posix())
          .has_value();
    };
    FileManagerReveal reveal(
        QDBusConnection::connectToBus(QString::fromStdString(address), connection),
        platform::FileSystem::posix(), platform::ProcessTable::system(), "/usr/bin:/bin");
    host_.showInFileManager = reveal.hostAction();
    writeSettings("KLOVI_NOTES_DIR=" + vault() + "\n");
    const std::string note = vault() + "/Weekly sync.md";
    klovi::testing::writeFile(note, "# Weekly sync\n");
    appendUsage(usageLine(1'700'000'001, "TRANSCRIPT_PENDING_1700000001_1", "ok", "", note));
    RecordingsHistorySheet& sheet = openSheet();
    ASSERT_TRUE(waitForRows(sheet, 1));
    HistoryRowView* row = sheet.rowViews()[0];
    QWidget* open = findByAccessibleName(row, "Open note");
    ASSERT_NE(open, nullptr);
    ASSERT_TRUE(open->isEnabled());
    QTest::mouseClick(open, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return row->dialog() != nullptr; }, kGuardMs));
    auto* box = qobject_cast<QMessageBox*>(row->dialog());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "Couldn't open the note");
    EXPECT_EQ(box->informativeText().toStdString(),
              "Nothing on this computer opens obsidian: links, so Obsidian could not show the "
              "note. Install Obsidian and open the vault in it once: it then takes these links. "
              "The note's file is " +
                  note + ".");
    EXPECT_EQ(box->defaultButton()->text(), "Close");
    QAbstractButton* reveal_button = nullptr;
    for (QAbstractButton* button : box->buttons()) {
      if (button->text() == "Show in File Manager") reveal_button = button;
    }
    ASSERT_NE(reveal_button, nullptr);
    grab(box, "open_note_failed");
    reveal_button->click();
    EXPECT_EQ(desk.heard(), "ShowItems startup=\nuri " + platform::fileURL(note) + "\nend\n");
    sheet_.reset();
  }
  QDBusConnection::disconnectFromBus(connection);
}

TEST_F(HistorySheetTest, TwoWordsMatchOnlySideBySideInTheirOrder) {
  const std::vector<std::string> names = {"Weekly Sync notes", "Sync weekly", "weekly team sync",
                                          "The WEEKLY SYNC"};
  namedNotes(names);
  RecordingsHistorySheet& sheet = openSheet();
  ASSERT_TRUE(waitForRows(sheet, names.size()));
  type(qobject_cast<QLineEdit*>(findByAccessibleName(&sheet, "Search recordings")), "weekly sync");
  ASSERT_EQ(sheet.filtered().size(), 2u);
  for (const auto& e : sheet.filtered()) {
    EXPECT_TRUE(e.target()->find("Weekly Sync notes") != std::string::npos ||
                e.target()->find("The WEEKLY SYNC") != std::string::npos)
        << *e.target();
  }
  grab(&sheet, "sheet_search");

  // Nothing matches: the field stays and says so below.
  auto* field = qobject_cast<QLineEdit*>(findByAccessibleName(&sheet, "Search recordings"));
  QTest::keyClicks(field, " nothing");
  EXPECT_TRUE(sheet.filtered().empty());
  QWidget* none = findByAccessibleName(&sheet, "No matching recordings.");
  ASSERT_NE(none, nullptr);
  EXPECT_TRUE(none->isVisible());
  EXPECT_TRUE(field->isVisible());
  grab(&sheet, "sheet_no_matches");

  // Clearing leaves the focus in the field.
  QTest::mouseClick(findByAccessibleName(&sheet, "Clear search"), Qt::LeftButton);
  EXPECT_TRUE(field->text().isEmpty());
  EXPECT_TRUE(field->hasFocus());
  EXPECT_EQ(sheet.filtered().size(), names.size());
}

// Typed a letter at a time, the list keeps what the whole query would
// keep, also where a longer query finds a text a shorter one did not: a
// match ends on a character's edge, so "stras" is not in "Stra\u00DFe"
// but "strass" is, and "of" is not in "o\uFB03ce" but "offi" is.
TEST_F(HistorySheetTest, ALetterAtATimeKeepsWhatTheWholeQueryKeeps) {
  const std::vector<std::string> names = {"Strasse planning", "Stra\u00DFe review", "Office hours",
                                          "o\uFB03ce party", "Weekly sync"};
  namedNotes(names);
  RecordingsHistorySheet& sheet = openSheet();
  ASSERT_TRUE(waitForRows(sheet, names.size()));
  auto* field = qobject_cast<QLineEdit*>(findByAccessibleName(&sheet, "Search recordings"));
  field->setFocus(Qt::TabFocusReason);
  const auto kept = [&] {
    std::set<std::string> found;
    for (const auto& entry : sheet.filtered()) {
      const std::string& target = *entry.target();
      found.insert(target.substr(vault().size() + 1, target.size() - vault().size() - 4));
    }
    return found;
  };
  struct Step {
    std::variant<char, Qt::Key> key;
    const char* query;
    std::set<std::string> kept;
  };
  const Step steps[] = {
      {'s', "s", {}},
      {'t', "st", {}},
      {'r', "str", {"Strasse planning", "Stra\u00DFe review"}},
      {'a', "stra", {"Strasse planning", "Stra\u00DFe review"}},
      {'s', "stras", {"Strasse planning"}},
      {'s', "strass", {"Strasse planning", "Stra\u00DFe review"}},
      {'e', "strasse", {"Strasse planning", "Stra\u00DFe review"}},
      {Qt::Key_Backspace, "strass", {"Strasse planning", "Stra\u00DFe review"}},
      {Qt::Key_Backspace, "stras", {"Strasse planning"}},
  };
  for (const Step& step : steps) {
    if (const char* letter = std::get_if<char>(&step.key)) {
      QTest::keyClicks(field, QString(QChar(*letter)));
    } else {
      QTest::keyClick(field, std::get<Qt::Key>(step.key));
    }
    ASSERT_EQ(field->text().toStdString(), step.query);
    // The first two letters also occur in the vault's path: only what the
    // names alone decide is checked.
    if (field->text().size() > 2) {
      EXPECT_EQ(kept(), step.kept) << step.query;
    }
  }
  // A filter that kept nothing narrows nothing once it is lifted.
  QTest::mouseClick(findByAccessibleName(&sheet, "Imports"), Qt::LeftButton);
  EXPECT_TRUE(kept().empty());
  QTest::mouseClick(findByAccessibleName(&sheet, "All"), Qt::LeftButton);
  EXPECT_EQ(kept(), (std::set<std::string>{"Strasse planning"}));

  field->clear();
  QTest::keyClicks(field, "of");
  // The vault's path is a temporary folder's, whose random letters may hold
  // the two as well.
  if (!QString::fromStdString(vault()).contains(QStringLiteral("of"), Qt::CaseInsensitive)) {
    EXPECT_EQ(kept(), (std::set<std::string>{"Office hours"}));
  }
  QTest::keyClicks(field, "f");
  EXPECT_EQ(kept(), (std::set<std::string>{"Office hours"}));
  QTest::keyClicks(field, "i");
  EXPECT_EQ(kept(), (std::set<std::string>{"Office hours", "o\uFB03ce party"}));
}

// A search stays true to the library as it changes: a recording that lands
// while the field holds a query shows when it matches, and goes when the
// query moves past it.
TEST_F(HistorySheetTest, ASearchFollowsRecordingsThatLandWhileItStands) {
  meetings(3);
  RecordingsHistorySheet& sheet = openSheet();
  ASSERT_TRUE(waitForRows(sheet, 3));
  auto* field = qobject_cast<QLineEdit*>(findByAccessibleName(&sheet, "Search recordings"));
  type(field, "Meeting 9");
  EXPECT_TRUE(sheet.filtered().empty());
  appendUsage(usageLine(1'700'000'100, "TRANSCRIPT_PENDING_1700000100_9", "ok",
                        recordings() + "/m9.m4a", vault() + "/Meeting 9.md"));
  store_->refresh();
  ASSERT_TRUE(waitForRows(sheet, 4));
  ASSERT_EQ(sheet.filtered().size(), 1u);
  EXPECT_EQ(sheet.filtered()[0].target(), vault() + "/Meeting 9.md");
  type(field, "1");
  EXPECT_TRUE(sheet.filtered().empty());
}

TEST_F(HistorySheetTest, TheImportsFilterKeepsImportsButNotSplits) {
  appendUsage(usageLine(1'700'000'001, "TRANSCRIPT_PENDING_1700000001_1", "ok", "",
                        vault() + "/Imported.md", "import"));
  appendUsage(usageLine(1'700'000'002, "TRANSCRIPT_PENDING_1700000002_2", "ok", "",
                        vault() + "/Piece.md", "split"));
  appendUsage(usageLine(1'700'000'003, "TRANSCRIPT_PENDING_1700000003_3", "ok",
                        recordings() + "/m.m4a", vault() + "/Meeting.md"));
  RecordingsHistorySheet& sheet = openSheet();
  ASSERT_TRUE(waitForRows(sheet, 3));
  QTest::mouseClick(findByAccessibleName(&sheet, "Imports"), Qt::LeftButton);
  ASSERT_EQ(sheet.filtered().size(), 1u);
  EXPECT_EQ(sheet.filtered()[0].source(), library::HistorySource::importText);
  grab(&sheet, "sheet_imports");
}

TEST_F(HistorySheetTest, OneEscapeInTheSearchFieldClosesTheSheet) {
  meetings(2);
  RecordingsHistorySheet& sheet = openSheet();
  ASSERT_TRUE(waitForRows(sheet, 2));
  auto* field = qobject_cast<QLineEdit*>(findByAccessibleName(&sheet, "Search recordings"));
  type(field, "Meeting");
  QTest::keyClick(field, Qt::Key_Escape);
  EXPECT_FALSE(sheet.isVisible());
  EXPECT_EQ(sheet.result(), QDialog::Rejected);
}

// Return presses the button that has the keyboard, whichever it is: a
// filter segment, a row's "Open note", "Show more", Close; in the search
// field it only ends the editing. Escape closes the sheet from a row.
TEST_F(HistorySheetTest, ReturnPressesTheFocusedButtonAndEscapeCloses) {
  writeSettings("KLOVI_NOTES_DIR=" + vault() + "\n");
  meetings(51);
  klovi::testing::writeFile(vault() + "/Meeting 50.md", "# note\n");
  std::vector<QUrl> opened;
  host_.openUrl = [&](const QUrl& url) {
    opened.push_back(url);
    return true;
  };
  RecordingsHistorySheet& sheet = openSheet();
  ASSERT_TRUE(waitForRows(sheet, 51));
  const auto pressReturn = [](QWidget* on) {
    ASSERT_NE(on, nullptr);
    on->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(on->hasFocus());
    QTest::keyClick(on, Qt::Key_Return);
  };
  type(qobject_cast<QLineEdit*>(findByAccessibleName(&sheet, "Search recordings")), "Meeting");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  EXPECT_TRUE(sheet.isVisible());
  EXPECT_EQ(sheet.filtered().size(), 51u);

  pressReturn(findByAccessibleName(&sheet, "Failed summary"));
  EXPECT_TRUE(sheet.filtered().empty());
  pressReturn(findByAccessibleName(&sheet, "All"));
  EXPECT_EQ(sheet.filtered().size(), 51u);

  pressReturn(findByAccessibleName(sheet.rowViews().front(), "Open note"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return !opened.empty(); }, kGuardMs));
  EXPECT_TRUE(sheet.isVisible());

  QWidget* more = findByAccessibleName(&sheet, "Show more");
  sheet.findChild<QScrollArea*>()->ensureWidgetVisible(more);
  pressReturn(more);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(sheet.rowViews().size(), 51u);
  EXPECT_TRUE(sheet.isVisible());

  pressReturn(findByAccessibleName(&sheet, "Close"));
  EXPECT_FALSE(sheet.isVisible());
  EXPECT_EQ(sheet.result(), QDialog::Rejected);

  RecordingsHistorySheet& again = openSheet();
  ASSERT_TRUE(waitForRows(again, 51));
  QWidget* menu = findByAccessibleName(again.rowViews().front(), "More actions");
  ASSERT_NE(menu, nullptr);
  menu->setFocus(Qt::TabFocusReason);
  QTest::keyClick(menu, Qt::Key_Escape);
  EXPECT_FALSE(again.isVisible());
  EXPECT_EQ(again.result(), QDialog::Rejected);
}

TEST_F(HistorySheetTest, AReopenedSheetStartsOnAllEmptyAndFifty) {
  meetings(3);
  {
    RecordingsHistorySheet& sheet = openSheet();
    ASSERT_TRUE(waitForRows(sheet, 3));
    QTest::mouseClick(findByAccessibleName(&sheet, "Failed summary"), Qt::LeftButton);
    type(qobject_cast<QLineEdit*>(findByAccessibleName(&sheet, "Search recordings")), "x");
    sheet.reject();
  }
  RecordingsHistorySheet& again = openSheet();
  ASSERT_TRUE(waitForRows(again, 3));
  EXPECT_EQ(qobject_cast<QLineEdit*>(findByAccessibleName(&again, "Search recordings"))->text(),
            "");
  EXPECT_TRUE(qobject_cast<QPushButton*>(findByAccessibleName(&again, "All"))->isChecked());
  EXPECT_EQ(again.visibleCount(), 50);
  EXPECT_EQ(again.filtered().size(), 3u);
}

TEST_F(HistorySheetTest, TheSpinnerStaysHiddenForItsFirstHalfSecond) {
  kit::ManualUiClock clock;
  HistoryLoadingIndicator indicator(clock);
  showAndExpose(&indicator);
  clock.advance(0.4);
  EXPECT_FALSE(indicator.shown());
  clock.advance(0.1);
  EXPECT_TRUE(indicator.shown());
  EXPECT_EQ(indicator.accessibleName(), "Loading recordings");

  HistoryLoadingIndicator early(clock);
  showAndExpose(&early);
  clock.advance(0.3);
  early.hide();
  clock.advance(1);
  EXPECT_FALSE(early.shown());
}

TEST_F(HistorySheetTest, RowsShowTheirLayoutIconAndCaptions) {
  const std::string kept = keptFolder(kUuid);
  (void)kept;
  // A skipped summary whose audio was pruned, and an import.
  appendUsage(usageLine(1'700'000'001, "TRANSCRIPT_PENDING_1700000001_1", "skipped",
                        recordings() + "/pruned.m4a", vault() + "/Standup.md"));
  appendUsage(usageLine(1'700'000'002, "TRANSCRIPT_PENDING_1700000002_2", "ok", "",
                        vault() + "/Imported call.md", "import"));
  RecordingsHistorySheet& sheet = openSheet();
  ASSERT_TRUE(waitForRows(sheet, 3));
  QApplication::processEvents();

  HistoryRowView* pruned = nullptr;
  HistoryRowView* imported = nullptr;
  HistoryRowView* keptRow = nullptr;
  for (HistoryRowView* row : sheet.rowViews()) {
    if (row->entry().kept)
      keptRow = row;
    else if (row->entry().source() == library::HistorySource::importText)
      imported = row;
    else
      pruned = row;
  }
  ASSERT_TRUE(pruned && imported && keptRow);
  EXPECT_EQ(pruned->layout(), HistoryRowView::Layout::finished);
  EXPECT_NE(findByAccessibleName(pruned, "Transcript landed (summary skipped)."), nullptr);
  EXPECT_EQ(pruned->retentionCaption(), "audio pruned");
  EXPECT_NE(findByAccessibleName(pruned, "audio pruned"), nullptr);
  EXPECT_EQ(imported->retentionCaption(), std::nullopt);
  EXPECT_NE(findByAccessibleName(imported, "import"), nullptr);
  grab(pruned, "row_finished");

  EXPECT_EQ(keptRow->layout(), HistoryRowView::Layout::kept);
  EXPECT_NE(findByAccessibleName(keptRow, "Quick note audio, not saved"), nullptr);
  EXPECT_NE(findByAccessibleName(keptRow, "Import"), nullptr);
  EXPECT_NE(
      findByAccessibleName(
          keptRow, "This recording wasn't saved as a note. Choose Import to turn it into one."),
      nullptr);
  grab(keptRow, "row_kept");

  // No import queue: the refusal stays on the row.
  keptRow->perform(klovi::app::HistoryRowAction::importAudio);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        for (HistoryRowView* row : sheet.rowViews()) {
          if (row->entry().kept &&
              findByAccessibleName(
                  row, "Klovi couldn't import this recording. Try again in a moment.") != nullptr) {
            return true;
          }
        }
        return false;
      },
      kGuardMs));
}

// Each confirmation a row asks: Return and Escape, pressed at once, take
// the safe answer and the recording keeps its audio.
TEST_F(HistorySheetTest, ReturnOrEscapeInADeleteConfirmationKeepsTheAudio) {
  const std::string kept = keptFolder(kUuid);
  const std::string audio = recordings() + "/weekly.m4a";
  fs::create_directories(recordings());
  klovi::testing::writeFile(audio, "audio");
  appendUsage(usageLine(1'700'000'000, "TRANSCRIPT_PENDING_1700000000_1", "ok", audio,
                        vault() + "/Weekly.md"));
  RecordingsHistorySheet& sheet = openSheet();
  ASSERT_TRUE(waitForRows(sheet, 2));
  const struct {
    bool kept;
    Qt::Key key;
  } cases[] = {
      {false, Qt::Key_Return}, {false, Qt::Key_Escape}, {true, Qt::Key_Return},
      {true, Qt::Key_Escape},  {false, Qt::Key_Enter},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kept ? "kept" : "meeting") + " key " + std::to_string(c.key));
    HistoryRowView* row = nullptr;
    for (HistoryRowView* r : sheet.rowViews()) {
      if (r->entry().kept.has_value() == c.kept) row = r;
    }
    ASSERT_NE(row, nullptr);
    row->perform(klovi::app::HistoryRowAction::deleteAudio);
    auto* box = qobject_cast<QMessageBox*>(row->dialog());
    ASSERT_NE(box, nullptr);
    const auto start = gui::testing::keyboardStart(box);
    EXPECT_EQ(start.defaultButton, "Cancel");
    EXPECT_EQ(start.focused, "Cancel");
    if (&c == &cases[0]) grab(box, "delete_confirmation");
    ASSERT_TRUE(gui::testing::answerWithKey(box, c.key));
    pool_.waitForDone();
    QApplication::processEvents();
    EXPECT_TRUE(fs::exists(audio));
    EXPECT_TRUE(fs::exists(kept));
  }
  // The acting button is still there for a click.
  HistoryRowView* meeting = nullptr;
  for (HistoryRowView* r : sheet.rowViews()) {
    if (!r->entry().kept) meeting = r;
  }
  ASSERT_NE(meeting, nullptr);
  meeting->perform(klovi::app::HistoryRowAction::deleteAudio);
  auto* box = qobject_cast<QMessageBox*>(meeting->dialog());
  ASSERT_NE(box, nullptr);
  (void)gui::testing::keyboardStart(box);
  QTest::mouseClick(findByAccessibleName(box, "Delete audio"), Qt::LeftButton);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !fs::exists(audio); }, kGuardMs));
}

// Tab as the sheet is read: the search, the filter (its chosen segment;
// the arrows move among the segments), each row's controls row by row,
// then the header's Close; Backtab walks it back. A confirmation a row
// asked gives the focus back to that row's control once answered.
TEST_F(HistorySheetTest, TabFollowsTheReadingOrderRowByRow) {
  writeSettings("KLOVI_NOTES_DIR=" + vault() + "\n");
  for (const char* name : {"Alpha", "Beta", "Gamma"}) {
    klovi::testing::writeFile(vault() + "/" + name + ".md", "# note\n");
  }
  const std::string audio = recordings() + "/gamma.m4a";
  fs::create_directories(recordings());
  klovi::testing::writeFile(audio, "audio");
  namedNotes({"Alpha", "Beta"});
  appendUsage(usageLine(1'700'000'009, "TRANSCRIPT_PENDING_1700000009_9", "ok", audio,
                        vault() + "/Gamma.md"));
  RecordingsHistorySheet& sheet = openSheet();
  ASSERT_TRUE(waitForRows(sheet, 3));
  QApplication::processEvents();
  QWidget* search = findByAccessibleName(&sheet, "Search recordings");
  ASSERT_NE(search, nullptr);
  const std::vector<std::string> reading = {"Search recordings", "All",          "Open note",
                                            "More actions",      "Open note",    "More actions",
                                            "Open note",         "More actions", "Close"};
  EXPECT_EQ(gui::testing::tabWalk(search), reading);
  std::vector<std::string> back(reading.rbegin(), reading.rend() - 1);
  back.insert(back.begin(), "Search recordings");
  EXPECT_EQ(gui::testing::tabWalk(search, true), back);

  // The newest row (Gamma) comes first; its menu button asks, and gets the
  // focus back.
  HistoryRowView* gamma = sheet.rowViews().front();
  ASSERT_EQ(gamma->entry().audio(), audio);
  QWidget* more = findByAccessibleName(gamma, "More actions");
  more->setFocus(Qt::TabFocusReason);
  gamma->perform(klovi::app::HistoryRowAction::deleteAudio);
  auto* box = qobject_cast<QMessageBox*>(gamma->dialog());
  ASSERT_NE(box, nullptr);
  (void)gui::testing::keyboardStart(box);
  ASSERT_TRUE(gui::testing::answerWithKey(box, Qt::Key_Escape));
  EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == more; }, kGuardMs));
}

TEST_F(HistorySheetTest, RetryAllFailedShowsItsProgressOnlyUnderFailedSummary) {
  for (int i = 1; i <= 3; ++i) {
    appendUsage(usageLine(1'700'000'000 + i, "TRANSCRIPT_PENDING_1700000000_" + std::to_string(i),
                          "failed", recordings() + "/gone" + std::to_string(i) + ".m4a",
                          vault() + "/n" + std::to_string(i) + ".md"));
  }
  RecordingsHistorySheet& sheet = openSheet();
  ASSERT_TRUE(waitForRows(sheet, 3));
  QWidget* retry = findByAccessibleName(&sheet, "Retry all failed");
  ASSERT_NE(retry, nullptr);
  EXPECT_FALSE(retry->isVisible());
  QTest::mouseClick(findByAccessibleName(&sheet, "Failed summary"), Qt::LeftButton);
  EXPECT_TRUE(retry->isVisible());
  grab(&sheet, "sheet_failed_summary");
  QTest::mouseClick(retry, Qt::LeftButton);
  // The chip stands in for the button while the batch runs.
  EXPECT_TRUE(sheet.model()->retryAllProgress().has_value());
  EXPECT_FALSE(retry->isVisible());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet.model()->retryAllProgress(); }, kGuardMs));
  EXPECT_TRUE(retry->isVisible());
}

}  // namespace
}  // namespace klovi::gui::history
