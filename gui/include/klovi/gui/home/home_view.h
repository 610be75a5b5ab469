// home::HomeView: the content of the main window once the walkthrough has
// been completed, 820 x 560: the rail (HomeRail) at the leading edge, a
// divider and the content column, a scroll area over the screen of the
// selected tab (the tabs not built yet are named placeholder pages).
//
// Around that it owns what its tabs share: the settings being edited
// through one auto-save controller (saved after each edit; a pending
// debounced edit is written when the view is hidden, when its window stops
// being active and when the application quits; from the first appearance
// on, a write that would store the pinned-note quick-note mode with no
// usable note stores the default mode and note instead), the "Settings
// saved" toast and the failure row under the window, the go-to of a
// settings row (the rail's search, --setting, the Recordings tab's
// shortcuts) with its scroll-and-highlight (a search's choice of a row
// that names a command also runs it: "Open quick notes" opens the Quick
// notes window), the quiet probes of the
// walkthrough's steps whose outcomes the General tab shows, and the
// reactions to the application model: an open-tab request switches the
// tab (a token that names no tab changes nothing) and is cleared after
// delivery; while the model's active sheet holds a case, its sheet shows
// over the window (the history sheet; for the others, until their screens
// land, a placeholder named for the sheet) and closing it clears the
// active sheet (the tour's through closeTour); a new case replaces the
// sheet on show.
//
// Launch options act once: the tab at creation (a token that names no tab
// gives General), the history sheet and the setting at the first
// appearance (a setting not in the catalogue, or not shown in the present
// configuration, is ignored).
//
// Threading: main thread. The probes run on threads of the view, which
// its destructor stops and waits for.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "klovi/app/onboarding/notification_status_probe.h"
#include "klovi/app/onboarding/step_outcome.h"
#include "klovi/app/settings/settings_auto_save_controller.h"
#include "klovi/app/settings/settings_focus_coordinator.h"
#include "klovi/app/settings/settings_index.h"
#include "klovi/app/settings/settings_model.h"
#include "klovi/app/settings/settings_visibility.h"
#include "klovi/gui/home/home_models.h"
#include "klovi/gui/home/home_rail.h"
#include "klovi/gui/home/home_tab.h"
#include "klovi/gui/kit/setting_anchor.h"
#include "klovi/gui/kit/ui_clock.h"

class QLabel;
class QStackedWidget;

namespace klovi::app {
class DestinationOverridesModel;
}  // namespace klovi::app

namespace klovi::gui::history {
class RecordingsHistorySheet;
class RecordingsTab;
}  // namespace klovi::gui::history

namespace klovi::gui::kit {
class EasedValue;
class InfoHintPresenter;
class ShortcutArming;
}  // namespace klovi::gui::kit

namespace klovi::voice {
class DictationBlockModel;
}

namespace klovi::gui::quick_notes {
class DictationTab;
class VoiceTab;
}  // namespace klovi::gui::quick_notes

namespace klovi::gui::ai {
class ProvidersTab;
class ProvidersTabModel;
class SummarizationTab;
class TranscriptionTab;
}  // namespace klovi::gui::ai

namespace klovi::gui::general {
class GeneralTab;
class StartupUpdatesSection;
}  // namespace klovi::gui::general

namespace klovi::app {
class LoginItemModel;
class TemplatePreviewModel;
}  // namespace klovi::app

namespace klovi::gui::home {

class ActiveSheetHost;
class ProbeWorkers;
class RailImportTarget;
class RailRecordButton;
class WindowFileDragTracker;

class HomeView : public QWidget {
  Q_OBJECT

 public:
  using HomeTab = home::HomeTab;

  static constexpr int kWidth = 820;
  static constexpr int kHeight = 560;

  struct Params {
    // The launch options (--tab, --sheet history, --setting).
    std::optional<std::string> initialTab = std::nullopt;
    bool openHistorySheetOnAppear = false;
    std::optional<std::string> initialSetting = std::nullopt;
    // The auto-save's timers; null: the main queue.
    klovi::app::SettingsScheduler* scheduler = nullptr;
    // The version line; none: this build's (VersionLine::compiled).
    std::optional<VersionLine> version = std::nullopt;
    // The desktop asks for reduced motion: nothing in the window animates
    // (the switches jump, the highlights and the scroll to a setting come
    // at once, the Recordings dot and the record button's ring stand
    // still, the tour turns at once, the saved toast comes and goes at
    // once), the sheets over it included.
    bool reduceMotion = false;
  };

  // Requires: `models.general.stack` holds a stack; every reference in
  // `models` and `clock` outlive the view.
  HomeView(HomeModels models, kit::UiClock& clock, Params params, QWidget* parent = nullptr);
  ~HomeView() override;

  HomeTab selectedTab() const { return selectedTab_; }
  void setSelectedTab(HomeTab tab);

  // Shows a settings row: its tab is selected and a focus request is made
  // (a new nonce each time). False, changing nothing, when no tab shows the
  // row's segment or the row is not shown in the present configuration.
  bool go(const klovi::app::SettingsIndexEntry& entry);

  // What the settings search and the go-to judge rows against, built anew
  // from the edited settings and the destinations on each call.
  klovi::app::SettingsVisibility settingsVisibility() const;

  // The probe routines (each does nothing while one runs, see `refreshing`).
  // probeQuietly: the last notification status the recorder wrote, then
  // the destination, plug-in and model probes at once, stored together;
  // then, while an Apple Notes destination is set or a note awaits Apple
  // Notes access, the Apple Notes setup's permission status is refreshed
  // when Notes runs (the quiet probe never starts it).
  void probeQuietly();
  // refresh: the three probes forgotten, then run one after another 0.2 s
  // apart, then the recorder asked for its notification permission, then,
  // on the same condition, the Apple Notes permission status refreshed
  // whether or not Notes runs.
  void refresh();
  // reprobePlugin: the plug-in probe again; its outcome is dropped when a
  // refresh or a newer re-probe began meanwhile.
  void reprobePlugin();
  // reprobeModels: the models probe again, its outcome stored when it
  // returns (also while a refresh runs, which probes the models itself
  // later).
  void reprobeModels();

  // How a request of another screen for a quiet probe waits for a refresh
  // still running: checked every kProbeRequestPoll seconds, at most
  // kProbeRequestChecks times; then it probes anyway (the probe does
  // nothing while the refresh runs) and the request is cleared.
  static constexpr double kProbeRequestPoll = 0.2;
  static constexpr int kProbeRequestChecks = 50;

  const std::map<std::string, klovi::app::StepOutcome>& results() const { return results_; }
  bool refreshing() const { return refreshing_; }
  klovi::app::NotifAuthStatus notifStatus() const { return notifStatus_; }

  klovi::app::SettingsAutoSaveController& autoSave() const { return *autoSave_; }
  klovi::app::SettingsFocusCoordinator& settingFocus() const { return *focus_; }
  HomeRail& rail() const { return *rail_; }
  // The page of `tab` in the content column.
  QWidget& page(HomeTab tab) const;
  history::RecordingsTab& recordingsTab() const { return *recordings_; }
  general::GeneralTab& generalTab() const { return *general_; }
  // The Dictation tab and the model it shows.
  quick_notes::DictationTab& dictationTab() const { return *dictation_; }
  voice::DictationBlockModel& dictationModel() const { return *dictationModel_; }
  // The Quick notes tab.
  quick_notes::VoiceTab& voiceTab() const { return *voice_; }
  // The Providers tab and the model it shows; the Transcription tab.
  ai::ProvidersTab& providersTab() const { return *providers_; }
  ai::ProvidersTabModel& providersModel() const { return *providersModel_; }
  ai::TranscriptionTab& transcriptionTab() const { return *transcription_; }
  // Null while the stack has no templates model.
  ai::SummarizationTab* summarizationTab() const { return summarization_; }
  // The rail's controls; null without a record bar (an import queue).
  RailRecordButton* recordButton() const { return recordButton_; }
  RailImportTarget* importTarget() const { return importTarget_; }
  // Whether a drag carrying files is over the window.
  bool fileDragOverWindow() const { return fileDragOverWindow_; }
  // The toast, shown while the last save is fresh (it fades in and out
  // over 0.2 s on the view's clock, easing in and out; with reduced motion
  // it comes and goes at once, and it is hidden once faded out); the
  // failure row, shown while the last save failed.
  QWidget& savedToast() const;
  // The opacity the toast is drawn with now, from 0 to 1.
  double savedToastOpacity() const;
  QWidget& failureRow() const;
  history::RecordingsHistorySheet* historySheet() const;
  // The dialog of the active sheet on show (the history sheet or a
  // placeholder), or null.
  QDialog* sheet() const;

 signals:
  void selectedTabChanged();
  // results, refreshing or notifStatus changed.
  void probesChanged();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWidget* buildContent();
  void buildRailControls();
  RecordingsCallbacks recordingsCallbacks();
  QWidget* buildGeneralTab(QWidget* parent);
  // Asks the recorder for the notification permission again (off the main
  // thread), keeps the answer, tells the tabs, then calls `done`.
  void recheckNotifications(std::function<void()> done);
  QWidget* buildDictationTab(QWidget* parent);
  QWidget* buildVoiceTab(QWidget* parent);
  QWidget* buildProvidersTab(QWidget* parent);
  QWidget* buildSummarizationTab(QWidget* parent);
  void setFileDragOverWindow(bool over);
  void refreshRail();
  void onTabRequest();
  void onTabChange();
  void onSaveStatus();
  void onBaselineChanged();
  void onActiveSheet();
  QDialog* makeSheet(const general::ActiveSheet& sheet);
  // The Apple Notes permission refresh that ends a probe routine; then
  // `refreshing` clears.
  void refreshNotesAccess(bool onlyWhileNotesRuns);
  void onProbeRequest();
  void answerProbeRequest(int checksLeft);
  void firstAppearance();
  void placeToast();
  void refreshStep(int step);
  void finishRefreshing();
  void setResult(const std::string& key, klovi::app::StepOutcome outcome);
  bool motionAllowed() const;

  HomeModels models_;
  kit::UiClock& clock_;
  Params params_;
  VersionLine version_;
  HomeTab selectedTab_ = HomeTab::general;
  klovi::app::SettingsModel settingsModel_;
  std::unique_ptr<klovi::app::SettingsAutoSaveController> autoSave_;
  std::unique_ptr<klovi::app::SettingsFocusCoordinator> focus_;
  std::unique_ptr<kit::SettingsFocusChannel> channel_;
  std::optional<klovi::app::SettingsVisibility> searchVisibility_;
  HomeRail* rail_ = nullptr;
  kit::SettingsScrollHost* scroll_ = nullptr;
  QStackedWidget* pages_ = nullptr;
  history::RecordingsTab* recordings_ = nullptr;
  // What the settings tabs share: one open hint, one armed shortcut field.
  std::unique_ptr<kit::InfoHintPresenter> hints_;
  std::unique_ptr<kit::ShortcutArming> arming_;
  general::GeneralTab* general_ = nullptr;
  // The startup block's login item, over the walkthrough's; the block
  // itself waits for the model's updater.
  std::unique_ptr<klovi::app::LoginItemModel> loginItem_;
  general::StartupUpdatesSection* startup_ = nullptr;
  std::unique_ptr<voice::DictationBlockModel> dictationModel_;
  quick_notes::DictationTab* dictation_ = nullptr;
  quick_notes::VoiceTab* voice_ = nullptr;
  std::unique_ptr<ai::ProvidersTabModel> providersModel_;
  ai::ProvidersTab* providers_ = nullptr;
  ai::TranscriptionTab* transcription_ = nullptr;
  std::unique_ptr<klovi::app::DestinationOverridesModel> overridesModel_;
  // The editor sheet's previews; made with the Summarization tab.
  std::unique_ptr<klovi::app::TemplatePreviewModel> preview_;
  ai::SummarizationTab* summarization_ = nullptr;
  RailRecordButton* recordButton_ = nullptr;
  RailImportTarget* importTarget_ = nullptr;
  WindowFileDragTracker* dragTracker_ = nullptr;
  bool fileDragOverWindow_ = false;
  QWidget* toast_ = nullptr;
  // A member, so its frames stop before the toast, a child, goes.
  std::unique_ptr<kit::EasedValue> toastFade_;
  QWidget* failureRow_ = nullptr;
  QWidget* failureChip_ = nullptr;
  // The sheet on show and the case it shows.
  std::unique_ptr<ActiveSheetHost> sheets_;
  bool loadedOnce_ = false;
  bool observing_ = false;
  bool active_ = false;
  std::map<std::string, klovi::app::StepOutcome> results_;
  bool refreshing_ = false;
  int pluginReprobeGeneration_ = 0;
  klovi::app::NotifAuthStatus notifStatus_ = klovi::app::NotifAuthStatus::unknown;
  std::string lastSpeechModel_;
  kit::UiTimer refreshPause_;
  kit::UiTimer probeRequestWait_;
  bool answeringProbeRequest_ = false;
  std::unique_ptr<ProbeWorkers> workers_;
};

}  // namespace klovi::gui::home
