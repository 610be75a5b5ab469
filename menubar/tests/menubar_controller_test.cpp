// The controller on the offscreen platform, over real status files in a
// temporary state folder and real processes, with the time moved by hand.
// No panel runs, so the item stays in its model; the tests read it there
// and in the menu, as a panel would show them.
#include "klovi/menubar/menubar_controller.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QIcon>
#include <filesystem>
#include <string>
#include <vector>

#include "klovi/platform/calendar.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/platform/process_table.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"
#include "support/controller_fixture.h"
#include "support/fifo_line.h"
#include "support/standin.h"

namespace klovi::menubar {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

using MenuBarControllerTest = testing::ControllerFixture;
using testing::titleOf;

TEST_F(MenuBarControllerTest, TheMenuIsBuiltAndTheFirstRefreshIsLoggedOnce) {
  auto& controller = start();
  EXPECT_EQ(rows(), (std::vector<std::string>{"Idle", "-", "Start recording", "Stop recording",
                                              "Open transcription log", "Show recording timer", "-",
                                              "Open Klovi", "Quit Klovi"}));
  EXPECT_FALSE(statusLine()->isEnabled());
  EXPECT_EQ(quitRow()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
  EXPECT_TRUE(row("Show recording timer")->isCheckable());
  EXPECT_FALSE(row("Show recording timer")->isChecked()) << "absent from the defaults";
  EXPECT_TRUE(row("Start recording")->isEnabled());
  EXPECT_FALSE(row("Stop recording")->isEnabled());
  EXPECT_EQ(controller.item().toolTip(), "Idle");
  EXPECT_EQ(controller.item().imageDescription(), "Klovi — idle");
  EXPECT_FALSE(controller.item().visible()) << "no panel runs";

  controller.refresh();
  controller.refresh();
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_EQ(log_[0],
            "status item after first refresh: visible=false autosaveName=klovi "
            "length=-1.000000 buttonWindowFrame=<no window> hasImage=true title=");
}

TEST_F(MenuBarControllerTest, ALiveRecordingShowsItsTimeAndTheStopRows) {
  testing::Standin recorder(tmp_ / "install/bin/klovi-recorder");
  recordingSince(recorder, 5s);
  auto& controller = start();
  EXPECT_EQ(controller.item().toolTip(), "Recording · 00:05");
  EXPECT_EQ(titleOf(statusLine()), "Recording · 00:05");
  EXPECT_EQ(controller.item().imageDescription(), "Klovi — recording");
  EXPECT_EQ(controller.item().title(), "") << "the timer is off";
  EXPECT_EQ(titleOf(quitRow()), "Stop recording and quit Klovi");
  EXPECT_FALSE(row("Start recording")->isEnabled());
  EXPECT_TRUE(row("Stop recording")->isEnabled());

  clock_.advance(2s);
  controller.refresh();
  EXPECT_EQ(controller.item().toolTip(), "Recording · 00:07");

  // The timer shows at once, and the choice is kept for the next run.
  controller.toggleRecordingTimer();
  EXPECT_TRUE(row("Show recording timer")->isChecked());
  EXPECT_EQ(controller.item().title(), " 00:07");
  EXPECT_EQ(klovi::testing::readFile(HelperDefaults::path(tmp_ / "home")),
            "{\"showRecordingTimer\":true}\n");

  // A recording without a start time has no time to show.
  write("recording-state", "pid=" + std::to_string(recorder.pid()) + "\n");
  controller.refresh();
  EXPECT_EQ(controller.item().toolTip(), "Recording");
  EXPECT_EQ(controller.item().title(), "");

  // The first refresh after the recording ended goes back to idle.
  remove("recording-state");
  controller.refresh();
  EXPECT_EQ(titleOf(quitRow()), "Quit Klovi");
  EXPECT_EQ(controller.item().toolTip(), "Idle");
  EXPECT_TRUE(row("Start recording")->isEnabled());
  EXPECT_FALSE(row("Stop recording")->isEnabled());
}

TEST_F(MenuBarControllerTest, ThePipelineAndACaptureShowTheirTitles) {
  write("pipeline-status",
        "pid=" + std::to_string(::getpid()) + "\nphase=model-preparing\npct=40\n");
  write("quicknote-level", "0.3\n");
  auto& controller = start();
  EXPECT_EQ(controller.item().toolTip(), "Transcribing 40%");
  EXPECT_EQ(controller.item().imageDescription(), "Klovi — processing");
  EXPECT_TRUE(row("Start recording")->isEnabled());
  EXPECT_FALSE(row("Stop recording")->isEnabled());

  // A quick note whose recorder is live, while its level file is fresh.
  testing::Standin recorder(tmp_ / "install/bin/klovi-recorder");
  const auto started =
      static_cast<long long>(*platform::ProcessTable::system().startedAt(recorder.pid()));
  const long long now = 1'800'000'000;
  write("quicknote-activity", "kind=quicknote\nrecorder=" + std::to_string(recorder.pid()) +
                                  "\nrecorder_started_at=" + std::to_string(started) +
                                  "\nat=" + std::to_string(now - 7) + "\n");
  ASSERT_TRUE(fs_.setModified(state() + "/quicknote-level", clock_.now()).has_value());
  controller.refresh();
  EXPECT_EQ(controller.item().toolTip(), "Transcribing 40%") << "the pipeline hides the capture";
  remove("pipeline-status");
  controller.refresh();
  EXPECT_EQ(controller.item().toolTip(), "Quick note · 00:07");
  EXPECT_EQ(controller.item().imageDescription(), "Klovi — quick note");
  EXPECT_EQ(controller.item().title(), "");

  // Once the level file goes stale, the capture is over.
  clock_.advance(1s);
  controller.refresh();
  EXPECT_EQ(controller.item().toolTip(), "Idle");
}

TEST_F(MenuBarControllerTest, WithoutAnyImageTheItemIsTitledKlovi) {
  // No brand image, and no theme with a microphone.
  QIcon::setThemeName(QStringLiteral("klovi-no-such-theme"));
  QIcon::setFallbackThemeName(QStringLiteral("klovi-no-such-theme"));
  QIcon::setThemeSearchPaths({});
  QIcon::setFallbackSearchPaths({});
  auto& controller = start(tmp_ / "no/MenuBarIcon.png");
  EXPECT_FALSE(controller.item().hasImage());
  EXPECT_EQ(controller.item().title(), "Klovi");
  EXPECT_EQ(controller.item().toolTip(), "Idle");
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_TRUE(log_[0].ends_with("hasImage=false title=Klovi")) << log_[0];

  // While recording with the timer shown, the time is the title.
  testing::Standin recorder(tmp_ / "install/bin/klovi-recorder");
  recordingSince(recorder, 3s);
  controller.toggleRecordingTimer();
  EXPECT_EQ(controller.item().title(), " 00:03");
}

class WorkspaceActionsTest : public testing::ControllerFixture {
 protected:
  // An executable that writes its first argument (or "started") into the
  // FIFO `fifo`.
  void recorderOfCalls(const std::string& path, const std::string& fifo) {
    klovi::testing::writeFile(path,
                              "#!/bin/sh\nprintf '%s\\n' \"${1:-started}\" > '" + fifo + "'\n");
    ::chmod(path.c_str(), 0755);
  }
};

TEST_F(WorkspaceActionsTest, TheTranscriptionLogIsMadeOwnerOnlyAndOpened) {
  const std::string fifo = tmp_ / "opened";
  ASSERT_TRUE(testing::makeFifo(fifo));
  recorderOfCalls(tmp_ / "install/bin/opener", fifo);
  auto& controller = start();
  ASSERT_FALSE(std::filesystem::exists(state()));
  controller.openTranscriptionLog();
  EXPECT_EQ(testing::readFifoLine(fifo), state() + "/transcribe.log");
  struct stat status {};
  ASSERT_EQ(::stat(state().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 077, 0u);
  ASSERT_EQ(::stat((state() + "/transcribe.log").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_EQ(status.st_size, 0);

  // An existing log keeps its lines.
  write("transcribe.log", "run 1: ok\n");
  controller.openTranscriptionLog();
  EXPECT_EQ(testing::readFifoLine(fifo), state() + "/transcribe.log");
  EXPECT_EQ(klovi::testing::readFile(state() + "/transcribe.log"), "run 1: ok\n");
}

TEST_F(WorkspaceActionsTest, OpenKloviStartsTheApplicationBesideTheHelperOrNothing) {
  auto& controller = start();
  // No klovi-app beside it nor on PATH: nothing happens.
  controller.openKlovi();
  const std::string fifo = tmp_ / "started";
  ASSERT_TRUE(testing::makeFifo(fifo));
  recorderOfCalls(tmp_ / "install/bin/klovi-app", fifo);
  controller.openKlovi();
  EXPECT_EQ(testing::readFifoLine(fifo), "started");
}

}  // namespace
}  // namespace klovi::menubar
