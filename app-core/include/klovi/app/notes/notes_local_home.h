// app::NotesLocalHome: the folder on this computer where recordings keep
// their files while their notes go to Apple Notes or Notion (the settings
// file's KLOVI_NOTES_DIR; ~/Documents/Klovi unless it names another), where
// the destination pickers open, and its creation.
//
// Threading: pure functions but ensureExists() and resolve(), which read
// and write through the given file system; any thread.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/library/env_file_reader.h"
#include "klovi/platform/error.h"
#include "klovi/platform/file_system.h"

namespace klovi::app {

class NotesLocalHome {
 public:
  NotesLocalHome() = delete;

  static constexpr std::string_view folderName = "Klovi";
  // The error of ensureExists() for a path taken by something else.
  static constexpr std::string_view errorDomain = "com.brenlow.klovi.localhome";
  static constexpr int notAFolderCode = 17;

  static std::string defaultPath(std::string_view home);             // <home>/Documents/Klovi
  static std::string defaultBrowseDirectory(std::string_view home);  // <home>/Documents
  // `current` when present and not empty; else defaultBrowseDirectory().
  static std::string browseSeedDirectory(const std::optional<std::string>& current,
                                         std::string_view home);
  // KLOVI_NOTES_DIR of the settings file, as written there, when it is not
  // empty and (its leading "~/" expanded) names an existing folder; else
  // defaultPath(). Refused settings-file keys go to `refusals`.
  static std::string resolve(platform::FileSystem& fs, std::string_view home,
                             const std::string& configEnvPath, library::RefusalLog& refusals);
  // Makes the folder (leading "~/" expanded against `home`) with every
  // missing parent; an existing folder is left as it is. A path taken by a
  // non-folder: code notAFolderCode, "<path> already exists and is not a
  // folder"; a failure to create: the file system's error.
  [[nodiscard]] static std::expected<void, platform::Error> ensureExists(platform::FileSystem& fs,
                                                                         const std::string& path,
                                                                         std::string_view home);
};

}  // namespace klovi::app
