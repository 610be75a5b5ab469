// klovi-recorder's notification modes against a real session bus: each test
// starts its own dbus-daemon and our notification server (the shared test
// support's NotificationBus), with a temporary home folder and a recording
// xdg-open.
#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "click_journal.h"
#include "klovi/testing/child_process.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/notification_bus.h"
#include "klovi/testing/run_process.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::recorder {
namespace {

using klovi::testing::ChildOptions;
using klovi::testing::ChildProcess;
using klovi::testing::Stdio;

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class NotifyBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::mkdir((tmp_ / "home").c_str(), 0755);
    ::mkdir((tmp_ / "bin").c_str(), 0755);
    writeScript("xdg-open", "echo \"$@\" >> " + tmp_ / "opened");
    bus_.emplace(KLOVI_NOTIFY_SERVER, serverLog());
    ASSERT_TRUE(bus_->started());
    address_ = bus_->address();
  }

  void writeScript(const std::string& name, const std::string& body) {
    const std::string path = tmp_ / ("bin/" + name);
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
  }

  std::vector<std::string> env() const {
    return {"HOME=" + tmp_ / "home", "PATH=" + tmp_ / "bin" + ":/usr/bin:/bin",
            "DBUS_SESSION_BUS_ADDRESS=" + address_, "XDG_RUNTIME_DIR=" + tmp_.path(),
            "XDG_STATE_HOME=" + tmp_ / "home/.local/state"};
  }

  ChildProcess recorder(const std::vector<std::string>& args) {
    std::vector<std::string> argv{KLOVI_RECORDER_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return ChildProcess(argv,
                        ChildOptions{.env = env(), .in = Stdio::discard(), .err = Stdio::pipe()});
  }

  void control(const std::string& method, const std::vector<std::string>& args) {
    ASSERT_TRUE(bus_->control(method, args)) << method;
  }

  std::string serverLog() const { return tmp_ / "server.log"; }
  std::string stateDir() const { return tmp_ / "home/.local/state/klovi"; }
  std::string journal() const {
    return klovi::testing::readFile(stateDir() + "/notify-clicks.json");
  }
  std::string opened() const { return klovi::testing::readFile(tmp_ / "opened"); }

  // Waits until `ready` holds; the processes under test report through
  // files only, so this looks again every few milliseconds.
  static bool eventually(const std::function<bool()>& ready) {
    for (int i = 0; i < 3000; ++i) {
      if (ready()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  int countInLog(const std::string& text) const { return bus_->countInLog(text); }

  // The server's number for the banner whose body is `body`, once the
  // server has logged it; 0 when it never does.
  unsigned serverIdOf(const std::string& body) const { return bus_->idOf(body); }

  klovi::testing::TempDir tmp_;
  std::optional<klovi::testing::NotificationBus> bus_;
  std::string address_;
};

TEST_F(NotifyBusTest, BodyClickOpensTheNoteOnceAndEndsTheProcess) {
  auto poster = recorder({"--notify", "Notes ready", "Your meeting", "/abs/Note.md"});
  ASSERT_TRUE(eventually([&] { return journal().find("/abs/Note.md") != std::string::npos; }));
  ASSERT_EQ(countInLog("Notify "), 1);
  EXPECT_NE(klovi::testing::readFile(serverLog())
                .find("Notify summary=Notes ready body=Your meeting actions=default| "
                      "hints=desktop-entry:klovi-recorder, id=1"),
            std::string::npos);
  struct stat journalStat {};
  struct stat folderStat {};
  ASSERT_EQ(::stat((stateDir() + "/notify-clicks.json").c_str(), &journalStat), 0);
  ASSERT_EQ(::stat(stateDir().c_str(), &folderStat), 0);
  EXPECT_EQ(journalStat.st_mode & 0777, 0600u);
  EXPECT_EQ(folderStat.st_mode & 0777, 0700u);

  control("Click", {"1", "default"});
  EXPECT_EQ(poster.wait(), 0);
  // The opener is not waited for: it may write after the poster has ended.
  ASSERT_TRUE(eventually([&] { return !opened().empty(); }));
  EXPECT_EQ(opened(), "obsidian://open?path=%2Fabs%2FNote.md\n");
  EXPECT_EQ(journal().find("/abs/Note.md"), std::string::npos);
}

TEST_F(NotifyBusTest, HostileTokensAreRefusedAndNeverOpened) {
  const std::pair<std::string, std::string> cases[] = {
      {"file:///etc/passwd", "not-an-absolute-path"},
      {"javascript:alert(1)", "not-an-absolute-path"},
      {"Vault/My Note.md", "not-an-absolute-path"},
      {"https://www.notion.so.evil.com/aaaaaaaabbbbccccddddeeeeeeeeeeee", "not-an-absolute-path"},
      {"https://www.notion.so/aaaa-bbbb", "malformed-notion-target"},
  };
  std::vector<ChildProcess> posters;
  for (const auto& [token, word] : cases)
    posters.push_back(recorder({"--notify", "T", "B", token}));
  for (std::size_t i = 0; i < posters.size(); ++i) {
    const std::string err = posters[i].readErrToEnd();
    EXPECT_EQ(posters[i].wait(), 0);
    EXPECT_NE(err.find("notify: ignoring open target (" + cases[i].second + ")\n"),
              std::string::npos)
        << cases[i].first;
  }
  EXPECT_EQ(countInLog("Notify "), 5);
  EXPECT_EQ(countInLog("actions=default"), 0);
  EXPECT_EQ(opened(), "");
}

TEST_F(NotifyBusTest, TwoColdLaunchesOverOneClickRouteItOnce) {
  auto poster = recorder({"--notify", "T", "B", "/abs/Late.md"});
  ASSERT_TRUE(eventually([&] { return journal().find("/abs/Late.md") != std::string::npos; }));
  poster.kill(SIGKILL);
  poster.wait();
  // The desktop hands the click over once both launches are listening.
  control("ClickOnInfo", {"1", "default", "2"});
  auto first = recorder({});
  auto second = recorder({});
  const std::string err = first.readErrToEnd() + second.readErrToEnd();
  EXPECT_EQ(first.wait(), 0);
  EXPECT_EQ(second.wait(), 0);
  ASSERT_TRUE(eventually([&] { return !opened().empty(); }));
  EXPECT_EQ(opened(), "obsidian://open?path=%2Fabs%2FLate.md\n") << err;
  EXPECT_NE(err.find("notify: cold click already claimed by another launch\n"), std::string::npos)
      << err;
}

// A moved install (to a folder whose name the entry must quote): its
// recorder writes the user's entry naming itself and its own icon, so the
// desktop's start for a late click (gio launch reads the entry as a GNOME
// desktop does) starts that very program, which routes the click.
TEST_F(NotifyBusTest, AMovedInstallRoutesALateClickThroughItsOwnRecorder) {
  const std::string prefix = tmp_ / "Moved $Klovi";
  const std::string program = prefix + "/bin/klovi-recorder";
  const std::string icon = prefix + "/share/icons/hicolor/scalable/apps/klovi.svg";
  std::filesystem::create_directories(prefix + "/bin");
  std::filesystem::create_directories(std::filesystem::path(icon).parent_path());
  std::filesystem::copy_file(KLOVI_RECORDER_BINARY, program);
  std::filesystem::copy_file(KLOVI_ICON_SVG, icon);
  ChildProcess poster({program, "--notify", "T", "B", "/abs/Late.md"},
                      ChildOptions{.env = env(), .in = Stdio::discard(), .err = Stdio::pipe()});
  ASSERT_TRUE(eventually([&] { return journal().find("/abs/Late.md") != std::string::npos; }));
  EXPECT_EQ(bus_->countInLog("AppIcon file://" + tmp_.path() +
                             "/Moved%20%24Klovi/share/icons/"
                             "hicolor/scalable/apps/klovi.svg"),
            1)
      << klovi::testing::readFile(serverLog());
  poster.kill(SIGKILL);
  poster.wait();

  const std::string entry = tmp_ / "home/.local/share/applications/klovi-recorder.desktop";
  const std::string text = klovi::testing::readFile(entry);
  EXPECT_NE(text.find("\nExec=\"" + tmp_.path() + "/Moved \\\\$Klovi/bin/klovi-recorder\"\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\nIcon=" + icon + "\n"), std::string::npos) << text;
  const auto checked =
      klovi::testing::runProcess({"desktop-file-validate", entry}, "", {"PATH=/usr/bin:/bin"});
  EXPECT_EQ(checked.status, 0);
  EXPECT_EQ(checked.out + checked.err, "");

  // The desktop hands the click over once the started recorder listens.
  control("ClickOnInfo", {"1", "default", "1"});
  const auto launched = klovi::testing::runProcess({"gio", "launch", entry}, "", env());
  EXPECT_EQ(launched.status, 0) << launched.err;
  ASSERT_TRUE(eventually([&] { return !opened().empty(); }));
  EXPECT_EQ(opened(), "obsidian://open?path=%2Fabs%2FLate.md\n");
}

TEST_F(NotifyBusTest, ABannerDismissedWhileAnotherRecorderListensIsNeverRoutedLater) {
  auto gone = recorder({"--notify", "T", "B", "/abs/Dismissed.md"});
  ASSERT_TRUE(eventually([&] { return journal().find("Dismissed.md") != std::string::npos; }));
  gone.kill(SIGKILL);
  gone.wait();
  auto listener = recorder({"--notify", "T", "B", "/abs/Other.md"});
  ASSERT_TRUE(eventually([&] { return journal().find("Other.md") != std::string::npos; }));
  const std::string delivered = stateDir() + "/notify-delivered";
  ASSERT_EQ(linesOf(klovi::testing::readFile(delivered)).size(), 2u);

  // Banner 1's poster has gone; the other recorder hears it dismissed.
  control("Dismiss", {"1"});
  ASSERT_TRUE(eventually([&] { return linesOf(klovi::testing::readFile(delivered)).size() == 1; }));
  EXPECT_EQ(journal().find("Dismissed.md"), std::string::npos) << journal();
  listener.kill(SIGKILL);
  listener.wait();

  // A launch after a click nobody heard: no banner is missing, so nothing
  // is routed, least of all the dismissed note.
  auto cold = recorder({});
  const std::string err = cold.readErrToEnd();
  EXPECT_EQ(cold.wait(), 0);
  EXPECT_NE(err.find("notify: cold route — journal=1 delivered=1 resolution=nothing\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(opened(), "");
}

TEST_F(NotifyBusTest, BannerSoundsAskTheDesktopForItsThemeSounds) {
  const std::pair<std::string, std::string> cases[] = {
      {"Basso", "dialog-warning"},
      {"Glass", "complete"},
      {"message-new-instant", "message-new-instant"},  // a theme name already
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto poster = recorder({"--notify", "Sound " + std::to_string(i), "B", "", cases[i].first});
    ASSERT_TRUE(eventually([&] { return countInLog("Notify ") == static_cast<int>(i) + 1; }));
    EXPECT_NE(klovi::testing::readFile(serverLog())
                  .find("Notify summary=Sound " + std::to_string(i) +
                        " body=B actions= hints=desktop-entry:klovi-recorder,sound-name:" +
                        cases[i].second + ","),
              std::string::npos)
        << klovi::testing::readFile(serverLog());
    poster.kill(SIGTERM);
    poster.wait();
  }
}

TEST_F(NotifyBusTest, PermissionStatusFollowsTheServer) {
  auto status =
      klovi::testing::runProcess({KLOVI_RECORDER_BINARY, "--notif-auth-status"}, "", env());
  EXPECT_EQ(status.status, 0);
  EXPECT_EQ(status.out, "authorized\n");
  EXPECT_EQ(klovi::testing::readFile(stateDir() + "/notif-auth-status"), "authorized");

  control("SetMode", {"late"});
  auto late = klovi::testing::runProcess({KLOVI_RECORDER_BINARY, "--notif-auth-status"}, "", env());
  EXPECT_EQ(late.out, "unknown\n");
  EXPECT_EQ(klovi::testing::readFile(stateDir() + "/notif-auth-status"), "unknown");
}

TEST_F(NotifyBusTest, APermissionRequestRecordsTheAnswerAndItsMarker) {
  auto request =
      klovi::testing::runProcess({KLOVI_RECORDER_BINARY, "--request-notif-auth"}, "", env());
  EXPECT_EQ(request.status, 0);
  EXPECT_EQ(klovi::testing::readFile(stateDir() + "/notif-auth-status"), "authorized");
  const std::string marker = klovi::testing::readFile(stateDir() + "/.notif-auth-requested");
  EXPECT_EQ(marker.rfind("version=2\nstatus=authorized\napp_mtime=", 0), 0u) << marker;
  const std::string log = klovi::testing::readFile(stateDir() + "/notif-auth.log");
  EXPECT_NE(log.find("[notif-auth] status BEFORE = authorized\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[notif-auth] requestAuthorization granted = true\n"), std::string::npos);
  EXPECT_NE(log.find("[notif-auth] done\n"), std::string::npos);
}

TEST_F(NotifyBusTest, ARefusedPostIsNotJournalled) {
  control("SetMode", {"fail"});
  auto run = klovi::testing::runProcess(
      {KLOVI_RECORDER_BINARY, "--notify", "T", "B", "/abs/x.md", "--no-prompt"}, "", env());
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.err.find("notify: skipped (auth=unknown)\n"), std::string::npos) << run.err;
  EXPECT_EQ(countInLog("Notify "), 0);
}

TEST_F(NotifyBusTest, MeetingPromptOffersTheStartAndThreeTemplates) {
  ::mkdir((tmp_ / "home/.config").c_str(), 0755);
  ::mkdir((tmp_ / "home/.config/klovi").c_str(), 0755);
  std::ofstream(tmp_ / "home/.config/klovi/template-shortcuts.json")
      << R"({"v":1,"shortcuts":[{"id":"s","name":"Standup"},{"id":"o","name":"1:1"},)"
      << R"({"id":"c","name":"Client"},{"id":"r","name":"Retro"}]})";
  ::mkdir((tmp_ / "home/.local").c_str(), 0755);
  ::mkdir((tmp_ / "home/.local/bin").c_str(), 0755);
  const std::string script = tmp_ / "home/.local/bin/klovi-record-start";
  std::ofstream(script) << "#!/bin/sh\necho started >> " << tmp_ / "starts"
                        << "\n";
  ::chmod(script.c_str(), 0755);
  auto prompt =
      recorder({"--notify", "Meeting?", "Record it", "klovi-app:record-start", "--meeting-prompt"});
  EXPECT_NE(
      prompt.readErrLine().find("notify: meeting prompt — 4 action(s), category=klovi.meeting."),
      std::string::npos);
  ASSERT_TRUE(eventually([&] { return countInLog("Notify ") == 1; }));
  const std::string log = klovi::testing::readFile(serverLog());
  EXPECT_NE(log.find("actions=default||klovi.act:start|Start recording|klovi.act:tpl:"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("|Standup|"), std::string::npos);
  EXPECT_NE(log.find("|1:1|"), std::string::npos);
  EXPECT_NE(log.find("|Client hints="), std::string::npos);
  EXPECT_EQ(log.find("Retro"), std::string::npos);
  EXPECT_TRUE(eventually([&] { return journal().find("\"expires_at\"") != std::string::npos; }));

  // The template is renamed before its button is pressed.
  std::ofstream(tmp_ / "home/.config/klovi/template-shortcuts.json")
      << R"({"v":1,"shortcuts":[{"id":"s","name":"Daily"}]})";
  const auto start = log.find("klovi.act:tpl:");
  const std::string standup = log.substr(start, log.find('|', start) - start);
  ASSERT_NE(standup.find(":s"), std::string::npos) << standup;
  control("Click", {"1", standup});
  const std::string err = prompt.readErrToEnd();
  EXPECT_EQ(prompt.wait(), 0);
  EXPECT_NE(err.find("notify: meeting-prompt template pick refused"), std::string::npos) << err;
  EXPECT_NE(klovi::testing::readFile(serverLog())
                .find("Notify summary=That template has changed body=No recording started. Pick "
                      "again from the menu bar. actions= hints=desktop-entry:klovi-recorder,"
                      "sound-name:dialog-warning,"),
            std::string::npos);
  EXPECT_FALSE(std::ifstream(tmp_ / "starts").good());  // no record-start ran
}

TEST_F(NotifyBusTest, WithdrawTakesBackOnlyOlderPromptsAndForgetsThem) {
  auto prompt =
      recorder({"--notify", "Meeting?", "Record it", "klovi-app:record-start", "--meeting-prompt"});
  auto note = recorder({"--notify", "Notes", "Ready", "/abs/N.md"});
  ASSERT_TRUE(eventually([&] { return countInLog("Notify ") == 2; }));
  // A poster lists its banner and then journals it once the server has
  // answered: wait for both journal entries, so the withdrawal finds the
  // prompt listed and its entry written.
  ASSERT_TRUE(eventually([&] {
    const std::string j = journal();
    return j.find("N.md") != std::string::npos && j.find("record-start") != std::string::npos;
  }));
  auto early = klovi::testing::runProcess(
      {KLOVI_RECORDER_BINARY, "--withdraw-meeting-prompt", "--before=1000"}, "", env());
  EXPECT_NE(early.err.find("notify: withdraw — no meeting prompt on screen\n"), std::string::npos)
      << early.err;
  auto all =
      klovi::testing::runProcess({KLOVI_RECORDER_BINARY, "--withdraw-meeting-prompt"}, "", env());
  EXPECT_EQ(all.status, 0);
  EXPECT_NE(all.err.find("notify: withdraw — took back 1 meeting prompt(s)\n"), std::string::npos)
      << all.err;
  EXPECT_EQ(countInLog("CloseNotification"), 1);
  EXPECT_EQ(journal().find("record-start"), std::string::npos);
  EXPECT_NE(journal().find("N.md"), std::string::npos);
}

TEST_F(NotifyBusTest, WithdrawBeforeATimeTakesBackTheOlderPromptOnly) {
  const std::string delivered = stateDir() + "/notify-delivered";
  auto older = recorder({"--notify", "M", "B", "klovi-app:record-start", "--meeting-prompt"});
  ASSERT_TRUE(eventually([&] { return journal().find("record-start") != std::string::npos; }));
  // The list's fifth field is when the banner was shown.
  std::istringstream fields(linesOf(klovi::testing::readFile(delivered)).at(0));
  std::string field;
  for (int i = 0; i < 5; ++i) fields >> field;
  const long before = static_cast<long>(std::stod(field)) + 1;
  ASSERT_TRUE(eventually([&] {
    return std::chrono::system_clock::now() > std::chrono::system_clock::from_time_t(before);
  }));
  auto newer = recorder({"--notify", "M", "B", "klovi-app:record-start", "--meeting-prompt"});
  ASSERT_TRUE(eventually([&] { return linesOf(klovi::testing::readFile(delivered)).size() == 2; }));
  ASSERT_TRUE(eventually([&] {
    const std::string j = journal();
    return j.find("record-start") != j.rfind("record-start");
  }));

  auto withdraw = klovi::testing::runProcess(
      {KLOVI_RECORDER_BINARY, "--withdraw-meeting-prompt", "--before=" + std::to_string(before)},
      "", env());
  EXPECT_EQ(withdraw.status, 0);
  EXPECT_NE(withdraw.err.find("notify: withdraw — took back 1 meeting prompt(s)\n"),
            std::string::npos)
      << withdraw.err;
  EXPECT_EQ(countInLog("CloseNotification id=1"), 1);
  EXPECT_EQ(countInLog("CloseNotification"), 1);
  const auto left = linesOf(klovi::testing::readFile(delivered));
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].rfind("2 ", 0), 0u) << left[0];
  const std::string j = journal();
  EXPECT_NE(j.find("record-start"), std::string::npos) << j;
  EXPECT_EQ(j.find("record-start"), j.rfind("record-start")) << j;
}

TEST_F(NotifyBusTest, PromptClicksRunRecordStartWithTheirTemplate) {
  ::mkdir((tmp_ / "home/.config").c_str(), 0755);
  ::mkdir((tmp_ / "home/.config/klovi").c_str(), 0755);
  ::mkdir((tmp_ / "home/.local").c_str(), 0755);
  ::mkdir((tmp_ / "home/.local/bin").c_str(), 0755);
  std::ofstream(tmp_ / "home/.config/klovi/template-shortcuts.json")
      << R"({"v":1,"shortcuts":[{"id":"s","name":"Standup"}]})";
  const std::string script = tmp_ / "home/.local/bin/klovi-record-start";
  std::ofstream(script) << "#!/bin/sh\necho \"template=[$KLOVI_TEMPLATE_ID]\" >> "
                        << tmp_ / "starts"
                        << "\necho '> 🔴 **Recording started** — now'\n";
  ::chmod(script.c_str(), 0755);

  auto body = recorder({"--notify", "M", "B", "klovi-app:record-start", "--meeting-prompt"});
  ASSERT_TRUE(eventually([&] { return countInLog("Notify ") == 1; }));
  control("Click", {"1", "default"});
  EXPECT_EQ(body.wait(), 0);

  auto button = recorder({"--notify", "M", "B", "klovi-app:record-start", "--meeting-prompt"});
  ASSERT_TRUE(eventually([&] { return countInLog("Notify ") == 2; }));
  const std::string log = klovi::testing::readFile(serverLog());
  const auto at = log.rfind("klovi.act:tpl:");
  control("Click", {"2", log.substr(at, log.find('|', at) - at)});
  const std::string err = button.readErrToEnd();
  EXPECT_EQ(button.wait(), 0);
  EXPECT_EQ(klovi::testing::readFile(tmp_ / "starts"), "template=[]\ntemplate=[s]\n");
  EXPECT_NE(err.find("notify: record-start: > 🔴 **Recording started** — now\n"), std::string::npos)
      << err;
  EXPECT_EQ(countInLog("Notify "), 2);  // a start that went through posts nothing
}

TEST_F(NotifyBusTest, ARefusedRecordStartPostsItsReason) {
  ::mkdir((tmp_ / "home/.local").c_str(), 0755);
  ::mkdir((tmp_ / "home/.local/bin").c_str(), 0755);
  const std::string script = tmp_ / "home/.local/bin/klovi-record-start";
  std::ofstream(script) << "#!/bin/sh\necho '> ❌ Lid closed with the built-in speakers as "
                           "output.'\nexit 1\n";
  ::chmod(script.c_str(), 0755);
  auto prompt = recorder({"--notify", "M", "B", "klovi-app:record-start"});
  ASSERT_TRUE(eventually([&] { return countInLog("Notify ") == 1; }));
  control("Click", {"1", "default"});
  EXPECT_EQ(prompt.wait(), 0);
  EXPECT_TRUE(eventually([&] {
    return klovi::testing::readFile(serverLog())
               .find(
                   "Notify summary=Couldn't start recording body=Lid closed with the built-in "
                   "speakers as output.") != std::string::npos;
  }));
}

// The recorder copied into an install tree of its own, whose resource root
// holds a recording silence-ignore script with `body`.
std::string installRecorder(const klovi::testing::TempDir& tmp, const std::string& body) {
  for (const char* dir :
       {"inst", "inst/bin", "inst/share", "inst/share/klovi", "inst/share/klovi/lib"}) {
    ::mkdir((tmp / dir).c_str(), 0755);
  }
  const std::string binary = tmp / "inst/bin/klovi-recorder";
  std::ifstream in(KLOVI_RECORDER_BINARY, std::ios::binary);
  std::ofstream(binary, std::ios::binary) << in.rdbuf();
  ::chmod(binary.c_str(), 0755);
  const std::string script = tmp / "inst/share/klovi/lib/silence-ignore.sh";
  std::ofstream(script) << "#!/bin/sh\necho \"$#:$*\" >> " << tmp / "silence"
                        << "\n"
                        << body << "\n";
  ::chmod(script.c_str(), 0755);
  return binary;
}

TEST_F(NotifyBusTest, SilenceButtonsRunTheScriptWithTheirMinutes) {
  const std::string binary = installRecorder(tmp_, "exit 0");
  const std::string token = "klovi-app:ignore-silence:TRANSCRIPT_PENDING_1760000000_4242";
  std::vector<ChildProcess> warnings;
  for (int i = 0; i < 3; ++i) {
    warnings.emplace_back(
        std::vector<std::string>{binary, "--notify", "Recording auto-stops in 60s",
                                 "Make a sound to keep recording.", token},
        ChildOptions{.env = env(), .in = Stdio::discard(), .err = Stdio::pipe()});
    ASSERT_TRUE(eventually([&] { return countInLog("Notify ") == i + 1; }));
  }
  EXPECT_EQ(countInLog("actions=default||klovi.silence:snooze-5|Snooze 5 minutes|"
                       "klovi.silence:snooze-10|Snooze 10 minutes|klovi.silence:snooze-15|"
                       "Snooze 15 minutes|klovi.silence:ignore|Ignore for this call hints="),
            3);
  control("Click", {"1", "klovi.silence:snooze-10"});
  control("Click", {"2", "klovi.silence:ignore"});
  control("Click", {"3", "default"});
  std::string err;
  for (auto& warning : warnings) {
    err += warning.readErrToEnd();
    EXPECT_EQ(warning.wait(), 0);
  }
  // Two processes run their scripts at once: the lines come in either order.
  std::vector<std::string> runs = linesOf(klovi::testing::readFile(tmp_ / "silence"));
  std::sort(runs.begin(), runs.end());
  EXPECT_EQ(runs, (std::vector<std::string>{"1:TRANSCRIPT_PENDING_1760000000_4242",
                                            "2:TRANSCRIPT_PENDING_1760000000_4242 10"}));
  EXPECT_NE(err.find("notify: snooze-silence 10m click — snoozed\n"), std::string::npos) << err;
  EXPECT_NE(err.find("notify: ignore-silence click — ignored\n"), std::string::npos) << err;
}

TEST_F(NotifyBusTest, ASilenceScriptThatNeverEndsIsStopped) {
  const std::string binary =
      installRecorder(tmp_, "echo $$ > " + tmp_ / "pid" + "\nexec sleep 600");
  auto warning = ChildProcess(
      {binary, "--notify", "T", "B", "klovi-app:ignore-silence:TRANSCRIPT_PENDING_1_2"},
      ChildOptions{.env = env(), .in = Stdio::discard(), .err = Stdio::pipe()});
  ASSERT_TRUE(eventually([&] { return countInLog("Notify ") == 1; }));
  control("Click", {"1", "klovi.silence:snooze-5"});
  const std::string err = warning.readErrToEnd();
  EXPECT_EQ(warning.wait(), 0);
  EXPECT_NE(err.find("notify: snooze-silence 5m click — timed out after 10.0s\n"),
            std::string::npos)
      << err;
  const int pid = std::stoi(klovi::testing::readFile(tmp_ / "pid"));
  EXPECT_NE(::kill(pid, 0), 0);
}

// Whether process `pid` holds a lock on the file whose inode is `inode`.
bool holdsLock(pid_t pid, ino_t inode) {
  const std::string mine = " " + std::to_string(pid) + " ";
  const std::string file = ":" + std::to_string(inode) + " ";
  for (const auto& line : linesOf(klovi::testing::readFile("/proc/locks"))) {
    if (line.find(mine) != std::string::npos && line.find(file) != std::string::npos) return true;
  }
  return false;
}

// Whether child `pid` has ended and waits to be reaped.
bool ended(pid_t pid) {
  const std::string stat = klovi::testing::readFile("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close == std::string::npos || stat.compare(close, 3, ") Z") == 0;
}

// Two posters at once, 100 banners each (one process per banner, as every
// program of the system posts), one of them killed while it holds the
// journal's lock to write its banner there.
TEST_F(NotifyBusTest, TwoPostersAtOnceAndOneKilledMidWriteLeaveAWholeCappedJournal) {
  constexpr int kEach = 100;
  const std::string delivered = stateDir() + "/notify-delivered";
  std::vector<ChildProcess> posters;
  int watch = -1;
  ino_t journalLock = 0;
  std::optional<std::size_t> victim;
  for (int i = 0; i < kEach; ++i) {
    posters.push_back(recorder({"--notify", "T", "a" + std::to_string(i)}));
    posters.push_back(recorder({"--notify", "T", "b" + std::to_string(i)}));
    ASSERT_TRUE(eventually([&] { return countInLog("Notify ") == 2 * (i + 1); })) << i;
    if (i == 0) {
      ASSERT_TRUE(eventually([&] { return !journal().empty(); }));
      struct stat lock {};
      ASSERT_EQ(::stat((stateDir() + "/.notify-clicks.lock").c_str(), &lock), 0);
      journalLock = lock.st_ino;
      watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
      ASSERT_GE(watch, 0);
      ASSERT_GE(inotify_add_watch(watch, stateDir().c_str(), IN_MOVED_TO), 0);
    }
    // From the middle on, each b poster is watched until one is caught
    // with the lock: its banner reaches the desktop's list just before it
    // turns to the journal.
    if (i < kEach / 2 || victim) continue;
    const std::string body = "b" + std::to_string(i);
    const std::string listed = std::to_string(serverIdOf(body)) + " ";
    ASSERT_NE(listed, "0 ");
    std::string id;
    while (id.empty()) {
      for (const auto& line : linesOf(klovi::testing::readFile(delivered))) {
        if (line.starts_with(listed))
          id = line.substr(listed.size(), line.find(' ', listed.size()) - listed.size());
      }
      if (!id.empty()) break;
      pollfd ready{watch, POLLIN, 0};
      ASSERT_EQ(::poll(&ready, 1, 30000), 1) << "the banner never reached the list";
      char events[4096];
      while (::read(watch, events, sizeof events) > 0) {
      }
    }
    // The list holds the identifier hex-encoded, the journal as it is.
    std::string identifier;
    for (std::size_t k = 0; k + 1 < id.size(); k += 2) {
      identifier += static_cast<char>(std::stoi(id.substr(k, 2), nullptr, 16));
    }
    const pid_t pid = posters.back().pid();
    // Looked at without pause: the lock is held for one read and one write.
    // A poster that journals without being caught, or ends without
    // journalling (the lock busy), is passed over.
    while (journal().find(identifier) == std::string::npos && !ended(pid)) {
      if (holdsLock(pid, journalLock)) {
        posters.back().kill(SIGKILL);
        victim = posters.size() - 1;
        break;
      }
    }
  }
  ::close(watch);
  ASSERT_TRUE(victim.has_value()) << "no poster was caught writing the journal";
  int busy = 0;
  for (std::size_t i = 0; i < posters.size(); ++i) {
    const std::string err = posters[i].readErrToEnd();
    const int status = posters[i].wait();
    if (i == *victim) {
      EXPECT_EQ(status, 128 + SIGKILL);
      continue;
    }
    EXPECT_EQ(status, 0) << err;
    for (std::size_t at = 0; (at = err.find("notify: journal lock busy", at)) != std::string::npos;
         ++at) {
      ++busy;
    }
  }
  EXPECT_EQ(countInLog("Notify "), 2 * kEach);

  const auto wholeJournal = [&](const std::string& bytes) {
    const auto entries = journal::decode(bytes);
    EXPECT_EQ(journal::encode(entries), bytes);  // nothing was skipped
    std::set<std::string> ids;
    for (const auto& e : entries) ids.insert(e.id);
    EXPECT_EQ(ids.size(), entries.size()) << bytes.substr(0, 300);
    return entries;
  };
  const std::string bytes = journal();
  const auto entries = wholeJournal(bytes);
  EXPECT_LE(entries.size(), 200u);
  // Every banner but the victim's is journalled, unless its poster said the
  // lock stayed busy; nothing is gone from the desktop, so nothing is pruned.
  EXPECT_GE(static_cast<int>(entries.size()) + busy, 2 * kEach - 1) << bytes.substr(0, 300);

  // A further post: journalled beside the others within the cap, and its
  // click still routes.
  auto after = recorder({"--notify", "T", "after", "/abs/After.md"});
  ASSERT_TRUE(eventually([&] { return journal().find("/abs/After.md") != std::string::npos; }));
  const auto later = wholeJournal(journal());
  EXPECT_LE(later.size(), 200u);
  control("Click", {std::to_string(serverIdOf("after")), "default"});
  EXPECT_EQ(after.wait(), 0);
  ASSERT_TRUE(eventually([&] { return !opened().empty(); }));
  EXPECT_EQ(opened(), "obsidian://open?path=%2Fabs%2FAfter.md\n");
}

// The start button of a meeting prompt whose record-start never ends: the
// click waits its 20 s, reports no outcome and posts no banner, leaves the
// script running, deletes its capture file, and the mode ends with 0.
TEST_F(NotifyBusTest, ARecordStartThatNeverEndsIsLeftRunningAndPostsNothing) {
  ::mkdir((tmp_ / "home/.local").c_str(), 0755);
  ::mkdir((tmp_ / "home/.local/bin").c_str(), 0755);
  ::mkdir((tmp_ / "tmp").c_str(), 0700);
  const std::string script = tmp_ / "home/.local/bin/klovi-record-start";
  std::ofstream(script) << "#!/bin/sh\necho $$ > " << tmp_ / "pid"
                        << "\necho 'waiting for the recorder'\nexec sleep 600\n";
  ::chmod(script.c_str(), 0755);
  auto environment = env();
  environment.push_back("TMPDIR=" + tmp_ / "tmp");
  auto prompt =
      ChildProcess({KLOVI_RECORDER_BINARY, "--notify", "Meeting?", "Record it",
                    "klovi-app:record-start", "--meeting-prompt"},
                   ChildOptions{.env = environment, .in = Stdio::discard(), .err = Stdio::pipe()});
  ASSERT_TRUE(eventually([&] { return countInLog("Notify ") == 1; }));
  ASSERT_NE(klovi::testing::readFile(serverLog()).find("|klovi.act:start|Start recording hints="),
            std::string::npos);
  control("Click", {"1", "klovi.act:start"});
  const std::string err = prompt.readErrToEnd();
  EXPECT_EQ(prompt.wait(), 0);
  EXPECT_NE(err.find("notify: record-start: waiting for the recorder\n"
                     "notify: record-start still running after 20.0s — not reporting an "
                     "outcome\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(countInLog("Notify "), 1);  // an unknown outcome earns no banner

  const int pid = std::stoi(klovi::testing::readFile(tmp_ / "pid"));
  EXPECT_EQ(::kill(pid, 0), 0);  // left alone, not stopped
  ::kill(pid, SIGKILL);
  DIR* dir = ::opendir((tmp_ / "tmp").c_str());
  ASSERT_NE(dir, nullptr);
  std::vector<std::string> left;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') left.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  EXPECT_TRUE(left.empty()) << left.front();  // the capture file is gone
}

}  // namespace
}  // namespace klovi::recorder
