// The quit gates over a real model in a temporary home: a live recording
// (recording-state naming this process) and imports that never end.
#include "klovi/gui/app/quit_gates.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QUrl>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "find_accessible.h"
#include "keyboard.h"
#include "klovi/gui/app/main_window.h"
#include "klovi/testing/file_contents.h"
#include "support/shell_home.h"
#include "support/stalling_import_runner.h"

namespace klovi::gui::app {
namespace {

namespace core = klovi::app;

using StallingRunner = testing::StallingImportRunner;

// Polls with the event loop running, so an alert opened asynchronously can appear. The result
// travels through `found`, which is why the wait's own result is discarded: on a timeout this
// returns null, and callers have to check for it before they use the box.
QMessageBox* openAlert(const QString& title) {
  QMessageBox* found = nullptr;
  (void)QTest::qWaitFor([&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(w);
      // Visibility matters because a box that was already answered can linger hidden among the
      // top-level widgets. The title is matched by accessible name.
      if (box && box->isVisible() && box->accessibleName() == title) found = box;
    }
    return found != nullptr;
  });
  return found;
}

// The assertion returns from this helper only. If the button is missing the caller carries on, the
// alert stays unanswered, and the test also fails on the absent reply.
void press(QMessageBox* box, const QString& button) {
  auto* control = qobject_cast<QPushButton*>(gui::testing::findByAccessibleName(box, button));
  ASSERT_NE(control, nullptr) << button.toStdString();
  QTest::mouseClick(control, Qt::LeftButton);
}

class QuitGatesTest : public ::testing::Test {
 protected:
  // Built in order of dependence: the window needs the model, and the gates need both. The gates
  // get a callback, so they look the window up when they ask for it.
  void SetUp() override {
    model_.emplace(home_.seams(&runner_));
    window_ = std::make_unique<MainWindow>(*model_);
    gui::testing::showAndExpose(window_.get());
    gates_ = std::make_unique<QuitGates>(*model_, [this] { return window_.get(); });
  }
  // Reverse of the order in SetUp, so that nothing outlives what it refers to. `home_` and
  // `runner_` are declared before the model and therefore go after it.
  void TearDown() override {
    gates_.reset();
    window_.reset();
    model_.reset();
  }

  // The pid is the test's own, so the process named as recording is alive for the whole test.
  void recordingIsLive() {
    klovi::testing::writeFile(home_.stateDir() + "/recording-state",
                              "pid=" + std::to_string(::getpid()) + "\n");
  }
  // Names restart at call-0 on each call. The contents are not real audio, which does no harm
  // because the stalling runner never finishes a job.
  void importing(int files) {
    for (int i = 0; i < files; ++i) {
      const std::string path = home_.path("call-" + std::to_string(i) + ".m4a");
      klovi::testing::writeFile(path, "audio");
      ASSERT_TRUE(model_->stack()->importQueue->enqueuePath(path));
    }
  }
  // Runs the chain; the reply, once the gates have given it.
  std::optional<bool> quit(QuitGates::Answer expected, const std::function<void()>& user = {}) {
    // Stays empty until the gates reply, so an empty result means no reply came, while false means
    // the application stays. Comparing it with true or false fails in the empty case.
    std::optional<bool> replied;
    EXPECT_EQ(gates_->prepareForTermination([&](bool ok) { replied = ok; }), expected);
    // Runs after prepareForTermination has returned, so the alerts must not block that call;
    // `user` then finds and answers them one by one.
    if (user) user();
    if (expected == QuitGates::Answer::terminateLater) {
      (void)QTest::qWaitFor([&] { return replied.has_value(); });
    }
    return replied;
  }

  testing::ShellHome home_;
  StallingRunner runner_;
  std::optional<AppModel> model_;
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<QuitGates> gates_;
};

TEST_F(QuitGatesTest, NothingRunningQuitsAtOnceWithoutAnAlert) {
  // The answer itself settles the quit here, so the reply callback must not have been called as
  // well.
  EXPECT_EQ(quit(QuitGates::Answer::terminateNow), std::nullopt);
  for (QWidget* w : QApplication::topLevelWidgets()) {
    EXPECT_EQ(qobject_cast<QMessageBox*>(w), nullptr) << w->accessibleName().toStdString();
  }
}

TEST_F(QuitGatesTest, KeepRecordingQuitsAndLeavesTheRecordingRunning) {
  recordingIsLive();
  const auto replied = quit(QuitGates::Answer::terminateLater, [] {
    QMessageBox* box = openAlert(QString::fromUtf8(QuitGates::kRecordingTitle));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text().toStdString(), QuitGates::kRecordingMessage);
    // The alert belongs to the window, not to the whole application.
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    press(box, QString::fromUtf8(QuitGates::kKeepRecording));
  });
  EXPECT_EQ(replied, true);
  EXPECT_TRUE(std::filesystem::exists(home_.stateDir() + "/recording-state"));
  EXPECT_TRUE(model_->stack()->recordBar->meetingRecordingLive());
}

TEST_F(QuitGatesTest, UnfinishedImportsAskAndCancelKeepsTheAppAndTheQueue) {
  importing(2);
  // Both files count as unfinished, and the alert's title below is built on that number.
  ASSERT_EQ(model_->stack()->importQueue->unfinishedCount(), 2);
  const auto replied = quit(QuitGates::Answer::terminateLater, [] {
    QMessageBox* box = openAlert(QStringLiteral("2 files are still importing"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text().toStdString(),
              "If you quit now, they stop and show as failed in Recordings. Drop them again to "
              "retry.");
    press(box, QStringLiteral("Cancel"));
  });
  EXPECT_EQ(replied, false);
  EXPECT_EQ(model_->stack()->importQueue->unfinishedCount(), 2);
}

TEST_F(QuitGatesTest, QuitAnywayEndsTheImportsThenQuits) {
  importing(1);
  const auto replied = quit(QuitGates::Answer::terminateLater, [] {
    QMessageBox* box = openAlert(QStringLiteral("1 file is still importing"));
    ASSERT_NE(box, nullptr);
    press(box, QStringLiteral("Quit anyway"));
  });
  EXPECT_EQ(replied, true);
  // Read without any further wait, so the imports must have ended by the time the reply has been
  // seen.
  EXPECT_EQ(model_->stack()->importQueue->unfinishedCount(), 0);
}

TEST_F(QuitGatesTest, KeepRecordingGoesOnToTheImportGate) {
  recordingIsLive();
  importing(1);
  const auto replied = quit(QuitGates::Answer::terminateLater, [] {
    QMessageBox* recording = openAlert(QString::fromUtf8(QuitGates::kRecordingTitle));
    ASSERT_NE(recording, nullptr);
    press(recording, QString::fromUtf8(QuitGates::kKeepRecording));
    // The second alert comes only once the first is answered. Its different title keeps the search
    // from picking up the recording's box again.
    QMessageBox* imports = openAlert(QStringLiteral("1 file is still importing"));
    ASSERT_NE(imports, nullptr);
    press(imports, QStringLiteral("Cancel"));
  });
  // The reply is the import gate's: keeping the recording would by itself have given true, as the
  // recording-only test shows.
  EXPECT_EQ(replied, false);
}

// Each alert of the chain: Return and Escape, pressed at once, take the
// answer that loses nothing: the recording goes on, the imports go on and
// the application stays.
TEST_F(QuitGatesTest, ReturnOrEscapeInAQuitAlertLosesNothing) {
  // `safe` is the button that loses nothing, and `reply` is what pressing it gives: true for Keep
  // Recording, since the quit goes ahead, and false for Cancel, since the application stays.
  const struct {
    bool recording;
    Qt::Key key;
    QString title;
    QString safe;
    std::optional<bool> reply;
  } cases[] = {
      {true, Qt::Key_Return, QString::fromUtf8(QuitGates::kRecordingTitle),
       QString::fromUtf8(QuitGates::kKeepRecording), true},
      {true, Qt::Key_Escape, QString::fromUtf8(QuitGates::kRecordingTitle),
       QString::fromUtf8(QuitGates::kKeepRecording), true},
      {false, Qt::Key_Return, QStringLiteral("1 file is still importing"), QStringLiteral("Cancel"),
       false},
      {false, Qt::Key_Escape, QStringLiteral("1 file is still importing"), QStringLiteral("Cancel"),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title.toStdString() + " key " + std::to_string(c.key));
    // The recording's cases come first, with no import behind them.
    if (c.recording) {
      recordingIsLive();
    } else if (model_->stack()->importQueue->unfinishedCount() == 0) {
      // Left behind by the recording cases; while it exists, the recording alert would come before
      // the import alert.
      std::filesystem::remove(home_.stateDir() + "/recording-state");
      importing(1);
    }
    const auto replied = quit(QuitGates::Answer::terminateLater, [&] {
      QMessageBox* box = openAlert(c.title);
      ASSERT_NE(box, nullptr);
      // Read before the key is sent, while the box is still open. Default button and focus are
      // checked separately, as either can decide what Return presses.
      const auto start = gui::testing::keyboardStart(box);
      EXPECT_EQ(start.defaultButton, c.safe);
      EXPECT_EQ(start.focused, c.safe);
      EXPECT_TRUE(gui::testing::answerWithKey(box, c.key));
    });
    EXPECT_EQ(replied, c.reply);
    if (c.recording) {
      EXPECT_TRUE(std::filesystem::exists(home_.stateDir() + "/recording-state"));
      EXPECT_TRUE(model_->stack()->recordBar->meetingRecordingLive());
    } else {
      EXPECT_EQ(model_->stack()->importQueue->unfinishedCount(), 1);
    }
  }
}

// A plain test and not the fixture, whose helpers reach through the model's stack, which is absent
// here.
TEST(QuitGatesDamagedInstallTest, WithoutAStackTheChainQuitsAtOnce) {
  testing::ShellHome home(false);
  AppModel model(home.seams());
  ASSERT_FALSE(model.stack().has_value());
  // There is no window to put an alert over, so the gates have to answer without one.
  QuitGates gates(model, [] { return nullptr; });
  EXPECT_EQ(gates.prepareForTermination([](bool) { ADD_FAILURE() << "no reply expected"; }),
            QuitGates::Answer::terminateNow);
}

}  // namespace
}  // namespace klovi::gui::app
