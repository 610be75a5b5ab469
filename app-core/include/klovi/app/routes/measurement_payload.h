// app::MeasurementFact and MeasurementPayload: the coarse anonymous facts
// that travel with an update check, and the payload of one check: which
// facts are due, with the install week and campaign label they go with.
//
// Threading: plain values and pure functions; any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace klovi::app {

// In the order every list of facts keeps.
enum class MeasurementFact { install, label, setupDone, firstNote, fifthNote, activeWeek };

// The wire vocabulary of the feed's query items.
struct MeasurementWire {
  static constexpr std::string_view factsKey = "klovi_facts";
  static constexpr std::string_view weekKey = "klovi_week";
  static constexpr std::string_view campaignKey = "klovi_campaign";
  static constexpr std::string_view earlierCohort = "earlier";
  static constexpr std::string_view noCampaign = "none";
};

// The six facts in order.
std::span<const MeasurementFact> allMeasurementFacts();
// "install", "label", "setup_done", "first_note", "fifth_note", "active_week".
std::string_view wireName(MeasurementFact fact);
// The fact a wire name names; none for any other text.
std::optional<MeasurementFact> measurementFact(std::string_view wireName);
// True for label, setupDone, firstNote and fifthNote.
bool carriesLabel(MeasurementFact fact);

struct MeasurementPayload {
  std::vector<MeasurementFact> facts;   // due now, in order, each at most once
  std::optional<std::string> week;      // the stored install week
  std::optional<std::string> campaign;  // only when a fact carries the label
  // The week the activeWeek fact speaks for; present exactly when `facts`
  // holds activeWeek. Stored as sent, never sent itself.
  std::optional<std::string> activeWeek;

  static MeasurementPayload empty() { return {}; }

  friend bool operator==(const MeasurementPayload&, const MeasurementPayload&) = default;
};

}  // namespace klovi::app
