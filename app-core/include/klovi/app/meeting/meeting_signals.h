// The vocabulary of one meeting-detection snapshot: who holds the
// microphone (MicAttribution), everything else that bears on a prompt
// (MeetingSignalInputs), and the verdict (MeetingDetectVerdict) with its
// reasons to ignore (MeetingIgnoreReason).
//
// Plain values: copy them freely, use them from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "klovi/app/meeting/meeting_app_allowlist.h"

namespace klovi::app {

// Who records from a microphone right now: a set of application ids, or
// unavailable when per-process attribution cannot be trusted.
class MicAttribution {
 public:
  // Requires: `ids` is not empty (an empty set is treated as unavailable
  // everywhere).
  static MicAttribution holders(AppIdSet ids) { return MicAttribution(std::move(ids)); }
  static MicAttribution unavailable() { return MicAttribution(std::nullopt); }

  bool isUnavailable() const { return !holders_; }
  // The holders; null when unavailable.
  const AppIdSet* holderSet() const { return holders_ ? &*holders_ : nullptr; }
  // The holders when they name at least one; null otherwise.
  const AppIdSet* namedHolders() const {
    return holders_ && !holders_->empty() ? &*holders_ : nullptr;
  }

  friend bool operator==(const MicAttribution&, const MicAttribution&) = default;

 private:
  explicit MicAttribution(std::optional<AppIdSet> holders) : holders_(std::move(holders)) {}
  std::optional<AppIdSet> holders_;
};

struct MeetingSignalInputs {
  bool enabled = true;
  bool micIsLive = false;
  MicAttribution micAttribution = MicAttribution::unavailable();
  AppIdSet runningBundleIDs;
  std::optional<std::string> frontmostBundleID;
  bool recordingActive = false;     // a meeting recording of this system runs
  bool meetingStarting = false;     // one is being started (fresh start marker)
  bool kloviCaptureActive = false;  // a quick note or dictation captures
  AppIdSet latchedHolders;          // holders that may not be prompted now

  friend bool operator==(const MeetingSignalInputs&, const MeetingSignalInputs&) = default;
};

enum class MeetingIgnoreReason {
  detectionOff,
  micNotLive,
  alreadyRecording,
  meetingStarting,
  kloviCaptureActive,
  alreadyPrompted,
  browserOnly,
  noConferencingApp,
  micHeldByKlovi,
  micHeldByNonMeeting,
};

// "detection-off", "mic-not-live", ..., "mic-held-by-non-meeting".
std::string_view rawValue(MeetingIgnoreReason reason);
// The reason whose raw value is exactly `text`; none for anything else.
std::optional<MeetingIgnoreReason> meetingIgnoreReasonFrom(std::string_view text);

class MeetingDetectVerdict {
 public:
  static MeetingDetectVerdict prompt(std::string bundleID) {
    return MeetingDetectVerdict(std::move(bundleID), MeetingIgnoreReason::detectionOff);
  }
  static MeetingDetectVerdict ignore(MeetingIgnoreReason reason) {
    return MeetingDetectVerdict(std::nullopt, reason);
  }

  bool isPrompt() const { return bundleID_.has_value(); }
  // The application prompted for. Requires: isPrompt().
  const std::string& bundleID() const { return *bundleID_; }
  // Requires: !isPrompt().
  MeetingIgnoreReason reason() const { return reason_; }

  friend bool operator==(const MeetingDetectVerdict& a, const MeetingDetectVerdict& b) {
    return a.bundleID_ == b.bundleID_ && (a.isPrompt() || a.reason_ == b.reason_);
  }

 private:
  MeetingDetectVerdict(std::optional<std::string> bundleID, MeetingIgnoreReason reason)
      : bundleID_(std::move(bundleID)), reason_(reason) {}
  std::optional<std::string> bundleID_;
  MeetingIgnoreReason reason_;
};

}  // namespace klovi::app
