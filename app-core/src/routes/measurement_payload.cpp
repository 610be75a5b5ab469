#include "klovi/app/routes/measurement_payload.h"

#include <array>

namespace klovi::app {
namespace {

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
  return "install";
}

std::optional<MeasurementFact> measurementFact(std::string_view name) {
  for (const auto fact : kFacts) {
    if (wireName(fact) == name) return fact;
  }
  return std::nullopt;
}

bool carriesLabel(MeasurementFact fact) {
  return fact == MeasurementFact::label || fact == MeasurementFact::setupDone ||
         fact == MeasurementFact::firstNote || fact == MeasurementFact::fifthNote;
}

}  // namespace klovi::app
