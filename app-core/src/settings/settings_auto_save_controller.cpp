/*
 * Saves edited settings on its own, at once or after a pause, depending on what changed. settings_
 * is what the user sees and baseline_ what was last known to be on disk; merging both with a fresh
 * read lets edits here and changes made elsewhere to the file meet. User edits come in through
 * setSettings, while values from a save or from disk go through applyInternally, which does not
 * schedule another save. configure must supply a path before anything is written.
 */
#include "klovi/app/settings/settings_auto_save_controller.h"

#include <utility>

#include "klovi/app/settings/settings_change_classifier.h"
#include "klovi/app/settings/settings_merge.h"

namespace klovi::app {

SettingsAutoSaveController::SettingsAutoSaveController(SettingsModel& model,
                                                       SettingsScheduler& scheduler,
                                                       Options options, std::string configEnvPath,
                                                       QObject* parent)
    : QObject(parent),
      model_(model),
      scheduler_(scheduler),
      options_(options),
      configEnvPath_(std::move(configEnvPath)),
      validateBeforeWrite_([](KloviSettings s) { return s; }) {}

// The handles go with the members, which cancels both timers.
SettingsAutoSaveController::~SettingsAutoSaveController() = default;

void SettingsAutoSaveController::setSettings(KloviSettings settings) {
  KloviSettings old = std::exchange(settings_, std::move(settings));
  emit settingsChanged();
  switch (SettingsChangeClassifier::classify(old, settings_)) {
    case SettingsChangeKind::none:
      return;
    case SettingsChangeKind::immediate:
      // The save writes the whole current settings, so pending debounced
      // edits go with it.
      pendingWorkItem_.reset();
      performSave();
      return;
    case SettingsChangeKind::debounced:
      // Replacing the handle cancels the earlier timer, so the pause starts over with each edit.
      pendingWorkItem_ = scheduler_.schedule(options_.debounceInterval, [this] {
        // Cleared before the save, so that a later flushPendingSave does not take this item as
        // still pending.
        pendingWorkItem_.reset();
        performSave();
      });
      return;
  }
}

void SettingsAutoSaveController::setValidateBeforeWrite(
    std::function<KloviSettings(KloviSettings)> validate) {
  // Must hold a callable function, since performSave calls it without a check.
  validateBeforeWrite_ = std::move(validate);
}

void SettingsAutoSaveController::applyInternally(KloviSettings settings) {
  settings_ = std::move(settings);
  emit settingsChanged();
}

void SettingsAutoSaveController::setBaseline(KloviSettings baseline) {
  baseline_ = std::move(baseline);
  emit baselineChanged();
}

void SettingsAutoSaveController::setSaveStatus(SettingsSaveStatus status) {
  saveStatus_ = std::move(status);
  emit saveStatusChanged();
}

void SettingsAutoSaveController::performSave() {
  if (configEnvPath_.empty()) return;
  // A copy, so the merge works on one state even if settings_ changes during the save.
  const KloviSettings current = settings_;
  KloviSettings merged = current;
  // Copied: the function may be replaced by an observer while it runs.
  const auto validate = validateBeforeWrite_;
  auto saved = model_.saveMerging(
      configEnvPath_,
      [&](const KloviSettings& fresh) -> std::expected<KloviSettings, SettingsSaveError> {
        merged = SettingsMerge::merge(current, baseline_, fresh);
        return validate(merged);
      });
  // On failure settings_ and baseline_ stay as they are, so the edits still count as unsaved and
  // flushPendingSave can try again.
  if (!saved) {
    lastSaveFailed_ = true;
    setSaveStatus(SettingsSaveStatus::failed("Save failed: " + saved.error().userText()));
    return;
  }
  lastSaveFailed_ = false;
  // The baseline takes what was really persisted, after validation, while the visible settings
  // take the merged values from before it.
  setBaseline(std::move(saved->persisted));
  applyInternally(std::move(merged));
  setSaveStatus(SettingsSaveStatus::saved());
  statusResetItem_ = scheduler_.schedule(options_.savedStatusHoldSeconds, [this] {
    statusResetItem_.reset();
    // A failure may have replaced the status during the hold time, and it must stay visible.
    if (saveStatus_.kind == SettingsSaveStatus::Kind::saved) {
      setSaveStatus(SettingsSaveStatus::idle());
    }
  });
}

void SettingsAutoSaveController::flushPendingSave() {
  if (pendingWorkItem_) {
    pendingWorkItem_.reset();
    performSave();
  } else if (lastSaveFailed_) {
    performSave();
  }
}

void SettingsAutoSaveController::syncFromDisk() {
  if (configEnvPath_.empty()) return;
  KloviSettings onDisk = model_.load(configEnvPath_);
  // Needs the old baseline to tell local edits from changes on disk, so it has to come before
  // setBaseline.
  applyInternally(SettingsMerge::merge(settings_, baseline_, onDisk));
  setBaseline(std::move(onDisk));
}

void SettingsAutoSaveController::configure(KloviSettings initial, std::string configEnvPath) {
  // Both timers are dropped first, so no save or status reset meant for the former file fires
  // after the switch.
  pendingWorkItem_.reset();
  statusResetItem_.reset();
  lastSaveFailed_ = false;
  configEnvPath_ = std::move(configEnvPath);
  applyInternally(initial);
  setBaseline(std::move(initial));
  setSaveStatus(SettingsSaveStatus::idle());
}

}  // namespace klovi::app
