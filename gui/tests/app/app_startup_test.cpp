// klovi-app's start-up services as the program runs them: the real
// klovi-app over a copy of the build's resource root, a desktop session of
// the test's own (a temporary home with its settings, destinations and user
// defaults, a session bus, GNOME Keyring's Secret Service on it), the
// real klovi-notes-helper on a Notes store of the test's own, delivery-core's
// loopback Notion server with a connection kept in the keyring the way a
// sign-in keeps it, and a stand-in klovi-recorder whose banners come back as lines on the
// application's standard error. Meetings are handed off by the real `klovi
// deliver`; a recording is started and stopped by the bundle's own scripts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "klovi/app/notes/notes_automation_gate.h"
#include "klovi/app/notion/notion_application.h"
#include "klovi/delivery/core/delivery_environment.h"
#include "klovi/delivery/core/receipt_store.h"
#include "klovi/gui/app/notion_origin.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/platform/http_client.h"
#include "klovi/platform/notes_store.h"
#include "klovi/platform/offline_http_client.h"
#include "klovi/platform/process_runner.h"
#include "klovi/platform/seeded_random.h"
#include "klovi/platform/services.h"
#include "klovi/testing/child_process.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/keyring_session.h"
#include "klovi/testing/run_process.h"
#include "klovi/testing/temp_dir.h"
#include "klovi/voice/quick_notes/quick_note_store.h"
#include "support/notion_loopback_server.h"

namespace klovi::gui::app {
namespace {

namespace core = klovi::app;
using klovi::testing::ChildOptions;
using klovi::testing::ChildProcess;
using klovi::testing::Stdio;
using klovi::testing::writeFile;

constexpr const char* kToken = "ntn_startup_token_0059";
constexpr const char* kWorkspace = "01234567-89ab-cdef-0123-456789abcdef";
constexpr const char* kBot = "0badc0de-0000-4000-8000-000000000002";
constexpr const char* kHomePage = "e0000000-0000-4000-8000-000000000001";
constexpr const char* kSource = "fedcba98-7654-3210-fedc-ba9876543210";
const std::string kNotesMeeting = "TRANSCRIPT_PENDING_1765965600_7";
const std::string kNotionMeeting = "TRANSCRIPT_PENDING_1765965700_8";
const std::string kLeftImport = "IMPORT_1765965800_4242";

// Every process of this user whose environment holds `entry`.
std::vector<pid_t> processesWith(const std::string& entry) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& proc : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = proc.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(proc.path() / "environ", std::ios::binary);
    std::string variable;
    while (std::getline(in, variable, '\0')) {
      if (variable == entry) {
        found.push_back(static_cast<pid_t>(std::stol(name)));
        break;
      }
    }
  }
  return found;
}

class AppStartupTest : public ::testing::Test {
 protected:
  AppStartupTest() {
    EXPECT_TRUE(session_.started());
    std::filesystem::create_directories(home() + "/.config/klovi");
    for (const char* folder : {"state", "data"}) std::filesystem::create_directories(tmp_ / folder);
    // An installation of its own: the program in bin/, the build's resource
    // root in share/klovi, its programs still the build's (the Notes helper
    // a copy, as the application runs only one inside its installation),
    // but for the recorder, which is the stand-in, and the menu-bar helper,
    // which is left out.
    std::filesystem::create_directories(tmp_ / "install/bin");
    std::filesystem::create_directories(tmp_ / "install/share");
    std::filesystem::copy_file(KLOVI_APP, program());
    std::filesystem::copy(
        KLOVI_APP_RESOURCE_ROOT, root(),
        std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
    const std::string helper = root() + "/bin/klovi-notes-helper";
    const auto built = std::filesystem::read_symlink(helper);
    std::filesystem::remove(helper);
    std::filesystem::copy_file(built, helper);
    std::filesystem::remove(root() + "/bin/klovi-recorder");
    std::filesystem::create_symlink(KLOVI_TEST_RECORDER, root() + "/bin/klovi-recorder");
    // No menu-bar helper: it outlives a quit that does not come from the
    // desktop's panel, and these starts are about the application alone.
    std::filesystem::remove(root() + "/bin/klovi-menubar");
    std::filesystem::remove(root() + "/bin/klovi-menubar.version");

    // The user's Notes, with Klovi's access granted as the setup asks it.
    auto store = platform::NotesStore::open(
        storePath(), platform::Clock::real(),
        platform::Clock::real().monotonicNow() + std::chrono::seconds(30));
    EXPECT_TRUE(store.has_value());
    if (store) {
      account_ = (*store)->accounts()->front().id;
      folder_ = (*store)->folders(account_)->front().id;
    }
    EXPECT_EQ(core::NotesAutomationGate(
                  core::NotesAutomationGate::live(storePath(), platform::Clock::real(),
                                                  platform::FileSystem::posix()))
                  .requestAccess([] { return true; }),
              core::NotesAutomationPermission::granted());

    notion_.inspect([](delivery::ScriptedNotionTransport& model) {
      model.seed(kHomePage, std::nullopt, kSource);
    });
    writeFile(home() + "/.config/klovi/destinations.json",
              R"({"v":1,"profiles":[{"profile_id":"notes","connector":"apple_notes",)"
              R"("config":{"account_id":")" +
                  account_ + R"(","folder_id":")" + folder_ +
                  R"("}},{"profile_id":"notion","connector":"notion",)"
                  R"("credential_ref":"com.brenlow.klovi.notion.)" +
                  kWorkspace + R"(","config":{"data_source_id":")" + kSource +
                  R"("}}],"defaults":{"meeting":"notes"}})");
    // Set up and Notion offered; meeting detection on in the settings file.
    writeFile(home() + "/.config/klovi/user-defaults.json",
              R"({"wizard.completed":true,"klovi.flag.notionDestination":true})");
    writeFile(home() + "/.config/klovi/env", "MEETING_DETECT=1\n");
  }

  std::string program() const { return tmp_ / "install/bin/klovi-app"; }
  std::string root() const { return tmp_ / "install/share/klovi"; }
  std::string home() const { return session_.home(); }
  std::string state() const { return tmp_ / "state"; }
  std::string storePath() const { return tmp_ / "data/notes-store.sqlite"; }
  // The entry only the application's environment holds, so that what it
  // started can be told from what the test started.
  std::string runEntry() const { return "KLOVI_TEST_APP_RUN=" + tmp_.path(); }

  // What the test's own programs (the delivery program, the recording
  // scripts) run with.
  std::vector<std::string> userEnv() const {
    std::vector<std::string> entries = session_.environment();
    entries.push_back("TMPDIR=" + tmp_.path());
    entries.push_back("KLOVI_STATE_DIR=" + state());
    return entries;
  }
  std::map<std::string, std::string> appVariables() const {
    std::map<std::string, std::string> variables;
    for (const std::string& entry : userEnv()) {
      const auto equals = entry.find('=');
      variables[entry.substr(0, equals)] = entry.substr(equals + 1);
    }
    variables["QT_QPA_PLATFORM"] = "offscreen";
    variables["KLOVI_NOTES_STORE"] = storePath();
    variables[std::string(NotionOrigin::kVariable)] = notion_.origin();
    // No sound server: meeting detection arms and waits for one.
    variables["PULSE_SERVER"] = "unix:" + (tmp_ / "no-pulse");
    variables["KLOVI_TEST_APP_RUN"] = tmp_.path();
    return variables;
  }
  ChildProcess startApp() const {
    std::vector<std::string> env;
    for (const auto& [name, value] : appVariables()) env.push_back(name + "=" + value);
    return ChildProcess(
        {program()},
        ChildOptions{
            .env = env, .in = Stdio::discard(), .out = Stdio::discard(), .err = Stdio::pipe()});
  }

  // The Notion workspace connected as a sign-in leaves it: the connection
  // in the secret store the session offers, its keyring.
  void storeNotionConnection() {
    platform::FixedEnvironment system(appVariables(), home());
    platform::OfflineHttpClient http;
    platform::SeededRandom random(59);
    platform::Services sys{
        platform::FileSystem::posix(),    system, platform::Clock::real(), http, random,
        &platform::ProcessRunner::posix()};
    std::ostringstream log;
    auto notion = core::NotionApplication::make(core::NotionApplication::Seams{
        .sys = sys,
        .isEnabled = [] { return true; },
        .makeClient = [] { return platform::makeHttpClient(platform::Clock::real()); },
        .footprint = [] { return std::int64_t{0}; },
        .log = log});
    ASSERT_TRUE(notion.has_value());
    ASSERT_TRUE((*notion)->usesKeyring()) << log.str();
    const auto connection =
        core::NotionStoredConnection::make(kWorkspace, kBot, "Acme", kToken, std::nullopt, false);
    ASSERT_TRUE(connection.has_value());
    ASSERT_TRUE((*notion)->tokenStore()->write(*connection).has_value());
  }

  klovi::testing::ProcessResult cli(const std::vector<std::string>& arguments,
                                    std::string_view input = "") const {
    std::vector<std::string> argv = {root() + "/bin/klovi"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return klovi::testing::runProcess(argv, input, userEnv());
  }
  // The pipeline finished the meeting and queued its note for the
  // application; the engine's `klovi deliver` met the hand-off.
  void handOff(const std::string& marker, const std::string& profile, const std::string& target) {
    std::filesystem::create_directories(state() + "/runs");
    std::ofstream(state() + "/usage.jsonl", std::ios::app)
        << R"({"ts":1765965600,"dur_sec":61.5,"words":120,"words_me":70,"words_others":50,)"
        << R"("talk_sec_me":30.0,"talk_sec_others":25.5,"segments":9,"has_speakers":true,)"
        << R"("status":"queued","summary":"ok","target":")" << target << R"(","marker":")" << marker
        << R"("})"
        << "\n";
    writeFile(state() + "/runs/" + marker + ".json",
              R"({"marker":")" + marker + R"(","status":"queued","target":")" + target +
                  R"(","started_at":1,"finished_at":2})" + "\n");
    const auto created = cli({"artifact", "create", "--id=" + marker, "--kind=meeting",
                              "--markdown", "-", "--title=Weekly sync", "--id-only"},
                             "# Weekly sync\n\n## Summary\n\nShip on Friday.\n");
    ASSERT_EQ(created.status, 0) << created.err;
    (void)cli({"deliver", marker, "--operation=create", "--target-note=", "--to=" + profile,
               "--porcelain"});
    const auto all = receipts();
    ASSERT_FALSE(all.empty());
    ASSERT_EQ(all.back().artifactId, marker);
    ASSERT_EQ(all.back().fallback, std::optional<std::string>("klovi_app"));
  }
  // A quick note the store kept while its Apple Notes chain waits for the
  // application: the chain's artifact handed off as a quick note's is, and
  // the store's index naming the chain as the capture's.
  void handOffStoredQuickNote(const std::string& chain, const std::string& captureID) {
    const auto created = cli({"artifact", "create", "--id=" + chain, "--kind=quick-note",
                              "--markdown", "-", "--title=Quick notes", "--id-only"},
                             "- 14:30 Call the printer people\n");
    ASSERT_EQ(created.status, 0) << created.err;
    (void)cli(
        {"deliver", chain, "--operation=create", "--target-note=", "--to=notes", "--porcelain"});
    const auto all = receipts();
    ASSERT_FALSE(all.empty());
    ASSERT_EQ(all.back().artifactId, chain);
    ASSERT_EQ(all.back().fallback, std::optional<std::string>("klovi_app"));
    voice::QuickNoteIndexEvent capture;
    capture.id = captureID;
    capture.ts = "2026-12-16T14:30:05Z";
    capture.event = "capture";
    capture.mode = "apple-notes";
    capture.delivery_artifact_id = chain;
    ASSERT_TRUE(quickNotes().recordEvent(capture).has_value());
  }
  voice::QuickNoteStore quickNotes() const {
    return voice::QuickNoteStore(home() + "/.local/share/klovi/quicknotes",
                                 platform::TimeZone::utc(), platform::FileSystem::posix(),
                                 platform::Random::secure());
  }

  std::vector<delivery::DeliveryReceipt> receipts() const {
    return delivery::ReceiptStore(delivery::DeliveryEnvironment(state()).receiptsPath(),
                                  platform::FileSystem::posix())
        .load();
  }
  std::vector<delivery::DeliveryReceipt> delivered(const std::string& marker) const {
    std::vector<delivery::DeliveryReceipt> found;
    for (const auto& receipt : receipts()) {
      if (receipt.artifactId == marker && receipt.status == delivery::DeliveryStatus::delivered) {
        found.push_back(receipt);
      }
    }
    return found;
  }

  // Reads the app's lines until one starts with `text`; false when it ends
  // first. Every line read is kept in `lines_`.
  bool await(ChildProcess& app, const std::string& text) {
    for (std::string line = app.readErrLine(); !line.empty(); line = app.readErrLine()) {
      lines_.push_back(line);
      if (line.starts_with(text)) return true;
    }
    return false;
  }
  // Reads until every one of `texts` has begun a line, in any order.
  bool awaitAll(ChildProcess& app, std::vector<std::string> texts) {
    std::erase_if(texts, [&](const std::string& text) { return seen(text); });
    while (!texts.empty()) {
      const std::string line = app.readErrLine();
      if (line.empty()) return false;
      lines_.push_back(line);
      std::erase_if(texts, [&](const std::string& text) { return line.starts_with(text); });
    }
    return true;
  }
  bool seen(const std::string& text) const {
    return std::ranges::any_of(lines_, [&](const auto& line) { return line.starts_with(text); });
  }
  std::string transcript() const {
    std::string all;
    for (const auto& line : lines_) all += line;
    return all;
  }
  // The first line's index that starts with `text`; lines_.size() when none.
  std::size_t indexOf(const std::string& text) const {
    const auto it =
        std::ranges::find_if(lines_, [&](const auto& line) { return line.starts_with(text); });
    return static_cast<std::size_t>(it - lines_.begin());
  }

  // SIGTERM with nothing in its way ends the app with status 0, and nothing
  // it started is left running.
  void quitAndExpectNothingLeft(ChildProcess& app) {
    app.kill(SIGTERM);
    EXPECT_TRUE(await(app, "[app] quitting")) << transcript();
    EXPECT_EQ(app.wait(), 0);
    EXPECT_EQ(processesWith(runEntry()), std::vector<pid_t>{}) << transcript();
  }

  klovi::testing::TempDir tmp_;
  klovi::testing::KeyringSession session_;
  delivery::testing::NotionLoopbackServer notion_{kToken};
  std::string account_;
  std::string folder_;
  std::vector<std::string> lines_;
};

TEST_F(AppStartupTest, StartingTheAppDeliversEachHandedOffMeetingOnceThroughTheDrain) {
  storeNotionConnection();
  handOff(kNotesMeeting, "notes", "Apple Notes");
  handOff(kNotionMeeting, "notion", "Notion");
  // An import an earlier run of the application had queued and not begun.
  std::filesystem::create_directories(state() + "/inflight");
  writeFile(state() + "/inflight/" + kLeftImport + ".status",
            "pid=4242\nmarker=" + kLeftImport + "\nphase=queued\n");

  ChildProcess app = startApp();
  ASSERT_TRUE(await(app, "[app] ready\n")) << transcript();
  // The services start in this order, each once: what the window draws
  // from before it, the rest after its first frame.
  const std::vector<std::string> order = {
      "[app] start-up: record bar\n",          "[app] start-up: recordings badge\n",
      "[app] start-up: import queue\n",        "[app] window exposed\n",
      "[app] start-up: outbox counter\n",      "[app] start-up: notes drain\n",
      "[app] start-up: meeting detection on\n"};
  std::vector<std::size_t> positions;
  for (const auto& line : order) {
    EXPECT_EQ(std::ranges::count(lines_, line), 1) << line << transcript();
    positions.push_back(indexOf(line));
  }
  EXPECT_TRUE(std::ranges::is_sorted(positions)) << transcript();
  EXPECT_LT(positions.back(), lines_.size()) << transcript();
  // Detection armed, waiting for a sound server; the import queue swept the
  // import that never began.
  EXPECT_NE(klovi::testing::readFile(state() + "/meeting-detect.log").find(" armed "),
            std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(state() + "/inflight/" + kLeftImport + ".status"));

  // Both notes land, each with its banner; the outbox empties; the library
  // shows both runs.
  ASSERT_TRUE(
      awaitAll(app, {"[test-recorder] notify Saved to Apple Notes|",
                     "[test-recorder] notify Saved to Notion|", "[app] awaiting delivery: 0\n",
                     "[app] library: 2 recordings\n", "[app] model download sweep done\n"}))
      << transcript();
  quitAndExpectNothingLeft(app);
  // Detection was disarmed with the application.
  const std::string detectLog = klovi::testing::readFile(state() + "/meeting-detect.log");
  EXPECT_NE(detectLog.find(" disarmed ", detectLog.rfind('\n', detectLog.size() - 2)),
            std::string::npos)
      << detectLog;

  const auto notes = delivered(kNotesMeeting);
  ASSERT_EQ(notes.size(), 1u) << transcript();
  EXPECT_EQ(notes.front().profileId, "notes");
  const auto pages = delivered(kNotionMeeting);
  ASSERT_EQ(pages.size(), 1u) << transcript();
  EXPECT_EQ(pages.front().profileId, "notion");
  auto store =
      platform::NotesStore::open(storePath(), platform::Clock::real(),
                                 platform::Clock::real().monotonicNow() + std::chrono::seconds(30));
  ASSERT_TRUE(store.has_value());
  EXPECT_EQ((*store)->noteCount().value_or(-1), 1);
  std::size_t made = 0;
  notion_.inspect([&](delivery::ScriptedNotionTransport& model) {
    for (const auto& page : model.pages()) made += page.kloviId ? 1 : 0;
  });
  EXPECT_EQ(made, 1u);
  // One banner each.
  EXPECT_EQ(std::ranges::count_if(lines_,
                                  [](const auto& line) {
                                    return line.starts_with("[test-recorder] notify Saved to");
                                  }),
            2)
      << transcript();
}

TEST_F(AppStartupTest, AStoredQuickNoteTheDrainLandsIsMarkedSentOnce) {
  const std::string chain = "7D3F0C2A-5B1E-4C8D-9A6F-0E2B4D6F8A1C";
  handOffStoredQuickNote(chain, "C1");
  ChildProcess app = startApp();
  ASSERT_TRUE(await(app, "[test-recorder] notify Saved to Apple Notes|")) << transcript();
  // The quit waits for a reconcile the notice started.
  quitAndExpectNothingLeft(app);
  std::vector<voice::QuickNoteIndexEvent> promotes;
  for (const auto& event : quickNotes().readIndex()) {
    if (event.event == "promote") promotes.push_back(event);
  }
  ASSERT_EQ(promotes.size(), 1u) << transcript();
  EXPECT_EQ(promotes.front().capture_id, std::optional<std::string>("C1"));
  EXPECT_EQ(promotes.front().delivery_artifact_id, std::optional<std::string>(chain));
  EXPECT_EQ(promotes.front().mode, "apple-notes");
  EXPECT_EQ(delivered(chain).size(), 1u);
}

TEST_F(AppStartupTest, ARecordingStartedWithRecordStartShowsOnTheRecordBarAndInTheBadge) {
  // The engine of this installation transcribes nothing: each job waits for
  // the test's gate and then fails, so that the run stays in flight until
  // the test lets it end. The sweep at launch is the real engine's.
  const std::string gate = tmp_ / "engine-gate";
  const std::string engine = root() + "/bin/klovi-engine";
  const std::string real = std::filesystem::read_symlink(engine);
  std::filesystem::remove(engine);
  writeFile(engine, "#!/bin/sh\n[ \"$1\" = sweep-model-staging ] && exec '" + real +
                        "' \"$@\"\nwhile [ ! -e '" + gate + "' ]; do sleep 0.1; done\nexit 1\n");
  ::chmod(engine.c_str(), 0755);

  ChildProcess app = startApp();
  ASSERT_TRUE(await(app, "[app] ready\n")) << transcript();

  const auto started = klovi::testing::runProcess({root() + "/bin/record-start"}, "", userEnv());
  ASSERT_EQ(started.status, 0) << started.out << started.err;
  EXPECT_TRUE(started.out.starts_with("> 🔴 **Recording started**")) << started.out;
  EXPECT_TRUE(await(app, "[app] record bar: recording\n")) << transcript();

  const auto stopped = klovi::testing::runProcess({root() + "/bin/record-stop"}, "", userEnv());
  ASSERT_EQ(stopped.status, 0) << stopped.out << stopped.err;
  EXPECT_TRUE(await(app, "[app] recordings badge: Processing\n")) << transcript();

  writeFile(gate, "");
  EXPECT_TRUE(await(app, "[app] recordings badge: Failed\n")) << transcript();
  quitAndExpectNothingLeft(app);
}

TEST_F(AppStartupTest, TheWindowsAppearanceRefreshesTheObsidianPlugInOfTheMeetingVault) {
  // As an install lays it out: the plug-in's files in the resource root.
  std::filesystem::create_directories(root() + "/obsidian-plugin");
  std::filesystem::copy(KLOVI_PLUGIN_DIST, root() + "/obsidian-plugin/dist",
                        std::filesystem::copy_options::recursive);
  const std::string vault = home() + "/Vault";
  std::filesystem::create_directories(vault + "/.obsidian");
  writeFile(home() + "/.config/klovi/env", "KLOVI_NOTES_DIR=" + vault + "\n");
  writeFile(home() + "/.config/klovi/destinations.json",
            R"({"v":1,"profiles":[{"profile_id":"vault","connector":"obsidian",)"
            R"("config":{"vault_path":")" +
                vault + R"("}}],"defaults":{"meeting":"vault"}})");

  ChildProcess app = startApp();
  ASSERT_TRUE(await(app, "[app] plug-in sync done\n")) << transcript();
  EXPECT_FALSE(seen("[plugin] ")) << transcript();
  const std::string plugin = vault + "/.obsidian/plugins/klovi";
  for (const char* name : {"main.js", "styles.css", "manifest.json"}) {
    EXPECT_EQ(klovi::testing::readFile(plugin + "/" + name),
              klovi::testing::readFile(std::string(KLOVI_PLUGIN_DIST) + "/" + name))
        << name;
  }
  EXPECT_NE(klovi::testing::readFile(plugin + "/data.json").find(vault), std::string::npos);
  quitAndExpectNothingLeft(app);
}

// The sound server's client library and libcrypto are opened by the first
// call that needs them: a broken one in its place keeps no window from
// showing, and libcrypto is not even mapped when the window shows.
TEST_F(AppStartupTest, TheWindowShowsOverABrokenSoundOrCryptoLibrary) {
  for (const char* library : {"libpulse.so.0", "libcrypto.so.3"}) {
    SCOPED_TRACE(library);
    const std::string libraries = tmp_ / "libraries";
    std::filesystem::remove_all(libraries);
    std::filesystem::create_directories(libraries);
    writeFile(libraries + "/" + library, "");
    std::vector<std::string> env;
    for (const auto& [name, value] : appVariables()) env.push_back(name + "=" + value);
    env.push_back("LD_LIBRARY_PATH=" + libraries);
    ChildProcess app(
        {program()},
        ChildOptions{
            .env = env, .in = Stdio::discard(), .out = Stdio::discard(), .err = Stdio::pipe()});
    EXPECT_TRUE(await(app, "[app] window exposed\n")) << transcript();
    const std::string maps =
        klovi::testing::readFile("/proc/" + std::to_string(app.pid()) + "/maps");
    EXPECT_EQ(maps.find("libcrypto"), std::string::npos) << maps;
    quitAndExpectNothingLeft(app);
  }
}

// A start from a desktop launcher hands over a startup id, which Qt's
// platform takes out of the environment as the application is made: the
// fonts are then read once there is a platform, and the first frame shows
// its texts as it does without one.
TEST_F(AppStartupTest, TheWindowShowsWhenALauncherHandsOverAStartupId) {
  for (const char* handedOver : {"DESKTOP_STARTUP_ID=launcher-1234_TIME5678",
                                 "XDG_ACTIVATION_TOKEN=launcher-token-1234"}) {
    SCOPED_TRACE(handedOver);
    std::vector<std::string> env;
    for (const auto& [name, value] : appVariables()) env.push_back(name + "=" + value);
    env.push_back(handedOver);
    ChildProcess app(
        {program()},
        ChildOptions{
            .env = env, .in = Stdio::discard(), .out = Stdio::discard(), .err = Stdio::pipe()});
    EXPECT_TRUE(await(app, "[app] window exposed\n")) << transcript();
    quitAndExpectNothingLeft(app);
  }
}

// Qt's image plug-ins (GIF, ICO, JPEG) come only with a picture that needs
// one: the first start's window (the walkthrough) has PNGs alone, read
// without them.
TEST_F(AppStartupTest, TheWalkthroughShowsWithoutImagePlugIns) {
  writeFile(home() + "/.config/klovi/user-defaults.json", "{}");
  ChildProcess app = startApp();
  ASSERT_TRUE(await(app, "[app] window exposed\n")) << transcript();
  const std::string maps = klovi::testing::readFile("/proc/" + std::to_string(app.pid()) + "/maps");
  ASSERT_NE(maps.find("libQt6Gui"), std::string::npos);
  EXPECT_EQ(maps.find("/imageformats/"), std::string::npos) << maps;
  quitAndExpectNothingLeft(app);
}

TEST(NotionOriginTest, OnlyALoopbackOriginIsTakenFromTheEnvironment) {
  const std::string notion = "https://api.notion.com";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://[::1]:1", "http://[::1]:1"},
      {"http://localhost:65535", "http://localhost:65535"},
      {"https://example.com", notion},
      {"http://127.0.0.1.example.com:80", notion},
      {"http://127.0.0.1:8080/path", notion},
      {"http://127.0.0.1:", notion},
      {"http://127.0.0.1:65536", notion},
      {"http://127.0.0.1:080", notion},
      {"http://user@127.0.0.1:80", notion},
      {"", notion},
  };
  for (const auto& [given, expected] : cases) {
    EXPECT_EQ(NotionOrigin::of({{std::string(NotionOrigin::kVariable), given}}), expected) << given;
  }
  EXPECT_EQ(NotionOrigin::of({}), notion);
}

}  // namespace
}  // namespace klovi::gui::app
