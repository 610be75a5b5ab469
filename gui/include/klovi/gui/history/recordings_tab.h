// history::RecordingsTab: the Recordings tab of the home window's
// settings. One column, 22 between its blocks:
//   1. the notes still awaiting delivery (the host puts its section, over
//      the tab's outbox model, into awaitingDeliverySlot(); it takes no
//      room while the outbox is empty);
//   2. "Recent recordings": the five newest rows of the library, rules
//      between them ("No recordings yet." once loaded with none, the
//      loading indicator before), and "See all recordings…", which asks
//      the host for the full history;
//   3. "Audio": "Keep audio for" so many days (0 keeps them forever);
//   4. "Auto-stop on silence": the switch and its minutes, the warning's
//      seconds, and a warning chip when the warning would be as long as the
//      stop itself.
//
// It edits three settings (audio retention, auto-stop seconds, warning
// seconds) through the home window's one auto-save controller, which saves
// them; it deletes no file. Shortening the retention so that kept
// recordings would go asks first ("Delete N recordings?", whose default and
// first focus is "Cancel"); a shortening that deletes nothing, a raise and
// 0 are stored at once. The retention field commits when it is left (or on
// Return); leaving it unchanged shows the stored value again. A negative
// number stores 0, a text that is no integer (in the user's locale)
// changes nothing.
//
// For as long as it exists the tab owns one history model over the
// application's history store and one outbox model; while it is shown the
// history model runs (and the activity model is told), and when its window
// becomes active again both read afresh.
//
// Accessible names: "See all recordings…", "Keep audio for (days)",
// "Stop recording after a stretch of silence", "Stop after" (its
// description the minutes shown), "Warn me before recording stops
// (seconds)", the chip by its text; each history row as its own header
// says.
//
// Threading: main thread.
#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "klovi/app/delivery/outbox_model.h"
#include "klovi/app/history/audio_retention_change.h"
#include "klovi/app/history/recordings_history_model.h"
#include "klovi/app/settings/settings_auto_save_controller.h"
#include "klovi/gui/history/history_row_view.h"
#include "klovi/gui/kit/setting_anchor.h"
#include "klovi/gui/kit/ui_clock.h"

class QAbstractButton;
class QLabel;
class QLineEdit;
class QSpinBox;
class QVBoxLayout;

namespace klovi::gui::kit {
class InfoHintPresenter;
class SettingsCard;
class StatusChip;
}  // namespace klovi::gui::kit

namespace klovi::gui::history {

class HistoryLoadingIndicator;

class RecordingsTab : public QWidget {
 public:
  static constexpr int kRecentRows = 5;

  // What the tab stands on. Every reference must outlive the tab.
  struct Stack {
    klovi::app::AppEnvironment env;
    klovi::app::HistoryStore& history;
    RecordingsHistoryModel::Shared shared;
    // Told when the tab is shown and hidden; may be null.
    klovi::app::RecordingsActivityModel* activity = nullptr;
    // Handed to the history model's delivery retries.
    RecordingsHistoryModel::NotesRetry notesRetry = {};
    // Makes the tab's outbox model, once, with the tab.
    std::function<std::unique_ptr<klovi::app::OutboxModel>()> makeOutbox;
  };
  // The window the tab sits in.
  struct Host {
    klovi::app::SettingsAutoSaveController& settings;
    kit::SettingsFocusChannel& channel;
    kit::InfoHintPresenter& hints;
    kit::UiClock& clock;
    // What each history row asks of the window.
    HistoryRowHost rows;
    // Opens the full recordings history.
    std::function<void()> openHistory;
    // Motion off: the switch's knob jumps rather than slides.
    bool reduceMotion = false;
  };

  RecordingsTab(Stack stack, Host host, QWidget* parent = nullptr);
  ~RecordingsTab() override;

  // The awaiting-delivery section's place; setAwaitingDelivery() puts one
  // there (taking ownership; null takes it away). The place shows while
  // the section does.
  QWidget& awaitingDeliverySlot() const { return *awaitingSlot_; }
  void setAwaitingDelivery(QWidget* section);
  klovi::app::OutboxModel& outbox() const { return *outbox_; }
  RecordingsHistoryModel& historyModel() const { return *model_; }
  // The recent rows on show, in order.
  const std::vector<HistoryRowView*>& rowViews() const { return rows_; }
  // The rules between them.
  int ruleCount() const { return static_cast<int>(rules_.size()); }
  // The retention confirmation while it is open.
  QMessageBox* retentionConfirmation() const { return confirm_; }

  // What the tab derives from the present settings: the minutes shown, the
  // warning chip's text and the vault the rows get.
  int autoStopMinutes() const;
  int lastMinutes() const { return lastMinutes_; }
  std::optional<std::string> warnLeadCollisionNotice() const;
  std::optional<std::string> vault() const;
  long long retentionDraft() const { return retentionDraft_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* buildRecent();
  QWidget* buildAudio();
  QWidget* buildAutoStop();
  void rebuildRows();
  void followSettings();
  void setDraft(long long draft);
  void retentionFocusIn();
  void retentionFocusOut();
  void commitRetention();
  void confirmRetention(klovi::app::AudioRetentionChange::Consequence consequence);
  void setAutoStopOn(bool on);
  void stepTo(int minutes);
  void commitWarning();
  void editSettings(const std::function<void(klovi::app::KloviSettings&)>& change);
  QWidget* anchored(const char* id, QWidget* row);

  Stack stack_;
  Host host_;
  std::unique_ptr<RecordingsHistoryModel> model_;
  std::unique_ptr<klovi::app::OutboxModel> outbox_;
  QWidget* awaitingSlot_ = nullptr;
  QWidget* awaiting_ = nullptr;
  kit::SettingsCard* recentCard_ = nullptr;
  QWidget* loadingRow_ = nullptr;
  QWidget* emptyRow_ = nullptr;
  std::vector<HistoryRowView*> rows_;
  std::vector<QWidget*> rules_;
  // A row's place in the card, by the row.
  std::vector<std::pair<HistoryRowView*, QWidget*>> holders_;
  QLineEdit* retention_ = nullptr;
  QAbstractButton* autoStop_ = nullptr;
  QSpinBox* minutes_ = nullptr;
  QLabel* minutesLabel_ = nullptr;
  QLineEdit* warning_ = nullptr;
  QWidget* noticeRow_ = nullptr;
  QWidget* noticeHolder_ = nullptr;
  kit::StatusChip* notice_ = nullptr;
  QPointer<QMessageBox> confirm_;
  std::optional<klovi::app::AudioRetentionChange::Consequence> pending_;
  int lastMinutes_ = 5;
  bool seeded_ = false;
  bool syncing_ = false;
  long long retentionDraft_ = 0;
  long long retentionAtFocus_ = 0;
  bool retentionFocused_ = false;
  bool shown_ = false;
  bool shownOnce_ = false;
  bool active_ = false;
  QMetaObject::Connection focusWatch_;
};

}  // namespace klovi::gui::history
