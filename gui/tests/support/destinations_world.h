// Test support: one user's world for the destination screens, real parts
// throughout, under a folder of its own: a home folder with Obsidian's own
// vault list and vault folders, the settings file and the destinations file
// where the application keeps them; the Notes store stand-in served by the
// real klovi-notes-helper; the Notion sign-in relay (TLS) and a Notion that
// plays the API, both on loopback, with the process's Notion objects over
// them; and the models the screens show: a destination step, the Apple
// Notes setup and the Notion setup.
//
// Used by the destination tests and by klovi-gui-destinations-gallery.
//
// Threads: one object belongs to the main thread; the models it makes run
// their background work on their own.
#pragma once

#include <sys/stat.h>

#include <QCoreApplication>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "klovi/app/destinations/destination_step.h"
#include "klovi/app/destinations/destinations_model.h"
#include "klovi/app/env/user_defaults.h"
#include "klovi/app/notes/apple_events_notes_automation.h"
#include "klovi/app/notes/notes_automation_gate.h"
#include "klovi/app/notes/notes_destination_setup.h"
#include "klovi/app/notes/notes_helper_executor.h"
#include "klovi/app/notion/notion_application.h"
#include "klovi/app/notion/notion_destination_setup.h"
#include "klovi/app/notion/notion_setup_queue.h"
#include "klovi/library/env_file_reader.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/platform/notes_store.h"
#include "klovi/platform/offline_http_client.h"
#include "klovi/platform/process_probe.h"
#include "klovi/platform/process_runner.h"
#include "klovi/platform/seeded_random.h"
#include "klovi/platform/services.h"
#include "notion_sign_in_relay.h"
#include "support/notion_loopback_server.h"

namespace klovi::gui::testing {

class DestinationsWorld {
 public:
  // A shared page of the loopback Notion.
  static constexpr const char* kTeamPage = "e0000000-0000-4000-8000-000000000001";
  static constexpr const char* kOtherPage = "e0000000-0000-4000-8000-000000000002";

  // `root` must exist and be empty; `helper` is klovi-notes-helper.
  DestinationsWorld(std::string root, std::string helper)
      : root_(std::move(root)),
        helper_(std::move(helper)),
        variables_{{"HOME", home()},
                   {"PATH", "/usr/bin:/bin"},
                   {"TMPDIR", root_ + "/tmp"},
                   {"KLOVI_NOTES_STORE", storePath()},
                   {"KLOVI_STATE_DIR", stateDir()}},
        system_(variables_, home()),
        sys_{platform::FileSystem::posix(),    system_, platform::Clock::real(), http_, random_,
             &platform::ProcessRunner::posix()},
        refusals_([](std::string_view) {}),
        env_(root_ + "/share/klovi", stateDir(), home()) {
    for (const std::string& folder : {home() + "/.config/klovi", root_ + "/tmp", stateDir()}) {
      std::filesystem::create_directories(folder);
    }
    ::chmod((root_ + "/tmp").c_str(), 0700);
  }

  std::string home() const { return root_ + "/home"; }
  std::string stateDir() const { return root_ + "/state"; }
  std::string storePath() const { return root_ + "/data/notes-store.sqlite"; }
  std::string settingsPath() const { return env_.configEnvPath; }
  std::string destinationsPath() const { return home() + "/.config/klovi/destinations.json"; }
  platform::Services& sys() { return sys_; }
  library::RefusalLog& refusals() { return refusals_; }
  const app::AppEnvironment& env() const { return env_; }
  const std::map<std::string, std::string>& variables() const { return variables_; }

  static void write(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // A folder Obsidian would open as a vault, under the home folder.
  std::string makeVault(const std::string& name) {
    const std::string path = home() + "/Vaults/" + name;
    std::filesystem::create_directories(path + "/.obsidian");
    return path;
  }
  struct Listed {
    std::string path;
    double ts = 0;
    bool open = false;
  };
  // Obsidian's own list of vaults ($HOME/.config/obsidian/obsidian.json).
  void listVaults(const std::vector<Listed>& vaults) {
    std::string document = "{\"vaults\":{";
    for (std::size_t i = 0; i < vaults.size(); ++i) {
      if (i) document += ",";
      document += "\"v" + std::to_string(i) + "\":{\"path\":\"" + vaults[i].path +
                  "\",\"ts\":" + std::to_string(static_cast<long long>(vaults[i].ts)) +
                  (vaults[i].open ? ",\"open\":true" : "") + "}";
    }
    write(home() + "/.config/obsidian/obsidian.json", document + "}}");
  }

  // The destination step the walkthrough owns, over this world's files.
  std::unique_ptr<app::DestinationStep> step(bool notionEnabled = false) {
    app::DestinationStep::Setup setup;
    setup.notionEnabled = [this] { return notionOn_; };
    notionOn_ = notionEnabled;
    // The outbox owes nothing: a commit need not ask the delivery program.
    setup.outboxProfileIds = [] {
      return std::optional<std::set<std::string>>(std::set<std::string>{});
    };
    return std::make_unique<app::DestinationStep>(sys_, refusals_, env_, variables_,
                                                  std::move(setup));
  }
  void setNotionOn(bool on) { notionOn_ = on; }

  // The user's own view of the Notes store (Notes' window, as it were).
  platform::NotesStore& notes() {
    if (!store_) {
      auto opened = platform::NotesStore::open(
          storePath(), platform::Clock::real(),
          platform::Clock::real().monotonicNow() + std::chrono::seconds(30));
      store_ = std::move(opened.value());
    }
    return *store_;
  }
  // The Apple Notes setup as the application has it: the consent kept in
  // the store, the listings through the real helper (or `helper`).
  std::unique_ptr<app::NotesDestinationSetup> notesSetup(std::optional<std::string> helper = {}) {
    executor_ = std::make_shared<app::NotesHelperExecutor>(
        app::AppleNotesConnectorDeadline::seconds,
        [helper = helper.value_or(helper_)] { return std::optional<std::string>(helper); }, system_,
        platform::Clock::real());
    return std::make_unique<app::NotesDestinationSetup>(
        app::NotesAutomationGate(app::NotesAutomationGate::live(storePath(), sys_.clock, sys_.fs)),
        [executor = executor_] { return app::appleEventsBrowsing(executor); },
        std::chrono::milliseconds(0), nullptr, [this] { return sys_.clock.now(); });
  }

  // Notion on loopback: the relay, a browser that follows its begin page,
  // and a Notion that shares `pages` (id, title) with the connection.
  void startNotion(const std::vector<std::pair<std::string, std::string>>& pages) {
    relay_ = std::make_unique<app::testing::SignInRelay>(relayClock_);
    browser_ = std::make_unique<app::testing::BrowserStandIn>(relay_->caFile());
    notion_ = std::make_unique<delivery::testing::NotionLoopbackServer>("ntn_access");
    for (const auto& [id, title] : pages) notion_->sharePage(id, title);
    auto made = app::NotionApplication::make(app::NotionApplication::Seams{
        sys_, [this] { return notionOn_; }, relay_->clients(), platform::physicalFootprint, log_,
        relay_->url(), notion_->origin()});
    objects_ = std::move(made.value());
  }
  // The Notion card's model over the process's Notion objects; the browser
  // is the stand-in.
  std::unique_ptr<app::NotionDestinationSetup> notionSetup() {
    auto deps = objects_->setupDependencies(queue_);
    deps.openURL = [this](const std::string& url) { return (*browser_)(url); };
    auto setup = std::make_unique<app::NotionDestinationSetup>(std::move(deps));
    setup->setEnvironment(env_);
    return setup;
  }
  // The browser comes back with the sign-in's result, which the
  // application hands to the standing attempt. False when none was sent.
  bool returnFromBrowser(app::NotionDestinationSetup& setup) {
    if (browser_->sentTo.empty()) return false;
    const void* attempt = setup.standingAttempt();
    auto outcome = objects_->receiveCallback(browser_->sentTo);
    browser_->sentTo.clear();
    if (!outcome) return false;
    setup.signInFinished(*outcome, attempt);
    return true;
  }
  // Waits until the browser has been sent to the relay's begin page, then
  // comes back from it as above. False when it never was, or nothing came.
  bool signInThroughBrowser(app::NotionDestinationSetup& setup, int guardMs = 30000) {
    return QTest::qWaitFor([this] { return !browser_->sentTo.empty(); }, guardMs) &&
           returnFromBrowser(setup);
  }
  app::testing::SignInRelay& relay() { return *relay_; }
  app::testing::BrowserStandIn& browser() { return *browser_; }
  delivery::testing::NotionLoopbackServer& notion() { return *notion_; }

 private:
  std::string root_;
  std::string helper_;
  std::map<std::string, std::string> variables_;
  platform::FixedEnvironment system_;
  platform::OfflineHttpClient http_;
  platform::SeededRandom random_{83};
  platform::Services sys_;
  library::RefusalLog refusals_;
  app::AppEnvironment env_;
  bool notionOn_ = false;
  std::unique_ptr<platform::NotesStore> store_;
  std::shared_ptr<app::NotesHelperExecutor> executor_;
  // The relay's clock stands a day ahead, so no sign-in expires here.
  platform::ManualClock relayClock_{std::chrono::system_clock::now() + std::chrono::hours(24)};
  std::unique_ptr<app::testing::SignInRelay> relay_;
  std::unique_ptr<app::testing::BrowserStandIn> browser_;
  std::unique_ptr<delivery::testing::NotionLoopbackServer> notion_;
  std::ostringstream log_;
  std::unique_ptr<app::NotionApplication> objects_;
  // After the objects: its steps end before the models they report to go.
  app::NotionSetupQueue queue_;
};

// The Destinations tab's model over a world's files and the user defaults
// in its home; the outbox owes nothing. The world must outlive it.
struct WorldDestinations {
  explicit WorldDestinations(DestinationsWorld& world)
      : defaults(world.sys().fs, world.home() + "/.config/klovi/user-defaults.json"),
        model(
            world.env(), world.variables(),
            app::DestinationsModel::Seams{world.sys().fs, world.sys().env, world.sys().clock,
                                          platform::TimeZone::utc(), world.refusals()},
            [] {
              return std::optional<app::DestinationsModel::OutboxSnapshot>(
                  app::DestinationsModel::OutboxSnapshot{});
            },
            &defaults) {}

  app::UserDefaults defaults;
  app::DestinationsModel model;
};

}  // namespace klovi::gui::testing
