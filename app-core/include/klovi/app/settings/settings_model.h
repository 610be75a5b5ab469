// app::SettingsModel: the operations between the settings record
// (KloviSettings) and the settings file: read the file into a record, map
// a key-value dictionary to a record and back, and write a record through
// the settings-file writer, keeping every line the record does not own
// (comments, other programs' keys, KLOVI_NOTES_DIR) where it was.
//
// The record reads the file alone: the process environment supplies only
// the home folder (HOME, else the account's), never a value.
//
// Threading: the object holds only its seams and keeps no state; any
// thread, any number at once. load blocks on one read; the saves block on
// the file system and wait up to 10 s for the settings-file lock.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "klovi/app/settings/klovi_settings.h"
#include "klovi/app/settings/settings_save_error.h"
#include "klovi/library/env_file_reader.h"
#include "klovi/platform/services.h"

namespace klovi::app {

class SettingsModel {
 public:
  using Values = std::map<std::string, std::string>;
  // Receives the record read from the file under the lock; returns the
  // record to write, or refuses (nothing is then written).
  using Merge =
      std::function<std::expected<KloviSettings, SettingsSaveError>(const KloviSettings& fresh)>;

  struct Saved {
    KloviSettings fresh;      // read from the file under the lock
    KloviSettings persisted;  // what the merge returned and was written
  };

  // Requires: `sys` and `refusals` outlive the model.
  SettingsModel(platform::Services& sys, library::RefusalLog& refusals)
      : sys_(sys), refusals_(refusals) {}

  // The file's record. Never fails: a missing, unreadable or non-UTF-8 file
  // gives the defaults; refused lines are simply absent.
  KloviSettings load(const std::string& configEnvPath);

  // The record of a key-value dictionary; keys outside the record are
  // ignored. An empty dictionary gives the defaults.
  static KloviSettings settingsFromEnv(const Values& values);

  // Exactly the 36 managed keys: flags as "1"/"0", the auto order joined
  // with ",", the quick-note silence clamped to 0...600, other integers
  // unclamped.
  static Values envDict(const KloviSettings& settings);

  // Every key of the record but KLOVI_NOTES_DIR.
  static const std::set<std::string>& managedKeys();

  // The locked read-merge-write: the file is read under the settings-file
  // lock, `merge` turns that record into the one to write, and the 36 keys
  // are written after the lines the record does not own. Errors: the
  // writer's (kind writer), or whatever `merge` returns. On any error the
  // file is as it was. `merge` runs with the lock held and must not take it.
  [[nodiscard]] std::expected<Saved, SettingsSaveError> saveMerging(const std::string& path,
                                                                    const Merge& merge);

  // Writes the record's 36 keys the same way, without reading it first.
  [[nodiscard]] std::expected<void, SettingsSaveError> save(const KloviSettings& settings,
                                                            const std::string& path);

 private:
  std::string home();

  platform::Services& sys_;
  library::RefusalLog& refusals_;
};

}  // namespace klovi::app
