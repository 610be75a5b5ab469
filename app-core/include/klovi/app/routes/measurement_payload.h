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

#include "klovi/platform/calendar.h"

namespace klovi::app {

struct MeasurementState;
struct MeasurementObservations;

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

  // One feed query item.
  struct Item {
    std::string key;
    std::string value;
    friend bool operator==(const Item&, const Item&) = default;
  };

  static MeasurementPayload empty() { return {}; }

  // The facts due now, from the stored state and the latest reading (none:
  // no note fact and no activeWeek). Empty with analytics off, and when no
  // fact is due even though a week or a label is stored.
  static MeasurementPayload build(const MeasurementState& state,
                                  const std::optional<MeasurementObservations>& observations,
                                  bool analyticsOn, bool setupComplete, platform::Instant now);

  // The feed's query items: none without facts; else klovi_facts (the wire
  // names joined with ","), then klovi_week and klovi_campaign when present.
  std::vector<Item> parameters() const;

  friend bool operator==(const MeasurementPayload&, const MeasurementPayload&) = default;
};

}  // namespace klovi::app
