// The home window through a real AppModel under a temporary home: launch
// options, open-tab requests (also over a session bus of the test's own),
// the rail's version line and awaiting-delivery count (the outbox a real
// receipts ledger written by the klovi program), the go-to of a setting,
// and the settings auto-save around the window's life and the quit.
#include "klovi/gui/home/home_view.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <ctime>
#include <filesystem>
#include <functional>

#include "find_accessible.h"
#include "keyboard.h"
#include "klovi/app/settings/settings_model.h"
#include "klovi/gui/app/app_bus.h"
#include "klovi/gui/app/app_shell.h"
#include "klovi/gui/app/main_window.h"
#include "klovi/gui/app/screen_parts.h"
#include "klovi/gui/history/history_row_view.h"
#include "klovi/gui/history/recordings_history_sheet.h"
#include "klovi/gui/history/recordings_tab.h"
#include "klovi/gui/home/import_target.h"
#include "klovi/gui/kit/info_hint.h"
#include "klovi/gui/kit/manual_ui_clock.h"
#include "klovi/platform/clock.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/run_process.h"
#include "support/private_bus.h"
#include "support/shell_home.h"

namespace klovi::gui::home {
namespace {

namespace core = klovi::app;
using app::AppModel;
using app::HomeLaunch;
using app::MainWindow;

// A guard against a hang, never a timing assumption.
constexpr int kGuardMs = 60'000;

// Debounced saves wait here until the test runs them (never, unless asked).
class HeldScheduler final : public core::SettingsScheduler {
 public:
  std::unique_ptr<Handle> schedule(double, std::function<void()>) override {
    return std::make_unique<Handle>();
  }
};

class HomeViewTest : public ::testing::Test {
 protected:
  HomeViewTest() { home_.setDefault("wizard.completed", "true"); }

  std::unique_ptr<AppModel> model(std::vector<std::string> args = {},
                                  std::function<void(const std::string&)> reveal = nullptr) {
    auto seams = home_.seams();
    args.insert(args.begin(), "klovi-app");
    seams.launch = HomeLaunch::parse(args);
    seams.showInFileManager = std::move(reveal);
    return std::make_unique<AppModel>(seams);
  }
  std::unique_ptr<HomeView> view(AppModel& model, HomeView::Params params = {}) {
    params.scheduler = &scheduler_;
    auto home = std::make_unique<HomeView>(app::homeModels(model), clock_, std::move(params));
    gui::testing::showAndExpose(home.get());
    return home;
  }
  std::string settingsFile() const { return home_.home() + "/.config/klovi/env"; }
  static QWidget* named(QWidget* root, const QString& name) {
    return gui::testing::findByAccessibleName(root, name);
  }

  app::testing::ShellHome home_;
  kit::ManualUiClock clock_;
  HeldScheduler scheduler_;
};

TEST_F(HomeViewTest, LaunchOptionsPickTheTabAndTheSettingOnce) {
  const struct {
    std::vector<std::string> args;
    HomeTab::Value tab;
    std::optional<std::string> focused;
  } cases[] = {
      {{}, HomeTab::general, std::nullopt},
      {{"--tab", "summaries"}, HomeTab::summarization, std::nullopt},
      {{"--tab", "quicknotes"}, HomeTab::voice, std::nullopt},
      {{"--tab", "recordings"}, HomeTab::recordings, std::nullopt},
      {{"--tab", "bogus"}, HomeTab::general, std::nullopt},
      {{"--tab", "Providers"}, HomeTab::general, std::nullopt},
      // A row shown now: its tab, and its anchor on screen lights and takes
      // the request (the General tab's models row, the Recordings tab's
      // retention row).
      {{"--tab", "providers", "--setting", "general.models"}, HomeTab::general, std::nullopt},
      {{"--setting", "recordings.retention"}, HomeTab::recordings, std::nullopt},
      // The plug-in row shows only for an Obsidian destination; the
      // meetings go to a Markdown folder here.
      {{"--tab", "providers", "--setting", "general.plugin"}, HomeTab::providers, std::nullopt},
      {{"--tab", "dictation", "--setting", "no.such-row"}, HomeTab::dictation, std::nullopt},
  };
  klovi::testing::writeFile(
      home_.home() + "/.config/klovi/destinations.json",
      R"({"v":1,"profiles":[{"profile_id":"notes","connector":"markdown_folder",)"
      R"("display_name":"Meeting notes","config":{"folder_path":")" +
          home_.home() + R"(/notes"}}],"defaults":{"meeting":"notes"}})");
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto shell = model(c.args);
    MainWindow window(*shell);
    gui::testing::showAndExpose(&window);
    HomeView* home = window.home();
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(static_cast<HomeTab::Value>(home->selectedTab()), c.tab);
    const auto& target = home->settingFocus().target();
    EXPECT_EQ(target ? std::optional(target->id) : std::nullopt, c.focused);
    EXPECT_TRUE(home->page(home->selectedTab()).isVisible());
    EXPECT_FALSE(shell->activeSheet().has_value());
  }
}

TEST_F(HomeViewTest, SheetHistoryOpensTheHistorySheetAndItsCloseClearsIt) {
  auto shell = model({"--sheet", "history"});
  MainWindow window(*shell);
  gui::testing::showAndExpose(&window);
  EXPECT_EQ(shell->activeSheet(), AppModel::ActiveSheet::history);
  auto* sheet = window.home()->historySheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(sheet->isVisible());
  sheet->reject();
  EXPECT_FALSE(shell->activeSheet().has_value());
  EXPECT_EQ(window.home()->historySheet(), nullptr);
}

TEST_F(HomeViewTest, TabRequestsSwitchTabsAndAreClearedAfterDelivery) {
  auto shell = model();
  auto home = view(*shell);
  ASSERT_TRUE(shell->requestHomeTab(QVariant(QStringLiteral("recordings"))));
  EXPECT_EQ(home->selectedTab(), HomeTab::recordings);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !shell->requestedHomeTab(); }, kGuardMs));

  // The same tab again, after the user moved away by the rail.
  QTest::mouseClick(named(&home->rail(), QStringLiteral("Dictation")), Qt::LeftButton);
  EXPECT_EQ(home->selectedTab(), HomeTab::dictation);
  ASSERT_TRUE(shell->requestHomeTab(QVariant(QStringLiteral("recordings"))));
  EXPECT_EQ(home->selectedTab(), HomeTab::recordings);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !shell->requestedHomeTab(); }, kGuardMs));

  // A word that names no tab changes nothing.
  EXPECT_FALSE(shell->requestHomeTab(QVariant(QStringLiteral("bogus"))));
  EXPECT_FALSE(shell->requestHomeTab(QVariant(42)));
  EXPECT_EQ(home->selectedTab(), HomeTab::recordings);
}

TEST_F(HomeViewTest, OpenTabOnTheSessionBusSwitchesTabsAndABadTokenChangesNothing) {
  app::testing::PrivateBus bus;
  auto connection = QDBusConnection::connectToBus(QString::fromStdString(bus.address()),
                                                  QStringLiteral("home-view-test"));
  ASSERT_TRUE(connection.isConnected());
  auto shell = model();
  app::AppShell appShell(*shell, platform::ProcessTable::system(), platform::Clock::real(), -1,
                         bus.address());
  app::AppBus appBus(connection);
  ASSERT_EQ(appBus.claimOrForward({}), app::AppBus::Claim::owner);
  appShell.attach(appBus);
  appShell.reopen();
  HomeView* home = appShell.window().home();
  ASSERT_NE(home, nullptr);
  std::vector<HomeTab::Value> seen;
  QObject::connect(home, &HomeView::selectedTabChanged,
                   [&] { seen.push_back(home->selectedTab()); });

  auto send = [&](const std::string& token) {
    // As klovi-recorder sends it: a signal on the object, to nobody.
    const auto sent = klovi::testing::runProcess(
        {"gdbus", "emit", "--session", "--object-path", app::AppBus::kPath, "--signal",
         "com.brenlow.klovi.OpenTab", "'" + token + "'"},
        "", {"PATH=/usr/bin:/bin", bus.envEntry()});
    ASSERT_EQ(sent.status, 0) << sent.err;
  };
  send("recordings");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !seen.empty(); }, kGuardMs));
  // Two bad tokens, then a good one: signals arrive in order, so the tab
  // moves once more only, for the good one.
  send("bogus");
  send("");
  send("summaries");
  ASSERT_TRUE(QTest::qWaitFor([&] { return seen.size() >= 2; }, kGuardMs));
  QCoreApplication::processEvents();
  EXPECT_EQ(seen, (std::vector<HomeTab::Value>{HomeTab::recordings, HomeTab::summarization}));
  connection.disconnectFromBus(QStringLiteral("home-view-test"));
}

TEST_F(HomeViewTest, TheVersionLineShowsTheVersionAndTheBuildInItsTooltip) {
  auto shell = model();
  const struct {
    VersionLine version;
    QString line, full;
  } cases[] = {
      {VersionLine::of("1.4.2", "7"), "Klovi 1.4.2", "Klovi 1.4.2 \u00b7 build 7"},
      {VersionLine::of(std::nullopt, "7"), "Klovi \u00b7 dev build", "Klovi \u00b7 dev build"},
  };
  for (const auto& c : cases) {
    auto home = view(*shell, {.version = c.version});
    QLabel& label = home->rail().versionLabel();
    EXPECT_EQ(label.text(), c.line);
    EXPECT_EQ(label.toolTip(), c.full);
    EXPECT_EQ(named(&home->rail(), c.full), &label);
  }
}

TEST_F(HomeViewTest, ThreeNotesAwaitingDeliveryTitleTheRecordingsTab) {
  std::filesystem::create_symlink(KLOVI_CLI_BINARY, home_.root() + "/bin/klovi");
  auto shell = model();
  auto home = view(*shell);
  ASSERT_TRUE(QTest::qWaitFor([&] { return shell->awaitingDeliveryObservationGeneration() > 0; },
                              kGuardMs));
  EXPECT_NE(named(&home->rail(), QStringLiteral("Recordings")), nullptr);
  EXPECT_EQ(named(&home->rail(), QStringLiteral("Recordings (3)")), nullptr);

  // Three meetings saved by the delivery program and never delivered.
  const auto saved = home_.saveUndeliveredMeetings(KLOVI_CLI_BINARY);
  ASSERT_EQ(saved.status, 0) << saved.err;
  shell->stack()->outboxCount->refreshSoon();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return named(&home->rail(), QStringLiteral("Recordings (3)")) != nullptr; }, kGuardMs));
  EXPECT_EQ(named(&home->rail(), QStringLiteral("Recordings")), nullptr);
}

TEST_F(HomeViewTest, TheRailsSearchGoesToTheChosenSettingAndATabChangeDropsIt) {
  auto shell = model({"--tab", "dictation"});
  auto home = view(*shell);
  QLineEdit* field = home->rail().search().field();
  // Find Setting (Ctrl+F) puts the typing into the rail's search field.
  ASSERT_TRUE(QTest::qWaitForWindowActive(home.get()));
  EXPECT_FALSE(field->hasFocus());
  shell->focusSettingsSearch();
  ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }, kGuardMs));
  QTest::keyClicks(field, QStringLiteral("launch at login"));
  ASSERT_FALSE(home->rail().search().shown().empty());
  EXPECT_EQ(home->rail().search().shown().front().id, QStringLiteral("general.launch-at-login"));
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_EQ(home->selectedTab(), HomeTab::general);
  ASSERT_TRUE(home->settingFocus().target().has_value());
  EXPECT_EQ(home->settingFocus().target()->id, "general.launch-at-login");
  const int first = home->settingFocus().target()->nonce;

  // The same row again is a new request.
  const auto* entry = core::SettingsIndex::entry("general.launch-at-login");
  EXPECT_TRUE(home->go(*entry));
  EXPECT_GT(home->settingFocus().target()->nonce, first);

  // Away to another tab: the request goes, and coming back does not bring
  // it again.
  QTest::mouseClick(named(&home->rail(), QStringLiteral("Providers")), Qt::LeftButton);
  EXPECT_EQ(home->selectedTab(), HomeTab::providers);
  EXPECT_FALSE(home->settingFocus().target().has_value());
  QTest::mouseClick(named(&home->rail(), QStringLiteral("General")), Qt::LeftButton);
  EXPECT_FALSE(home->settingFocus().target().has_value());

  // A row on the tab moved to survives the move.
  EXPECT_TRUE(home->go(*core::SettingsIndex::entry("recordings.retention")));
  QTest::mouseClick(named(&home->rail(), QStringLiteral("Recordings")), Qt::LeftButton);
  EXPECT_TRUE(home->settingFocus().target().has_value());
}

TEST_F(HomeViewTest, AQuitWritesADebouncedEditStillWaiting) {
  auto shell = model();
  auto home = view(*shell);
  // Settled: active, with nothing of the showing left to deliver, so only
  // the quit can write the edit.
  ASSERT_TRUE(QTest::qWaitForWindowActive(home.get()));
  QCoreApplication::processEvents();
  auto settings = home->autoSave().settings();
  settings.azureEndpoint = "https://example.invalid/openai";
  home->autoSave().setSettings(settings);
  ASSERT_TRUE(home->autoSave().hasPendingSave());
  EXPECT_EQ(settingsFile(), home->autoSave().configEnvPath());
  EXPECT_FALSE(std::filesystem::exists(settingsFile()) &&
               klovi::testing::readFile(settingsFile()).find("example.invalid") !=
                   std::string::npos);

  // The application ends its event loop as the shell does once the quit
  // gates let it (exit, which closes no window): aboutToQuit is the quit.
  QTimer::singleShot(0, QCoreApplication::instance(), [] { QCoreApplication::exit(0); });
  QCoreApplication::exec();
  EXPECT_FALSE(home->autoSave().hasPendingSave());
  EXPECT_EQ(home->autoSave().saveStatus().text, "");
  EXPECT_NE(klovi::testing::readFile(settingsFile())
                .find("AZURE_OPENAI_ENDPOINT=\"https://example.invalid/openai\""),
            std::string::npos);
}

TEST_F(HomeViewTest, AReadOfTheTemplatesTakesInTheSettingsFileAndKeepsTheEditInProgress) {
  auto shell = model();
  auto home = view(*shell);
  // An edit still waiting for its debounce; then another window writes the
  // file.
  auto settings = home->autoSave().settings();
  settings.azureEndpoint = "https://example.invalid/openai";
  home->autoSave().setSettings(settings);
  klovi::testing::writeFile(settingsFile(), "OLLAMA_MODEL=llama3.2\n");
  EXPECT_EQ(home->autoSave().settings().ollamaModel, "");

  shell->stack()->templates->reload();
  EXPECT_EQ(home->autoSave().settings().ollamaModel, "llama3.2");
  EXPECT_EQ(home->autoSave().baseline().ollamaModel, "llama3.2");
  EXPECT_EQ(home->autoSave().settings().azureEndpoint, "https://example.invalid/openai");
  EXPECT_TRUE(home->autoSave().hasPendingSave());
}

TEST_F(HomeViewTest, HidingOrLeavingTheWindowWritesADebouncedEdit) {
  auto shell = model();
  for (const bool hide : {true, false}) {
    SCOPED_TRACE(hide ? "hidden" : "deactivated");
    auto home = view(*shell);
    auto settings = home->autoSave().settings();
    settings.ollamaEndpoint = hide ? "http://127.0.0.1:1/hidden" : "http://127.0.0.1:1/left";
    home->autoSave().setSettings(settings);
    ASSERT_TRUE(home->autoSave().hasPendingSave());
    if (hide) {
      home->hide();
    } else {
      // Another window takes the activation.
      QWidget other;
      gui::testing::showAndExpose(&other);
      other.activateWindow();
      QApplication::setActiveWindow(&other);
      ASSERT_TRUE(QTest::qWaitFor([&] { return !home->isActiveWindow(); }, kGuardMs));
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !home->autoSave().hasPendingSave(); }, kGuardMs));
    EXPECT_NE(klovi::testing::readFile(settingsFile()).find(settings.ollamaEndpoint),
              std::string::npos);
  }
}

TEST_F(HomeViewTest, AFailedSaveShowsTheFailureRowAndTheNextGoodOneTheToast) {
  auto shell = model();
  auto home = view(*shell);
  // A folder where the settings file should be: every write fails.
  std::filesystem::create_directories(settingsFile());
  auto settings = home->autoSave().settings();
  settings.summarizeEnabled = !settings.summarizeEnabled;
  home->autoSave().setSettings(settings);
  ASSERT_EQ(home->autoSave().saveStatus().kind, core::SettingsSaveStatus::Kind::failed);
  EXPECT_TRUE(home->failureRow().isVisible());
  const QString message = QString::fromStdString(home->autoSave().saveStatus().text);
  EXPECT_TRUE(message.startsWith(QStringLiteral("Save failed: "))) << message.toStdString();
  EXPECT_NE(named(&home->failureRow(), message), nullptr);
  EXPECT_FALSE(home->savedToast().isVisible());
  EXPECT_EQ(home->size(), QSize(HomeView::kWidth, HomeView::kHeight));

  std::filesystem::remove(settingsFile());
  home->autoSave().flushPendingSave();
  ASSERT_EQ(home->autoSave().saveStatus().kind, core::SettingsSaveStatus::Kind::saved);
  EXPECT_FALSE(home->failureRow().isVisible());
  EXPECT_TRUE(home->savedToast().isVisible());
  EXPECT_TRUE(home->savedToast().testAttribute(Qt::WA_TransparentForMouseEvents));
}

TEST_F(HomeViewTest, TheRailsPlacesHoldTheImportTargetAndTheRecordButton) {
  auto shell = model();
  auto home = view(*shell);
  QWidget* importSlot = home->rail().findChild<QWidget*>(QStringLiteral("importTargetSlot"));
  QWidget* recordSlot = home->rail().findChild<QWidget*>(QStringLiteral("recordButtonSlot"));
  ASSERT_NE(importSlot, nullptr);
  ASSERT_NE(recordSlot, nullptr);
  // The application model has an import queue and a record bar.
  ASSERT_NE(home->importTarget(), nullptr);
  EXPECT_EQ(home->importTarget()->parentWidget(), importSlot);
  // The import place takes the free height; the record button's sits
  // below it, above the footer.
  EXPECT_LT(importSlot->geometry().bottom(), recordSlot->mapTo(&home->rail(), QPoint()).y() + 1);
  // A control put in a place replaces what was there.
  auto* button = new QLabel(QStringLiteral("Record"));
  home->rail().setRecordButton(button);
  EXPECT_EQ(button->parentWidget(), recordSlot);
  home->rail().setRecordButton(nullptr);
  EXPECT_TRUE(recordSlot->findChildren<QWidget*>().isEmpty());
  EXPECT_NE(home->recordingsTab().findChild<QWidget*>(QStringLiteral("awaitingDeliverySlot")),
            nullptr);
}

TEST_F(HomeViewTest, TheRecordingsBadgeShowsALiveRunExceptOnTheRecordingsTab) {
  std::filesystem::create_directories(home_.stateDir() + "/inflight");
  // A run of this process, started now (a run older than 12 hours is stale).
  const std::string marker = "TRANSCRIPT_PENDING_" + std::to_string(::time(nullptr)) + "_1";
  klovi::testing::writeFile(home_.stateDir() + "/inflight/" + marker + ".status",
                            "pid=" + std::to_string(::getpid()) + "\nphase=transcribing\n");
  auto shell = model();
  auto home = view(*shell);
  auto value = [&] {
    QWidget* row = home->rail().tabs().row(QStringLiteral("recordings"));
    return QAccessible::queryAccessibleInterface(row)->text(QAccessible::Value);
  };
  ASSERT_TRUE(QTest::qWaitFor([&] { return value() == QStringLiteral("Processing"); }, kGuardMs));
  QTest::mouseClick(named(&home->rail(), QStringLiteral("Recordings")), Qt::LeftButton);
  EXPECT_EQ(value(), QString());
  QTest::mouseClick(named(&home->rail(), QStringLiteral("General")), Qt::LeftButton);
  EXPECT_EQ(value(), QStringLiteral("Processing"));
  // Shown, the rail keeps the activity model watching; gone, it stops.
  EXPECT_TRUE(shell->stack()->recordingsActivity->isWatching());
  home.reset();
  EXPECT_FALSE(shell->stack()->recordingsActivity->isWatching());
}

TEST_F(HomeViewTest, TheQuietProbeAndTheRefreshFillTheSetupOutcomes) {
  auto shell = model();
  auto home = view(*shell);
  auto keys = [&] {
    std::vector<std::string> out;
    for (const auto& [key, outcome] : home->results()) out.push_back(key);
    return out;
  };
  const std::vector<std::string> all = {"destination", "models", "plugin"};
  // The appearance's quiet probe: all three at once.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !home->refreshing(); }, kGuardMs));
  EXPECT_EQ(keys(), all);

  // The refresh forgets them, then probes one after another, a pause apart;
  // meanwhile the other routines do nothing.
  home->refresh();
  EXPECT_TRUE(home->refreshing());
  EXPECT_TRUE(keys().empty());
  home->reprobePlugin();
  home->probeQuietly();
  const std::vector<std::vector<std::string>> steps = {
      {"destination"}, {"destination", "plugin"}, all};
  for (const auto& expected : steps) {
    clock_.advance(0.2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return keys().size() == expected.size(); }, kGuardMs));
    EXPECT_EQ(keys(), expected);
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return !home->refreshing(); }, kGuardMs));
  EXPECT_EQ(keys(), all);

  // A re-probe outside a refresh stores the plug-in's outcome again.
  int changes = 0;
  QObject::connect(home.get(), &HomeView::probesChanged, [&] { ++changes; });
  home->reprobePlugin();
  ASSERT_TRUE(QTest::qWaitFor([&] { return changes == 1; }, kGuardMs));
  EXPECT_EQ(keys(), all);
}

// Another screen's request for a quiet probe: one made before the window
// is taken when it is built; one made during a refresh waits for its end,
// then probes and is cleared. Each refresh counts its destination probe.
TEST_F(HomeViewTest, AProbeRequestWaitsForARefreshAndEachRefreshCountsItsDestinationProbe) {
  auto shell = model();
  shell->setSetupProbeRefreshRequested(true);
  auto home = view(*shell);
  EXPECT_FALSE(shell->setupProbeRefreshRequested());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !home->refreshing(); }, kGuardMs));
  EXPECT_EQ(home->results().size(), 3u);
  EXPECT_EQ(shell->setupRefreshGeneration(), 0);

  home->refresh();
  shell->setSetupProbeRefreshRequested(true);
  for (std::size_t probed = 1; probed <= 3; ++probed) {
    SCOPED_TRACE(probed);
    clock_.advance(0.2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return home->results().size() == probed; }, kGuardMs));
    EXPECT_TRUE(shell->setupProbeRefreshRequested());
    EXPECT_EQ(shell->setupRefreshGeneration(), 1);
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return !home->refreshing(); }, kGuardMs));
  EXPECT_TRUE(shell->setupProbeRefreshRequested());
  // The request's next check finds the refresh over.
  clock_.advance(0.2);
  EXPECT_FALSE(shell->setupProbeRefreshRequested());
  EXPECT_TRUE(home->refreshing());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !home->refreshing(); }, kGuardMs));
  EXPECT_EQ(home->results().size(), 3u);
  EXPECT_EQ(shell->setupRefreshGeneration(), 1);
}

// "Show in file manager" on a history row goes to the file manager the
// program hands the model, from the Recordings tab and from the history
// sheet alike.
TEST_F(HomeViewTest, RowsOnTheRecordingsTabAndInTheSheetShowTheirAudioInTheFileManager) {
  const std::string audio = home_.home() + "/recordings/weekly sync.m4a";
  std::filesystem::create_directories(home_.home() + "/recordings");
  std::filesystem::create_directories(home_.stateDir());
  klovi::testing::writeFile(audio, "audio");
  klovi::testing::writeFile(
      home_.stateDir() + "/usage.jsonl",
      R"({"ts":1700000001,"dur_sec":61.5,"words":120,"words_me":70,"words_others":50,)"
      R"("talk_sec_me":30.0,"talk_sec_others":25.5,"segments":9,"has_speakers":true,)"
      "\"status\":\"ok\","
      "\"summary\":\"ok\",\"target\":\"" +
          home_.home() + "/notes/Weekly sync.md\",\"audio\":\"" + audio +
          "\",\"marker\":\"TRANSCRIPT_PENDING_1700000001_1\"}\n");
  std::vector<std::string> shown;
  auto shell =
      model({"--tab", "recordings"}, [&](const std::string& path) { shown.push_back(path); });
  MainWindow window(*shell);
  gui::testing::showAndExpose(&window);
  history::RecordingsTab& page = window.home()->recordingsTab();
  ASSERT_TRUE(QTest::qWaitFor([&] { return page.rowViews().size() == 1; }, kGuardMs));
  page.rowViews()[0]->perform(core::HistoryRowAction::showInFinder);
  EXPECT_EQ(shown, std::vector<std::string>{audio});

  shell->setActiveSheet(AppModel::ActiveSheet::history);
  auto* sheet = window.home()->historySheet();
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->rowViews().size() == 1; }, kGuardMs));
  sheet->rowViews()[0]->perform(core::HistoryRowAction::showInFinder);
  EXPECT_EQ(shown, (std::vector<std::string>{audio, audio}));
  sheet->reject();
}

// The Recordings tab, built before the Dictation tab, keeps the window's
// one hint presenter: its "Keep audio for" hint opens its panel.
TEST_F(HomeViewTest, TheRecordingsTabsHintsOpenInTheWindowsOnePresenter) {
  auto shell = model({"--tab", "recordings"});
  MainWindow window(*shell);
  gui::testing::showAndExpose(&window);
  const auto hints = window.home()->recordingsTab().findChildren<kit::InfoHint*>();
  kit::InfoHint* retention = nullptr;
  for (kit::InfoHint* hint : hints) {
    if (hint->accessibleDescription().startsWith(QStringLiteral("Raw audio recordings"))) {
      retention = hint;
    }
  }
  ASSERT_NE(retention, nullptr);
  QTest::mouseClick(retention, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return retention->panel() != nullptr; }, kGuardMs));
  EXPECT_TRUE(retention->panel()->isVisible());
}

// Tab as the window is read: down the rail (its sections, the import
// tile, the record button, the settings search), then the tab from top
// to bottom (the recent rows' header button, the rows, the settings
// below them); the history sheet opened from the tab gives the focus back
// when it closes.
TEST_F(HomeViewTest, TabGoesDownTheRailThenThroughThePage) {
  const std::string audio = home_.home() + "/recordings/weekly sync.m4a";
  std::filesystem::create_directories(home_.home() + "/recordings");
  std::filesystem::create_directories(home_.home() + "/notes");
  std::filesystem::create_directories(home_.home() + "/.config/klovi");
  std::filesystem::create_directories(home_.stateDir());
  klovi::testing::writeFile(audio, "audio");
  klovi::testing::writeFile(home_.home() + "/notes/Weekly sync.md", "# Weekly sync\n");
  klovi::testing::writeFile(settingsFile(), "KLOVI_NOTES_DIR=" + home_.home() + "/notes\n");
  klovi::testing::writeFile(
      home_.stateDir() + "/usage.jsonl",
      R"({"ts":1700000001,"dur_sec":61.5,"words":120,"words_me":70,"words_others":50,)"
      R"("talk_sec_me":30.0,"talk_sec_others":25.5,"segments":9,"has_speakers":true,)"
      "\"status\":\"ok\","
      "\"summary\":\"ok\",\"target\":\"" +
          home_.home() + "/notes/Weekly sync.md\",\"audio\":\"" + audio +
          "\",\"marker\":\"TRANSCRIPT_PENDING_1700000001_1\"}\n");
  auto shell = model({"--tab", "recordings"});
  MainWindow window(*shell);
  gui::testing::showAndExpose(&window);
  history::RecordingsTab& page = window.home()->recordingsTab();
  ASSERT_TRUE(QTest::qWaitFor([&] { return page.rowViews().size() == 1; }, kGuardMs));
  // The record button's caption follows where the next meeting goes: read
  // it to the end first.
  bool read = false;
  shell->stack()->recordBar->refreshDestination([&read] { read = true; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return read; }, kGuardMs));
  QApplication::processEvents();
  QWidget* first = window.home()->rail().tabs().row(QStringLiteral("general"));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(gui::testing::tabWalk(first),
            (std::vector<std::string>{"General",
                                      "Transcription",
                                      "Summaries",
                                      "Providers",
                                      "Recordings",
                                      "Quick Notes",
                                      "Dictation",
                                      "Drag audio file or transcript to import",
                                      "Start recording",
                                      "Search settings",
                                      "See all recordings\u2026",
                                      "Open note",
                                      "More actions",
                                      "About Keep audio for",
                                      "Keep audio for (days)",
                                      "Stop recording after a stretch of silence",
                                      "Info",
                                      "Stop after",
                                      "About Warn me before recording stops",
                                      "Warn me before recording stops (seconds)"}));

  // The sheet a button opened gives the focus back to it once closed.
  QWidget* seeAll = named(&page, QStringLiteral("See all recordings\u2026"));
  ASSERT_NE(seeAll, nullptr);
  seeAll->setFocus(Qt::TabFocusReason);
  QTest::keyClick(seeAll, Qt::Key_Space);
  auto* sheet = window.home()->historySheet();
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
  // The key goes where the focus is, or to the sheet that has none yet.
  QWidget* focused = QApplication::focusWidget();
  QTest::keyClick(focused != nullptr && focused->window() == sheet ? focused : sheet,
                  Qt::Key_Escape);
  EXPECT_EQ(shell->activeSheet(), std::nullopt);
  EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == seeAll; }, kGuardMs));
}

}  // namespace
}  // namespace klovi::gui::home
