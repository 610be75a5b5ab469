/*
 * Keeps the sent marks, install week, label and last reading in the defaults. Loading is strict: a
 * value of the wrong kind or shape counts as absent. reconcile stamps an install week or forgets
 * the facts, depending on the switch, and should run before load gives the snapshot a payload is
 * built from. markSent stores what a loaded feed confirmed, and saveReading and loadReading carry
 * a reading over to the next launch.
 */
#include "klovi/app/routes/measurement_state.h"

#include "klovi/app/routes/measurement_labels.h"

namespace klovi::app {
namespace {

using json::JSONValue;

// True only for a stored Boolean true: an integer 1 or a text written by
// something else is not a mark this code set.
bool mark(MeasurementDefaults& store, std::string_view key) {
  const auto value = store.object(key);
  return value && value->kind() == JSONValue::Kind::boolean && *value->boolValue();
}

// The stored text counts only when the check accepts it, so a value edited by hand into another
// shape reads as missing.
template <typename Check>
std::optional<std::string> text(MeasurementDefaults& store, std::string_view key, Check check) {
  const auto value = store.object(key);
  if (!value || value->stringValue() == nullptr || !check(*value->stringValue())) {
    return std::nullopt;
  }
  return *value->stringValue();
}

std::optional<int> noteCount(MeasurementDefaults& store) {
  const auto value = store.object(MeasurementState::readingNotesKey);
  if (!value || value->kind() != JSONValue::Kind::integer) return std::nullopt;
  const auto count = *value->intValue();
  // A count out of range is refused rather than clamped, so loadReading can tell an unusable count
  // from a real 0.
  if (count < 0 || count > MeasurementObservations::noteCountCap) return std::nullopt;
  return static_cast<int>(count);
}

// Looks first, because reconcile comes here each time the switch is off and mostly absent keys
// need no removal.
void removeIfPresent(MeasurementDefaults& store, std::string_view key) {
  if (store.object(key)) store.removeObject(key);
}

}  // namespace

MeasurementState MeasurementState::load(MeasurementDefaults& store) {
  MeasurementState state;
  state.installWeek = text(store, installWeekKey, [](std::string_view week) {
    return week == "earlier" || MeasurementWeek::isLabel(week);
  });
  state.installSent = mark(store, installSentKey);
  state.label = text(store, labelKey, MeasurementLabel::isValid);
  state.labelSent = mark(store, labelSentKey);
  state.setupDoneSent = mark(store, setupDoneSentKey);
  state.firstNoteSent = mark(store, firstNoteSentKey);
  state.fifthNoteSent = mark(store, fifthNoteSentKey);
  state.activeWeekSent = text(store, activeWeekSentKey, MeasurementWeek::isLabel);
  return state;
}

void MeasurementState::stampCohortIfNeeded(MeasurementDefaults& store, platform::Instant now) {
  // A valid week is never replaced, while a malformed one loads as none and is stamped anew.
  if (load(store).installWeek) return;
  std::optional<std::string> week;
  // The mere presence of a value is enough, whatever its kind. The stamp must come before this
  // launch writes one of these keys, or a new install would count as an earlier one.
  for (const auto key : priorUseKeys) {
    if (store.object(key)) {
      week = "earlier";
      break;
    }
  }
  if (!week) week = MeasurementWeek::label(now);
  // With a clock outside the years a label can hold nothing is stamped, and the next reconcile
  // tries again.
  if (!week) return;
  // The old mark goes before the new week is written. In the other order, a stop between the two
  // could pair a new week with an old mark, and that install would not be reported.
  store.removeObject(installSentKey);
  store.set(installWeekKey, JSONValue::string(std::move(*week)));
}

void MeasurementState::reconcile(bool analyticsOn, MeasurementDefaults& store,
                                 platform::Instant now) {
  if (analyticsOn) {
    stampCohortIfNeeded(store, now);
  } else {
    forgetFacts(store);
  }
}

void MeasurementState::forgetFacts(MeasurementDefaults& store) {
  for (const auto key : factKeys) removeIfPresent(store, key);
}

void MeasurementState::forgetRetiredKeys(MeasurementDefaults& store) {
  removeIfPresent(store, retiredUsageCountsKey);
}

void MeasurementState::markSent(const MeasurementPayload& payload, bool analyticsOn,
                                MeasurementDefaults& store) {
  // With the switch off the facts have been forgotten, and writing marks now would bring some of
  // them back.
  if (!analyticsOn || payload.facts.empty()) return;
  for (const auto fact : payload.facts) {
    switch (fact) {
      case MeasurementFact::install:
        store.set(installSentKey, JSONValue::boolean(true));
        break;
      case MeasurementFact::label:
        store.set(labelSentKey, JSONValue::boolean(true));
        break;
      case MeasurementFact::setupDone:
        store.set(setupDoneSentKey, JSONValue::boolean(true));
        break;
      case MeasurementFact::firstNote:
        store.set(firstNoteSentKey, JSONValue::boolean(true));
        break;
      case MeasurementFact::fifthNote:
        store.set(fifthNoteSentKey, JSONValue::boolean(true));
        break;
      case MeasurementFact::activeWeek:
        // Stores the week that was sent, not the current one: a request built on Sunday whose feed
        // loads on Monday leaves the new week still due.
        if (payload.activeWeek)
          store.set(activeWeekSentKey, JSONValue::string(*payload.activeWeek));
        break;
    }
  }
}

void MeasurementState::saveReading(const MeasurementObservations& observations,
                                   MeasurementDefaults& store) {
  store.set(readingNotesKey, JSONValue::integer(observations.deliveredNotes));
  // Only the day is kept, so 10:00 UTC on 2025-01-15 comes back as midnight. That is still the
  // same week, which is all the active-week test compares.
  const auto day =
      observations.lastActivity ? MeasurementDay::label(*observations.lastActivity) : std::nullopt;
  if (day) {
    store.set(readingLastUseKey, JSONValue::string(*day));
  } else {
    // An older day must not stay behind and pair up with the new count.
    removeIfPresent(store, readingLastUseKey);
  }
}

std::optional<MeasurementObservations> MeasurementState::loadReading(MeasurementDefaults& store,
                                                                     platform::Instant now) {
  const auto count = noteCount(store);
  std::optional<platform::Instant> lastActivity;
  if (const auto day = store.object(readingLastUseKey); day && day->stringValue() != nullptr) {
    const auto start = MeasurementDay::start(*day->stringValue());
    // A day that starts in the future, as after the clock was set back, is ignored.
    if (start && *start <= now) lastActivity = start;
  }
  // Either half is enough for a reading; a day without a usable count gives 0 notes.
  if (!count && !lastActivity) return std::nullopt;
  return MeasurementObservations(count.value_or(0), lastActivity);
}

}  // namespace klovi::app
