/*
 * Appends one JSON record per onboarding event to a log in the state folder. log refuses unknown
 * step names, secures the folder, brings the time into range, builds the line and appends it. Its
 * false result covers a refused step and a failed write alike.
 */
#include "klovi/app/onboarding/onboarding_log.h"

#include <chrono>
#include <cmath>
#include <cstdio>

#include "klovi/app/env/app_environment.h"

namespace klovi::app {

OnboardingLog::OnboardingLog(platform::FileSystem& fs, std::string stateDir, Now now)
    : fs_(fs), stateDir_(std::move(stateDir)), now_(std::move(now)) {}

// The lambda holds the clock by reference, so the clock must outlive the log.
OnboardingLog::OnboardingLog(platform::FileSystem& fs, std::string stateDir, platform::Clock& clock)
    : OnboardingLog(fs, std::move(stateDir), [&clock] {
        return std::chrono::duration<double>(clock.now().time_since_epoch()).count();
      }) {}

// A step missing from this set has its events dropped by log. The transparent comparator lets a
// string_view be looked up without a copy.
const std::set<std::string, std::less<>>& OnboardingLog::knownStepIDs() {
  static const std::set<std::string, std::less<>> ids = {"destination", "plugin",    "permissions",
                                                         "models",      "firstNote", "vault"};
  return ids;
}

// A non-finite value gives nothing, as converting it to an integer is undefined. The rest is held
// to 0 through 2147483647: -5 gives 0, 12.9 gives 12 and 3e9 gives 2147483647.
std::optional<long long> OnboardingLog::safeUnixTimestamp(double seconds) {
  if (!std::isfinite(seconds)) return std::nullopt;
  if (seconds <= 0) return 0;
  if (seconds > 2147483647.0) return 2147483647;
  return static_cast<long long>(seconds);
}

std::string OnboardingLog::jsonEscaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Bytes at or above 0x80 belong to multi-byte characters, which pass
  // unchanged, so a byte walk escapes exactly the scalars below 0x20.
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (byte < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out;
}

// The outcome goes in unescaped, so its raw words must not need escaping.
std::string OnboardingLog::line(std::string_view stepID, OnboardingOutcome outcome, long long ts) {
  return "{\"ts\":" + std::to_string(ts) + ",\"step_id\":\"" + jsonEscaped(stepID) +
         "\",\"outcome\":\"" + std::string(rawValue(outcome)) + "\"}";
}

bool OnboardingLog::log(std::string_view stepID, OnboardingOutcome outcome) {
  if (!knownStepIDs().contains(stepID)) return false;
  AppEnvironment::secureStateDir(stateDir_, fs_);
  const auto ts = safeUnixTimestamp(now_());
  if (!ts) return false;
  // The leading newline ends a record that an earlier write left cut short, so this one starts on
  // a line of its own. Readers therefore meet blank lines between records.
  const std::string text = "\n" + line(stepID, outcome, *ts) + "\n";
  auto file = fs_.open(path(), {.write = true,
                                .append = true,
                                .create = true,
                                .noFollow = true,
                                .nonBlocking = true,
                                .mode = 0600});
  if (!file) return false;
  // Asks the open handle, not the path, so the file checked is the one that gets written.
  const auto status = (*file)->stat();
  if (!status || !status->isRegular()) return false;
  // A file loosened since it was made goes back to owner-only.
  if (!fs_.setMode(path(), 0600)) return false;
  // One append-mode write: records of two writers never interleave.
  return (*file)->write(text).has_value();
}

}  // namespace klovi::app
