/*
 * Turns two settings, an on/off switch and a timeout, into a QuickNoteCleanupConfig. Each is
 * looked up in the process environment first and then in the parsed settings file, and a missing
 * or malformed value gives "off" or the default timeout instead of an error.
 */
#include "klovi/voice/quick_notes/quick_note_cleaner_config.h"

#include <locale.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

namespace klovi::voice {
namespace {

using Values = QuickNoteCleanupConfig::Values;

// An empty process value falls through to the file, while an empty file value is returned as it
// is. The view points into one of the two maps, so it must be used while they live.
std::optional<std::string_view> valueOf(const char* key, const Values& fileEnv,
                                        const Values& processEnv) {
  if (auto it = processEnv.find(key); it != processEnv.end() && !it->second.empty()) {
    return it->second;
  }
  if (auto it = fileEnv.find(key); it != fileEnv.end()) return it->second;
  return std::nullopt;
}

// strtod as the POSIX locale reads numbers, whatever locale the process runs in.
locale_t posixLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return locale;
}

}  // namespace

// Exactly "1" switches cleanup on; "true", " 1" and a missing value all leave it off.
bool QuickNoteCleanupConfig::isEnabled(std::optional<std::string_view> raw) { return raw == "1"; }

double QuickNoteCleanupConfig::parseTimeout(std::optional<std::string_view> raw) {
  if (!raw) return kDefaultTimeout;
  std::string_view text = *raw;
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  // strtod would skip leading white space of its own; such a value is refused.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) {
    return kDefaultTimeout;
  }
  const std::string number(text);
  char* end = nullptr;
  const double value = strtod_l(number.c_str(), &end, posixLocale());
  // The whole text must be a number: "12s" stops strtod at the "s" and gives the default. So does
  // "1e999", which overflows to infinity and therefore never reaches the clamp.
  if (end != number.c_str() + number.size() || !std::isfinite(value)) return kDefaultTimeout;
  return std::clamp(value, kMinTimeout, kMaxTimeout);
}

QuickNoteCleanupConfig QuickNoteCleanupConfig::resolve(const Values& fileEnv,
                                                       const Values& processEnv) {
  return QuickNoteCleanupConfig{isEnabled(valueOf(kEnabledKey, fileEnv, processEnv)),
                                parseTimeout(valueOf(kTimeoutKey, fileEnv, processEnv))};
}

QuickNoteCleanupConfig QuickNoteCleanupConfig::resolve(const std::string& configEnvPath,
                                                       const Values& processEnv,
                                                       platform::FileSystem& fs,
                                                       platform::Environment& system,
                                                       library::RefusalLog& refusals) {
  const std::string home = library::EnvFileReader::defaultHome(system.variables(), system);
  // The parsed map is a temporary that lives until this statement ends, long enough for the views
  // valueOf takes into it.
  return resolve(library::EnvFileReader::parse(fs, configEnvPath, home, refusals), processEnv);
}

}  // namespace klovi::voice
