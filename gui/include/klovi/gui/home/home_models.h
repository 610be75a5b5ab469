// home::HomeModels: what the home window shows and asks of the application,
// handed in by the application: the General tab's models (the stack, the
// services, the settings seams, the announcements to follow), the rest of
// the seams its tabs take, the parts of the recordings screens, the
// permission row and the usage card as the application reads them, and,
// for what only the application can read or do (its requested tab, the
// sheet on show and the dialog that shows it, the quick-note runtimes, the
// probe requests of other screens), functions.
//
// Threading: main thread.
#pragma once

#include <QDialog>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "klovi/app/delivery/delivery_retry.h"
#include "klovi/app/delivery/outbox_model.h"
#include "klovi/app/history/recordings_history_model.h"
#include "klovi/gui/general/active_sheet.h"
#include "klovi/gui/general/general_models.h"
#include "klovi/gui/general/permission_row.h"
#include "klovi/gui/general/usage_stats_model.h"
#include "klovi/gui/history/history_row_view.h"
#include "klovi/gui/history/transcribe_log_sheet.h"
#include "klovi/gui/home/active_sheet_host.h"
#include "klovi/gui/kit/ui_clock.h"
#include "klovi/platform/process_table.h"

namespace klovi::app {
class NotesDeliveryService;
}  // namespace klovi::app

namespace klovi::voice {
struct DictationInsertionOS;
struct HotkeySpec;
}  // namespace klovi::voice

namespace klovi::gui::general {
class Updater;
}  // namespace klovi::gui::general

namespace klovi::gui::quick_notes {
class DictationMount;
class VoiceCaptureMount;
}  // namespace klovi::gui::quick_notes

namespace klovi::gui::home {

// What the awaiting-delivery rows ask of the window; an empty member does
// nothing.
struct RecordingsCallbacks {
  // A retry handed to the in-application drain.
  klovi::app::DeliveryRetry::App notesRetry = {};
  // Reconnect this Notion profile.
  std::function<void(const std::string& profileId)> reconnectNotion = {};
  // Show the Apple Notes access settings.
  std::function<void()> openNotesAccess = {};
};

struct HomeModels {
  general::GeneralModels general;
  platform::ProcessTable& processes;

  // The tab another screen asked for, and its clearing once delivered.
  std::function<std::optional<std::string>()> requestedHomeTab;
  std::function<void()> clearRequestedHomeTab;
  std::function<int()> awaitingDeliveryCount;
  std::function<void()> openQuickNotes;
  // A quiet probe another screen asked for.
  std::function<bool()> setupProbeRefreshRequested;
  std::function<void()> advanceSetupRefreshGeneration;
  std::function<klovi::app::NotesDeliveryService*()> notesDrain;
  std::function<general::Updater*()> updater;
  // The quick-note runtimes as mounted now (null: none).
  std::function<const quick_notes::VoiceCaptureMount*()> voiceMount;
  std::function<const quick_notes::DictationMount*()> dictationMount;
  std::function<voice::DictationInsertionOS()> liveInsertionOS;
  std::function<bool(const voice::HotkeySpec&)> hotkeyHeldElsewhere;
  std::function<bool()> accessibilityBusReachable;

  // The parts of the screens the application reads.
  ActiveSheetHost::Parts sheetParts;
  std::function<QDialog*(kit::UiClock& clock, const general::ActiveSheet& sheet,
                         klovi::app::RecordingsHistoryModel::NotesRetry notesRetry,
                         bool reduceMotion, QWidget* parent)>
      makeSheetView;
  std::function<history::RecordingsHistoryModel::Shared()> historyShared;
  std::function<history::HistoryRowHost(kit::UiClock&)> rowHost;
  std::function<history::TranscribeLogSeams(kit::UiClock&)> logSeams;
  std::function<std::unique_ptr<klovi::app::OutboxModel>(RecordingsCallbacks)> makeOutbox;
  std::function<general::UsageStatsModel::Parts()> usageStats;
  std::function<general::PermissionRow::Parts()> permissionRow;
};

}  // namespace klovi::gui::home
