// The notes drain's whole road: a meeting the real `klovi deliver` handed
// off to the application, the receipts watcher seeing the hand-off, the
// service's sweep trying the chain through the router-backed driver, and
// what a finished delivery leaves behind (the receipt, the cadence, the run
// ledger and run file, the pipeline's log, the notification). Apple Notes
// is the real klovi-notes-helper on a Notes store in a temporary file,
// Notion delivery-core's loopback server over real HTTP. The notification
// is posted by whatever sits at the install's bin/klovi-recorder: a script
// that records its arguments, or the real recorder on a session bus of the
// test's own with the project's notification server.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "klovi/app/env/app_environment.h"
#include "klovi/app/notes/apple_events_notes_automation.h"
#include "klovi/app/notes_drain/notes_delivery_service.h"
#include "klovi/app/notes_drain/notes_drain_notifier.h"
#include "klovi/app/notes_drain/router_notes_drain_driver.h"
#include "klovi/delivery/core/delivery_environment.h"
#include "klovi/delivery/core/receipt_store.h"
#include "klovi/delivery/notion/fixed_notion_credentials.h"
#include "klovi/delivery/notion/notion_http_sender.h"
#include "klovi/delivery/notion/notion_rate_gate.h"
#include "klovi/delivery/notion/notion_transport.h"
#include "klovi/platform/http_client.h"
#include "klovi/platform/offline_http_client.h"
#include "klovi/platform/seeded_random.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/notification_bus.h"
#include "klovi/testing/run_process.h"
#include "notes_fixture.h"
#include "signal_waiter.h"
#include "support/notion_loopback_server.h"

namespace klovi::app {
namespace {

using delivery::DeliveryReceipt;
using delivery::DeliveryStatus;
using klovi::testing::readFile;
using klovi::testing::writeFile;
using Loopback = delivery::testing::NotionLoopbackServer;

constexpr const char* kToken = "ntn_road_token_0031";
constexpr const char* kSource = "fedcba98-7654-3210-fedc-ba9876543210";
const std::string kMeeting = "TRANSCRIPT_PENDING_1765965600_7";
const std::string kPipelineLine = "[2026-12-19 09:00:00] transcribe: done\n";

// The processes this test process started, not reaped yet, whose command
// name is `name`.
std::vector<pid_t> childrenNamed(const std::string& name) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;
    // "<pid> (<command name>) <state> <parent pid> ..."
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 > stat.size()) {
      continue;
    }
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == ::getpid() && stat.substr(open + 1, close - open - 1) == name) {
      found.push_back(static_cast<pid_t>(std::stol(pid)));
    }
  }
  return found;
}

// Whether the process `pid` has exited (whoever reaps it).
bool hasEnded(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return true;
  const auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z';
}

class NotesDrainRoadTest : public testing::NotesFixture {
 public:
  void SetUp() override {
    grantAccess();
    std::filesystem::create_directories(install().bin());
    std::filesystem::create_directories(home());
    std::filesystem::create_symlink(KLOVI_NOTES_HELPER_BINARY, appEnv().notesHelperBin());
    server_.inspect(
        [](delivery::ScriptedNotionTransport& model) { model.seed(kHome, std::nullopt, kSource); });
    writeFile(destinations(),
              R"({"v":1,"profiles":[{"profile_id":"notes","connector":"apple_notes",)"
              R"("config":{"account_id":")" +
                  account().id + R"(","folder_id":")" + notesFolder().id +
                  R"("}},{"profile_id":"notion","connector":"notion","credential_ref":"work",)"
                  R"("config":{"data_source_id":")" +
                  kSource + R"("}}],"defaults":{"meeting":"notes"}})");
  }
  void TearDown() override {
    service_.reset();
    // A recorder the test did not see to its end must not outlive it; the
    // notifier's launcher reaps it once it is gone.
    if (!childrenNamed("klovi-recorder").empty()) {
      ADD_FAILURE() << "a klovi-recorder was still running";
      for (const pid_t pid : childrenNamed("klovi-recorder")) ::kill(pid, SIGKILL);
      EXPECT_TRUE(testing::runUntil([] { return childrenNamed("klovi-recorder").empty(); }));
    }
  }

  struct Install {
    std::string root;
    std::string bin() const { return root + "/bin"; }
  };
  Install install() const { return {dir_ / "install/share/klovi"}; }
  AppEnvironment appEnv() const { return AppEnvironment(install().root, state(), home()); }
  std::string state() const { return dir_ / "state"; }
  std::string home() const { return dir_ / "home"; }
  std::string destinations() const { return dir_ / "destinations.json"; }
  std::string posted() const { return dir_ / "posted"; }
  std::string log() const { return state() + "/transcribe.log"; }

  // The install's klovi-recorder as a script that writes its arguments,
  // one a line, once it has them all.
  void useRecordingRecorder() const {
    writeFile(appEnv().recorderApp(),
              "#!/bin/sh\n"
              "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$OUT.tmp\"\n"
              "mv \"$OUT.tmp\" \"$OUT\"\n");
    ::chmod(appEnv().recorderApp().c_str(), 0755);
  }
  // The install's klovi-recorder as the built program, linked in as the
  // build links its programs into the resource root.
  void useRealRecorder() const {
    std::filesystem::create_symlink(KLOVI_RECORDER_BINARY, appEnv().recorderApp());
  }
  klovi::testing::ProcessResult cli(const std::vector<std::string>& arguments,
                                    std::string_view input = "") const {
    std::vector<std::string> argv = {KLOVI_CLI_BINARY};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return klovi::testing::runProcess(
        argv, input,
        {"HOME=" + home(), "TMPDIR=" + dir_.path(), "KLOVI_STATE_DIR=" + state(),
         "KLOVI_DESTINATIONS_FILE=" + destinations()});
  }
  // The pipeline finished the run and queued its note for the application.
  void queueRun(const std::string& marker, const std::string& target) const {
    std::filesystem::create_directories(state() + "/runs");
    std::ofstream(state() + "/usage.jsonl", std::ios::app)
        << R"({"marker":")" << marker << R"(","status":"queued","target":")" << target
        << R"(","ts":1})"
        << "\n";
    writeFile(runFile(marker), R"({"marker":")" + marker + R"(","status":"queued","target":")" +
                                   target + R"(","started_at":1,"finished_at":2})" + "\n");
  }
  std::string runFile(const std::string& marker) const {
    return state() + "/runs/" + marker + ".json";
  }
  // The engine's side: the note stored, then a real `klovi deliver` that
  // fails with the hand-off and leaves the chain to the application.
  void handOff(const std::string& marker, const std::string& profile) {
    auto created = cli({"artifact", "create", "--id=" + marker, "--kind=meeting", "--markdown", "-",
                        "--title=Weekly sync", "--id-only"},
                       "# Weekly sync\n\n## Summary\n\nShip on Friday.\n");
    ASSERT_EQ(created.status, 0) << created.err;
    (void)cli({"deliver", marker, "--operation=create", "--target-note=", "--to=" + profile,
               "--porcelain"});
    const auto all = receipts();
    ASSERT_FALSE(all.empty());
    ASSERT_EQ(all.back().artifactId, marker);
    ASSERT_EQ(all.back().status, DeliveryStatus::failed);
    ASSERT_EQ(all.back().fallback, std::optional<std::string>("klovi_app"));
  }
  std::vector<DeliveryReceipt> receipts() const {
    return delivery::ReceiptStore(paths_.receiptsPath(), platform::FileSystem::posix()).load();
  }

  // The service as the application builds it: the router-backed driver
  // with the Apple Notes automation over the install's helper and a
  // signed-in Notion workspace, the gate on the Notes store, the real
  // clock, and a hook that posts through the install's recorder with the
  // environment the application gives its children.
  void startService(std::map<std::string, std::string> childEnvironment) {
    driver_ = std::make_unique<RouterNotesDrainDriver>(
        state(), std::make_shared<AppleEventsNotesAutomation>(executor(appEnv().notesHelperBin())),
        std::map<std::string, std::string>{{"HOME", home()},
                                           {"KLOVI_DESTINATIONS_FILE", destinations()}},
        sys_, &folders_);
    driver_->notion.isEnabled = [] { return true; };
    driver_->notion.connection = [this](const std::optional<std::string>& ref) {
      if (ref != std::optional<std::string>("work")) return std::optional<NotionConnection>();
      return std::optional(NotionConnection{
          std::make_shared<delivery::DeadlineEnforcedNotionTransport>(sender_,
                                                                      platform::Clock::real()),
          std::make_shared<delivery::FixedNotionCredentials>(delivery::NotionAccessToken(kToken))});
    };
    driver_->notion.readiness = [](const std::optional<std::string>&) {
      return NotesDrainReadiness::ready();
    };
    driver_->notion.rateGate = &rateGate_;
    childEnvironment["KLOVI_STATE_DIR"] = state();
    notifier_.emplace(
        platform::FileSystem::posix(), appEnv().recorderApp(),
        NotesDrainNotifier::launcher(std::move(childEnvironment)), [] { return true; },
        NotesDrainNotifier::artifactFacts(platform::FileSystem::posix(), state()));

    NotesDeliveryService::Options options;
    options.stateDir = state();
    options.driver = driver_.get();
    options.gate = gate();
    options.clock = &platform::Clock::real();
    options.fs = &platform::FileSystem::posix();
    options.notify = [this](const NotesDrainNotice& notice) { notifier_->post(notice); };
    service_ = std::make_unique<NotesDeliveryService>(std::move(options));
    service_->start();
    service_->waitForQueue();
  }

  // What the recording recorder was run with, once it has run.
  std::optional<std::vector<std::string>> recorderArguments() {
    if (!testing::runUntil([&] { return std::filesystem::exists(posted()); })) return std::nullopt;
    std::vector<std::string> lines;
    std::istringstream in(readFile(posted()));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  void awaitRecordersEnded() {
    EXPECT_TRUE(testing::runUntil([] { return childrenNamed("klovi-recorder").empty(); }));
  }

  // The one note the drain wrote to the Notes folder.
  platform::NotesStore::Note theNote() {
    EXPECT_EQ(user().noteCount().value_or(-1), 1);
    std::optional<platform::NotesStore::Note> found;
    (void)user().forEachNote(notesFolder().id, [&](platform::NotesStore::Note&& note) {
      found = std::move(note);
      return false;
    });
    EXPECT_TRUE(found);
    return found.value_or(platform::NotesStore::Note{});
  }

  // What a finished delivery of `marker` to `profile` leaves in the state
  // folder: its chain closed by a delivered receipt, its cadence entry
  // gone, the run amended in the ledger and its run file healed.
  void expectFinished(const std::string& marker, const std::string& profile,
                      const std::string& target) {
    const auto all = receipts();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back().artifactId, marker);
    EXPECT_EQ(all.back().profileId, profile);
    EXPECT_EQ(all.back().status, DeliveryStatus::delivered);
    EXPECT_EQ(driver_->candidates()->size(), 0u);

    const auto entry = NotesDrainCadence::forStateDir(platform::FileSystem::posix(), state())
                           .entry(marker, profile);
    ASSERT_TRUE(entry.has_value());
    EXPECT_FALSE(entry->has_value());

    const std::string ledger = readFile(state() + "/usage.jsonl");
    const std::regex amendment(
        R"((^|\n)\{"ts":[0-9]+,"dur_sec":0\.0,"words":0,"words_me":0,"words_others":0,)"
        R"("talk_sec_me":0\.0,"talk_sec_others":0\.0,"segments":0,"has_speakers":false,)"
        R"("status":"ok","summary":"ok","target":")" +
        target + R"(","marker":")" + marker + R"(","event":"delivery"\}\n$)");
    EXPECT_TRUE(std::regex_search(ledger, amendment)) << ledger;
    EXPECT_EQ(readFile(runFile(marker)),
              R"({"marker":")" + marker + R"(","target":")" + target +
                  R"(","status":"ok","started_at":1,"finished_at":2,"healed":"delivery"})" + "\n");
  }
  // The pipeline's log line kept, and the drain's attempt line after it.
  void expectLogged(const std::string& marker, const std::string& profile,
                    const std::string& connector) {
    const std::string text = readFile(log());
    ASSERT_TRUE(text.starts_with(kPipelineLine)) << text;
    const std::regex line(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] \[notes-drain\] delivered )"
                          R"(artifact=)" +
                          marker + " profile=" + profile + " connector=" + connector +
                          " receipt=" + receipts().back().receiptId + " trigger=automatic\n$");
    EXPECT_TRUE(std::regex_match(text.substr(kPipelineLine.size()), line)) << text;
  }

  static constexpr const char* kHome = "e0000000-0000-4000-8000-000000000001";

  delivery::DeliveryEnvironment paths_{state()};
  platform::OfflineHttpClient http_;
  platform::SeededRandom random_{20261219};
  platform::Services sys_{platform::FileSystem::posix(), env_, platform::Clock::real(), http_,
                          random_};
  NotesFolderCheck folders_;
  delivery::NotionRateGate rateGate_;
  Loopback server_{kToken};
  std::unique_ptr<platform::HttpClient> client_ = platform::makeHttpClient(platform::Clock::real());
  delivery::NotionHttpSender sender_{*client_, server_.origin()};
  std::unique_ptr<RouterNotesDrainDriver> driver_;
  std::optional<NotesDrainNotifier> notifier_;
  std::unique_ptr<NotesDeliveryService> service_;
};

TEST_F(NotesDrainRoadTest, TheWatchersSweepLandsAHandedOffAppleNotesNote) {
  useRecordingRecorder();
  queueRun(kMeeting, "Apple Notes");
  writeFile(log(), kPipelineLine);
  startService({{"OUT", posted()}, {"PATH", "/usr/bin:/bin"}, {"HOME", home()}});
  ASSERT_FALSE(std::filesystem::exists(posted()));  // nothing was owed yet

  handOff(kMeeting, "notes");
  const auto arguments = recorderArguments();
  ASSERT_TRUE(arguments) << "no notification was posted";
  service_->waitForQueue();
  awaitRecordersEnded();

  const platform::NotesStore::Note note = theNote();
  EXPECT_EQ(note.folderId, notesFolder().id);
  // A meeting's note is named by its date and time, then its title.
  EXPECT_TRUE(std::regex_match(note.title, std::regex(R"(\d{4}-\d\d-\d\d \d\d-\d\d Weekly sync)")))
      << note.title;
  const auto ref = receipts().back().externalRef;
  ASSERT_TRUE(ref);
  const std::string* landed = ref->at("note_id").stringValue();
  ASSERT_NE(landed, nullptr);
  EXPECT_EQ(*landed, note.id);
  expectFinished(kMeeting, "notes", "Apple Notes");
  expectLogged(kMeeting, "notes", "apple_notes");
  EXPECT_EQ(*arguments, (std::vector<std::string>{"--notify", "Saved to Apple Notes", note.title,
                                                  "klovi-applenotes://show?note_id=" + note.id +
                                                      "&store_uuid=" + user().storeUUID()}));
}

TEST_F(NotesDrainRoadTest, TheWatchersSweepLandsAHandedOffNotionPage) {
  useRecordingRecorder();
  queueRun(kMeeting, "Notion");
  startService({{"OUT", posted()}, {"PATH", "/usr/bin:/bin"}, {"HOME", home()}});

  handOff(kMeeting, "notion");
  const auto arguments = recorderArguments();
  ASSERT_TRUE(arguments) << "no notification was posted";
  service_->waitForQueue();
  awaitRecordersEnded();

  std::vector<delivery::ScriptedNotionTransport::StoredPage> pages;
  server_.inspect([&](delivery::ScriptedNotionTransport& model) {
    for (const auto& page : model.pages()) {
      if (page.kloviId) pages.push_back(page);  // made by Klovi, not the seeded one
    }
  });
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages.front().dataSourceId, std::optional<std::string>(kSource));
  EXPECT_EQ(user().noteCount().value_or(-1), 0);
  expectFinished(kMeeting, "notion", "Notion");
  // The pipeline's log was not there: the drain does not make one.
  EXPECT_FALSE(std::filesystem::exists(log()));
  const auto compact = [](std::string id) {
    std::erase(id, '-');
    return id;
  };
  // A new page is opened at its top: a create names no blocks.
  EXPECT_EQ(*arguments, (std::vector<std::string>{
                            "--notify", "Saved to Notion", "Klovi delivered the queued note.",
                            "https://www.notion.so/" + compact(pages.front().pageId)}));
}

TEST_F(NotesDrainRoadTest, TheRealRecorderPostsTheBannerOnTheSessionBus) {
  klovi::testing::NotificationBus bus(KLOVI_NOTIFY_SERVER, dir_ / "server.log");
  ASSERT_TRUE(bus.started());
  // The desktop's opener, which the recorder starts for a click: it writes
  // what it was asked to open and its own process id.
  const std::string opened = dir_ / "opened";
  std::filesystem::create_directories(dir_ / "tools");
  writeFile(dir_ / "tools/xdg-open", "#!/bin/sh\nprintf '%s\\n%s\\n' \"$*\" \"$$\" > " + opened +
                                         ".tmp\nmv " + opened + ".tmp " + opened + "\n");
  ::chmod((dir_ / "tools/xdg-open").c_str(), 0755);
  std::filesystem::create_directories(dir_ / "run");
  ::chmod((dir_ / "run").c_str(), 0700);
  useRealRecorder();
  queueRun(kMeeting, "Apple Notes");
  startService({{"PATH", dir_ / "tools" + ":/usr/bin:/bin"},
                {"HOME", home()},
                {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                {"XDG_RUNTIME_DIR", dir_ / "run"},
                {"XDG_STATE_HOME", home() + "/.local/state"},
                {"XDG_CONFIG_HOME", home() + "/.config"},
                {"XDG_DATA_HOME", home() + "/.local/share"},
                {"TMPDIR", dir_.path()}});

  handOff(kMeeting, "notes");
  // The watcher reports on this thread's event loop: keep it running.
  ASSERT_TRUE(testing::runUntil([&] { return bus.countInLog("Notify ") > 0; })) << bus.log();
  const auto notify = bus.awaitLine("Notify ");
  ASSERT_TRUE(notify);
  service_->waitForQueue();
  const platform::NotesStore::Note note = theNote();
  expectFinished(kMeeting, "notes", "Apple Notes");
  EXPECT_EQ(*notify, "Notify summary=Saved to Apple Notes body=" + note.title +
                         " actions=default| hints=desktop-entry:klovi-recorder, id=1");

  // The banner carries the note: a click opens it, and the recorder ends.
  ASSERT_TRUE(bus.control("Click", {"1", "default"}));
  ASSERT_TRUE(testing::runUntil([&] { return std::filesystem::exists(opened); }));
  std::istringstream lines(readFile(opened));
  std::string url;
  pid_t opener = 0;
  std::getline(lines, url);
  lines >> opener;
  EXPECT_EQ(url,
            "klovi-applenotes://show?note_id=" + note.id + "&store_uuid=" + user().storeUUID());
  awaitRecordersEnded();
  // The opener outlives the recorder that started it; it ends on its own.
  ASSERT_GT(opener, 0);
  EXPECT_TRUE(testing::runUntil([&] { return hasEnded(opener); }));
  EXPECT_EQ(bus.countInLog("Notify "), 1);
}

}  // namespace
}  // namespace klovi::app
