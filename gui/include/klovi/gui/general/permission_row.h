// general::PermissionRow: the General tab's microphone and system audio row.
// It shows what the last test capture found (the permissions step stores
// its verdict and time in the user defaults, under
// PermissionStep::kLastStatusKey and kLastAtKey) and how long ago it ran,
// and offers "Re-check permissions" while something needs attention. A
// re-check runs through the host (the home re-check of the walkthrough);
// while it runs the button reads "Testing…" beside a spinner and is
// disabled. A re-check that ends blocked shows "last re-check failed" and,
// on the line below, its guidance as a warning that wraps; it stays until
// the next re-check. A stored status never expires: its age is only shown,
// and it is read again at each showing, at every change the host
// announces, and once a minute while the row is shown.
//
// There is no permission to grant on this computer: the capture's own
// sentences (the guidance) name the sound settings to look at.
//
// Screen readers read the status line as "Microphone & system audio: " and
// its chip ("checked 5 min ago").
//
// Threading: main thread.
#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>

#include "klovi/app/env/user_defaults.h"
#include "klovi/app/onboarding/step_outcome.h"
#include "klovi/gui/kit/change_feed.h"
#include "klovi/gui/kit/status_chip.h"
#include "klovi/gui/kit/ui_clock.h"
#include "klovi/platform/clock.h"

class QHBoxLayout;
class QPushButton;

namespace klovi::gui::kit {
class WarningNote;
}

namespace klovi::gui::general {

namespace internal {
class BusyFace;
}  // namespace internal

// The age of a Unix time `time` at `now` (both whole seconds), in words:
// "<hours> hr ago" from an hour on, "<minutes> min ago" from a minute on,
// else "just now"; a time of 0 or less, or one after `now`, is "just now".
QString relativeTime(std::int64_t time, std::int64_t now);

class PermissionRow : public QWidget {
 public:
  static constexpr const char* kTitle = "Microphone & system audio";
  static constexpr const char* kRecheck = "Re-check permissions";
  static constexpr const char* kTesting = "Testing\u2026";
  static constexpr const char* kRecheckTip =
      "Run a short test capture to check microphone and system audio again.";
  // How often the age is written again while the row is shown, in seconds.
  static constexpr double kAgeInterval = 60;

  struct Parts {
    // Where the permissions step stored its verdict and time.
    klovi::app::UserDefaults& defaults;
    // Starts the re-check; whether one runs; the last one's verdict (none
    // before any).
    std::function<void()> recheck;
    std::function<bool()> rechecking;
    std::function<std::optional<klovi::app::StepOutcome>()> lastRecheck;
    // Any of the three changed.
    kit::ChangeFeed changed;
  };

  // `parts`' references, `clock` (the time the age is measured to) and
  // `uiClock` (the spinner and the minute's tick) must outlive the row.
  PermissionRow(Parts parts, platform::Clock& clock, kit::UiClock& uiClock,
                QWidget* parent = nullptr);
  ~PermissionRow() override;

  // The status line for the two stored values (`statusCode` 0 when absent,
  // `verifiedAt` none when absent or not an integer).
  static kit::ProbeRowOptions persistedStatus(std::int64_t statusCode,
                                              std::optional<std::int64_t> verifiedAt,
                                              std::int64_t now);
  // Whether "Re-check permissions" is offered for these facts.
  static bool needsAttention(bool rechecking, bool lastRecheckBlocked, std::int64_t statusCode,
                             std::optional<std::int64_t> verifiedAt);

  // The status line as shown now.
  const kit::ProbeRowOptions& status() const { return status_; }
  QPushButton* recheckButton() const { return recheck_; }
  // Reads the stored values and the model again.
  void refresh();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void tick();

  Parts parts_;
  platform::Clock& clock_;
  kit::UiClock& uiClock_;
  kit::ProbeRowOptions status_;
  QHBoxLayout* line_;
  kit::ProbeRow* probe_ = nullptr;
  QPushButton* recheck_;
  internal::BusyFace* busy_;
  kit::WarningNote* guidance_;
  kit::UiTimer ageTimer_;
};

}  // namespace klovi::gui::general
