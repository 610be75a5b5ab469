// Test support of the awaiting-delivery section: a temporary home with the
// bundle's resource root (BundleTest: the vault as the meeting destination,
// and an Apple Notes profile "apple" beside it), undelivered notes made by
// the real delivery program as the pipeline leaves them, the application's
// outbox store and model over them, and the section shown in a window.
#pragma once

#include <QApplication>
#include <QTest>
#include <QThreadPool>
#include <QVBoxLayout>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bundle_fixture.h"
#include "find_accessible.h"
#include "klovi/app/delivery/delivery_client.h"
#include "klovi/app/delivery/delivery_reroute.h"
#include "klovi/app/delivery/outbox_model.h"
#include "klovi/app/delivery/outbox_store.h"
#include "klovi/app/env/app_environment.h"
#include "klovi/app/env/user_defaults.h"
#include "klovi/app/history/history_actions.h"
#include "klovi/delivery/core/delivery_environment.h"
#include "klovi/delivery/core/receipt_store.h"
#include "klovi/gui/home/awaiting_delivery_section.h"
#include "klovi/library/env_file_reader.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/platform/offline_http_client.h"
#include "klovi/platform/seeded_random.h"
#include "klovi/platform/services.h"
#include "klovi/testing/file_contents.h"

namespace klovi::gui::home::testing {

// The longest a test waits; a guard against a hang, never a timing
// assumption.
inline constexpr int kOutboxGuardMs = 60'000;

class AwaitingDeliveryTest : public bundle::testing::BundleTest {
 protected:
  void SetUp() override {
    BundleTest::SetUp();
    std::filesystem::create_directories(state());
    writeDestinations({R"({"profile_id":"apple","connector":"apple_notes","display_name":"Notes",)"
                       R"("config":{"account_name":"iCloud","folder_name":"Meetings"}})"});
  }
  void TearDown() override {
    section_.reset();
    window_.reset();
    model_.reset();
    store_.reset();
    QThreadPool::globalInstance()->waitForDone();
    QApplication::processEvents();
  }

  klovi::app::AppEnvironment env() const {
    return klovi::app::AppEnvironment(root(), state(), home());
  }

  // Runs the real delivery program as the pipeline does.
  klovi::testing::ProcessResult cli(const std::vector<std::string>& arguments,
                                    const std::string& input = "") const {
    std::vector<std::string> argv = {KLOVI_CLI_BINARY};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return klovi::testing::runProcess(argv, input, environment({"KLOVI_STATE_DIR=" + state()}));
  }
  void saveNote(const std::string& id, const std::string& kind, const std::string& title) const {
    ASSERT_EQ(cli({"artifact", "create", "--id=" + id, "--kind=" + kind, "--markdown", "-",
                   "--title=" + title, "--id-only"},
                  "# " + title + "\n\nShip on Friday.\n")
                  .status,
              0);
  }
  // A meeting note whose append to the vault's Running.md failed: that note
  // is a folder.
  void failedAppend(const std::string& id) const {
    saveNote(id, "meeting", "Standup");
    std::filesystem::create_directories(vault() + "/Running.md");
    ASSERT_EQ(cli({"deliver", id, "--operation=append", "--target-note=Running.md", "--porcelain"})
                  .status,
              1);
  }
  // A note handed to the application for Apple Notes, with the drain's
  // record of its chain (written with the others into the drain's cadence
  // file): by default paused after eight automatic attempts.
  void pausedHandOff(const std::string& id, const std::string& kind, const std::string& title,
                     int attempts = 8, bool awaitingSetup = false) {
    saveNote(id, kind, title);
    ASSERT_EQ(cli({"deliver", id, "--to=apple", "--porcelain"}).status, 1);
    if (!cadence_.empty()) cadence_ += ",";
    cadence_ += R"({"artifact_id":")" + id + R"(","profile_id":"apple","automatic_attempts":)" +
                std::to_string(attempts) + R"(,"next_eligible_at":0,"awaiting_setup":)" +
                (awaitingSetup ? "true" : "false") + R"(,"manual_retries":0})";
    klovi::testing::writeFile(state() + "/notes-drain-cadence.json", "[" + cadence_ + "]");
  }

  std::vector<delivery::DeliveryReceipt> receipts() const {
    return delivery::ReceiptStore(delivery::DeliveryEnvironment(state()).receiptsPath(),
                                  platform::FileSystem::posix())
        .load();
  }

  // The application's store and model over the state folder, with its first
  // reading, and the section over the model in a shown window. The model's
  // reroute is the application's unless `extra` brings one.
  AwaitingDeliverySection& open(klovi::app::OutboxModel::Collaborators extra = {}) {
    auto client = std::make_shared<klovi::app::DeliveryClient>(
        env().cliBin(), platform::FileSystem::posix(), environment_, platform::Clock::real());
    store_ = klovi::app::OutboxStore::live(env(), platform::FileSystem::posix(), environment_,
                                           platform::Clock::real(), refusals_, defaults_, client);
    klovi::app::NotionDrainAccess noNotion;
    noNotion.isEnabled = [] { return false; };
    reroute_ = std::make_shared<klovi::app::DeliveryReroute>(
        env(), std::map<std::string, std::string>{{"HOME", home()}}, sys_, refusals_, noNotion);
    extra.actions = std::make_shared<klovi::app::HistoryActions>(env(), sys_, refusals_, client);
    if (!extra.reroute) {
      extra.reroute = [reroute = reroute_](const std::string& a, const std::string& r,
                                           const std::string& f, const std::string& t) {
        return reroute->reroute(a, r, f, t);
      };
    }
    model_ = std::make_unique<klovi::app::OutboxModel>(env(), *store_,
                                                       platform::FileSystem::posix(), extra);
    bool read = false;
    store_->activate();
    model_->refresh([&] { read = true; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return read; }, kOutboxGuardMs));
    window_ = std::make_unique<QWidget>();
    window_->resize(760, 560);
    // Placed as the Recordings page places it: first, with the rest below.
    auto* page = new QVBoxLayout(window_.get());
    section_ = std::make_unique<AwaitingDeliverySection>(
        *model_, window_.get(),
        history::TranscribeLogSeams{.fs = &platform::FileSystem::posix(),
                                    .clock = nullptr,
                                    .clipboard = nullptr,
                                    .open = nullptr,
                                    .reveal = nullptr});
    page->addWidget(section_.get());
    page->addStretch(1);
    gui::testing::showAndExpose(window_.get());
    return *section_;
  }

  // The control named `name` in the view of row `id`, or null.
  QWidget* inRow(const std::string& id, const QString& name) const {
    QWidget* row = section_->rowView(id);
    return row == nullptr ? nullptr : gui::testing::findByAccessibleName(row, name);
  }
  // Whether the row `id` shows `name` (a line or a control) now.
  bool rowShows(const std::string& id, const QString& name) const {
    QWidget* w = inRow(id, name);
    return w != nullptr && w->isVisibleTo(section_->rowView(id));
  }
  bool waitUntil(const std::function<bool()>& done) const {
    return QTest::qWaitFor(done, kOutboxGuardMs);
  }
  bool idle() const { return model_->busyIds().empty(); }

  platform::FixedEnvironment environment_{{{"HOME", home()},
                                           {"PATH", "/usr/bin:/bin"},
                                           {"LANG", "C.UTF-8"},
                                           {"TMPDIR", path("")},
                                           {"KLOVI_STATE_DIR", state()}},
                                          home()};
  platform::OfflineHttpClient http_;
  platform::SeededRandom random_{39104};
  platform::Services sys_{platform::FileSystem::posix(), environment_, platform::Clock::real(),
                          http_, random_};
  library::RefusalLog refusals_ = library::RefusalLog::writingTo(stderr);
  klovi::app::UserDefaults defaults_{platform::FileSystem::posix(),
                                     klovi::app::UserDefaults::defaultPath(home())};
  std::string cadence_;
  std::unique_ptr<klovi::app::OutboxStore> store_;
  std::shared_ptr<klovi::app::DeliveryReroute> reroute_;
  std::unique_ptr<klovi::app::OutboxModel> model_;
  std::unique_ptr<QWidget> window_;
  std::unique_ptr<AwaitingDeliverySection> section_;
};

}  // namespace klovi::gui::home::testing
