/*
 * Works out which facts are still due from the stored marks and the latest reading, and turns them
 * into query items for the feed request. build adds a fact when its condition holds and its mark
 * is missing, so a fact goes out again until the caller has stored that mark. Nothing here writes
 * to the store, and with no facts due the payload and its parameters are empty.
 */
#include "klovi/app/routes/measurement_payload.h"

#include <algorithm>
#include <array>

#include "klovi/app/routes/measurement_labels.h"
#include "klovi/app/routes/measurement_observations.h"
#include "klovi/app/routes/measurement_state.h"

namespace klovi::app {
namespace {

// measurementFact searches this table, so a fact left out of it would have a wire name that cannot
// be read back.
constexpr std::array<MeasurementFact, 6> kFacts = {
    MeasurementFact::install,   MeasurementFact::label,     MeasurementFact::setupDone,
    MeasurementFact::firstNote, MeasurementFact::fifthNote, MeasurementFact::activeWeek,
};

}  // namespace

std::span<const MeasurementFact> allMeasurementFacts() { return kFacts; }

std::string_view wireName(MeasurementFact fact) {
  switch (fact) {
    case MeasurementFact::install:
      return "install";
    case MeasurementFact::label:
      return "label";
    case MeasurementFact::setupDone:
      return "setup_done";
    case MeasurementFact::firstNote:
      return "first_note";
    case MeasurementFact::fifthNote:
      return "fifth_note";
    case MeasurementFact::activeWeek:
      return "active_week";
  }
  // Reached only by a value outside the enumerators above.
  return "install";
}

std::optional<MeasurementFact> measurementFact(std::string_view name) {
  for (const auto fact : kFacts) {
    if (wireName(fact) == name) return fact;
  }
  return std::nullopt;
}

// Install and active week are the two facts that go without a campaign.
bool carriesLabel(MeasurementFact fact) {
  return fact == MeasurementFact::label || fact == MeasurementFact::setupDone ||
         fact == MeasurementFact::firstNote || fact == MeasurementFact::fifthNote;
}

MeasurementPayload MeasurementPayload::build(
    const MeasurementState& state, const std::optional<MeasurementObservations>& observations,
    bool analyticsOn, bool setupComplete, platform::Instant now) {
  if (!analyticsOn) return empty();
  MeasurementPayload payload;
  auto& facts = payload.facts;
  // An install from the earlier cohort is not reported as new, though its week still accompanies
  // other facts.
  if (state.installWeek && *state.installWeek != MeasurementWire::earlierCohort &&
      !state.installSent) {
    facts.push_back(MeasurementFact::install);
  }
  if (state.label && !state.labelSent) facts.push_back(MeasurementFact::label);
  if (setupComplete && !state.setupDoneSent) facts.push_back(MeasurementFact::setupDone);
  // Without a reading the note and activity facts simply wait for a later request.
  if (observations) {
    if (observations->deliveredNotes >= 1 && !state.firstNoteSent) {
      facts.push_back(MeasurementFact::firstNote);
    }
    // Counts are clamped to the cap, so reaching it is the whole test. First and fifth note can
    // fall due in the same payload.
    if (observations->deliveredNotes >= MeasurementObservations::noteCountCap &&
        !state.fifthNoteSent) {
      facts.push_back(MeasurementFact::fifthNote);
    }
    const auto thisWeek = MeasurementWeek::label(now);
    const auto& last = observations->lastActivity;
    // The reading may date from a past week: activity on Sunday is not this week's when the
    // payload is built on Monday. The sent mark holds a week rather than a flag, so a mark of
    // "2025-W03" lets the fact fall due again in "2025-W04".
    if (thisWeek && last && *last <= now && MeasurementWeek::label(*last) == thisWeek &&
        state.activeWeekSent != thisWeek) {
      facts.push_back(MeasurementFact::activeWeek);
      // Kept in the payload because the feed may load after the week has turned, and the mark must
      // name the week that was sent.
      payload.activeWeek = thisWeek;
    }
  }
  // Returns before the week is set, so a payload without facts carries nothing else.
  if (facts.empty()) return empty();
  payload.week = state.installWeek;
  const bool anyCarriesLabel = std::any_of(facts.begin(), facts.end(), carriesLabel);
  if (anyCarriesLabel) payload.campaign = state.label;
  return payload;
}

std::vector<MeasurementPayload::Item> MeasurementPayload::parameters() const {
  if (facts.empty()) return {};
  std::string names;
  for (const auto fact : facts) {
    // Facts share one item, for example "install,setup_done".
    if (!names.empty()) names += ',';
    names += wireName(fact);
  }
  std::vector<Item> items{{std::string(MeasurementWire::factsKey), std::move(names)}};
  if (week) items.push_back({std::string(MeasurementWire::weekKey), *week});
  if (campaign) items.push_back({std::string(MeasurementWire::campaignKey), *campaign});
  return items;
}

}  // namespace klovi::app
