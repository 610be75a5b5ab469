// app::SettingsAutoSaveController: the object a settings screen binds its
// controls to. Every edit is saved on its own, with no Save button: at once
// for most fields, once typing pauses for the free-text ones (keys,
// endpoints, days). A save is a locked read-merge-write of the settings
// file (SettingsMerge over what the file holds at that moment), so values
// another writer stored since the screen last read the file survive, and
// the screen then shows them.
//
// Nothing is written before configure(). A failed save shows "Save failed: "
// and the reason, changes neither `settings` nor `baseline`, and is tried
// again by the next edit, debounced save or flushPendingSave().
//
// Threading: main thread only (the scheduler's thread). A save blocks the
// caller for the write, including up to 10 s waiting for the file's lock.
// Destroying the controller drops a debounced save still waiting.
#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <string>

#include "klovi/app/settings/klovi_settings.h"
#include "klovi/app/settings/settings_model.h"
#include "klovi/app/settings/settings_scheduler.h"

namespace klovi::app {

struct SettingsSaveStatus {
  enum class Kind { idle, saved, failed };
  Kind kind = Kind::idle;
  std::string text;  // for failed: what the user reads

  static SettingsSaveStatus idle() { return {}; }
  static SettingsSaveStatus saved() { return {Kind::saved, {}}; }
  static SettingsSaveStatus failed(std::string text) { return {Kind::failed, std::move(text)}; }

  friend bool operator==(const SettingsSaveStatus&, const SettingsSaveStatus&) = default;
};

class SettingsAutoSaveController : public QObject {
  Q_OBJECT

 public:
  struct Options {
    double debounceInterval = 0.5;      // seconds after a debounced edit
    double savedStatusHoldSeconds = 3;  // how long `saved` stays
  };

  // Unconfigured: default settings, empty path, status idle. Requires:
  // `model` and `scheduler` outlive the controller.
  SettingsAutoSaveController(SettingsModel& model, SettingsScheduler& scheduler, Options options,
                             std::string configEnvPath = {}, QObject* parent = nullptr);
  ~SettingsAutoSaveController() override;

  const KloviSettings& settings() const { return settings_; }
  const KloviSettings& baseline() const { return baseline_; }
  const SettingsSaveStatus& saveStatus() const { return saveStatus_; }
  const std::string& configEnvPath() const { return configEnvPath_; }

  // A screen's edit: stored and published, then saved at once, scheduled
  // after the debounce (replacing a waiting one), or nothing when equal.
  void setSettings(KloviSettings settings);

  // Applied to the merged settings just before they are written; by default
  // the identity. The file and `baseline` get its result, `settings` keeps
  // the merged value.
  void setValidateBeforeWrite(std::function<KloviSettings(KloviSettings)> validate);

  // Binds the controller to a file and the settings read from it: pending
  // work dropped, status idle, no save.
  void configure(KloviSettings initial, std::string configEnvPath);

  // Saves now what is waiting, or retries a failed save; else nothing.
  void flushPendingSave();

  // Takes in the file's current contents (read without the lock) without
  // losing unsaved edits; a waiting save stays waiting.
  void syncFromDisk();

  bool hasPendingSave() const { return pendingWorkItem_ != nullptr; }

 signals:
  void settingsChanged();
  void baselineChanged();
  void saveStatusChanged();

 private:
  void applyInternally(KloviSettings settings);
  void setBaseline(KloviSettings baseline);
  void setSaveStatus(SettingsSaveStatus status);
  void performSave();

  SettingsModel& model_;
  SettingsScheduler& scheduler_;
  Options options_;
  std::string configEnvPath_;
  KloviSettings settings_;
  KloviSettings baseline_;
  SettingsSaveStatus saveStatus_;
  std::function<KloviSettings(KloviSettings)> validateBeforeWrite_;
  std::unique_ptr<SettingsScheduler::Handle> pendingWorkItem_;
  std::unique_ptr<SettingsScheduler::Handle> statusResetItem_;
  bool lastSaveFailed_ = false;
};

}  // namespace klovi::app
