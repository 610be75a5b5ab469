// The Recordings tab as a person meets it, over a temporary home made by
// the real writers: the usage ledger's recordings, kept recordings of
// known ages in the recordings folder, the settings file written through
// the application's auto-save controller (its debounce moved by hand). The
// retention field, the auto-stop switch and minutes, the warning seconds
// and the recent rows are found by accessible name and driven with real
// key and mouse events. One grab per state goes to screenshots/history/.
#include "klovi/gui/history/recordings_tab.h"

#include <gtest/gtest.h>
#include <utime.h>

#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <filesystem>
#include <string>

#include "klovi/app/delivery/delivery_client.h"
#include "klovi/app/delivery/delivery_reroute.h"
#include "klovi/app/delivery/outbox_store.h"
#include "klovi/app/history/history_in_flight.h"
#include "klovi/app/settings/settings_model.h"
#include "klovi/gui/kit/info_hint_presenter.h"
#include "klovi/gui/kit/status_chip.h"
#include "klovi/gui/kit/switch_button.h"
#include "klovi/library/env_file_reader.h"
#include "manual_scheduler.h"
#include "recordings_screens_fixture.h"

namespace klovi::gui::history {
namespace {

namespace fs = std::filesystem;
using klovi::app::KloviSettings;
using klovi::app::testing::kGuardMs;
using testing::RecordingsScreensTest;

// Seconds in a day. keptRecording() multiplies it by a day count that is a double, so ages of part
// of a day work too.
constexpr long long kDay = 86'400;

// Fixture that puts one tab over a settings file in the temporary home. A test writes its settings
// and recordings first, calls open(), drives the fields by real events, then reads results back
// through stored(). The settings travel from the file into autoSave_, from there into the tab, and
// back to the file once scheduler_ is advanced. A test that opens the tab a second time resets
// tab_ before it does so.
class RecordingsTabTest : public RecordingsScreensTest {
 protected:
  // An open question is rejected while its tab still exists. The tab goes next, because it holds
  // references to *autoSave_ and its outbox factory reads *outbox_; the base fixture comes last
  // because all of these were built on its members.
  void TearDown() override {
    if (confirmation()) confirmation()->reject();
    tab_.reset();
    autoSave_.reset();
    outbox_.reset();
    RecordingsScreensTest::TearDown();
  }

  std::string settingsFile() const { return home() + "/.config/klovi/env"; }
  // The settings file's value of `key`, after any save still waiting.
  std::string stored(const std::string& key) {
    // The controller saves through scheduler_, which is moved by hand here. Without this step the
    // file would still show the value from before the edit, and a save queued by mistake would go
    // unnoticed.
    scheduler_.advance(1);
    const auto values = library::EnvFileReader::parse(platform::FileSystem::posix(), settingsFile(),
                                                      home(), refusals_);
    // A key that is absent reads as "", the same as an empty value. An expected "0" therefore
    // proves that the key really stands in the file.
    const auto found = values.find(key);
    return found == values.end() ? "" : found->second;
  }

  // The tab over the settings file, shown in the window.
  RecordingsTab& open() {
    const std::string file = settingsFile();
    // This assignment destroys the former controller, and the outbox is replaced the same way
    // below. A tab still open from an earlier call would be left with a dangling reference, which
    // is why looping tests reset tab_ first.
    autoSave_ = std::make_unique<klovi::app::SettingsAutoSaveController>(
        settingsModel_, scheduler_, klovi::app::SettingsAutoSaveController::Options{});
    // The file is read once, here, before the tab is built. Settings written after this point do
    // not reach the controller through this call, so writeSettings() has to come before open().
    autoSave_->configure(settingsModel_.load(file), file);
    outbox_ = klovi::app::OutboxStore::live(env(), platform::FileSystem::posix(), environment_,
                                            platform::Clock::real(), refusals_, defaults_);
    klovi::app::NotionDrainAccess noNotion;
    noNotion.isEnabled = [] { return false; };
    // Shared, because the outbox factory below captures it by value and can run after open() has
    // returned.
    auto reroute = std::make_shared<klovi::app::DeliveryReroute>(
        env(), std::map<std::string, std::string>{{"HOME", home()}}, sys_, refusals_, noNotion);
    tab_ = std::make_unique<RecordingsTab>(
        RecordingsTab::Stack{
            .env = env(),
            .history = *store_,
            .shared = RecordingsHistoryModel::Shared{sys_, refusals_, defaults_, guard_, splits_,
                                                     path(""), &pool_, launchedAt_},
            .activity = nullptr,
            .notesRetry = {},
            .makeOutbox =
                [this, reroute] {
                  // Each call of the factory builds its own client and actions, but reads *outbox_
                  // through `this` at that moment, so outbox_ must outlive the tab.
                  auto client = std::make_shared<klovi::app::DeliveryClient>(
                      env().cliBin(), platform::FileSystem::posix(), environment_,
                      platform::Clock::real());
                  klovi::app::OutboxModel::Collaborators with;
                  with.actions =
                      std::make_shared<klovi::app::HistoryActions>(env(), sys_, refusals_, client);
                  with.reroute = [reroute](const std::string& a, const std::string& r,
                                           const std::string& f, const std::string& t) {
                    return reroute->reroute(a, r, f, t);
                  };
                  return std::make_unique<klovi::app::OutboxModel>(
                      env(), *outbox_, platform::FileSystem::posix(), std::move(with));
                }},
        RecordingsTab::Host{.settings = *autoSave_,
                            .channel = channel_,
                            .hints = hints_,
                            .clock = clock_,
                            .rows = host(),
                            .openHistory = [this] { ++historyOpened_; }},
        &window());
    // A fixed size keeps the layout in the grabs the same from one run to the next.
    tab_->resize(620, 900);
    tab_->show();
    // Lets the pending show and layout events run, so that callers can look at visibility and send
    // keys straight away.
    QApplication::processEvents();
    return *tab_;
  }

  // A kept recording of the recordings folder, `days` old.
  void keptRecording(const std::string& name, double days, std::size_t bytes = 1000) {
    fs::create_directories(recordings());
    const std::string file = recordings() + "/" + name;
    klovi::testing::writeFile(file, std::string(bytes, 'a'));
    // The age is carried by the file's modification time, counted back from the real clock. With
    // `days` at 10 the file is stamped 864,000 seconds before now.
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    const time_t when = static_cast<time_t>(now - static_cast<long long>(days * kDay));
    struct utimbuf times {
      when, when
    };
    // A fatal assertion leaves only this helper, not the test that called it; the test goes on and
    // is marked as failed.
    ASSERT_EQ(::utime(file.c_str(), &times), 0);
  }
  void meetings(int count) {
    // The leading number and the id's suffix both grow with i, so the last line is the newest:
    // with a count of 7 that is 1700000006, with the id ending in _6.
    for (int i = 0; i < count; ++i) {
      appendUsage(usageLine(1'700'000'000 + i, "TRANSCRIPT_PENDING_1700000000_" + std::to_string(i),
                            "ok", recordings() + "/m" + std::to_string(i) + ".m4a",
                            vault() + "/Meeting " + std::to_string(i) + ".md"));
    }
  }

  // The controls are looked up again at each call, so they belong to the tab that is open now,
  // even after a reset and a new open(). A missing name or another widget type comes back as null.
  QLineEdit* retention() {
    return qobject_cast<QLineEdit*>(named(tab_.get(), "Keep audio for (days)"));
  }
  QLineEdit* warning() {
    return qobject_cast<QLineEdit*>(named(tab_.get(), "Warn me before recording stops (seconds)"));
  }
  QAbstractButton* autoStop() {
    return qobject_cast<QAbstractButton*>(
        named(tab_.get(), "Stop recording after a stretch of silence"));
  }
  QSpinBox* minutes() { return qobject_cast<QSpinBox*>(named(tab_.get(), "Stop after")); }
  // Null when no tab was opened, so TearDown() also works for a test that builds a row by itself.
  // It is null again once the question has closed, which the tests wait for.
  QMessageBox* confirmation() { return tab_ ? tab_->retentionConfirmation() : nullptr; }

  // Types `text` into `field` as a person does and leaves it with Tab.
  void enter(QLineEdit* field, const QString& text) {
    ASSERT_NE(field, nullptr);
    // A confirmation just closed hands the window back on a later turn.
    field->window()->activateWindow();
    // Keyboard focus needs an active window; without the wait the focus check after the click
    // could fail right after a message box has closed.
    ASSERT_TRUE(QTest::qWaitForWindowActive(field->window()));
    QTest::mouseClick(field, Qt::LeftButton);
    ASSERT_TRUE(field->hasFocus());
    // Selecting first makes the typing replace the old value: "7" over "30" gives "7", where plain
    // typing would add to it.
    field->selectAll();
    QTest::keyClicks(field, text);
    // Leaving the field ends the edit. Callers look for the question or the stored value directly
    // after this.
    QTest::keyClick(field, Qt::Key_Tab);
  }
  QAbstractButton* button(QMessageBox* box, const QString& title) {
    // The text must match exactly, so a caption that carried a mnemonic ampersand would not be
    // found and the result would be null.
    for (QAbstractButton* b : box->buttons()) {
      if (b->text() == title) return b;
    }
    return nullptr;
  }

  // settingsModel_ and scheduler_ are declared ahead of autoSave_, which is built from them, and
  // so are destroyed after it. tab_ stands below all that it is handed for the same reason.
  klovi::app::SettingsModel settingsModel_{sys_, refusals_};
  klovi::app::testing::ManualScheduler scheduler_;
  std::unique_ptr<klovi::app::SettingsAutoSaveController> autoSave_;
  std::unique_ptr<klovi::app::OutboxStore> outbox_;
  kit::SettingsFocusChannel channel_{[](int) {}};
  kit::InfoHintPresenter hints_{clock_};
  std::unique_ptr<RecordingsTab> tab_;
  // A count rather than a flag, so that one click calling the host twice would show.
  int historyOpened_ = 0;
};

// A run that a stop ended, while the list still holds it: its row says
// "Stopped" where its progress was, with no busy indicator.
TEST_F(RecordingsTabTest, AStoppedRunsRowSaysStoppedWithNoBusyIndicator) {
  klovi::app::RecordingsHistoryModel& model = loadedModel();
  library::PipelineInflightRun run;
  run.marker = "TRANSCRIPT_PENDING_1765965600_7";
  run.phase = "transcribing";
  run.recordedAt = 1765965600;
  run.audio = recordings() + "/Standup.m4a";
  klovi::app::HistoryEntry entry = klovi::app::HistoryInFlight::entry(run);
  // The entry is first made as a running one, in its transcribing phase, and only its progress is
  // then replaced. The row is thus tested on an entry that still looks in flight in its other
  // fields.
  entry.progress = klovi::app::HistoryProgress::stopped(std::nullopt);
  HistoryRowView row(entry, model, vault(), 90, host(), 0, &window());
  row.show();
  row.resize(560, row.sizeHint().height());
  QWidget* line = named(&row, QStringLiteral("Stopped"));
  ASSERT_NE(line, nullptr);
  EXPECT_TRUE(line->isVisible());
  EXPECT_TRUE(row.findChildren<QProgressBar*>().empty());
  grab(&row, QStringLiteral("row_stopped"));
}

// Seven lines give the ids _0 to _6. The tab shows _6 down to _2, and five rows have four rules
// between them.
TEST_F(RecordingsTabTest, SevenRecordingsShowTheNewestFiveWithFourRules) {
  meetings(7);
  RecordingsTab& tab = open();
  // The history may first read the ledger while the lines are still being
  // appended (six meetings also make five rows): the tab ends on the last
  // read.
  const std::vector<std::string> newest = {
      "TRANSCRIPT_PENDING_1700000000_6", "TRANSCRIPT_PENDING_1700000000_5",
      "TRANSCRIPT_PENDING_1700000000_4", "TRANSCRIPT_PENDING_1700000000_3",
      "TRANSCRIPT_PENDING_1700000000_2"};
  auto shown = [&] {
    std::vector<std::string> ids;
    for (const HistoryRowView* row : tab.rowViews()) ids.push_back(row->entry().id());
    return ids;
  };
  (void)QTest::qWaitFor([&] { return shown() == newest; }, kGuardMs);
  // The outcome of the wait is dropped on purpose: after a timeout this comparison fails and
  // prints both lists, which says more than a failed wait.
  EXPECT_EQ(shown(), newest);
  EXPECT_EQ(tab.ruleCount(), 4);
  EXPECT_FALSE(named(&tab, "No recordings yet.")->isVisible());
  grab(&tab, "tab_recent");

  // "See all recordings…" asks the window for the whole history.
  QTest::mouseClick(named(&tab, QStringLiteral("See all recordings\u2026")), Qt::LeftButton);
  EXPECT_EQ(historyOpened_, 1);

  // A row of the seven that lands later takes the top place; the others stay.
  QPointer<HistoryRowView> second = tab.rowViews()[0];
  appendUsage(usageLine(1'700'000'100, "TRANSCRIPT_PENDING_1700000100_9", "ok",
                        recordings() + "/m9.m4a", vault() + "/Meeting 9.md"));
  store_->refresh();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return tab.rowViews()[0]->entry().id() == "TRANSCRIPT_PENDING_1700000100_9"; },
      kGuardMs));
  // The same widget has moved from first to second place instead of being built again. Through the
  // QPointer, a deleted row would read as null and fail here, not match by a stale address.
  EXPECT_EQ(tab.rowViews()[1], second.data());
  // The list stays at five, so the arrival of _9 pushes out _2, the oldest one shown.
  EXPECT_EQ(tab.rowViews().size(), 5u);
  EXPECT_EQ(tab.ruleCount(), 4);
}

TEST_F(RecordingsTabTest, BeforeTheFirstReadItLoadsThenSaysNoRecordingsYet) {
  // Holding the store inactive before the tab opens keeps the state before the first read still
  // long enough to be looked at.
  store_->deactivate();
  RecordingsTab& tab = open();
  QWidget* none = named(&tab, "No recordings yet.");
  ASSERT_NE(none, nullptr);
  // No rows and no message together: a history not read yet must not be taken for an empty one.
  EXPECT_FALSE(none->isVisible());
  EXPECT_TRUE(tab.rowViews().empty());
  store_->activate();
  ASSERT_TRUE(QTest::qWaitFor([&] { return none->isVisible(); }, kGuardMs));
  EXPECT_EQ(tab.ruleCount(), 0);
  grab(&tab, "tab_empty");
}

// Lowering from 30 to 7 days with recordings between 7 and 30 days old
// asks first: Return and Escape take "Cancel", which keeps 30; "Delete"
// stores 7. Nothing is deleted by the tab either way.
TEST_F(RecordingsTabTest, LoweringTheRetentionAsksBeforeRecordingsWouldGo) {
  writeSettings("KLOVI_AUDIO_DIR=" + recordings() + "\nKLOVI_AUDIO_RETENTION_DAYS=30\n");
  // Only files that the change itself would doom are counted: 10 and 20 days lie between 7 and 30,
  // and 1,500,000 + 1,000,000 bytes make the 2.5 MB of the message. The 2-day file is kept under
  // both limits, the 40-day file is already past the old one, and notes.txt is old enough but not
  // a recording.
  keptRecording("ten days.m4a", 10, 1'500'000);
  keptRecording("twenty days.m4a", 20, 1'000'000);
  keptRecording("two days.m4a", 2);
  keptRecording("forty days.m4a", 40);
  keptRecording("notes.txt", 20);
  RecordingsTab& tab = open();
  EXPECT_EQ(retention()->text(), QStringLiteral("30"));

  // Both rounds end with 30 stored and shown, so the second key starts from the same state as the
  // first.
  for (int key : {Qt::Key_Return, Qt::Key_Escape}) {
    SCOPED_TRACE(key);
    enter(retention(), "7");
    QMessageBox* box = confirmation();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    EXPECT_EQ(box->text(), QStringLiteral("Delete 2 recordings?"));
    EXPECT_EQ(box->informativeText(),
              QStringLiteral("Keeping audio for 7 days deletes 2 recordings (2.5 MB) the next "
                             "time a recording starts."));
    EXPECT_EQ(box->defaultButton(), button(box, "Cancel"));
    // The key below goes to whichever widget has the focus, so it must not be sent before "Cancel"
    // has received it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return button(box, "Cancel")->hasFocus(); }, kGuardMs));
    if (key == Qt::Key_Return) grab(box, "tab_retention_confirm");
    QTest::keyClick(QApplication::focusWidget(), static_cast<Qt::Key>(key));
    // `box` may be deleted once the tab has let go of it, so it is not used after this wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return confirmation() == nullptr; }, kGuardMs));
    EXPECT_EQ(stored("KLOVI_AUDIO_RETENTION_DAYS"), "30");
    EXPECT_EQ(retention()->text(), QStringLiteral("30"));
  }

  enter(retention(), "7");
  ASSERT_NE(confirmation(), nullptr);
  QTest::mouseClick(button(confirmation(), "Delete"), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return confirmation() == nullptr; }, kGuardMs));
  EXPECT_EQ(stored("KLOVI_AUDIO_RETENTION_DAYS"), "7");
  EXPECT_EQ(retention()->text(), QStringLiteral("7"));
  EXPECT_EQ(tab.retentionDraft(), 7);
  for (const char* kept : {"ten days.m4a", "twenty days.m4a", "two days.m4a", "forty days.m4a"}) {
    EXPECT_TRUE(fs::exists(recordings() + "/" + kept)) << kept;
  }
}

TEST_F(RecordingsTabTest, ChangesThatDeleteNothingAreStoredAtOnce) {
  struct Case {
    const char* name;
    std::string settings;
    QString typed;
    std::string stored;
    QString shown;
  };
  const std::string folder = "KLOVI_AUDIO_DIR=" + recordings() + "\n";
  // The file made in each round is 20 days old, which decides the cases: a limit of 25 reaches no
  // file, so nothing is asked. A limit of 1 would reach it, but those settings name no recordings
  // folder, so nothing is counted. "a week" is not a number and the field goes back to 30.
  const std::vector<Case> cases = {
      {"a raise", folder + "KLOVI_AUDIO_RETENTION_DAYS=30\n", "60", "60", "60"},
      {"0 keeps them forever", folder + "KLOVI_AUDIO_RETENTION_DAYS=30\n", "0", "0", "0"},
      {"a negative number stores 0", folder + "KLOVI_AUDIO_RETENTION_DAYS=30\n", "-3", "0", "0"},
      {"nothing old enough", folder + "KLOVI_AUDIO_RETENTION_DAYS=30\n", "25", "25", "25"},
      {"no recordings folder", "KLOVI_AUDIO_RETENTION_DAYS=30\n", "1", "1", "1"},
      {"not a number", folder + "KLOVI_AUDIO_RETENTION_DAYS=30\n", "a week", "30", "30"},
      {"left unchanged", folder + "KLOVI_AUDIO_RETENTION_DAYS=30\n", "30", "30", "30"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tab_.reset();
    writeSettings(c.settings);
    keptRecording("twenty days.m4a", 20);
    open();
    enter(retention(), c.typed);
    EXPECT_EQ(confirmation(), nullptr);
    EXPECT_EQ(stored("KLOVI_AUDIO_RETENTION_DAYS"), c.stored);
    EXPECT_EQ(retention()->text(), c.shown);
  }
}

// From "keep forever", any positive value counts every recording older
// than it.
TEST_F(RecordingsTabTest, LeavingKeepForeverCountsEveryOlderRecording) {
  writeSettings("KLOVI_AUDIO_DIR=" + recordings() + "\nKLOVI_AUDIO_RETENTION_DAYS=0\n");
  keptRecording("a year.m4a", 365);
  keptRecording("ten days.m4a", 10);
  keptRecording("a day.m4a", 1);
  open();
  enter(retention(), "5");
  ASSERT_NE(confirmation(), nullptr);
  // The files of 365 and 10 days are older than 5, the one of 1 day is not. The question is left
  // open here and TearDown() rejects it.
  EXPECT_EQ(confirmation()->text(), QStringLiteral("Delete 2 recordings?"));
}

TEST_F(RecordingsTabTest, TheAutoStopSwitchAndItsMinutes) {
  // Zero seconds means auto-stop is off. It gives no minutes to show, so the stepper falls back to
  // 5.
  writeSettings("AUTO_STOP_SILENCE_SECONDS=0\n");
  RecordingsTab& tab = open();
  ASSERT_NE(autoStop(), nullptr);
  ASSERT_NE(minutes(), nullptr);
  // Off at creation: the stepper waits at 5 minutes, disabled.
  EXPECT_FALSE(autoStop()->isChecked());
  EXPECT_FALSE(minutes()->isEnabled());
  EXPECT_EQ(minutes()->value(), 5);
  EXPECT_EQ(minutes()->accessibleDescription(), QStringLiteral("5 minutes"));
  EXPECT_NE(named(&tab, "minutes"), nullptr);
  grab(&tab, "tab_auto_stop_off");

  QTest::mouseClick(autoStop(), Qt::LeftButton);
  // The file holds seconds while the stepper holds minutes: 5 x 60 = 300.
  EXPECT_EQ(stored("AUTO_STOP_SILENCE_SECONDS"), "300");
  EXPECT_TRUE(minutes()->isEnabled());

  // The stepper keeps within 1 to 120 minutes.
  minutes()->setValue(2);
  EXPECT_EQ(stored("AUTO_STOP_SILENCE_SECONDS"), "120");
  minutes()->setFocus();
  QTest::keyClick(minutes(), Qt::Key_Down);
  EXPECT_EQ(stored("AUTO_STOP_SILENCE_SECONDS"), "60");
  EXPECT_EQ(minutes()->accessibleDescription(), QStringLiteral("1 minute"));
  // The stepper already stands at 1, so another step down changes nothing; reaching 0 would have
  // stored the value that means off.
  QTest::keyClick(minutes(), Qt::Key_Down);
  EXPECT_EQ(stored("AUTO_STOP_SILENCE_SECONDS"), "60");
  minutes()->setValue(120);
  QTest::keyClick(minutes(), Qt::Key_Up);
  // 120 x 60 = 7200. The step up from the top end is ignored just as the one below 1 was.
  EXPECT_EQ(stored("AUTO_STOP_SILENCE_SECONDS"), "7200");

  // Off keeps the minutes for the next time it is turned on.
  QTest::mouseClick(autoStop(), Qt::LeftButton);
  EXPECT_EQ(stored("AUTO_STOP_SILENCE_SECONDS"), "0");
  EXPECT_EQ(minutes()->value(), 120);
  QTest::mouseClick(autoStop(), Qt::LeftButton);
  EXPECT_EQ(stored("AUTO_STOP_SILENCE_SECONDS"), "7200");
}

TEST_F(RecordingsTabTest, StoredSecondsShowAsWholeMinutes) {
  // Seconds are rounded to the nearest minute with halves going up, and never shown below 1: 90 is
  // 1.5 and shows 2, 89 shows 1, 150 is 2.5 and shows 3. 29 would round to 0 and is raised to 1.
  const struct {
    const char* seconds;
    int minutes;
  } cases[] = {{"90", 2}, {"89", 1}, {"30", 1}, {"29", 1}, {"3", 1}, {"150", 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    tab_.reset();
    writeSettings(std::string("AUTO_STOP_SILENCE_SECONDS=") + c.seconds + "\n");
    open();
    EXPECT_EQ(minutes()->value(), c.minutes);
    EXPECT_EQ(tab_->autoStopMinutes(), c.minutes);
    // The switch is drawn on from the start, its knob not left behind.
    EXPECT_TRUE(autoStop()->isChecked());
    // 1.0 is the knob's place when the switch is on. The cast is unchecked, so the control under
    // this name has to be a kit::SwitchButton.
    EXPECT_EQ(static_cast<kit::SwitchButton*>(autoStop())->knobPosition(), 1.0);
  }
}

TEST_F(RecordingsTabTest, TheWarningChipShowsWhenTheWarningIsAsLongAsTheStop) {
  struct Case {
    std::string settings;
    QString notice;  // empty: none
  };
  // The notice appears once the warning is at least as long as the stop: 60 against 60 does it, 59
  // does not. It names a lead that fits under the stop, 30 for 60 and 5 for 8. With a stop of 5
  // even 5 does not fit, so it says there is no warning; with the stop at 0 there is nothing to
  // compare.
  const std::vector<Case> cases = {
      {"AUTO_STOP_SILENCE_SECONDS=60\nSILENCE_WARN_BEFORE_SECONDS=60\n", "Recording will use 30 s"},
      {"AUTO_STOP_SILENCE_SECONDS=60\nSILENCE_WARN_BEFORE_SECONDS=59\n", ""},
      {"AUTO_STOP_SILENCE_SECONDS=8\nSILENCE_WARN_BEFORE_SECONDS=30\n", "Recording will use 5 s"},
      {"AUTO_STOP_SILENCE_SECONDS=5\nSILENCE_WARN_BEFORE_SECONDS=5\n",
       "No warning. Auto-stop is too short for one."},
      {"AUTO_STOP_SILENCE_SECONDS=0\nSILENCE_WARN_BEFORE_SECONDS=600\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    tab_.reset();
    writeSettings(c.settings);
    RecordingsTab& tab = open();
    QWidget* notice = tab.findChild<QWidget*>(QStringLiteral("warnLeadNotice"));
    ASSERT_NE(notice, nullptr);
    // Asks whether the notice would show within the tab, so the answer does not depend on the
    // window itself being visible.
    EXPECT_EQ(notice->isVisibleTo(&tab), !c.notice.isEmpty());
    kit::StatusChip* chip = nullptr;
    for (QWidget* w : notice->findChildren<QWidget*>()) {
      if (auto* found = dynamic_cast<kit::StatusChip*>(w)) chip = found;
    }
    if (c.notice.isEmpty()) {
      // With nothing to say the notice holds no chip at all, so an outdated text cannot linger in
      // a hidden one.
      EXPECT_EQ(chip, nullptr);
    } else {
      ASSERT_NE(chip, nullptr);
      EXPECT_EQ(chip->text(), c.notice);
      EXPECT_EQ(chip->tone(), kit::StatusTone::Warning);
      EXPECT_EQ(chip->accessibleName(), c.notice);
    }
  }
  grab(tab_.get(), "tab_auto_stop_on");

  // Typing the warning down takes the chip away; a negative number is 0.
  tab_.reset();
  writeSettings("AUTO_STOP_SILENCE_SECONDS=60\nSILENCE_WARN_BEFORE_SECONDS=60\n");
  RecordingsTab& tab = open();
  grab(&tab, "tab_warning_chip");
  // 20 is below the stop of 60, so the warning fits again.
  enter(warning(), "20");
  EXPECT_EQ(stored("SILENCE_WARN_BEFORE_SECONDS"), "20");
  EXPECT_FALSE(tab.findChild<QWidget*>(QStringLiteral("warnLeadNotice"))->isVisibleTo(&tab));
  enter(warning(), "-5");
  EXPECT_EQ(stored("SILENCE_WARN_BEFORE_SECONDS"), "0");
  EXPECT_EQ(warning()->text(), QStringLiteral("0"));
  enter(warning(), "soon");
  EXPECT_EQ(stored("SILENCE_WARN_BEFORE_SECONDS"), "0");
  EXPECT_EQ(warning()->text(), QStringLiteral("0"));
  // The row stays enabled while auto-stop is off.
  QTest::mouseClick(autoStop(), Qt::LeftButton);
  EXPECT_TRUE(warning()->isEnabled());
}

// Tab follows the reading order: the recent rows' controls, then the
// retention field, the switch, its minutes and the warning seconds.
TEST_F(RecordingsTabTest, TabWalksTheTabInReadingOrder) {
  meetings(1);
  RecordingsTab& tab = open();
  // The history is read after the tab has opened. Until its row is there, the walk would miss the
  // row's controls.
  ASSERT_TRUE(QTest::qWaitFor([&] { return tab.rowViews().size() == 1; }, kGuardMs));
  QWidget* seeAll = named(&tab, QStringLiteral("See all recordings\u2026"));
  seeAll->setFocus(Qt::TabFocusReason);
  std::vector<QWidget*> order{seeAll};
  for (int i = 0; i < 12; ++i) {
    // Each Tab is sent to the widget that has the focus at that moment, so the walk follows the
    // real focus chain and not a list kept by the test.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    order.push_back(QApplication::focusWidget());
  }
  const auto at = [&](QWidget* w) {
    // The position of the first visit counts if the walk wraps round. A widget that was not
    // reached gets 13, the size of the list, and so sorts after those that were.
    return std::find(order.begin(), order.end(), w) - order.begin();
  };
  QWidget* more = named(tab.rowViews()[0], "More actions");
  ASSERT_NE(more, nullptr);
  EXPECT_LT(at(seeAll), at(more));
  EXPECT_LT(at(more), at(retention()));
  EXPECT_LT(at(retention()), at(autoStop()));
  EXPECT_LT(at(autoStop()), at(minutes()));
  EXPECT_LT(at(minutes()), at(warning()));
}

}  // namespace
}  // namespace klovi::gui::history
