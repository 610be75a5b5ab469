// app::OutputDuckingSetting: whether the application turns other audio down
// while a quick note or dictation captures (KLOVI_QUICKNOTE_DUCK_OUTPUT),
// read straight from the settings file at every ask, and the texts of its
// row on the general settings tab. Only an exact "0" turns it off; the
// process environment's value is never consulted, so what the tab shows is
// what applies.
//
// Threading: constants and functions of their arguments and the file they
// read; any thread. The readers block on the file system.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "klovi/library/env_file_reader.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"

namespace klovi::app {

class OutputDuckingSetting {
 public:
  OutputDuckingSetting() = delete;

  static constexpr std::string_view kEnvKey = "KLOVI_QUICKNOTE_DUCK_OUTPUT";
  static constexpr std::string_view kDisabledValue = "0";
  static constexpr std::string_view kEnabledValue = "1";
  static constexpr std::string_view kHeading = "While you speak";
  static constexpr std::string_view kLabel = "Turn down other audio while you speak";
  static constexpr std::string_view kCaption =
      "This computer's output drops to a quarter while a quick note or dictation is capturing and "
      "comes back when it ends. Meetings are never affected.";

  // What reading the settings file gave.
  struct Contents {
    std::string text;  // the whole file
    friend bool operator==(const Contents&, const Contents&) = default;
  };
  struct Missing {  // no file at the path
    friend bool operator==(const Missing&, const Missing&) = default;
  };
  struct Unreadable {  // there, but not readable as UTF-8 text
    friend bool operator==(const Unreadable&, const Unreadable&) = default;
  };
  using EnvRead = std::variant<Contents, Missing, Unreadable>;

  // False only for exactly "0": absent, empty, "no" or "false" are on.
  static bool isEnabled(std::optional<std::string_view> rawValue) {
    return !(rawValue && *rawValue == kDisabledValue);
  }
  // "1" for on, "0" for off.
  static std::string rawValue(bool enabled) {
    return std::string(enabled ? kEnabledValue : kDisabledValue);
  }

  // The file at `path` (links followed): Contents when it reads as UTF-8
  // text of at most EnvFileReader::kReadCap bytes; Missing when nothing is
  // there; Unreadable for every other failure (a folder, no permission, not
  // UTF-8, too large).
  static EnvRead readEnv(platform::FileSystem& fs, const std::string& path);

  // The decision from a read: Missing is on (no settings yet), Unreadable
  // off (a file that cannot be read leaves the output alone), Contents
  // parsed with the settings-file grammar (home from the process
  // environment of `system`, refusals to `refusals`, `path` labelling
  // them) and on unless the key holds exactly "0".
  static bool isEnabled(const EnvRead& read, const std::string& path, platform::Environment& system,
                        library::RefusalLog& refusals);

  // readEnv, then the decision above. Blocks on the file system.
  static bool isEnabled(const std::string& configEnvPath, platform::FileSystem& fs,
                        platform::Environment& system, library::RefusalLog& refusals);
};

}  // namespace klovi::app
