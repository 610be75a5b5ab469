// klovi-menubar as a desktop meets it: the real program under a private X
// server and session bus, with a watcher that plays the panel's side, read
// over the bus as a panel reads it (icon, hover text, menu). The status
// files are real files in the session's state folder; the recording names
// a live stand-in copied as klovi-recorder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "klovi/platform/calendar.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/time_zone.h"
#include "klovi/testing/file_contents.h"
#include "support/fifo_line.h"
#include "support/helper_desktop.h"
#include "support/panel.h"
#include "support/script_home.h"
#include "support/standin.h"
// Last: Xlib's macros spoil other headers.
#include "klovi/testing/x_keyboard.h"

namespace klovi::menubar {
namespace {

using klovi::testing::ChildProcess;

class HelperProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!klovi::testing::XvfbServer::installed()) GTEST_SKIP() << "Xvfb is not installed";
    desktop_.emplace();
    ASSERT_TRUE(desktop_->ready());
  }

  void write(const char* name, const std::string& text) {
    klovi::testing::writeFile(desktop_->state() + "/" + name, text);
  }
  void remove(const char* name) { std::filesystem::remove(desktop_->state() + "/" + name); }
  void fifo(const char* name) {
    remove(name);
    ASSERT_EQ(::mkfifo((desktop_->state() + "/" + name).c_str(), 0600), 0) << name;
  }
  // The status line a panel shows: the hover text, or "" when unreadable.
  static std::string toolTip(testing::Panel& panel) { return panel.toolTip().value_or(""); }
  static std::string quitLabel(testing::Panel& panel) {
    const auto rows = panel.menu();
    return rows.empty() ? "" : rows.back().label;
  }

  std::optional<testing::HelperDesktop> desktop_;
};

TEST_F(HelperProcessTest, ARecordingThenThePipelineThenIdleReachThePanel) {
  ASSERT_TRUE(desktop_->startWatcher());
  testing::Standin recorder(desktop_->root() + "/install/bin/klovi-recorder");
  const auto started = platform::formatDate(platform::Clock::real().now() - std::chrono::seconds(3),
                                            platform::TimeZone::utc(), "yyyy-MM-dd HH:mm:ss");
  write("recording-state", "pid=" + std::to_string(recorder.pid()) + "\nstarted_at=" + *started +
                               "\nmarker=TRANSCRIPT_PENDING_1_1\n");
  ChildProcess helper = desktop_->startHelper();
  const auto item = desktop_->nextItem();
  ASSERT_TRUE(item.has_value());
  testing::Panel panel(desktop_->busAddress(), *item);
  ASSERT_TRUE(panel.connected());

  ASSERT_TRUE(panel.waitFor([&] { return toolTip(panel).starts_with("Recording · 00:0"); }))
      << toolTip(panel);
  const auto icon = panel.icon();
  ASSERT_TRUE(icon.has_value());
  EXPECT_TRUE(icon->shows(0xff, 0x3b, 0x30)) << "the red of a recording";
  EXPECT_EQ(panel.status(), "Active");
  const auto rows = panel.menu();
  ASSERT_EQ(rows.size(), 9u);
  EXPECT_TRUE(rows[0].label.starts_with("Recording · 00:0")) << rows[0].label;
  EXPECT_FALSE(rows[0].enabled);
  EXPECT_TRUE(rows[1].separator);
  EXPECT_EQ(rows[2].label, "Start recording");
  EXPECT_FALSE(rows[2].enabled);
  EXPECT_EQ(rows[3].label, "Stop recording");
  EXPECT_TRUE(rows[3].enabled);
  EXPECT_EQ(rows[5].label, "Show recording timer");
  EXPECT_TRUE(rows[5].checkable);
  EXPECT_FALSE(rows[5].checked);
  EXPECT_EQ(rows[8].label, "Stop recording and quit Klovi");
  EXPECT_EQ(rows[8].shortcut, (std::vector<std::vector<std::string>>{{"Control", "Q"}}));
  // The hover text counts the seconds on.
  const std::string first = toolTip(panel);
  ASSERT_TRUE(panel.waitFor([&] { return toolTip(panel) != first; }));
  EXPECT_TRUE(toolTip(panel).starts_with("Recording · 00:")) << toolTip(panel);

  // The recording ends and the pipeline takes it over, then nothing runs.
  remove("recording-state");
  write("pipeline-status", "pid=" + std::to_string(::getpid()) + "\nphase=transcribing\n");
  ASSERT_TRUE(panel.waitFor([&] { return toolTip(panel) == "Transcribing…"; })) << toolTip(panel);
  EXPECT_TRUE(panel.icon()->shows(0xd4, 0x79, 0x5f)) << "the ember of processing";
  EXPECT_EQ(quitLabel(panel), "Quit Klovi");
  remove("pipeline-status");
  ASSERT_TRUE(panel.waitFor([&] { return toolTip(panel) == "Idle"; })) << toolTip(panel);
  EXPECT_TRUE(panel.icon()->shows(0xbe, 0xbe, 0xbe)) << "the brand image as shipped";

  helper.kill(SIGTERM);
  EXPECT_EQ(helper.wait(), 0);
}

TEST_F(HelperProcessTest, StatusFilesThatWouldBlockNeverStallThePoll) {
  ASSERT_TRUE(desktop_->startWatcher());
  // Every file the poll reads is a FIFO no one writes, the settings file
  // too; the level file is fresh, so the activity file is opened as well.
  for (const char* name :
       {"recording-state", "pipeline-status", "meeting-starting", "quicknote-activity"}) {
    fifo(name);
  }
  write("quicknote-level", "0.4\n");
  std::filesystem::create_directories(desktop_->home() + "/.config/klovi");
  ASSERT_EQ(::mkfifo((desktop_->home() + "/.config/klovi/env").c_str(), 0600), 0);
  ChildProcess helper = desktop_->startHelper();
  const auto item = desktop_->nextItem();
  ASSERT_TRUE(item.has_value());
  testing::Panel panel(desktop_->busAddress(), *item);
  ASSERT_TRUE(panel.waitFor([&] { return toolTip(panel) == "Idle"; })) << toolTip(panel);

  // The poll goes on past them: a real status file shows on a later one.
  remove("pipeline-status");
  write("pipeline-status", "pid=" + std::to_string(::getpid()) + "\nphase=summarizing\n");
  ASSERT_TRUE(panel.waitFor([&] { return toolTip(panel) == "Summarizing…"; })) << toolTip(panel);
  helper.kill(SIGTERM);
  EXPECT_EQ(helper.wait(), 0);
}

TEST_F(HelperProcessTest, WithoutAPanelTheItemWaitsAndShowsOnceOneAppears) {
  ChildProcess helper = desktop_->startHelper();
  const auto line = testing::awaitErrLine(helper, "status item after first refresh:");
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(*line,
            "[menubar] status item after first refresh: visible=false autosaveName=klovi "
            "length=-1.000000 buttonWindowFrame=<no window> hasImage=true title=\n");
  ASSERT_TRUE(desktop_->startWatcher());
  const auto item = desktop_->nextItem();
  ASSERT_TRUE(item.has_value()) << "the item registers on a later poll";
  testing::Panel panel(desktop_->busAddress(), *item);
  ASSERT_TRUE(panel.waitFor([&] { return toolTip(panel) == "Idle"; })) << toolTip(panel);
  helper.kill(SIGTERM);
  EXPECT_EQ(helper.wait(), 0);
}

// Each start tells its template and how many sockets it holds (the
// helper's X and bus connections must not reach it), then waits for the
// test's go.
std::string noting(const std::string& told, const std::string& gate) {
  return "n=$(ls -l /proc/self/fd | grep -c socket:)\n"
         "printf 'start %s sockets=%s\\n' \"${KLOVI_TEMPLATE_ID-unset}\" \"$n\" > '" +
         told + "'\nread go < '" + gate + "'\n";
}

TEST_F(HelperProcessTest, MenuRowsAndHotkeysRunTheScriptsWithTheirTemplateAndNoSocket) {
  ASSERT_TRUE(desktop_->startWatcher());
  const std::string told = desktop_->root() + "/told";
  const std::string gate = desktop_->root() + "/gate";
  ASSERT_TRUE(testing::makeFifo(told));
  ASSERT_TRUE(testing::makeFifo(gate));
  testing::writeScript(desktop_->home() + "/.local/bin/klovi-record-start", noting(told, gate));
  std::filesystem::create_directories(desktop_->home() + "/.config/klovi");
  klovi::testing::writeFile(
      desktop_->home() + "/.config/klovi/template-shortcuts.json",
      "{\"v\":1,\"shortcuts\":[{\"id\":\"builtin.one-on-one\",\"name\":\"1:1\",\"hotkey\":"
      "{\"key_code\":40,\"modifiers\":6144}}]}");
  ChildProcess helper = desktop_->startHelper();
  const auto item = desktop_->nextItem();
  ASSERT_TRUE(item.has_value());
  testing::Panel panel(desktop_->busAddress(), *item);
  ASSERT_TRUE(panel.waitFor([&] { return panel.row("1:1").has_value(); }));
  const auto startEnabled = [&](bool enabled) {
    return [&panel, enabled] {
      const auto start = panel.row("Start recording");
      return start && start->enabled == enabled;
    };
  };
  // One run: the script tells what it got, the rows go off while it runs,
  // it is let go, and the rows come back once its completion reached the
  // helper (so the next launch is not refused as busy).
  const auto run = [&] {
    const auto line = testing::readFifoLine(told);
    if (!line) return std::string("(no start)");
    EXPECT_TRUE(panel.waitFor(startEnabled(false)));
    klovi::testing::writeFile(gate, "go\n");
    EXPECT_TRUE(panel.waitFor(startEnabled(true)));
    return *line;
  };
  ASSERT_TRUE(panel.click(std::string("Default template")));
  EXPECT_EQ(run(), "start  sockets=0");
  ASSERT_TRUE(panel.click(std::string("1:1")));
  EXPECT_EQ(run(), "start builtin.one-on-one sockets=0");

  klovi::testing::XClient keyboard(desktop_->display());
  ASSERT_TRUE(keyboard.connected());
  keyboard.chord({XK_Control_L, XK_Alt_L}, XK_k);
  EXPECT_EQ(run(), "start builtin.one-on-one sockets=0");

  // A failing start is told in an alert; SIGTERM still ends the helper
  // cleanly while the alert waits for the user.
  testing::writeScript(desktop_->home() + "/.local/bin/klovi-record-start",
                       "echo '> ❌ **No microphone.** Plug one in.'\nexit 1\n");
  ASSERT_TRUE(panel.click(std::string("Default template")));
  const auto alert = testing::awaitErrLine(helper, "alert:");
  ASSERT_TRUE(alert.has_value());
  EXPECT_EQ(*alert, "[menubar] alert: klovi-record-start failed: No microphone. Plug one in.\n");
  helper.kill(SIGTERM);
  EXPECT_EQ(helper.wait(), 0);
}

}  // namespace
}  // namespace klovi::menubar
