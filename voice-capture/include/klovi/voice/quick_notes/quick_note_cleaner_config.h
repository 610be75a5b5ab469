// voice::QuickNoteCleanupConfig: whether quick notes are tidied by a
// language model and how long the engine may take, from
// KLOVI_QUICKNOTE_CLEANUP and KLOVI_QUICKNOTE_CLEANUP_TIMEOUT (a non-empty
// process value first, else the settings file). Values never fail: what is
// not understood reads as off, or as the default time-out.
//
// Threading: a plain value; the functions are pure, except the settings
// reader, which reads the file afresh and may run on any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/library/env_file_reader.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"

namespace klovi::voice {

struct QuickNoteCleanupConfig {
  static constexpr const char* kEnabledKey = "KLOVI_QUICKNOTE_CLEANUP";
  static constexpr const char* kTimeoutKey = "KLOVI_QUICKNOTE_CLEANUP_TIMEOUT";
  static constexpr double kDefaultTimeout = 8;
  static constexpr double kMinTimeout = 1;
  static constexpr double kMaxTimeout = 60;
  // The largest transcript sent, in UTF-8 bytes.
  static constexpr std::size_t kMaxInputBytes = 2000;

  using Values = std::map<std::string, std::string>;

  bool enabled = false;
  double timeout = kDefaultTimeout;  // seconds

  // True exactly for "1" (nothing trimmed; absent is off).
  static bool isEnabled(std::optional<std::string_view> raw);
  // Spaces and tabs trimmed, then the whole rest as a decimal number in the
  // POSIX locale, clamped to [kMinTimeout, kMaxTimeout]; absent, blank,
  // unparsable (other white space included) or not finite gives
  // kDefaultTimeout.
  static double parseTimeout(std::optional<std::string_view> raw);

  // Each key from `processEnv` when its value there is non-empty, else from
  // `fileEnv` when present there (even empty), else absent.
  static QuickNoteCleanupConfig resolve(const Values& fileEnv, const Values& processEnv);
  // The same over the settings file at `configEnvPath`, read afresh with
  // the home folder of `system`'s environment; a missing or unreadable file
  // reads as empty. Refused keys go to `refusals`.
  static QuickNoteCleanupConfig resolve(const std::string& configEnvPath, const Values& processEnv,
                                        platform::FileSystem& fs, platform::Environment& system,
                                        library::RefusalLog& refusals);

  bool operator==(const QuickNoteCleanupConfig&) const = default;
};

}  // namespace klovi::voice
