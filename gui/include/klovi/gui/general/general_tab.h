// general::GeneralTab: the home window's first tab, one column of blocks
// 22 apart, top to bottom: the usage card, "Feature tour" (with a "New"
// badge while the tour has unseen cards) and "Send feedback" side by side,
// the meeting destination, the Setup block, "Meetings", "While you speak"
// and "Startup & updates".
//
// The Setup block shows the home window's probe outcomes again: the
// Obsidian plug-in row (only while meetings go to a vault, or to nowhere
// yet), the microphone row, "Models ready", the notifications row and,
// while a destination targets Apple Notes or a note waits for its access,
// the Apple Notes access row; a row whose outcome is not in yet shows the
// pending mark. Under it: the menu-bar helper's failure line, "Reload
// plugin" (the plug-in outcome is in and not satisfied), "Prepare models"
// (the models outcome is in and not satisfied), the warm-up strip and
// "Re-run walkthrough". The refresh button beside the heading runs the
// home window's refresh and is disabled, showing a spinner, while one
// runs. When the warm-up ends ready and the models row is not satisfied,
// the models are probed again on the next turn.
//
// "Meetings" holds the meeting-detection switch (each change made while the
// tab shows is applied to the detector) and the recording hotkey (stored by
// the templates model, which may refuse it); "While you speak" the output
// ducking switch and the silence auto-stop with its seconds stepper, which
// remembers the length while the auto-stop is off (seeded from the stored
// seconds, or 30, each time the tab is shown). Every setting goes through
// the home window's auto-save controller.
//
// The usage card, the two rows of the microphone and the notifications and
// the startup section are built by their own areas and handed in as
// factories (the startup section may also come once the tab is built); a
// block with no factory is left out, and the tab tells its
// host when it is shown, when its window becomes active again while it
// shows, and when it goes. Every row the settings search knows carries its
// catalogue id.
//
// Threading: main thread.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "klovi/app/onboarding/step_outcome.h"
#include "klovi/app/settings/settings_auto_save_controller.h"
#include "klovi/gui/general/general_models.h"
#include "klovi/gui/kit/info_hint_presenter.h"
#include "klovi/gui/kit/setting_anchor.h"
#include "klovi/gui/kit/ui_clock.h"

class QLabel;
class QPushButton;
class QSpinBox;
class QToolButton;
class QVBoxLayout;

namespace klovi::gui::destinations {
class AutomationStatusRow;
class DestinationSection;
}  // namespace klovi::gui::destinations

namespace klovi::gui::kit {
class OutcomeMark;
class SettingsCard;
class ShortcutArming;
class ShortcutRecorderField;
class SwitchButton;
}  // namespace klovi::gui::kit

namespace klovi::gui::general {

class GeneralTab : public QWidget {
  Q_OBJECT

 public:
  using Results = std::map<std::string, klovi::app::StepOutcome>;
  using BlockFactory = std::function<QWidget*(QWidget* parent)>;

  struct Parts {
    GeneralModels models;
    // The home window's one auto-save controller.
    klovi::app::SettingsAutoSaveController& settings;
    kit::UiClock& clock;
    kit::InfoHintPresenter& hints;
    kit::SettingsFocusChannel& channel;
    kit::ShortcutArming& arming;
    // The home window's probe outcomes by step key ("destination",
    // "plugin", "models"; a missing key: not probed yet) and whether its
    // refresh runs; the tab reads them again on probesChanged().
    std::function<const Results&()> results;
    std::function<bool()> refreshing;
    // The home window's refresh; the models probe, its outcome stored
    // under "models" when it returns.
    std::function<void()> refresh;
    std::function<void()> reprobeModels;
    // "Show recordings" of the destination block.
    std::function<void()> showRecordings = nullptr;
    // The blocks built by their own areas; none: left out.
    BlockFactory usageCard = nullptr;
    BlockFactory permissionRow = nullptr;
    BlockFactory notificationRow = nullptr;
    BlockFactory startupSection = nullptr;
    // The tab's lifecycle, for the handed blocks' models: shown (each time
    // the tab comes on screen), active again (the user comes back to the
    // window while the tab shows; not at its first display) and gone (the
    // tab no longer shows). None: nothing is told.
    std::function<void()> appeared = nullptr;
    std::function<void()> activeAgain = nullptr;
    std::function<void()> disappeared = nullptr;
    bool reduceMotion = false;
  };

  static constexpr const char* kFeatureTour = "Feature tour";
  static constexpr const char* kFeatureTourTip = "A quick tour of Klovi's features.";
  static constexpr const char* kSendFeedback = "Send feedback";
  static constexpr const char* kSendFeedbackTip = "Send feedback about Klovi.";
  static constexpr const char* kNew = "New";
  static constexpr const char* kSetup = "Setup";
  static constexpr const char* kPluginLoaded = "Obsidian plugin loaded";
  static constexpr const char* kModelsReady = "Models ready";
  static constexpr const char* kReloadPlugin = "Reload plugin";
  static constexpr const char* kReloadPluginTip =
      "Reload the Obsidian plugin so the latest update applies. Obsidian stays open.";
  static constexpr const char* kPrepareModels = "Prepare models";
  static constexpr const char* kRerun = "Re-run walkthrough";
  static constexpr const char* kRerunTip =
      "Set up Klovi again from the start (plugin, permissions, models). Your destination is kept "
      "unless it needs fixing.";
  static constexpr const char* kRefreshName = "Refresh setup status";
  static constexpr const char* kRefreshTip =
      "Refresh setup status (vault, plugin, models, Apple Notes access).";
  static constexpr const char* kMeetings = "Meetings";
  static constexpr const char* kMeetingDetect = "Offer to record meetings";
  static constexpr const char* kMeetingDetectInfo =
      "When anything takes a microphone, Klovi offers to record. Nothing starts until you click "
      "the notification.";
  static constexpr const char* kHotkey = "Recording hotkey";
  static constexpr const char* kHotkeyInfo =
      "Starts a recording with your default template, the same as Start in the menu bar. Press it "
      "again to stop.";
  static constexpr const char* kHotkeyRecordHelp = "Record a global start shortcut";
  static constexpr const char* kHotkeyChangeHelp = "Click to change the global start shortcut.";
  static constexpr const char* kStopAfter = "Stop after";
  static constexpr const char* kSeconds = "seconds";

  // Requires: `parts.models.stack` holds a stack; every reference in `parts` outlives the
  // tab.
  explicit GeneralTab(Parts parts, QWidget* parent = nullptr);
  ~GeneralTab() override;

  // The home window's outcomes or refresh changed.
  void probesChanged();
  // Builds "Startup & updates" with `factory` and puts it last on the tab,
  // when the tab has none yet (the service it stands on came after the
  // tab was built); nothing when it has one or `factory` is none.
  void addStartupSection(const BlockFactory& factory);
  QWidget* startupSection() const { return startupSection_; }

  destinations::DestinationSection* destinationSection() const { return section_; }
  destinations::AutomationStatusRow* accessRow() const { return access_; }
  // The silence length the auto-stop switch restores.
  std::int64_t rememberedSilenceSeconds() const { return rememberedSilence_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool event(QEvent* event) override;

 private:
  QWidget* anchored(const char* id, QWidget* row);
  QWidget* buildTopButtons();
  void buildDestination(QVBoxLayout* column);
  QWidget* buildSetup();
  QWidget* buildMeetings();
  QWidget* buildWhileYouSpeak();
  void redrawSetup();
  void redrawTourBadge();
  void followSettings();
  void editSettings(const std::function<void(klovi::app::KloviSettings&)>& change);
  void warmupChanged();

  Parts parts_;
  destinations::DestinationSection* section_ = nullptr;
  destinations::AutomationStatusRow* access_ = nullptr;
  QWidget* startupSection_ = nullptr;
  std::optional<general::ActiveSheet> sheet_;
  QLabel* badge_ = nullptr;
  // The Setup card's rows in order, each with the rule before it.
  struct SetupRow {
    QWidget* rule = nullptr;
    QWidget* row = nullptr;
  };
  std::vector<SetupRow> setupRows_;
  QWidget* pluginRow_ = nullptr;
  QWidget* accessAnchor_ = nullptr;
  QWidget* pluginHolder_ = nullptr;
  QWidget* modelsHolder_ = nullptr;
  QToolButton* refreshButton_ = nullptr;
  kit::OutcomeMark* refreshSpinner_ = nullptr;
  QLabel* helperStatus_ = nullptr;
  QPushButton* reloadPlugin_ = nullptr;
  QPushButton* prepareModels_ = nullptr;
  kit::SwitchButton* meetingDetect_ = nullptr;
  kit::ShortcutRecorderField* hotkey_ = nullptr;
  kit::SwitchButton* duck_ = nullptr;
  kit::SwitchButton* silence_ = nullptr;
  QSpinBox* silenceSeconds_ = nullptr;
  bool syncing_ = false;
  bool active_ = false;
  bool seenActive_ = false;
  bool seeded_ = false;
  bool lastMeetingDetect_ = false;
  std::int64_t rememberedSilence_ = 30;
  QPointer<klovi::app::WarmupState> warmup_;
};

}  // namespace klovi::gui::general
