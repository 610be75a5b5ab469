// The models of the home window and its General tab, read out of the
// application model.
#include <QPointer>

#include "klovi/gui/app/active_sheet_view.h"
#include "klovi/gui/app/recordings_parts.h"
#include "klovi/gui/app/screen_parts.h"
#include "klovi/voice/dictation/dictation_inserter.h"

namespace klovi::gui::app {

namespace {

using general::AppNotice;

// Connects the model's signal of `notice` to `react` for as long as
// `context` stands.
void observe(AppModel& model, AppNotice notice, QObject* context, std::function<void()> react) {
  // Turns the notice into a pointer to the matching signal. The return type is spelled out because
  // the nullptr after the switch would otherwise clash with the member pointers. A new notice
  // needs its own case here, or observing it connects nothing.
  const auto signal = [notice]() -> void (AppModel::*)() {
    switch (notice) {
      case AppNotice::activeSheet:
        return &AppModel::activeSheetChanged;
      case AppNotice::awaitingDelivery:
        return &AppModel::awaitingDeliveryObserved;
      case AppNotice::awaitingNotesAccess:
        return &AppModel::awaitingNotesAccessChanged;
      case AppNotice::menubarHelperStatus:
        return &AppModel::menubarHelperStatusChanged;
      case AppNotice::requestedHomeTab:
        return &AppModel::requestedHomeTabChanged;
      case AppNotice::settingsSearchFocus:
        return &AppModel::settingsSearchFocusRequested;
      case AppNotice::setupProbeRefreshRequested:
        return &AppModel::setupProbeRefreshRequestedChanged;
      case AppNotice::setupRefreshGeneration:
        return &AppModel::setupRefreshGenerationChanged;
      case AppNotice::tourState:
        return &AppModel::tourStateChanged;
      case AppNotice::updaterAttached:
        return &AppModel::updaterAttached;
      case AppNotice::voiceRuntimes:
        return &AppModel::voiceRuntimesChanged;
    }
    return nullptr;
  }();
  // Each call adds a connection of its own, so observing the same notice twice runs both
  // reactions. The context is the receiver, which makes Qt drop the connection when it is
  // destroyed; a reaction may therefore use the context without a guard.
  if (signal != nullptr) QObject::connect(&model, signal, context, std::move(react));
}

}  // namespace

// The plain fields are read from the model once, here, while the callbacks ask it again at each
// call and so see sheets, setups and helper status that change later. The callbacks hold a bare
// pointer: the model must outlive whatever keeps the returned struct and calls them.
general::GeneralModels generalModels(AppModel& model) {
  AppModel* m = &model;
  return general::GeneralModels{
      .stack = model.stack(),
      .services = model.services(),
      .refusals = model.refusals(),
      .defaults = model.defaults(),
      .zone = model.zone(),
      .hotkeySuspension = model.hotkeySuspension(),
      .observe =
          [m](AppNotice notice, QObject* context, std::function<void()> react) {
            // This is the free function above, not the field being filled in.
            observe(*m, notice, context, std::move(react));
          },
      .activeSheet = [m] { return m->activeSheet(); },
      .setActiveSheet =
          [m](std::optional<general::ActiveSheet> sheet) { m->setActiveSheet(std::move(sheet)); },
      .openTour = [m] { m->openTour(); },
      .tourHasUnseenSteps = [m] { return m->tourHasUnseenSteps(); },
      .setSetupProbeRefreshRequested =
          [m](bool requested) { m->setSetupProbeRefreshRequested(requested); },
      .notesSetup = [m] { return m->notesSetup(); },
      .notionSetup = [m] { return m->notionSetup(); },
      .credentialKeeping = [m] { return m->credentialKeeping(); },
      .awaitingNotesAccess = [m] { return m->awaitingNotesAccess(); },
      .menubarHelperStatus = [m] { return m->menubarHelperStatus(); },
      .modelWarmup = [m] { return m->modelWarmup(); },
      .resetWalkthrough = [m] { m->resetWalkthrough(); },
      .applyMeetingDetect = [m](bool enabled) { m->applyMeetingDetect(enabled); }};
}

// Wraps the General tab's models and adds what the rest of the home window needs, all from the
// same model. As in generalModels, plain fields such as the processes and the sheet parts are read
// now and the callbacks ask at call time. The model must outlive the callbacks here as well,
// except for clearRequestedHomeTab, which checks first.
home::HomeModels homeModels(AppModel& model) {
  AppModel* m = &model;
  return home::HomeModels{
      .general = generalModels(model),
      .processes = model.processes(),
      .requestedHomeTab = [m] { return m->requestedHomeTab(); },
      // The request may outlive the model (cleared on a later turn).
      .clearRequestedHomeTab =
          [model = QPointer<AppModel>(m)] {
            // The guarded pointer turns null when the model is destroyed, so a late call does
            // nothing.
            if (model) model->clearRequestedHomeTab();
          },
      .awaitingDeliveryCount = [m] { return m->awaitingDeliveryCount(); },
      .openQuickNotes = [m] { m->openQuickNotes(); },
      .setupProbeRefreshRequested = [m] { return m->setupProbeRefreshRequested(); },
      .advanceSetupRefreshGeneration = [m] { m->advanceSetupRefreshGeneration(); },
      .notesDrain = [m] { return m->notesDrain(); },
      .updater = [m] { return m->updater(); },
      .voiceMount = [m]() -> const quick_notes::VoiceCaptureMount* { return m->voiceMount(); },
      .dictationMount = [m]() -> const quick_notes::DictationMount* { return m->dictationMount(); },
      .liveInsertionOS = [m] { return m->liveInsertionOS(); },
      .hotkeyHeldElsewhere =
          [m](const voice::HotkeySpec& spec) { return m->hotkeyHeldElsewhere(spec); },
      .accessibilityBusReachable = [m] { return m->accessibilityBusReachable(); },
      .sheetParts = activeSheetParts(model),
      .makeSheetView =
          [m](kit::UiClock& clock, const general::ActiveSheet& sheet,
              klovi::app::RecordingsHistoryModel::NotesRetry notesRetry, bool reduceMotion,
              QWidget* parent) {
            // Only the model is bound in advance. The clock, the retry and the parent come from
            // the caller, so the sheet runs on the clock of whoever shows it. MainWindow calls the
            // same function with its own clock and retry for the sheets it presents itself.
            return makeActiveSheetView(*m, clock, sheet, std::move(notesRetry), reduceMotion,
                                       parent);
          },
      .historyShared = [m] { return historyShared(*m); },
      .rowHost = [m](kit::UiClock& clock) { return recordingsRowHost(*m, clock); },
      .logSeams = [m](kit::UiClock& clock) { return logSeams(*m, clock); },
      .makeOutbox =
          [m](home::RecordingsCallbacks callbacks) {
            return makeOutboxModel(*m, std::move(callbacks));
          },
      .usageStats = [m] { return usageStatsParts(*m); },
      .permissionRow = [m] { return permissionRowParts(*m); }};
}

}  // namespace klovi::gui::app
