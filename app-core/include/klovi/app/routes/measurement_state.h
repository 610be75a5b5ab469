// app::MeasurementState: what the usage measurement keeps between runs
// under the "measurement." keys of its store: the install week (the
// cohort), the campaign label, one sent mark per fact and the last reading
// of the ledgers. Every value is validated when read back; a malformed one
// counts as absent (texts, the note count) or false (marks). The keys and
// their values are listed in app-core/FORMAT.md.
//
// Threading: the operations keep no state of their own; they block on the
// store. The facts controller, the campaign hand-off and the settings model
// call them on the main thread.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/app/routes/measurement_defaults.h"
#include "klovi/app/routes/measurement_observations.h"
#include "klovi/app/routes/measurement_payload.h"
#include "klovi/platform/calendar.h"

namespace klovi::app {

struct MeasurementState {
  static constexpr std::string_view installWeekKey = "measurement.installWeek";
  static constexpr std::string_view installSentKey = "measurement.installSent";
  static constexpr std::string_view labelKey = "measurement.label";
  static constexpr std::string_view labelSentKey = "measurement.labelSent";
  static constexpr std::string_view setupDoneSentKey = "measurement.setupDoneSent";
  static constexpr std::string_view firstNoteSentKey = "measurement.firstNoteSent";
  static constexpr std::string_view fifthNoteSentKey = "measurement.fifthNoteSent";
  static constexpr std::string_view activeWeekSentKey = "measurement.activeWeekSent";
  static constexpr std::string_view readingNotesKey = "measurement.readingNotes";
  static constexpr std::string_view readingLastUseKey = "measurement.readingLastUse";
  static constexpr std::string_view retiredUsageCountsKey = "measurement.usageCounts";

  // The keys forgotten together, in order.
  static constexpr std::array<std::string_view, 10> factKeys = {
      installWeekKey,   installSentKey,   labelKey,          labelSentKey,    setupDoneSentKey,
      firstNoteSentKey, fifthNoteSentKey, activeWeekSentKey, readingNotesKey, readingLastUseKey,
  };
  // Keys whose presence shows the installation was used before measurement
  // began (written by the update check and the walkthrough).
  static constexpr std::array<std::string_view, 4> priorUseKeys = {
      "SUHasLaunchedBefore", "SULastCheckTime", "wizard.completed", "wizard.currentIndex"};

  std::optional<std::string> installWeek;  // a week label or "earlier"
  bool installSent = false;
  std::optional<std::string> label;
  bool labelSent = false;
  bool setupDoneSent = false;
  bool firstNoteSent = false;
  bool fifthNoteSent = false;
  std::optional<std::string> activeWeekSent;  // a week label

  friend bool operator==(const MeasurementState&, const MeasurementState&) = default;

  // The eight fact keys of `store`, each validated.
  static MeasurementState load(MeasurementDefaults& store);
  // Records the install week when no valid one is stored: "earlier" when a
  // prior-use key holds a value, else the week of `now`; removes the
  // install mark first. Writes nothing when `now` has no week label.
  static void stampCohortIfNeeded(MeasurementDefaults& store, platform::Instant now);
  // With analytics on, stampCohortIfNeeded; off, forgetFacts.
  static void reconcile(bool analyticsOn, MeasurementDefaults& store, platform::Instant now);
  // Removes each key of factKeys that holds a value; touches no other.
  static void forgetFacts(MeasurementDefaults& store);
  // Removes the retired usage-counts key when it holds a value.
  static void forgetRetiredKeys(MeasurementDefaults& store);
  // Marks every fact of `payload` sent (the active-week mark holds the
  // payload's week; nothing when it has none). Nothing with analytics off.
  static void markSent(const MeasurementPayload& payload, bool analyticsOn,
                       MeasurementDefaults& store);
  // Keeps the note count and the UTC day of the last activity (removing a
  // stored day when there is none).
  static void saveReading(const MeasurementObservations& observations, MeasurementDefaults& store);
  // The kept reading: the count (0 when unreadable) and the start of the
  // kept day when it is not later than `now`; none when neither is there.
  static std::optional<MeasurementObservations> loadReading(MeasurementDefaults& store,
                                                            platform::Instant now);
};

}  // namespace klovi::app
