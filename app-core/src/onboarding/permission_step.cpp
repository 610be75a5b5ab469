/*
 * Judges from a test recording's capture log whether the microphone and system audio work, and
 * adds the notification status. work runs the recording and keeps the log's path; verify reads the
 * log, stores the verdict and removes the test folder, so each verify needs a work before it.
 * probe runs nothing: it combines the results in memory with the stored acknowledgements.
 * Microphone trouble or a recorder that never got ready blocks the step, while silent system audio
 * is a warning the user can acknowledge.
 */
#include "klovi/app/onboarding/permission_step.h"

#include <cctype>
#include <charconv>

#include "klovi/platform/file_util.h"
#include "klovi/platform/unicode.h"
#include "onboarding/permission_test_folder.h"

namespace klovi::app {
namespace {

// A capture log larger than this is not the recorder's.
constexpr std::size_t kMaxLogBytes = 4 << 20;
constexpr int kTailLines = 10;

// verify stores these numbers and homeState reads them back, so a changed value would make checks
// stored earlier read as something else.
constexpr std::int64_t kConfirmed = 1;
constexpr std::int64_t kSystemAudioUnconfirmed = 2;
constexpr std::int64_t kFailed = 3;

const char* const kNoLog =
    "The permission check didn't produce a capture log. Run the check again.";
const char* const kMicMissing =
    "Microphone access is missing. Open Settings → Sound → Input, make sure a microphone is "
    "selected and not muted, then run the check again.";
const char* const kNoInput =
    "Microphone permission looks granted, but the mic track produced no audio during the test, "
    "which usually means no working input device. Check Settings → Sound → Input, make sure a "
    "microphone is selected and its level meter moves, then run the check again.";

bool contains(std::string_view text, std::string_view words) {
  return text.find(words) != std::string_view::npos;
}

// Empty lines are dropped. The views point into `text`, which must outlive them.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The text after `marker` up to the next white space or the line's end.
std::optional<std::string_view> valueAfter(std::string_view line, std::string_view marker) {
  const std::size_t at = line.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(at + marker.size());
  std::size_t end = 0;
  while (end < rest.size() && !std::isspace(static_cast<unsigned char>(rest[end]))) ++end;
  // White space or the line's end right after the marker counts as no value, as in "micAppended=
  // 5".
  if (end == 0) return std::nullopt;
  return rest.substr(0, end);
}

// Takes the whole text or nothing: "12" gives 12, while "12ms" and an empty text give none.
// from_chars ignores the locale, so a decimal point is read the same everywhere.
template <typename Number>
std::optional<Number> number(std::string_view text) {
  Number value{};
  const char* end = text.data() + text.size();
  auto [at, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || at != end) return std::nullopt;
  return value;
}

// Only the first line containing "stats:" is consulted; a key missing there isn't sought on later
// ones. The result points into `log`, not into the temporary key string.
std::optional<std::string_view> statsValue(std::string_view log, std::string_view key) {
  for (std::string_view line : lines(log)) {
    if (!contains(line, "stats:")) continue;
    return valueAfter(line, std::string(key) + "=");
  }
  return std::nullopt;
}

}  // namespace

const std::string& PermissionStep::systemAudioGuidance() {
  static const std::string text =
      "The microphone works, but the system audio side captured only silence while the test "
      "sound played. Open Settings → Sound, make sure the output device you listen on is "
      "selected and sound plays through it, then run the check again.";
  return text;
}

const std::string& PermissionStep::notificationsGuidance() {
  static const std::string text =
      "Klovi can record, but notifications are turned off for it, so you won't get the \"Notes "
      "ready\" banner when a recording finishes. Open Settings → Notifications, find Klovi in the "
      "list, turn its notifications on, then re-check.";
  return text;
}

PermissionStep::PermissionStep(PermissionProbeRunning& runner, FlagStorage* storage,
                               NotificationStatusReading* notifications, platform::FileSystem& fs,
                               platform::Clock& clock)
    : runner_(runner), storage_(storage), notifications_(notifications), fs_(fs), clock_(clock) {}

// A missing store reads as a flag that isn't set.
bool PermissionStep::flag(std::string_view key) {
  return storage_ != nullptr && storage_->boolValue(key);
}

// The flags are the General tab's hint; a store that cannot write leaves
// the step working in memory, as without a store.
void PermissionStep::store(std::string_view key, bool value) {
  if (storage_ != nullptr) (void)storage_->set(key, value);
}

void PermissionStep::store(std::string_view key, std::int64_t value) {
  if (storage_ != nullptr) (void)storage_->set(key, value);
}

StepOutcome PermissionStep::probe() {
  // Combined afresh because an acknowledgement given since verify can turn needsWork into
  // satisfied. A blocked outcome can't be acknowledged away, so it is returned as it was.
  if (didRunCheck_ && lastOutcome_ && lastOutcome_->kind != StepOutcome::Kind::blocked) {
    return hybridOutcome(systemAudioConfirmed_, flag(kAckKey), notificationStatus_,
                         flag(kNotifAckKey));
  }
  if (lastOutcome_) return *lastOutcome_;
  return StepOutcome::needsWork();
}

std::expected<void, StepError> PermissionStep::work() { return work(std::stop_token()); }

// Success only records where the log is; judging it is left to verify. A cancelled run gets its
// own error so that a caller can tell it from a failed one.
std::expected<void, StepError> PermissionStep::work(std::stop_token stop) {
  auto log = runner_.runProbe(std::move(stop));
  if (!log && log.error().kind == PermissionProbeError::Kind::cancelled) {
    return std::unexpected(StepError::cancelled(log.error().userText()));
  }
  if (!log) return std::unexpected(StepError::failed(log.error().userText()));
  lastLogPath_ = std::move(*log);
  return {};
}

// The written answer is reused only if it is recent and allows banners. Any other answer is asked
// for again, since the user may have just changed the setting.
NotifAuthStatus PermissionStep::currentNotificationStatus(std::int64_t now) {
  if (notifications_ == nullptr) return NotifAuthStatus::unknown;
  const NotifAuthStatus known = notifications_->lastKnownStatus();
  if (const auto written = notifications_->lastWrittenAt()) {
    const std::int64_t age = now - platform::unixSeconds(*written);
    // A negative age means the file's time lies in the future, for instance after the clock was
    // set back, so it doesn't count as fresh.
    if (age >= 0 && age <= kNotificationStatusFreshness && deliversBanners(known)) return known;
  }
  return notifications_->refresh({});
}

StepOutcome PermissionStep::verify() {
  // One reading of the clock serves both the freshness test and the stored time of the check.
  const std::int64_t now = platform::unixSeconds(clock_.now());
  std::optional<std::string> log;
  if (lastLogPath_) {
    auto text = platform::readFile(fs_, *lastLogPath_, kMaxLogBytes);
    // A log that can't be read or isn't valid UTF-8 is treated like no log at all.
    if (text && platform::unicode::isValidUtf8(*text)) log = std::move(*text);
  }
  didRunCheck_ = true;
  if (!log) {
    // Nothing was learned from this check, so earlier confirmations and acknowledgements are
    // withdrawn and it is stored as failed.
    systemAudioConfirmed_ = false;
    notificationStatus_ = NotifAuthStatus::unknown;
    store(kAckKey, false);
    store(kNotifAckKey, false);
    store(kLastStatusKey, kFailed);
    store(kLastAtKey, now);
    lastOutcome_ = StepOutcome::blocked(kNoLog);
    cleanup();
    return *lastOutcome_;
  }
  const StepOutcome verdict = analyze(*log);
  std::int64_t code = kFailed;
  if (verdict.kind == StepOutcome::Kind::satisfied) {
    // A satisfied verdict says the microphone delivered and the tap was created; whether any sound
    // came through the tap is settled here.
    systemAudioConfirmed_ = systemAudioConfirmed(*log);
    notificationStatus_ = currentNotificationStatus(now);
    lastOutcome_ = hybridOutcome(systemAudioConfirmed_, flag(kAckKey), notificationStatus_,
                                 flag(kNotifAckKey));
    // The code speaks of audio alone; a notification warning can leave the step unfinished while
    // kConfirmed is stored.
    code = systemAudioConfirmed_ ? kConfirmed : kSystemAudioUnconfirmed;
  } else {
    notificationStatus_ = NotifAuthStatus::unknown;
    lastOutcome_ = verdict;
  }
  // An acknowledgement outlives a check only while its warning is still
  // there.
  if (code != kSystemAudioUnconfirmed) store(kAckKey, false);
  if (notificationStatus_ != NotifAuthStatus::denied) store(kNotifAckKey, false);
  store(kLastStatusKey, code);
  store(kLastAtKey, now);
  cleanup();
  return *lastOutcome_;
}

// Each side passes by itself or by its acknowledgement, and both must pass. Silent system audio
// that was acknowledged, with no notification warning, is satisfied; take the acknowledgement away
// and it needs work.
StepOutcome PermissionStep::hybridOutcome(bool systemAudioConfirmed, bool systemAudioAcknowledged,
                                          NotifAuthStatus notifications,
                                          bool notificationsAcknowledged) {
  const bool audio = systemAudioConfirmed || systemAudioAcknowledged;
  const bool banners = !notificationsWarn(notifications) || notificationsAcknowledged;
  return audio && banners ? StepOutcome::satisfied() : StepOutcome::needsWork();
}

// The order of tests matters: a refused microphone wins over everything else in the log, and only
// a log with the ready line is judged on its audio.
StepOutcome PermissionStep::analyze(std::string_view log) {
  if (contains(log, "mic not authorized")) return StepOutcome::blocked(kMicMissing);
  if (contains(log, "ready, pid=")) {
    // One tick line is proof enough of a working microphone. Without it the stats must show at
    // least one append; a missing or unreadable count is treated as none.
    if (!contains(log, "mic tick:")) {
      const auto appended = statsCount(log, "micAppended");
      if (!appended || *appended < 1) return StepOutcome::blocked(kNoInput);
    }
    // The tap's existence is enough here, even if it captured silence, which verify handles as a
    // warning.
    if (contains(log, "tap created")) return StepOutcome::satisfied();
    return StepOutcome::blocked(systemAudioGuidance());
  }
  return StepOutcome::blocked("The recorder exited before it was ready. Last log lines:\n" +
                              PermissionTestFolder::tail(log, kTailLines));
}

// Whole numbers only: "512" gives 512, while "3.5" gives nothing, just like a missing key.
std::optional<std::int64_t> PermissionStep::statsCount(std::string_view log, std::string_view key) {
  const auto value = statsValue(log, key);
  if (!value) return std::nullopt;
  return number<std::int64_t>(*value);
}

std::optional<double> PermissionStep::statsMax(std::string_view log, std::string_view key) {
  const auto value = statsValue(log, key);
  if (!value) return std::nullopt;
  return number<double>(*value);
}

// With the prefix "sys tick:", the line "sys tick: maxSampleAbs=0.02" adds 0.02. Lines whose value
// is missing or unreadable are skipped, not counted as zero.
std::vector<double> PermissionStep::tickValues(std::string_view log, std::string_view prefix) {
  std::vector<double> out;
  for (std::string_view line : lines(log)) {
    if (!contains(line, prefix)) continue;
    const auto value = valueAfter(line, "maxSampleAbs=");
    if (!value) continue;
    if (const auto parsed = number<double>(*value)) out.push_back(*parsed);
  }
  return out;
}

bool PermissionStep::systemAudioConfirmed(std::string_view log) {
  // A readable maximum decides alone: sysMaxAbs=0 means silence even if a tick shows more. The
  // ticks are consulted only when the stats give no usable value.
  if (const auto max = statsMax(log, "sysMaxAbs")) return *max > 0;
  for (double tick : tickValues(log, "sys tick:")) {
    if (tick > 0) return true;
  }
  return false;
}

// Without a reader the last status stays. Once the status is no longer denied the acknowledgement
// goes too, so a later denial warns again.
NotifAuthStatus PermissionStep::refreshNotificationStatus(std::stop_token stop) {
  if (notifications_ == nullptr) return notificationStatus_;
  notificationStatus_ = notifications_->refresh(stop);
  if (notificationStatus_ != NotifAuthStatus::denied) store(kNotifAckKey, false);
  return notificationStatus_;
}

void PermissionStep::acknowledgeSystemAudio() { store(kAckKey, true); }

void PermissionStep::acknowledgeNotifications() { store(kNotifAckKey, true); }

// Sets a flag only for a warning that applies now, so one that turns up later isn't silenced in
// advance.
void PermissionStep::acknowledgeOutstandingWarnings() {
  if (!systemAudioConfirmed_) store(kAckKey, true);
  if (notificationStatus_ == NotifAuthStatus::denied) store(kNotifAckKey, true);
}

void PermissionStep::clearAcknowledgment() {
  store(kAckKey, false);
  store(kNotifAckKey, false);
}

// The path is forgotten first, so another verify without a new work finds no log. The folder is
// removed only if its name carries the test prefix; a log that lies elsewhere keeps its folder.
void PermissionStep::cleanup() {
  if (!lastLogPath_) return;
  const std::string folder = platform::parentPath(*lastLogPath_);
  lastLogPath_.reset();
  if (platform::baseName(folder).starts_with(PermissionTestFolder::kPrefix)) {
    PermissionTestFolder::remove(fs_, folder);
  }
}

PermissionStep::HomePermissionState PermissionStep::homeState(
    std::int64_t statusCode, std::optional<std::int64_t> lastVerifiedAt) {
  using Kind = HomePermissionState::Kind;
  // Without a positive time no check counts as recorded, whatever the code says. A code outside
  // the three known ones gives the same default state.
  if (!lastVerifiedAt || *lastVerifiedAt <= 0) return {};
  switch (statusCode) {
    case kConfirmed:
      return {Kind::confirmed, *lastVerifiedAt};
    case kSystemAudioUnconfirmed:
      return {Kind::systemAudioUnconfirmed, *lastVerifiedAt};
    case kFailed:
      return {Kind::failed, *lastVerifiedAt};
    default:
      return {};
  }
}

}  // namespace klovi::app
