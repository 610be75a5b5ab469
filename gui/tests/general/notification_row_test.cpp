// The General tab's notifications row over the recorder's answer: the
// answer file in a temporary home read as the home window reads it, and the
// real klovi-recorder asked again on a private session bus, with the
// project's notification server on it or with none.
#include "klovi/gui/general/notification_row.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <thread>

#include "find_accessible.h"
#include "klovi/gui/kit/manual_ui_clock.h"
#include "klovi/gui/kit/status_chip.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/notification_bus.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::gui::general {
namespace {

namespace fs = std::filesystem;
using klovi::app::NotifAuthStatus;
using klovi::app::NotificationStatusProbe;

// The row reads its state only through the host's status(), which returns status_. Every write to
// status_ happens on the GUI thread: in host(), in a test body, or in the call the worker queues
// back. The worker itself touches just the probe, so status_ needs no lock.
class NotificationRowTest : public ::testing::Test {
 protected:
  NotificationRowTest() {
    fs::create_directories(dir_ / "home");
    fs::create_directories(dir_ / "state");
    fs::create_directories(dir_ / "root/bin");
    // No socket is made at this path, so until a test sets another address a re-check reaches no
    // session bus, and in particular not the one of the desktop the test runs on.
    system_.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir_ / "no-bus"));
  }
  // The join must come before the members go: the worker uses probe_ and system_, and destroying a
  // std::thread that is still joinable ends the process.
  ~NotificationRowTest() override {
    if (worker_.joinable()) worker_.join();
  }

  // Built on first use and then kept, so the stored answer and each re-check go through the same
  // probe. host() calls this before it hands out the re-check, so the worker finds the probe
  // already built and never races to create it.
  NotificationStatusProbe& probe() {
    if (!probe_) {
      probe_.emplace(klovi::app::AppEnvironment(dir_ / "root", dir_ / "state", dir_ / "home"),
                     std::map<std::string, std::string>{{"KLOVI_STATE_DIR", dir_ / "state"}},
                     platform::FileSystem::posix(), system_, platform::Clock::real());
    }
    return *probe_;
  }
  // Puts a word where a finished re-check leaves its own; the re-check test reads "authorized"
  // back from this same path.
  void writeAnswer(const std::string& word) {
    fs::create_directories(dir_ / "home/.local/state/klovi");
    klovi::testing::writeFile(dir_ / "home/.local/state/klovi/notif-auth-status", word);
  }
  // The home window's side: its status, set from the answer on disk, and
  // its re-check, the recorder asked on a thread of its own.
  NotificationRow::Host host() {
    // The file is read once, here. A test must write its answer before calling host(), and a later
    // change on disk reaches the row only through a re-check.
    status_ = probe().lastKnownStatus();
    return NotificationRow::Host{.status = [this] { return status_; },
                                 .recheckNotifications =
                                     [this](std::function<void()> done) {
                                       // Assigning to a std::thread that is still joinable ends
                                       // the process, so the worker of the last re-check is joined
                                       // first. It has little left to do by then, since its result
                                       // was posted as its last step.
                                       if (worker_.joinable()) worker_.join();
                                       worker_ = std::thread([this, done = std::move(done)] {
                                         const NotifAuthStatus answer = probe().refresh({});
                                         // The queued call moves the result to the GUI thread and
                                         // runs only when the event loop does. status_ is set
                                         // before done(), because done() makes the row read the
                                         // status again and it would otherwise show the old
                                         // answer.
                                         QMetaObject::invokeMethod(
                                             qApp,
                                             [this, answer, done] {
                                               status_ = answer;
                                               done();
                                             },
                                             Qt::QueuedConnection);
                                       });
                                     }};
  }
  // The host's callbacks point into the fixture or the test body, so the row must be destroyed
  // before what they capture. The tests keep it as a local declared after those variables.
  std::unique_ptr<NotificationRow> makeRow(NotificationRow::Host host) {
    auto row = std::make_unique<NotificationRow>(std::move(host), clock_);
    row->resize(640, row->sizeHint().height());
    gui::testing::showAndExpose(row.get());
    return row;
  }
  // Posted events are sent first so that pending layout changes are in the picture. A failed
  // ASSERT leaves only this function, and the calling test goes on.
  static void grab(QWidget& widget, const QString& name) {
    const QString dir = QStringLiteral(KLOVI_SCREENSHOT_DIR) + "/general";
    ASSERT_TRUE(QDir().mkpath(dir));
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(widget.grab().save(dir + "/" + name));
  }
  // Waiting this way runs the event loop, without which the worker's queued result would never
  // arrive. After 30 s the expectation fails and the test continues.
  static void awaitRecheck(NotificationRow& row) {
    EXPECT_TRUE(QTest::qWaitFor([&] { return !row.recheckingNotif(); }, 30000));
  }

  // Declared first because the members below take their paths from it, and so removed last.
  klovi::testing::TempDir dir_;
  platform::FixedEnvironment system_{
      {{"HOME", dir_ / "home"}, {"PATH", "/usr/bin:/bin"}, {"KLOVI_STATE_DIR", dir_ / "state"}},
      dir_ / "home"};
  std::optional<NotificationStatusProbe> probe_;
  NotifAuthStatus status_ = NotifAuthStatus::unknown;
  std::thread worker_;
  kit::ManualUiClock clock_;
};

// Each case writes its word and builds a new row over it. The last word differs from the first
// only in its capital A and ends as "not checked yet", so words are matched with their case.
TEST_F(NotificationRowTest, EachAnswerOfTheRecorderHasItsMarkChipAndWayOn) {
  using Symbol = NotificationRow::Symbol;
  const struct {
    const char* answer;
    Symbol symbol;
    const char* chip;
    kit::StatusTone tone;
    const char* fix;  // none: banners arrive, no button
    const char* shot;
  } cases[] = {
      {"authorized", Symbol::check, "enabled", kit::StatusTone::Ok, nullptr,
       "notifications_enabled.png"},
      {"ephemeral", Symbol::check, "enabled", kit::StatusTone::Ok, nullptr, nullptr},
      {"provisional", Symbol::triangle, "quiet delivery, no banners", kit::StatusTone::Warning,
       NotificationRow::kSettingsFix, "notifications_quiet.png"},
      {"denied", Symbol::cross, "denied", kit::StatusTone::Warning, NotificationRow::kSettingsFix,
       nullptr},
      {"notDetermined", Symbol::cross, "not requested yet", kit::StatusTone::Warning,
       NotificationRow::kSettingsFix, nullptr},
      {"Authorized", Symbol::cross, "not checked yet", kit::StatusTone::Warning,
       NotificationRow::kNoServiceFix, "notifications_not_checked.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    writeAnswer(c.answer);
    auto row = makeRow(host());
    EXPECT_EQ(NotificationRow::symbol(status_), c.symbol);
    ASSERT_NE(row->chip(), nullptr);
    EXPECT_EQ(row->chip()->text().toStdString(), c.chip);
    EXPECT_EQ(row->chip()->tone(), c.tone);
    // The accessible name joins the row's title and the chip's words, as in "Notifications:
    // denied", so the state is not carried by the symbol and colour alone.
    EXPECT_NE(
        gui::testing::findByAccessibleName(row.get(), QStringLiteral("Notifications: ") + c.chip),
        nullptr);
    // A null fix stands for both parts being hidden. isVisibleTo() asks whether the widget would
    // show inside the row, whatever the state of the window.
    EXPECT_EQ(row->recheckButton()->isVisibleTo(row.get()), c.fix != nullptr);
    EXPECT_EQ(row->fixLine()->isVisibleTo(row.get()), c.fix != nullptr);
    // Comparing a std::string with a null pointer is undefined, so the text is checked only where
    // a line is expected.
    if (c.fix) {
      EXPECT_EQ(row->fixLine()->text().toStdString(), c.fix);
    }
    if (c.shot) grab(*row, QString::fromLatin1(c.shot));
  }
}

TEST_F(NotificationRowTest, ReCheckAsksTheRealRecorderWhichFindsTheDesktopsNotificationServer) {
  // The probe was given root as its installation, so the real binary must stand under root/bin
  // before the first press.
  fs::create_symlink(KLOVI_RECORDER_BINARY, dir_ / "root/bin/klovi-recorder");
  auto row = makeRow(host());
  QPushButton* button = row->recheckButton();
  ASSERT_EQ(gui::testing::findByAccessibleName(row.get(), QStringLiteral("Re-check")), button);
  EXPECT_EQ(button->toolTip().toStdString(),
            "Check again whether Klovi can post notification banners.");
  EXPECT_EQ(row->chip()->text().toStdString(), "not checked yet");

  // No notification service on the bus: the recorder has no answer.
  button->setFocus(Qt::TabFocusReason);
  QTest::keyClick(button, Qt::Key_Space);
  // The worker's result waits for the event loop, which runs in awaitRecheck() below, so the busy
  // state can be checked here without racing the recorder.
  ASSERT_TRUE(row->recheckingNotif());
  EXPECT_FALSE(button->isEnabled());
  EXPECT_TRUE(button->text().isEmpty());  // a spinner in its place
  awaitRecheck(*row);
  EXPECT_EQ(row->chip()->text().toStdString(), "not checked yet");
  EXPECT_EQ(row->fixLine()->text().toStdString(), NotificationRow::kNoServiceFix);
  EXPECT_TRUE(button->isEnabled());
  EXPECT_EQ(button->text().toStdString(), "Re-check");

  // The server comes up on the bus: the next re-check finds it.
  klovi::testing::NotificationBus bus(KLOVI_NOTIFY_SERVER, dir_ / "server.log");
  ASSERT_TRUE(bus.started());
  // The address changes only after the first re-check has been delivered, as the worker reads
  // system_ through the probe while it runs. The probe is the same one as before, so it must pick
  // up the new address.
  system_.set("DBUS_SESSION_BUS_ADDRESS", bus.address());
  QTest::mouseClick(button, Qt::LeftButton);
  awaitRecheck(*row);
  EXPECT_EQ(row->chip()->text().toStdString(), "enabled");
  EXPECT_FALSE(button->isVisibleTo(row.get()));
  EXPECT_FALSE(row->fixLine()->isVisibleTo(row.get()));
  // This test never calls writeAnswer(), so the word on disk comes from the re-check itself.
  EXPECT_EQ(klovi::testing::readFile(dir_ / "home/.local/state/klovi/notif-auth-status"),
            "authorized");
}

TEST_F(NotificationRowTest, ARecheckStillRunningKeepsItsButtonWhenBannersArriveMeanwhile) {
  std::function<void()> finish;
  // This host starts no thread. It only keeps the row's callback, which holds the re-check open
  // until the test calls it. status_ is still unknown, so the button is there to press.
  auto row = makeRow(NotificationRow::Host{
      .status = [this] { return status_; },
      .recheckNotifications = [&](std::function<void()> done) { finish = std::move(done); }});
  QTest::mouseClick(row->recheckButton(), Qt::LeftButton);
  ASSERT_TRUE(finish);
  // The home window's own refresh finds banners allowed first.
  status_ = NotifAuthStatus::authorized;
  row->refresh();
  EXPECT_EQ(row->chip()->text().toStdString(), "enabled");
  EXPECT_TRUE(row->recheckButton()->isVisibleTo(row.get()));
  EXPECT_FALSE(row->recheckButton()->isEnabled());
  EXPECT_FALSE(row->fixLine()->isVisibleTo(row.get()));
  // A press meanwhile starts nothing more.
  std::function<void()> first = finish;
  finish = nullptr;
  QTest::mouseClick(row->recheckButton(), Qt::LeftButton);
  EXPECT_FALSE(finish);
  // Ending the re-check makes the row read the status once more; it is authorized by now, so the
  // button that was kept only for the running check goes.
  first();
  EXPECT_FALSE(row->recheckingNotif());
  EXPECT_FALSE(row->recheckButton()->isVisibleTo(row.get()));
}

}  // namespace
}  // namespace klovi::gui::general
