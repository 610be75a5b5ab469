// app::CampaignHandoff: the link klovi://hello?campaign=<label> that tells a
// freshly installed copy which campaign brought it. The label is kept once,
// only while anonymous usage measurement is on, only on a new install and
// only within the install week and the week after; it travels later with
// the update check.
//
// Threading: classify() and isWithinGrace() are pure, any thread. keep()
// and keepLive() block on the store; call them where the store's other
// users run (the main thread).
#pragma once

#include <string>
#include <string_view>

#include "klovi/app/env/user_defaults.h"
#include "klovi/app/routes/measurement_defaults.h"
#include "klovi/platform/calendar.h"

namespace klovi::app {

class CampaignHandoff {
 public:
  CampaignHandoff() = delete;

  static constexpr std::string_view host = "hello";
  static constexpr std::string_view queryName = "campaign";
  static constexpr int graceWeeks = 1;

  struct Verdict {
    enum class Kind { handoff, malformedHandoff, notAHandoff };
    Kind kind = Kind::notAHandoff;
    std::string label;  // handoff only

    friend bool operator==(const Verdict&, const Verdict&) = default;
  };

  enum class Outcome { kept, analyticsOff, notANewInstall, tooLate, alreadyKept, invalid };

  // notAHandoff unless the scheme is klovi and the host hello (either
  // letter case); then malformedHandoff unless the URL parses, has no user,
  // password, port or fragment, its path is empty or "/", and its query is
  // exactly one item named "campaign" (exact case) whose value is a valid
  // campaign label; then handoff with the value unchanged.
  static Verdict classify(std::string_view url);

  // Keeps `label` in `store` when it is a valid label, `analyticsOn`, the
  // install week is a week (not "earlier" or absent), `now` lies within
  // grace of it and no label is kept yet: then removes the label's sent
  // mark, stores the label and answers kept. Every other answer writes
  // nothing; an invalid label is `invalid` even with analytics off.
  static Outcome keep(std::string_view label, MeasurementDefaults& store, bool analyticsOn,
                      platform::Instant now);

  // keep() on the application's user defaults, with analytics on as the
  // switch "Share anonymous analytics" stands now in them
  // (SystemProfilingPreference::isEnabled over `infoPlistDefault`, the
  // installed default of the switch). Blocks on the user defaults.
  static Outcome keepLive(std::string_view label, UserDefaults& defaults, bool infoPlistDefault,
                          platform::Instant now);

  // Whether `installWeek` is the week label of `now` or of seven days
  // before it.
  static bool isWithinGrace(std::string_view installWeek, platform::Instant now);
};

}  // namespace klovi::app
