// The Apple Notes access row over the Notes store's consent, checked
// through the shared setup as the application does: not checked, checking,
// allowed, not asked for, turned off (no settings pane to open, where the
// answer is kept), and the consent granted in the store meanwhile shown
// once the window is active again.
#include "klovi/gui/destinations/automation_status_row.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <memory>

#include "destinations_world.h"
#include "klovi/gui/kit/manual_ui_clock.h"
#include "klovi/testing/temp_dir.h"
#include "screen_driving.h"

namespace klovi::gui::destinations {
namespace {

namespace core = klovi::app;
using Consent = platform::NotesStore::Consent;
using World = klovi::gui::testing::DestinationsWorld;
using testing::host;
using testing::readAloud;
using testing::shown;

constexpr int kGuardMs = 30000;

QString view(std::string_view text) { return QString::fromUtf8(text.data(), text.size()); }

// The desktop's double-click interval, in seconds.
double doubleClick() { return QApplication::doubleClickInterval() / 1000.0; }

class AutomationStatusRowTest : public ::testing::Test {
 protected:
  AutomationStatusRowTest() : world_(dir_.path(), KLOVI_NOTES_HELPER_BINARY) {
    setup_ = world_.notesSetup();
  }
  // The row is shown before the store is made: a row shown while Notes runs
  // (its store is there) looks quietly at once, and the tests that press
  // "Check" would race that look.
  AutomationStatusRow& row() {
    row_ = new AutomationStatusRow(AutomationStatusRow::Parts{*setup_, clock_});
    host(window_, row_);
    return *row_;
  }
  QStringList buttons() {
    QStringList titles;
    for (auto* b : window_.findChildren<QPushButton*>()) {
      if (b->isVisible()) titles << b->accessibleName();
    }
    return titles;
  }
  bool chipReads(const QString& text) {
    return QTest::qWaitFor([&] { return row_->chipText() == text && !row_->busy(); }, kGuardMs);
  }
  // Another window takes the activation, then the row's window has it again.
  void leaveAndComeBack() {
    QWidget other;
    klovi::gui::testing::showAndExpose(&other);
    other.activateWindow();
    QApplication::setActiveWindow(&other);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window_.isActiveWindow(); }, kGuardMs));
    window_.activateWindow();
    QApplication::setActiveWindow(&window_);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_.isActiveWindow(); }, kGuardMs));
  }

  klovi::testing::TempDir dir_;
  World world_;
  std::unique_ptr<core::NotesDestinationSetup> setup_;
  kit::ManualUiClock clock_;
  QWidget window_;
  AutomationStatusRow* row_ = nullptr;
};

// Before any check nothing is asked; "Check" shows "checking…" while it
// runs (every button disabled), then the store's answer.
TEST_F(AutomationStatusRowTest, NotCheckedThenCheckingThenAllowed) {
  row();
  ASSERT_TRUE(world_.notes().setConsent(Consent::granted));
  EXPECT_EQ(row_->chipText(), "not checked");
  EXPECT_EQ(buttons(), QStringList{"Check"});
  EXPECT_EQ(setup_->permission(), std::nullopt);
  // Pressed without running the event loop, which alone brings the answer.
  shown<QPushButton>(&window_, "Check")->click();
  EXPECT_TRUE(row_->busy());
  EXPECT_EQ(row_->chipText(), QString::fromUtf8("checking\u2026"));
  EXPECT_FALSE(shown<QPushButton>(&window_, "Check")->isEnabled());
  ASSERT_TRUE(chipReads("allowed"));
  EXPECT_TRUE(buttons().isEmpty());
  EXPECT_TRUE(readAloud(&window_).contains("allowed"));
}

// Never asked: "Grant access" is this computer's only question, and the
// store keeps the answer.
TEST_F(AutomationStatusRowTest, GrantAccessAsksAndTheStoreKeepsTheAnswer) {
  row();
  ASSERT_TRUE(world_.notes().setConsent(Consent::notYetRequested));
  shown<QPushButton>(&window_, "Check")->click();
  ASSERT_TRUE(chipReads("not set up yet"));
  EXPECT_EQ(buttons(), (QStringList{"Grant access", "Check again"}));
  EXPECT_TRUE(readAloud(&window_).contains(view(AutomationStatusRow::kGrantDetail)));
  clock_.advance(doubleClick());
  shown<QPushButton>(&window_, "Grant access")->click();
  ASSERT_TRUE(chipReads("allowed"));
  EXPECT_EQ(world_.notes().consent().value(), Consent::granted);
}

// A double-click on "Check": its second click lands on "Grant access",
// which the answer has put where "Check" stood, and does nothing; once the
// button has stood for the double-click interval, a click grants.
TEST_F(AutomationStatusRowTest, ADoubleClickOnCheckNeverGrantsAccess) {
  row();
  ASSERT_TRUE(world_.notes().setConsent(Consent::notYetRequested));
  auto* check = shown<QPushButton>(&window_, "Check");
  testing::settle();
  const QPoint pointer = check->mapTo(&window_, check->rect().center());
  QTest::mouseClick(check, Qt::LeftButton, {}, check->rect().center());
  ASSERT_TRUE(chipReads("not set up yet"));
  testing::settle();
  auto* grant = shown<QPushButton>(&window_, "Grant access");
  QWidget* under = window_.childAt(pointer);
  ASSERT_TRUE(under == grant || grant->isAncestorOf(under))
      << "Grant access is not under the pointer";
  QTest::mouseClick(under, Qt::LeftButton, {}, under->mapFrom(&window_, pointer));
  EXPECT_FALSE(row_->busy());
  EXPECT_EQ(row_->chipText(), "not set up yet");

  clock_.advance(doubleClick());
  QTest::mouseClick(grant, Qt::LeftButton, {}, grant->rect().center());
  EXPECT_TRUE(row_->busy());
  ASSERT_TRUE(chipReads("allowed"));
  EXPECT_EQ(world_.notes().consent().value(), Consent::granted);
}

// Refused in the store: no button leads to a settings pane, the row says
// where the answer is kept; granted in the store while the user is away,
// coming back to the window shows "allowed" without a press.
TEST_F(AutomationStatusRowTest, TurnedOffInTheStoreAndAllowedThereShowsOnReturn) {
  row();
  ASSERT_TRUE(world_.notes().setConsent(Consent::denied));
  shown<QPushButton>(&window_, "Check")->click();
  ASSERT_TRUE(chipReads("turned off"));
  EXPECT_EQ(buttons(), QStringList{"Check again"});
  const QStringList heard = readAloud(&window_);
  EXPECT_TRUE(heard.contains(view(AutomationStatusRow::kDeniedWhere)));
  EXPECT_TRUE(heard.contains(view(AutomationStatusRow::kDeniedNote)));
  EXPECT_FALSE(heard.join("\n").contains("System Settings"));

  ASSERT_TRUE(world_.notes().setConsent(Consent::granted));
  EXPECT_EQ(row_->chipText(), "turned off");
  leaveAndComeBack();
  ASSERT_TRUE(chipReads("allowed"));
  EXPECT_FALSE(row_->recheckOnReturn());
}

// Shown while Notes runs (its store is there) with nothing checked yet, the
// row looks once, quietly: the store's answer shows without a press, and
// an answer never given is not asked for. Shown while Notes does not run,
// it looks at nothing and starts nothing.
TEST_F(AutomationStatusRowTest, ShownWhileNotesRunsItLooksQuietlyOnce) {
  row();
  testing::settle();
  EXPECT_EQ(row_->chipText(), "not checked");
  EXPECT_EQ(setup_->permission(), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(world_.storePath())) << "Notes was started";
  row_->hide();

  ASSERT_TRUE(world_.notes().setConsent(Consent::notYetRequested));
  row_->show();
  ASSERT_TRUE(chipReads("not set up yet"));
  EXPECT_EQ(world_.notes().consent().value(), Consent::notYetRequested) << "it asked";
  EXPECT_EQ(buttons(), (QStringList{"Grant access", "Check again"}));
  // Once something is known, showing the row again asks nothing more.
  ASSERT_TRUE(world_.notes().setConsent(Consent::granted));
  row_->hide();
  row_->show();
  testing::settle();
  EXPECT_FALSE(row_->busy());
  EXPECT_EQ(row_->chipText(), "not set up yet");
}

// A store that cannot be opened is a probe that fails with its own code:
// "not set up yet", "Check", and the failure's detail, no "Check again".
TEST_F(AutomationStatusRowTest, AFailedProbeNamesItsCode) {
  klovi::testing::TempDir other;
  World broken(other.path(), KLOVI_NOTES_HELPER_BINARY);
  std::filesystem::create_directories(broken.storePath());
  setup_ = broken.notesSetup();
  row();
  shown<QPushButton>(&window_, "Check")->click();
  ASSERT_TRUE(chipReads("not set up yet"));
  EXPECT_EQ(buttons(), QStringList{"Check"});
  ASSERT_TRUE(setup_->permission().has_value());
  EXPECT_TRUE(readAloud(&window_).contains(QString::fromStdString(
      core::NotesSetupRouting::unreachableDetail(setup_->permission()->code))));
}

}  // namespace
}  // namespace klovi::gui::destinations
