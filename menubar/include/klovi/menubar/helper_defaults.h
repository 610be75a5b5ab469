// menubar::HelperDefaults: the helper's own preferences, a JSON document in
// the settings folder (FORMAT.md): today one, whether the recording's
// elapsed time shows beside the icon ("showRecordingTimer").
//
// The document is read once, when the object is made; a change is written
// back at once, atomically, keeping every other member. A document that is
// not a JSON object is never overwritten: a change then lasts until the
// helper ends.
//
// Threading: one thread.
#pragma once

#include <QJsonObject>
#include <string>
#include <string_view>

#include "klovi/platform/file_system.h"

namespace klovi::menubar {

class HelperDefaults {
 public:
  // The defaults domain, which names the file.
  static constexpr std::string_view kDomain = "com.brenlow.klovi.menubar";
  static constexpr std::string_view kShowRecordingTimer = "showRecordingTimer";
  static constexpr std::size_t kMaxBytes = 1048576;

  // `home` + "/.config/klovi/" + kDomain + ".json".
  static std::string path(const std::string& home);

  // Reads the document at `path`; a missing, unreadable or oversized one
  // reads as empty. Requires: `fs` outlives the object.
  HelperDefaults(platform::FileSystem& fs, std::string path);

  // The value of `key`; false when absent or not a Boolean.
  bool boolValue(std::string_view key) const;
  // Sets `key` and writes the document (its folder made when missing). A
  // failed write is not reported: the value holds for this run.
  void setBool(std::string_view key, bool value);

 private:
  platform::FileSystem& fs_;
  std::string path_;
  QJsonObject values_;
  bool writable_ = true;
};

}  // namespace klovi::menubar
