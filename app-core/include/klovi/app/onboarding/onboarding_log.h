// app::OnboardingLog: the walkthrough's OnboardingLogSink over
// <state>/onboarding.jsonl. Each record is one single-line JSON object
// {"ts":<whole seconds since 1970>,"step_id":"<id>","outcome":"<outcome>"},
// members in that order, no whitespace, written with a line feed before and
// after it in one append. Byte format in app-core's FORMAT.md. Nothing in
// the system reads the file; it has no cap and is never rotated.
//
// Only the walkthrough's known step ids are written (never
// "launchAtLogin"). The file is created 0600 and forced back to 0600 on
// every append; a link, a folder or another non-regular file at its path is
// never written through.
//
// Threading: a value; call it from one thread. Records of two writers never
// interleave inside one record.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "klovi/app/onboarding/wizard_step.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/file_system.h"

namespace klovi::app {

class OnboardingLog final : public OnboardingLogSink {
 public:
  // Seconds since 1970 as a floating-point number; may be infinite or NaN
  // on a clock gone wrong.
  using Now = std::function<double()>;

  // `fs` must outlive the log.
  OnboardingLog(platform::FileSystem& fs, std::string stateDir, Now now);
  // Stamped by `clock`, which must outlive the log.
  OnboardingLog(platform::FileSystem& fs, std::string stateDir, platform::Clock& clock);

  std::string path() const { return stateDir_ + "/onboarding.jsonl"; }

  // Appends the record; true when it is in the file whole. False, with the
  // file untouched, for an unknown step id, a clock without a finite time,
  // or a path that cannot be opened as a regular file or made 0600; false
  // after a failed write. Makes the state folder (owner-only) when missing.
  bool log(std::string_view stepID, OnboardingOutcome outcome) override;

  // "destination", "plugin", "permissions", "models", "firstNote", "vault".
  static const std::set<std::string, std::less<>>& knownStepIDs();
  // 0 for a time at or before 1970, 2147483647 past 2038, else the whole
  // seconds; none when `seconds` is not finite.
  static std::optional<long long> safeUnixTimestamp(double seconds);
  // Tab, line feed and carriage return as \t, \n, \r; the quotation mark
  // and the backslash escaped; other controls below 0x20 as \u00xx;
  // everything else (0x7F and non-ASCII included) as it is.
  static std::string jsonEscaped(std::string_view text);
  // The record without line feeds.
  static std::string line(std::string_view stepID, OnboardingOutcome outcome, long long ts);

 private:
  platform::FileSystem& fs_;
  std::string stateDir_;
  Now now_;
};

}  // namespace klovi::app
