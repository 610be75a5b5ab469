// The General tab over a real AppModel in a temporary home: its destinations
// and settings files written as the user's, its settings saved through an
// auto-save controller to the real settings file, the sound server in
// memory. The home window's probe outcomes are the tab's input, given here
// case by case; the refresh runs through a real HomeView.
#include "klovi/gui/general/general_tab.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "find_accessible.h"
#include "keyboard.h"
#include "klovi/app/settings/settings_model.h"
#include "klovi/gui/app/screen_parts.h"
#include "klovi/gui/destinations/automation_status_row.h"
#include "klovi/gui/destinations/destination_section.h"
#include "klovi/gui/home/home_view.h"
#include "klovi/gui/kit/info_hint_presenter.h"
#include "klovi/gui/kit/manual_ui_clock.h"
#include "klovi/gui/kit/setting_anchor.h"
#include "klovi/gui/kit/shortcut_recorder_field.h"
#include "klovi/gui/kit/status_chip.h"
#include "klovi/platform/mem_audio_system.h"
#include "klovi/testing/file_contents.h"
#include "screen_grabs.h"
#include "support/shell_home.h"

namespace klovi::gui::general {
namespace {

namespace core = klovi::app;
using app::AppModel;
using Outcome = core::StepOutcome;

// A guard against a hang, never a timing assumption.
constexpr int kGuardMs = 60'000;

// Takes each callback and drops it, so no delayed save runs in these tests. A value found in the
// settings file right after a click was therefore written during the click, not by a timer.
class HeldScheduler final : public core::SettingsScheduler {
 public:
  // The delay and the callback stay unnamed because neither is used. The handle is a real object
  // rather than null, so the caller has something to hold and release.
  std::unique_ptr<Handle> schedule(double, std::function<void()>) override {
    return std::make_unique<Handle>();
  }
};

// Where meetings go; `markdownBesideAppleNotes`: to a Markdown folder, with an
// Apple Notes profile that no default names beside it.
enum class Meetings { nowhere, vault, markdownFolder, appleNotes, markdownBesideAppleNotes };

// The names are read as UTF-8, so labels with characters beyond ASCII match too. A null result
// means no such widget, which onScreen() and rowMark() both accept.
QWidget* named(QWidget* root, const char* name) {
  return gui::testing::findByAccessibleName(root, QString::fromUtf8(name));
}

// Shown on screen: the widget and each of its parents up to the window.
bool onScreen(QWidget* w) { return w != nullptr && w->isVisible(); }

// What a readiness mark shows: "green" (check), "orange" (cross) or
// "pending" (the spinner, in neither colour).
std::string markColour(QWidget* mark) {
  // Judges the mark by its painted pixels, so the tests check the colour a user would see and not
  // a property of the widget.
  const QImage image = mark->grab().toImage();
  int green = 0, orange = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      // The margins leave out greys and blended edges. A pixel of (40, 160, 80) counts as green,
      // since 160 is over 40 + 40 and over 80 + 20; (120, 140, 120) does not.
      if (c.green() > c.red() + 40 && c.green() > c.blue() + 20) ++green;
      // A pixel of (230, 120, 30) counts as orange: 230 is over 120 + 40 and over 30 + 80. No
      // pixel can count as both, since each test wants its own channel 40 above the other's.
      if (c.red() > c.green() + 40 && c.red() > c.blue() + 80) ++orange;
    }
  }
  // More than 20 pixels are needed, so a few stray tinted ones still read as pending. Green is
  // asked first and would win if both counts passed.
  if (green > 20) return "green";
  if (orange > 20) return "orange";
  return "pending";
}

// The mark of the probe row titled `title`.
std::string rowMark(QWidget* root, const char* title) {
  // A missing row or mark gives a word of its own, so a comparison with "green" or "orange" fails
  // with a readable message instead of a null pointer being used.
  QWidget* row = named(root, title);
  if (row == nullptr) return "missing";
  auto* mark = row->findChild<kit::OutcomeMark*>();
  return mark == nullptr ? "missing" : markColour(mark);
}

// Holds what the tab is built over. A test lays its files with writeMeetings() or appendSetting(),
// calls open(), then feeds outcomes through setResults(). The tab's callbacks only count, log or
// read the members below, so a test decides for itself when a refresh is running.
class GeneralTabTest : public ::testing::Test {
 protected:
  GeneralTabTest() {
    // Set before open() makes the model, so the walkthrough counts as completed when the tab
    // appears; the re-run test depends on that.
    home_.setDefault("wizard.completed", "true");
    std::filesystem::create_directories(home_.home() + "/.config/klovi");
  }
  ~GeneralTabTest() override {
    // The window owns the tab, which is built over the model, so it goes first. Left to the
    // members' own order, model_ would still outlive it, but resetting model_ first here would not
    // allow that.
    window_.reset();
    model_.reset();
  }

  std::string vault() const { return home_.home() + "/Vaults/Work"; }
  std::string settingsPath() const { return home_.home() + "/.config/klovi/env"; }

  // Writes one profile with the id "m" and names it as the meeting default. Called before open(),
  // so the file is in place when the model is made.
  void writeMeetings(Meetings where) {
    std::string profile, id;
    switch (where) {
      // Returns before the write below, so there is no destinations file at all, rather than one
      // with an empty list.
      case Meetings::nowhere:
        return;
      case Meetings::vault:
        // Obsidian keeps a vault's own configuration in this folder, so its presence makes the
        // directory look like a vault.
        std::filesystem::create_directories(vault() + "/.obsidian");
        profile = R"({"profile_id":"m","connector":"obsidian","display_name":"Vault",)"
                  R"("config":{"vault_path":")" +
                  vault() + R"("}})";
        // The vault is named in two places: the settings file here and the profile's vault_path.
        // Both use vault(), so they cannot differ.
        appendSetting("KLOVI_NOTES_DIR=" + vault());
        break;
      case Meetings::markdownFolder:
      case Meetings::markdownBesideAppleNotes:
        std::filesystem::create_directories(home_.home() + "/notes");
        profile = R"({"profile_id":"m","connector":"markdown_folder",)"
                  R"("display_name":"Meeting notes","config":{"folder_path":")" +
                  home_.home() + R"(/notes"}})";
        // Appends a second profile after a comma, inside the same JSON array. The defaults still
        // name "m" alone, so "a" exists without being used for meetings.
        if (where == Meetings::markdownBesideAppleNotes) {
          profile += R"(,{"profile_id":"a","connector":"apple_notes","display_name":"Notes",)"
                     R"("config":{"account_name":"iCloud","folder_name":"Meetings"}})";
        }
        break;
      case Meetings::appleNotes:
        profile = R"({"profile_id":"m","connector":"apple_notes","display_name":"Notes",)"
                  R"("config":{"account_name":"iCloud","folder_name":"Meetings"}})";
        break;
    }
    // Replaces the whole file, so a second call leaves the last choice in place, not both.
    klovi::testing::writeFile(
        home_.home() + "/.config/klovi/destinations.json",
        R"({"v":1,"profiles":[)" + profile + R"(],"defaults":{"meeting":"m"}})");
  }
  // Keeps all lines so far in settings_ and rewrites the file from them: two calls leave two
  // lines. Call it before open(), because the text knows nothing of what the controller saves
  // later and would overwrite it.
  void appendSetting(const std::string& line) {
    settings_ += line + "\n";
    klovi::testing::writeFile(settingsPath(), settings_);
  }

  // The model, the controller bound to the settings file, and the tab in a
  // window of its own, shown.
  // What the tab told its host, in order.
  std::vector<std::string> lifecycle_;

  // Builds from the bottom up: model, settings model, auto-save controller, window, tab. A block
  // whose factory is null is left out of the tab. To open a second time in one test, reset window_
  // and then model_ first, as the callers below do.
  GeneralTab& open(GeneralTab::BlockFactory usage = nullptr,
                   GeneralTab::BlockFactory permission = nullptr,
                   GeneralTab::BlockFactory notification = nullptr,
                   GeneralTab::BlockFactory startup = nullptr) {
    AppModel::Seams seams = home_.seams();
    // Must be set before the seams are moved into the model on the next line.
    seams.audio = &audio_;
    model_ = std::make_unique<AppModel>(std::move(seams));
    settingsModel_ = std::make_unique<core::SettingsModel>(model_->services(), model_->refusals());
    autoSave_ = std::make_unique<core::SettingsAutoSaveController>(
        *settingsModel_, scheduler_, core::SettingsAutoSaveController::Options{});
    // The path comes from the model's own environment, and the check after it proves that it is
    // the file the helpers here read and write.
    const std::string path = model_->stack()->env.configEnvPath;
    EXPECT_EQ(path, settingsPath());
    // The controller gets its stored values and its path before the tab exists, so the controls
    // can show the file's values from the start.
    autoSave_->configure(settingsModel_->load(path), path);
    window_ = std::make_unique<QScrollArea>();
    window_->setWidgetResizable(true);
    window_->resize(640, 900);
    // The callbacks capture this fixture. The results one returns a reference to results_, so the
    // tab reads the current outcomes whenever it asks and setResults() need not hand them over.
    auto* tab = new GeneralTab(
        GeneralTab::Parts{.models = app::generalModels(*model_),
                          .settings = *autoSave_,
                          .clock = clock_,
                          .hints = hints_,
                          .channel = channel_,
                          .arming = arming_,
                          .results = [this]() -> const GeneralTab::Results& { return results_; },
                          .refreshing = [this] { return refreshing_; },
                          .refresh = [this] { ++refreshes_; },
                          .reprobeModels = [this] { ++modelProbes_; },
                          .usageCard = std::move(usage),
                          .permissionRow = std::move(permission),
                          .notificationRow = std::move(notification),
                          .startupSection = std::move(startup),
                          .appeared = [this] { lifecycle_.push_back("appeared"); },
                          .activeAgain = [this] { lifecycle_.push_back("active again"); },
                          .disappeared = [this] { lifecycle_.push_back("disappeared"); },
                          .reduceMotion = true});
    // The scroll area takes ownership of the tab. tab_ and the returned reference are valid until
    // window_ is reset or replaced.
    window_->setWidget(tab);
    // Showing the window is what first makes the tab report "appeared" in lifecycle_.
    gui::testing::showAndExpose(window_.get());
    tab_ = tab;
    return *tab;
  }
  // The outcomes are stored before the tab is told, because the tab fetches them through its
  // callback. Needs an open tab.
  void setResults(GeneralTab::Results results) {
    results_ = std::move(results);
    tab_->probesChanged();
  }
  // A missing file reads as empty text, so stored() answers "absent" before the first save.
  std::string settingsFile() const {
    return std::filesystem::exists(settingsPath()) ? klovi::testing::readFile(settingsPath())
                                                   : std::string();
  }
  // The value the settings file gives `key`, or "absent".
  std::string stored(const std::string& key) const {
    // Scans the whole text and keeps the last match, so a key written twice gives its later value.
    const std::string text = settingsFile();
    std::string found = "absent";
    std::size_t at = 0;
    while ((at = text.find(key + "=", at)) != std::string::npos) {
      // A match counts at the start of the text, after a line break or after a space, as in
      // "export A=2". Asked for A, the text "MY_A=1" gives no value, since the character before
      // the match is an underscore.
      if (at == 0 || text[at - 1] == '\n' || text[at - 1] == ' ') {
        const std::size_t start = at + key.size() + 1;
        // On a last line without a line break find() returns npos. The length is then huge, and
        // substr() cuts it at the end of the text.
        std::string value = text.substr(start, text.find('\n', start) - start);
        // Takes off the surrounding quotes, so a stored "30" in quotes compares equal to a plain
        // 30.
        if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
        found = value;
      }
      // Moves past this match, whether it counted or not; otherwise the loop would find the same
      // place forever.
      at += key.size();
    }
    return found;
  }

  app::testing::ShellHome home_;
  platform::MemAudioSystem audio_;
  kit::ManualUiClock clock_;
  // Built from clock_, so it must stay declared after it.
  kit::InfoHintPresenter hints_{clock_};
  kit::SettingsFocusChannel channel_{[](int) {}};
  kit::ShortcutArming arming_;
  HeldScheduler scheduler_;
  std::string settings_;
  // The members from here to window_ build on one another in this order, so they are destroyed in
  // reverse: window, controller, settings model, model.
  std::unique_ptr<AppModel> model_;
  std::unique_ptr<core::SettingsModel> settingsModel_;
  std::unique_ptr<core::SettingsAutoSaveController> autoSave_;
  std::unique_ptr<QScrollArea> window_;
  // Points into window_, which owns the tab; null until open().
  GeneralTab* tab_ = nullptr;
  GeneralTab::Results results_;
  bool refreshing_ = false;
  int refreshes_ = 0;
  int modelProbes_ = 0;
};

// Each case starts from an empty configuration, opens a new tab and compares which rows and fix
// buttons are on screen, then the colours of their marks.
TEST_F(GeneralTabTest, TheSetupRowsShowEachOutcomeAndItsFixForTheMeetingDestination) {
  // No entry at all is how a step that has not been probed looks to the tab; there is no separate
  // pending outcome here.
  const GeneralTab::Results none;
  const GeneralTab::Results unwell = {{"destination", Outcome::satisfied()},
                                      {"plugin", Outcome::blocked("Quit and reopen Obsidian.")},
                                      {"models", Outcome::needsWork()}};
  const GeneralTab::Results well = {{"destination", Outcome::satisfied()},
                                    {"plugin", Outcome::satisfied()},
                                    {"models", Outcome::satisfied()}};
  const struct {
    const char* name;
    Meetings meetings;
    const GeneralTab::Results& results;
    bool pluginRow, accessRow, reload, prepare;
    const char* pluginMark;  // when the row shows
    const char* modelsMark;
  } cases[] = {
      // Before the first probe: spinners, no fixes.
      {"vault, nothing probed yet", Meetings::vault, none, true, false, false, false, "pending",
       "pending"},
      {"vault, plug-in blocked, models need work", Meetings::vault, unwell, true, false, true, true,
       "orange", "orange"},
      {"vault, all well", Meetings::vault, well, true, false, false, false, "green", "green"},
      // No destination: the vault is assumed.
      {"no destination, plug-in blocked", Meetings::nowhere, unwell, true, false, true, true,
       "orange", "orange"},
      {"markdown folder", Meetings::markdownFolder, unwell, false, false, false, true, "",
       "orange"},
      // Apple Notes shows its access row though no note waits for it; a
      // profile no default names does not.
      {"apple notes", Meetings::appleNotes, unwell, false, true, false, true, "", "orange"},
      {"apple notes named by no default", Meetings::markdownBesideAppleNotes, unwell, false, false,
       false, true, "", "orange"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Window first, then model, since the tab must not outlive what it reads.
    window_.reset();
    model_.reset();
    // remove() reports a missing file by returning false and does not throw, so the first case and
    // the one without a destination need no check.
    std::filesystem::remove(home_.home() + "/.config/klovi/destinations.json");
    // Without this the KLOVI_NOTES_DIR line of an earlier vault case would be written again with
    // the next one.
    settings_.clear();
    std::filesystem::remove(settingsPath());
    writeMeetings(c.meetings);
    GeneralTab& tab = open();
    setResults(c.results);
    // A row that was never built and one that is hidden both count as not on screen, so the test
    // does not fix which way the tab takes.
    EXPECT_EQ(onScreen(named(&tab, GeneralTab::kPluginLoaded)), c.pluginRow);
    EXPECT_EQ(onScreen(tab.accessRow()), c.accessRow);
    EXPECT_EQ(onScreen(named(&tab, GeneralTab::kReloadPlugin)), c.reload);
    EXPECT_EQ(onScreen(named(&tab, GeneralTab::kPrepareModels)), c.prepare);
    // Cases without the plug-in row carry an empty expected mark, which no mark can match.
    if (c.pluginRow) {
      EXPECT_EQ(rowMark(&tab, GeneralTab::kPluginLoaded), c.pluginMark);
    }
    EXPECT_EQ(rowMark(&tab, GeneralTab::kModelsReady), c.modelsMark);
    EXPECT_TRUE(onScreen(named(&tab, GeneralTab::kRerun)));
  }
}

// Presses both fixes and looks for their effects outside the tab: a request file in the state
// folder and a warm-up that has begun.
TEST_F(GeneralTabTest, TheFixButtonsAskThePluginToReloadAndTheModelsToPrepare) {
  writeMeetings(Meetings::vault);
  GeneralTab& tab = open();
  setResults({{"plugin", Outcome::needsWork()}, {"models", Outcome::needsWork()}});
  const QDir state(QString::fromStdString(home_.stateDir()));
  const QStringList pattern{QStringLiteral("plugin-reload-request-*.json")};
  // Shows that the folder holds no request yet, so the one found below came from the click.
  ASSERT_TRUE(state.entryList(pattern, QDir::Files).isEmpty());
  QTest::mouseClick(named(&tab, GeneralTab::kReloadPlugin), Qt::LeftButton);
  const QStringList requests = state.entryList(pattern, QDir::Files);
  ASSERT_EQ(requests.size(), 1);
  const std::string request =
      klovi::testing::readFile(state.filePath(requests.front()).toStdString());
  // The request must name the vault it is for, with the same path the profile was given.
  EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(request))
                .object()
                .value(QStringLiteral("vault"))
                .toString()
                .toStdString(),
            vault())
      << request;

  core::WarmupState* warmup = model_->modelWarmup();
  ASSERT_NE(warmup, nullptr);
  EXPECT_FALSE(warmup->started());
  QTest::mouseClick(named(&tab, GeneralTab::kPrepareModels), Qt::LeftButton);
  // A warm-up can end before the wait looks again, so having finished counts as well as having
  // started.
  EXPECT_TRUE(QTest::qWaitFor([&] { return warmup->started() || warmup->terminal(); }, kGuardMs));
  // Ends the warm-up the click began before the fixture takes the model down.
  model_->stack()->walkthrough->models->cancelWarmup();
}

// Drives the model's warm-up state by hand, with no engine running, and counts the probes the tab
// asks for.
TEST_F(GeneralTabTest, AWarmupThatLandsReadyProbesTheModelsAgainUnlessTheyAreReady) {
  GeneralTab& tab = open();
  (void)tab;
  core::WarmupState* warmup = model_->modelWarmup();
  ASSERT_NE(warmup, nullptr);
  const struct {
    const char* name;
    std::optional<Outcome> models;
    bool ready;  // else failed
    int probes;
  } cases[] = {
      {"absent, ready", std::nullopt, true, 1},
      {"needs work, ready", Outcome::needsWork(), true, 1},
      {"blocked, ready", Outcome::blocked("The speech model is missing."), true, 1},
      {"satisfied, ready", Outcome::satisfied(), true, 0},
      {"needs work, failed", Outcome::needsWork(), false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GeneralTab::Results results;
    // An absent outcome must leave the map without an entry, so the tab sees the models as not yet
    // probed.
    if (c.models) results.emplace("models", *c.models);
    setResults(results);
    // Cleared after the outcomes are set and before the warm-up starts, so the count covers this
    // case alone.
    modelProbes_ = 0;
    // One warm-up state serves all the cases, so each begins by marking it started again.
    warmup->markStarted();
    QCoreApplication::processEvents();
    EXPECT_EQ(modelProbes_, 0);  // still running
    if (c.ready) {
      warmup->markReady("base.en");
    } else {
      warmup->markFailed(core::EngineCallError{});
    }
    // Not inside the notification: on the next turn.
    EXPECT_EQ(modelProbes_, 0);
    // Runs the queued call, if there is one. Ready with "needs work" gives 1 probe; ready with
    // "satisfied" gives 0, as a new probe could tell nothing new; a failure gives 0.
    QCoreApplication::processEvents();
    EXPECT_EQ(modelProbes_, c.probes);
  }
}

// The callback only counts presses and leaves refreshing_ alone, so the test plays the host: it
// sets the flag and calls probesChanged() to make the tab read it.
TEST_F(GeneralTabTest, TheRefreshButtonRunsTheHomeWindowsRefreshOnceAtATime) {
  GeneralTab& tab = open();
  auto* refresh = qobject_cast<QToolButton*>(named(&tab, GeneralTab::kRefreshName));
  ASSERT_NE(refresh, nullptr);
  EXPECT_EQ(refresh->toolTip().toStdString(), GeneralTab::kRefreshTip);
  QTest::mouseClick(refresh, Qt::LeftButton);
  EXPECT_EQ(refreshes_, 1);
  refreshing_ = true;
  tab.probesChanged();
  EXPECT_FALSE(refresh->isEnabled());
  // The button is disabled, so this press must not reach the callback and the count stays at 1.
  QTest::mouseClick(refresh, Qt::LeftButton);
  EXPECT_EQ(refreshes_, 1);
  refreshing_ = false;
  tab.probesChanged();
  EXPECT_TRUE(refresh->isEnabled());
}

TEST_F(GeneralTabTest, TheButtonsOpenTheTourAndFeedbackAndReRunTheWalkthrough) {
  GeneralTab& tab = open();
  QWidget* badge = tab.findChild<QLabel*>(QStringLiteral("featureTourNewBadge"));
  ASSERT_NE(badge, nullptr);
  // Checked before the badge, which would otherwise fail here without showing whether the model or
  // the tab was at fault.
  ASSERT_TRUE(model_->tourHasUnseenSteps());
  EXPECT_TRUE(onScreen(badge));
  QTest::mouseClick(named(&tab, GeneralTab::kFeatureTour), Qt::LeftButton);
  EXPECT_EQ(model_->activeSheet(), general::ActiveSheet::tour);
  EXPECT_FALSE(model_->tourSteps().empty());
  model_->finishTour();
  // The badge goes through the model's own notice; the test does not tell the tab to update.
  EXPECT_FALSE(onScreen(badge));

  QTest::mouseClick(named(&tab, GeneralTab::kSendFeedback), Qt::LeftButton);
  EXPECT_EQ(model_->activeSheet(), general::ActiveSheet::feedback);
  model_->setActiveSheet(std::nullopt);

  ASSERT_TRUE(model_->wizardCompleted());
  const std::string defaults = home_.home() + "/.config/klovi/user-defaults.json";
  // Proves the key is in the file beforehand, so its absence at the end means that the press
  // removed it.
  ASSERT_NE(klovi::testing::readFile(defaults).find("wizard.completed"), std::string::npos);
  QTest::mouseClick(named(&tab, GeneralTab::kRerun), Qt::LeftButton);
  EXPECT_FALSE(model_->wizardCompleted());
  EXPECT_EQ(model_->displayIndex(), 0);
  // Read from disk, not from the model, so the walkthrough would also come back after a restart.
  EXPECT_EQ(klovi::testing::readFile(defaults).find("wizard.completed"), std::string::npos);
}

TEST_F(GeneralTabTest, MeetingAndCaptureSwitchesAreSavedToTheSettingsFile) {
  GeneralTab& tab = open();
  // First use: no keys; detection off, ducking on, auto-stop on at 30.
  auto* detect = qobject_cast<QAbstractButton*>(named(&tab, GeneralTab::kMeetingDetect));
  auto* duck = qobject_cast<QAbstractButton*>(named(&tab, "Turn down other audio while you speak"));
  auto* silence = qobject_cast<QAbstractButton*>(named(&tab, "Stop after a stretch of silence"));
  auto* seconds = qobject_cast<QSpinBox*>(named(&tab, GeneralTab::kStopAfter));
  // A control that is missing and one of another class both come out of the casts as null, so this
  // one check covers both.
  ASSERT_TRUE(detect && duck && silence && seconds);
  EXPECT_FALSE(detect->isChecked());
  EXPECT_TRUE(duck->isChecked());
  EXPECT_TRUE(silence->isChecked());
  EXPECT_EQ(seconds->value(), 30);
  EXPECT_TRUE(seconds->isEnabled());
  ASSERT_FALSE(model_->meetingDetectionOn());

  const std::string log = home_.stateDir() + "/meeting-detect.log";
  QTest::mouseClick(detect, Qt::LeftButton);
  // The file is read straight after the click, with no wait, and the model's own state is checked
  // next: the switch must reach both.
  EXPECT_EQ(stored("MEETING_DETECT"), "1");
  EXPECT_TRUE(model_->meetingDetectionOn());
  QTest::mouseClick(detect, Qt::LeftButton);
  // Switching off stores an explicit 0; the key is not removed.
  EXPECT_EQ(stored("MEETING_DETECT"), "0");
  EXPECT_FALSE(model_->meetingDetectionOn());

  QTest::mouseClick(duck, Qt::LeftButton);
  EXPECT_EQ(stored("KLOVI_QUICKNOTE_DUCK_OUTPUT"), "0");
  QTest::mouseClick(duck, Qt::LeftButton);
  EXPECT_EQ(stored("KLOVI_QUICKNOTE_DUCK_OUTPUT"), "1");
}

// Runs one tab through a chain of steps in which each starts from the state the last one left, so
// their order matters.
TEST_F(GeneralTabTest, TheSilenceStepperKeepsItsLengthWhileOffAndReachesAHandStoredValue) {
  // 7 lies below the usual lower bound of 10. The bound must give way to it, or the spin box would
  // raise the value to 10 merely by showing it.
  appendSetting("KLOVI_QUICKNOTE_AUTO_STOP_SILENCE_SECONDS=7");
  GeneralTab& tab = open();
  auto* silence = qobject_cast<QAbstractButton*>(named(&tab, "Stop after a stretch of silence"));
  auto* seconds = qobject_cast<QSpinBox*>(named(&tab, GeneralTab::kStopAfter));
  ASSERT_TRUE(silence && seconds);
  const auto key = "KLOVI_QUICKNOTE_AUTO_STOP_SILENCE_SECONDS";
  enum class Act { none, up, down, off, on, reopen };
  // A step is 5. From 7 up gives 12, and the lower bound then returns to 10; from 12 down would
  // give 7, so it stops at 10. While the switch is off the file holds 0 and the spin box alone
  // remembers the length.
  const struct {
    const char* name;
    Act act;
    int shown, lower, upper;
    bool enabled;
    const char* stored;
  } steps[] = {
      {"stored by hand", Act::none, 7, 7, 600, true, "7"},
      {"one step up", Act::up, 12, 10, 600, true, "12"},
      {"a step down stops at 10", Act::down, 10, 10, 600, true, "10"},
      {"at 10 down does nothing", Act::down, 10, 10, 600, true, "10"},
      {"switched off keeps the length", Act::off, 10, 10, 600, false, "0"},
      // A step that arrives anyway changes the length, never the stored 0.
      {"stepping while off stores nothing", Act::up, 15, 10, 600, false, "0"},
      {"switched on restores it", Act::on, 15, 10, 600, true, "15"},
      {"off again", Act::off, 15, 10, 600, false, "0"},
      // Opened anew with 0 stored: the length starts at 30.
      {"shown anew", Act::reopen, 30, 10, 600, false, "0"},
      {"on after reopening", Act::on, 30, 10, 600, true, "30"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    switch (s.act) {
      case Act::none:
        break;
      case Act::up:
        // Called directly and not through a key press, because a disabled spin box would ignore
        // the key and the step while off would test nothing.
        seconds->stepUp();
        break;
      case Act::down:
        seconds->stepDown();
        break;
      case Act::off:
      case Act::on:
        // A click only toggles, so the switch must be in the opposite state first: on before
        // "off", off before "on".
        ASSERT_EQ(silence->isChecked(), s.act == Act::off);
        QTest::mouseClick(silence, Qt::LeftButton);
        break;
      case Act::reopen:
        // Hiding and showing makes the tab read its settings anew. The widgets are the same ones,
        // so the pointers taken above stay valid.
        tab.hide();
        tab.show();
        break;
    }
    EXPECT_EQ(seconds->value(), s.shown);
    EXPECT_EQ(seconds->minimum(), s.lower);
    EXPECT_EQ(seconds->maximum(), s.upper);
    EXPECT_EQ(seconds->isEnabled(), s.enabled);
    EXPECT_EQ(silence->isChecked(), s.enabled);
    EXPECT_EQ(stored(key), s.stored);
  }
  // At the top a step up does nothing.
  ASSERT_TRUE(silence->isChecked());
  // Goes straight to the upper bound, which would take over a hundred steps from 30.
  seconds->setValue(600);
  EXPECT_EQ(stored(key), "600");
  seconds->stepUp();
  EXPECT_EQ(seconds->value(), 600);
  EXPECT_EQ(stored(key), "600");
}

TEST_F(GeneralTabTest, TheRecordingHotkeyIsStoredByTheTemplatesAndARefusalKeepsTheOldOne) {
  GeneralTab& tab = open();
  kit::ShortcutRecorderField* field = nullptr;
  // Finds the field by its class and not by its name. The null check below covers a tab without
  // one.
  for (auto* b : tab.findChildren<QAbstractButton*>()) {
    if (auto* f = dynamic_cast<kit::ShortcutRecorderField*>(b)) field = f;
  }
  ASSERT_NE(field, nullptr);
  core::TemplatesModel& templates = *model_->stack()->templates;
  const std::string shortcuts = templates.paths().shortcutsPath;
  ASSERT_FALSE(templates.startHotkey().has_value());
  EXPECT_EQ(field->toolTip().toStdString(), GeneralTab::kHotkeyRecordHelp);

  // Records one combination as a user would: a click arms the field, the key press ends the
  // recording, and the clock is moved by hand because it does not run by itself.
  const auto record = [&](Qt::Key key, Qt::KeyboardModifiers modifiers) {
    QTest::mouseClick(field, Qt::LeftButton);
    EXPECT_TRUE(field->armed());
    QTest::keyClick(field, key, modifiers);
    // The confirmation settles on the clock.
    clock_.advance(1.5);
  };
  record(Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
  ASSERT_TRUE(templates.startHotkey().has_value());
  // Qt's modifier flags must have been turned into the templates' own; the two sets are separate
  // types.
  EXPECT_EQ(templates.startHotkey()->modifiers,
            core::TemplatesModel::Hotkey::kControl | core::TemplatesModel::Hotkey::kShift);
  EXPECT_NE(klovi::testing::readFile(shortcuts).find("\"start\""), std::string::npos);
  EXPECT_EQ(field->shownCaps(), (QStringList{"Ctrl", "Shift", "R"}));
  // Kept whole, so that the refusal below can be shown to leave the file unchanged to the byte.
  const std::string saved = klovi::testing::readFile(shortcuts);

  // No modifier: refused, the field stays armed and nothing is stored.
  QTest::mouseClick(field, Qt::LeftButton);
  QTest::keyClick(field, Qt::Key_R);
  EXPECT_TRUE(field->refused());
  EXPECT_TRUE(field->armed());
  EXPECT_EQ(klovi::testing::readFile(shortcuts), saved);
  // Gives up the refused recording, so that record() below begins with a fresh click.
  QTest::keyClick(field, Qt::Key_Escape);

  // Cleared: the start entry goes.
  record(Qt::Key_Backspace, Qt::NoModifier);
  EXPECT_FALSE(templates.startHotkey().has_value());
  // The file may be gone or may remain without the start entry; both count as cleared.
  EXPECT_FALSE(std::filesystem::exists(shortcuts) &&
               klovi::testing::readFile(shortcuts).find("\"start\"") != std::string::npos);
}

TEST_F(GeneralTabTest, HandedBlocksStandInTheirPlacesAndMissingOnesAreLeftOut) {
  const auto block = [](const char* name) {
    return [name](QWidget* parent) {
      auto* w = new QLabel(QString::fromUtf8(name), parent);
      w->setAccessibleName(QString::fromUtf8(name));
      w->setMinimumHeight(30);
      return w;
    };
  };
  GeneralTab& tab = open(block("usage card"), block("microphone row"), block("notifications row"),
                         block("startup section"));
  // Positions are taken relative to the tab, so widgets nested in different blocks can be
  // compared.
  const auto top = [&](const char* name) {
    QWidget* w = named(&tab, name);
    return w == nullptr ? -1 : w->mapTo(&tab, QPoint(0, 0)).y();
  };
  // Climbs from the widget itself to the nearest anchor around it. With none, the id is empty and
  // the comparison fails.
  const auto anchorOf = [&](const char* name) {
    QWidget* w = named(&tab, name);
    for (; w != nullptr; w = w->parentWidget()) {
      if (auto* anchor = qobject_cast<kit::SettingAnchor*>(w)) return anchor->settingId();
    }
    return QString();
  };
  const std::vector<const char*> order = {"usage card",
                                          GeneralTab::kFeatureTour,
                                          "microphone row",
                                          GeneralTab::kModelsReady,
                                          "notifications row",
                                          GeneralTab::kRerun,
                                          GeneralTab::kMeetingDetect,
                                          "startup section"};
  // Comparing neighbours is enough: if each stands above the next, the whole list is in order.
  for (std::size_t i = 1; i < order.size(); ++i) {
    SCOPED_TRACE(order[i]);
    EXPECT_LT(top(order[i - 1]), top(order[i]));
  }
  EXPECT_EQ(anchorOf("microphone row"), "general.permissions");
  EXPECT_EQ(anchorOf("notifications row"), "general.notifications");

  window_.reset();
  model_.reset();
  // The same tab without factories. The blocks must be absent, not merely hidden, so named() has
  // to give null.
  GeneralTab& bare = open();
  for (const char* name :
       {"usage card", "microphone row", "notifications row", "startup section"}) {
    EXPECT_EQ(named(&bare, name), nullptr) << name;
  }
  EXPECT_TRUE(onScreen(named(&bare, GeneralTab::kModelsReady)));
}

TEST_F(GeneralTabTest, TheHostIsToldWhenTheTabShowsGoesAndItsWindowIsActiveAgain) {
  GeneralTab& tab = open();
  using Log = std::vector<std::string>;
  // The first showing gives one entry, although the window also becomes active for the first time
  // then.
  EXPECT_EQ(lifecycle_, Log{"appeared"});
  // Another window takes the focus, then this one gets it back.
  QWidget other;
  gui::testing::showAndExpose(&other);
  // The window system hands over activation in its own time, so each change is waited for before
  // the next is asked.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  window_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  EXPECT_EQ(lifecycle_, (Log{"appeared", "active again"}));
  // Another tab takes its place, then it shows again.
  tab.hide();
  EXPECT_EQ(lifecycle_, (Log{"appeared", "active again", "disappeared"}));
  // Repeats the earlier focus exchange with the tab hidden; the window is active again, but the
  // log must not grow.
  other.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  window_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  // While hidden, coming back tells nothing.
  EXPECT_EQ(lifecycle_, (Log{"appeared", "active again", "disappeared"}));
  tab.show();
  EXPECT_EQ(lifecycle_, (Log{"appeared", "active again", "disappeared", "appeared"}));
}

TEST_F(GeneralTabTest, EveryRowCarriesItsCatalogueIdAndEveryControlIsReachedByTheKeyboard) {
  // Chosen so that the Apple Notes access row belongs to the tab.
  writeMeetings(Meetings::appleNotes);
  GeneralTab& tab = open();
  // With the models needing work, the Prepare button shows and so can be reached in the walk
  // below.
  setResults({{"plugin", Outcome::needsWork()}, {"models", Outcome::needsWork()}});
  QStringList ids;
  // findChildren() also returns hidden widgets, so "general.plugin" is found here even though an
  // Apple Notes destination hides that row.
  for (auto* anchor : tab.findChildren<kit::SettingAnchor*>()) ids << anchor->settingId();
  for (const char* id :
       {"general.feature-tour", "general.send-feedback", "general.destination",
        "general.destination-folder", "general.plugin", "general.models",
        "general.apple-notes-access", "general.rerun-walkthrough", "general.meeting-detect",
        "general.recording-hotkey", "general.duck-output", "general.silence-stop"}) {
    EXPECT_TRUE(ids.contains(QString::fromLatin1(id))) << id;
    // The id must also be known to the settings index, so the two lists cannot drift apart
    // unnoticed.
    EXPECT_NE(core::SettingsIndex::entry(id), nullptr) << id;
  }

  QWidget* first = named(&tab, GeneralTab::kFeatureTour);
  ASSERT_NE(first, nullptr);
  first->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(QTest::qWaitFor([&] { return first->hasFocus(); }, kGuardMs));
  // Collects the names that Tab passes from the first button on. The check below asks that each
  // control is among them, not in which order.
  const std::vector<std::string> walk = gui::testing::tabWalk(first);
  for (const char* name :
       {GeneralTab::kFeatureTour, GeneralTab::kSendFeedback, GeneralTab::kRefreshName,
        GeneralTab::kPrepareModels, GeneralTab::kRerun, GeneralTab::kMeetingDetect,
        "Record recording hotkey", "Turn down other audio while you speak",
        "Stop after a stretch of silence", GeneralTab::kStopAfter}) {
    EXPECT_NE(std::find(walk.begin(), walk.end(), name), walk.end()) << name;
  }
}

TEST_F(GeneralTabTest, EachBlockIsGrabbed) {
  writeMeetings(Meetings::vault);
  GeneralTab& tab = open();
  setResults({{"destination", Outcome::satisfied()},
              {"plugin", Outcome::blocked("Quit and reopen Obsidian.")},
              {"models", Outcome::satisfied()}});
  const QDir kept(QStringLiteral(KLOVI_SCREENSHOT_DIR "/general"));
  ASSERT_TRUE(kept.mkpath(QStringLiteral(".")));
  // These are object names, unlike the accessible names that named() looks for.
  const auto block = [&](const char* name) { return tab.findChild<QWidget*>(name); };
  const struct {
    const char* file;
    QWidget* block;
  } blocks[] = {
      {"general_buttons.png", block("generalButtons")},
      {"general_destination.png", tab.destinationSection()},
      {"general_setup.png", block("generalSetup")},
      {"general_meetings.png", block("generalMeetings")},
      {"general_while_you_speak.png", block("generalWhileYouSpeak")},
  };
  for (const auto& b : blocks) {
    SCOPED_TRACE(b.file);
    ASSERT_NE(b.block, nullptr);
    // Paints the block itself, so parts scrolled out of the window's view are in the picture too.
    const QImage image = b.block->grab().toImage();
    EXPECT_GT(image.width(), 200);
    // A blank or flat block would have one or two colours.
    EXPECT_GT(gui::testing::distinctColours(image), 2);
    // save() returns false when the file cannot be written, so a lost picture fails the test.
    EXPECT_TRUE(image.save(kept.filePath(QString::fromLatin1(b.file))));
  }
}

// The refresh through the home window: the outcomes go (their rows
// pending, the button disabled with its spinner), then come back one by
// one on the window's clock.
TEST(GeneralTabHomeTest, RefreshProbesTheStepsAgainThroughTheHomeWindow) {
  // The home, model, clock and scheduler are declared before the view that uses them, so the view
  // is destroyed first.
  app::testing::ShellHome home;
  home.setDefault("wizard.completed", "true");
  AppModel model(home.seams());
  kit::ManualUiClock clock;
  HeldScheduler scheduler;
  home::HomeView view(app::homeModels(model), clock,
                      home::HomeView::Params{.scheduler = &scheduler});
  gui::testing::showAndExpose(&view);
  view.setSelectedTab(home::HomeView::HomeTab::general);
  GeneralTab& tab = view.generalTab();
  // The first probes must be over, with all three outcomes in, or the click below would meet a
  // refresh that is still running.
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return !view.refreshing() && view.results().size() == 3; }, kGuardMs));
  EXPECT_EQ(rowMark(&tab, GeneralTab::kModelsReady), "orange");
  auto* refresh = qobject_cast<QToolButton*>(named(&tab, GeneralTab::kRefreshName));
  ASSERT_NE(refresh, nullptr);
  QTest::mouseClick(refresh, Qt::LeftButton);
  EXPECT_TRUE(view.refreshing());
  // Checked with no wait in between: the old outcomes are dropped within the click.
  EXPECT_TRUE(view.results().empty());
  EXPECT_FALSE(refresh->isEnabled());
  EXPECT_EQ(rowMark(&tab, GeneralTab::kModelsReady), "pending");
  EXPECT_FALSE(onScreen(named(&tab, GeneralTab::kPrepareModels)));
  // Taken after the click, so the rise checked below belongs to the refresh's later progress and
  // not to its start.
  const int generation = model.setupRefreshGeneration();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        // The manual clock stands still unless moved, so each look of the wait pushes it on by 0.2
        // and lets the outcomes arrive.
        clock.advance(0.2);
        return !view.refreshing();
      },
      kGuardMs));
  EXPECT_EQ(view.results().size(), 3u);
  EXPECT_GT(model.setupRefreshGeneration(), generation);
  EXPECT_TRUE(refresh->isEnabled());
  // No speech model in this home: the models need work, and their fix shows.
  EXPECT_EQ(rowMark(&tab, GeneralTab::kModelsReady), "orange");
  EXPECT_TRUE(onScreen(named(&tab, GeneralTab::kPrepareModels)));
}

}  // namespace
}  // namespace klovi::gui::general
