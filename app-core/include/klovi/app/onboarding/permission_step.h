// app::PermissionStep: the walkthrough step "permissions". Its work makes a
// test recording through klovi-recorder while a sound plays
// (PermissionProbeRunning); its verify reads the capture log and decides
// whether the microphone delivers audio, whether the system side (the
// others on a call) could be captured and carried signal, and whether the
// recorder may post notifications. A refused or dead microphone, a missing
// system side and a recorder that never got ready block the step with a
// sentence naming the fix; silent system audio and denied notifications
// are warnings the user may accept ("acknowledge") and walk past. The
// verdict is also kept in the flag storage for the General tab:
// "permission.lastStatusCode" (1 confirmed, 2 system audio unconfirmed,
// 3 failed) and "permission.lastVerifiedAt" (seconds since 1970).
//
// Threading: no lock; one caller at a time (the walkthrough, or the
// re-check of the step's screen or the home window). work() and verify()
// block for seconds (the capture takes a little over 8 s; a notification
// refresh up to about 10 s).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/app/env/user_defaults_flag_storage.h"
#include "klovi/app/onboarding/notification_status_probe.h"
#include "klovi/app/onboarding/permission_probe_running.h"
#include "klovi/app/onboarding/wizard_step.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/file_system.h"

namespace klovi::app {

class PermissionStep final : public WizardStep {
 public:
  static constexpr std::string_view kID = "permissions";
  static constexpr std::string_view kAckKey = "permission.systemAudioAcknowledged";
  static constexpr std::string_view kNotifAckKey = "permission.notificationsAcknowledged";
  static constexpr std::string_view kLastStatusKey = "permission.lastStatusCode";
  static constexpr std::string_view kLastAtKey = "permission.lastVerifiedAt";
  // An answer that delivers banners and is at most this old is used without
  // asking the recorder again.
  static constexpr double kNotificationStatusFreshness = 120;

  static const std::string& systemAudioGuidance();
  static const std::string& notificationsGuidance();

  // What the General tab shows from the two stored values.
  struct HomePermissionState {
    enum class Kind { confirmed, systemAudioUnconfirmed, failed, neverChecked };
    Kind kind = Kind::neverChecked;
    std::int64_t verifiedAt = 0;  // for the first three

    friend bool operator==(const HomePermissionState&, const HomePermissionState&) = default;
  };

  // `storage` and `notifications` may be null: nothing is then stored (every
  // flag reads false), and the notification status stays unknown.
  // Requires: every reference and pointer outlives the step.
  PermissionStep(PermissionProbeRunning& runner, FlagStorage* storage,
                 NotificationStatusReading* notifications, platform::FileSystem& fs,
                 platform::Clock& clock);

  std::string_view id() const override { return kID; }
  // Before any check in this process: needsWork. After a check: a blocked
  // verdict as it was; otherwise the verdict against the acknowledgements
  // as they are stored now.
  StepOutcome probe() override;
  // One test capture. Errors: the runner's sentence; nothing of the step
  // changes.
  [[nodiscard]] std::expected<void, StepError> work() override;
  // work(), ended early once `stop` is requested: the capture is stopped and
  // its folder removed, and the error is cancelled.
  [[nodiscard]] std::expected<void, StepError> work(std::stop_token stop) override;
  // The verdict of the last capture's log, stored with its code and time;
  // removes the capture's folder.
  StepOutcome verify() override;

  // satisfied when (system audio confirmed or acknowledged) and
  // (notifications not denied, or acknowledged); needsWork otherwise.
  static StepOutcome hybridOutcome(bool systemAudioConfirmed, bool systemAudioAcknowledged,
                                   NotifAuthStatus notifications, bool notificationsAcknowledged);
  // The verdict of one capture log.
  static StepOutcome analyze(std::string_view log);
  static bool systemAudioConfirmed(std::string_view log);
  // The value after `key`= in the first "stats:" line; none when there is
  // no such line, key, or number.
  static std::optional<std::int64_t> statsCount(std::string_view log, std::string_view key);
  static std::optional<double> statsMax(std::string_view log, std::string_view key);
  // The "maxSampleAbs=" numbers of the lines containing `prefix`, in order.
  static std::vector<double> tickValues(std::string_view log, std::string_view prefix);
  static bool notificationsWarn(NotifAuthStatus status) {
    return status == NotifAuthStatus::denied;
  }
  static HomePermissionState homeState(std::int64_t statusCode,
                                       std::optional<std::int64_t> lastVerifiedAt);

  // Asks the recorder again; clears the notification acknowledgement unless
  // the answer is denied. Without a reader: the current status.
  NotifAuthStatus refreshNotificationStatus(std::stop_token stop);
  void acknowledgeSystemAudio();
  void acknowledgeNotifications();
  // Accepts whichever of the two warnings is present.
  void acknowledgeOutstandingWarnings();
  // Stores both acknowledgements as false.
  void clearAcknowledgment();
  // Forgets the last capture and removes its folder when it is a test
  // folder (klovi-permtest-...).
  void cleanup();

  bool systemAudioConfirmed() const { return systemAudioConfirmed_; }
  bool didRunCheck() const { return didRunCheck_; }
  NotifAuthStatus notificationStatus() const { return notificationStatus_; }

 private:
  bool flag(std::string_view key);
  void store(std::string_view key, bool value);
  void store(std::string_view key, std::int64_t value);
  NotifAuthStatus currentNotificationStatus(std::int64_t now);

  PermissionProbeRunning& runner_;
  FlagStorage* storage_;
  NotificationStatusReading* notifications_;
  platform::FileSystem& fs_;
  platform::Clock& clock_;
  std::optional<std::string> lastLogPath_;
  std::optional<StepOutcome> lastOutcome_;
  bool systemAudioConfirmed_ = false;
  bool didRunCheck_ = false;
  NotifAuthStatus notificationStatus_ = NotifAuthStatus::unknown;
};

}  // namespace klovi::app
