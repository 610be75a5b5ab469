/*
 * Checks how MeasurementState keeps its facts in a key-value store: loading with validation,
 * stamping the install week, marking facts as sent, forgetting them, and saving a reading for
 * later. A stored value of the wrong type or form reads as unset, which lets the stamp repair a
 * bad week. The tests seed the store, make one or two calls and then compare the loaded state, the
 * whole document or the number of writes. Comparing the document also catches keys that should
 * have been removed.
 */
#include "klovi/app/routes/measurement_state.h"

#include <gtest/gtest.h>

#include <chrono>

#include "measurement_store.h"

namespace klovi::app {
namespace {

using json::JSONValue;
using namespace std::chrono;

platform::Instant utc(int y, unsigned m, unsigned d, int h = 0) {
  return platform::Instant(sys_days(year(y) / month(m) / day(d))) + hours(h);
}

// Seeding does not add to the store's write counter, so a count of 0 means that the code under
// test wrote nothing.
class MeasurementStateTest : public ::testing::Test {
 protected:
  testing::MeasurementStore store_;
  // This Monday falls in the week of 2 January 2025, so a stamp must read 2025-W01 and not carry
  // the calendar year 2024.
  const platform::Instant now_ = utc(2024, 12, 30, 12);
};

TEST_F(MeasurementStateTest, StoredValuesAreValidatedWhenReadBack) {
  struct Case {
    std::string_view key;
    JSONValue stored;
    MeasurementState expected;
  };
  // Starts from a default state and changes one field, so the comparison also fails if a stored
  // key leaks into another field.
  const auto with = [](auto change) {
    MeasurementState state;
    change(state);
    return state;
  };
  // Types are strict: the integer 1 and the string "true" are no booleans. "earlier" is a valid
  // install week but not a valid active week, and a label has to pass the same limits as a
  // campaign label, so 64 characters load and 65 do not.
  const Case cases[] = {
      {MeasurementState::installWeekKey, JSONValue::string("2020-W53"),
       with([](auto& s) { s.installWeek = "2020-W53"; })},
      {MeasurementState::installWeekKey, JSONValue::string("earlier"),
       with([](auto& s) { s.installWeek = "earlier"; })},
      {MeasurementState::installWeekKey, JSONValue::string("2021-W53"), {}},
      {MeasurementState::installWeekKey, JSONValue::string("1999-W10"), {}},
      {MeasurementState::installWeekKey, JSONValue::integer(202501), {}},
      {MeasurementState::installSentKey, JSONValue::boolean(true),
       with([](auto& s) { s.installSent = true; })},
      {MeasurementState::installSentKey, JSONValue::integer(1), {}},
      {MeasurementState::installSentKey, JSONValue::string("true"), {}},
      {MeasurementState::labelKey, JSONValue::string("none"),
       with([](auto& s) { s.label = "none"; })},
      {MeasurementState::labelKey, JSONValue::string(std::string(64, 'z')),
       with([](auto& s) { s.label = std::string(64, 'z'); })},
      {MeasurementState::labelKey, JSONValue::string(std::string(65, 'z')), {}},
      {MeasurementState::labelKey, JSONValue::string("Spring"), {}},
      {MeasurementState::labelKey, JSONValue::string("\xc3\xa9t\xc3\xa9"), {}},
      {MeasurementState::labelKey, JSONValue::string("12345"), {}},
      {MeasurementState::labelKey, JSONValue::string("10.0.0.1"), {}},
      {MeasurementState::labelKey, JSONValue::string("0x1f"), {}},
      {MeasurementState::activeWeekSentKey, JSONValue::string("2025-W01"),
       with([](auto& s) { s.activeWeekSent = "2025-W01"; })},
      {MeasurementState::activeWeekSentKey, JSONValue::string("earlier"), {}},
      {MeasurementState::fifthNoteSentKey, JSONValue::boolean(false), {}},
  };
  for (const auto& c : cases) {
    testing::MeasurementStore store;
    store.seed(c.key, c.stored);
    EXPECT_EQ(MeasurementState::load(store), c.expected)
        << c.key << " = " << *json::write(c.stored, {});
  }
}

TEST_F(MeasurementStateTest, AStampOnAnEmptyStoreWritesTheCurrentWeek) {
  // An install mark without a week is left over from an older cohort. The stamp has to remove it,
  // or the install fact for the new week would never become due; the expected document shows it
  // gone.
  store_.seed(MeasurementState::installSentKey, JSONValue::boolean(true));
  MeasurementState::stampCohortIfNeeded(store_, now_);
  EXPECT_EQ(store_.document(), "{\"measurement.installWeek\":\"2025-W01\"}\n");
}

TEST_F(MeasurementStateTest, AnyPriorUseKeyMakesTheCohortEarlier) {
  for (const auto key : MeasurementState::priorUseKeys) {
    testing::MeasurementStore store;
    // The value is 0 on purpose: the presence of the key marks prior use, whatever it holds.
    store.seed(key, JSONValue::integer(0));
    MeasurementState::stampCohortIfNeeded(store, now_);
    EXPECT_EQ(MeasurementState::load(store).installWeek, "earlier") << key;
  }
}

TEST_F(MeasurementStateTest, AMalformedInstallWeekIsStampedAgainAndTheInstallGoesAgain) {
  // 2021 has no week 53, so the stored week reads as unset and a new one is stamped. The old
  // install mark is cleared with it, so the install is sent again with the new week.
  store_.seed(MeasurementState::installWeekKey, JSONValue::string("2021-W53"));
  store_.seed(MeasurementState::installSentKey, JSONValue::boolean(true));
  MeasurementState::stampCohortIfNeeded(store_, now_);
  const auto state = MeasurementState::load(store_);
  EXPECT_EQ(state.installWeek, "2025-W01");
  EXPECT_FALSE(state.installSent);
}

TEST_F(MeasurementStateTest, AValidInstallWeekIsNeverRestamped) {
  store_.seed(MeasurementState::installWeekKey, JSONValue::string("2020-W53"));
  MeasurementState::stampCohortIfNeeded(store_, now_);
  EXPECT_EQ(store_.writes, 0);
}

TEST_F(MeasurementStateTest, ForgettingRemovesEveryFactKeyAndNothingElse) {
  // Forgetting on an empty store must not cause a write.
  MeasurementState::forgetFacts(store_);
  EXPECT_EQ(store_.writes, 0);
  // The value true is invalid for the keys that hold a week, a label or a reading, so the removal
  // must go by key and not by what loads.
  for (const auto key : MeasurementState::factKeys) store_.seed(key, JSONValue::boolean(true));
  store_.seed("wizard.completed", JSONValue::boolean(true));
  store_.seed(MeasurementState::retiredUsageCountsKey, JSONValue::integer(3));
  // Reconciling with false forgets the facts and stamps no new week. The retired key survives it
  // and goes only with forgetRetiredKeys, while the wizard key is left alone by both.
  MeasurementState::reconcile(false, store_, now_);
  EXPECT_EQ(MeasurementState::load(store_), MeasurementState{});
  EXPECT_EQ(store_.document(), "{\"measurement.usageCounts\":3,\"wizard.completed\":true}\n");
  MeasurementState::forgetRetiredKeys(store_);
  EXPECT_EQ(store_.document(), "{\"wizard.completed\":true}\n");
}

TEST_F(MeasurementStateTest, MarkingSentStoresOneMarkPerFact) {
  MeasurementPayload payload;
  payload.facts = {MeasurementFact::install, MeasurementFact::label, MeasurementFact::fifthNote,
                   MeasurementFact::activeWeek};
  payload.activeWeek = "2025-W01";
  // With false as the second argument no mark is written, so the facts stay due for another
  // attempt.
  MeasurementState::markSent(payload, false, store_);
  EXPECT_EQ(store_.writes, 0);
  MeasurementState::markSent(payload, true, store_);
  MeasurementState expected;
  expected.installSent = true;
  expected.labelSent = true;
  expected.fifthNoteSent = true;
  // The active week is marked with the week itself, so the next week differs from the mark and
  // becomes due again.
  expected.activeWeekSent = "2025-W01";
  EXPECT_EQ(MeasurementState::load(store_), expected);
}

TEST_F(MeasurementStateTest, AnActiveWeekFactWithoutItsWeekWritesTheOtherMarksOnly) {
  MeasurementPayload payload;
  // activeWeek stays empty, so there is no value to store for that fact. It gets no mark, and the
  // setup mark is still written.
  payload.facts = {MeasurementFact::setupDone, MeasurementFact::activeWeek};
  MeasurementState::markSent(payload, true, store_);
  EXPECT_EQ(store_.document(), "{\"measurement.setupDoneSent\":true}\n");
}

TEST_F(MeasurementStateTest, AReadingKeepsTheCountAndTheUtcDay) {
  // The hour is dropped on saving: 22:00 on 15 January is stored as the day alone and loads as
  // midnight UTC.
  MeasurementState::saveReading(MeasurementObservations(4, utc(2025, 1, 15, 22)), store_);
  EXPECT_EQ(store_.document(),
            "{\"measurement.readingLastUse\":\"2025-01-15\",\"measurement.readingNotes\":4}\n");
  EXPECT_EQ(MeasurementState::loadReading(store_, utc(2025, 1, 16)),
            MeasurementObservations(4, utc(2025, 1, 15)));
  // Saving a reading without a last use removes the stored day, so an old day cannot be paired
  // with the new count.
  MeasurementState::saveReading(MeasurementObservations(2, std::nullopt), store_);
  EXPECT_EQ(store_.document(), "{\"measurement.readingNotes\":2}\n");
}

TEST_F(MeasurementStateTest, SavedReadingsAreValidatedWhenLoaded) {
  struct Case {
    std::optional<JSONValue> notes;
    std::optional<JSONValue> lastUse;
    std::optional<MeasurementObservations> expected;
  };
  // Noon on 1 March makes that day's midnight an accepted last use, while 2 March lies in the
  // future and is dropped.
  const auto now = utc(2025, 3, 1, 12);
  // Count and day are checked separately: a bad day leaves the count of 3 standing, and a good day
  // without a count loads as 0 notes. If neither is usable there is no reading at all, which
  // differs from a reading of 0 notes. A count outside 0 to 5 is rejected, not clamped.
  const Case cases[] = {
      {JSONValue::integer(5), std::nullopt, MeasurementObservations(5, std::nullopt)},
      {JSONValue::integer(0), std::nullopt, MeasurementObservations(0, std::nullopt)},
      {JSONValue::integer(6), std::nullopt, std::nullopt},
      {JSONValue::integer(-1), std::nullopt, std::nullopt},
      {JSONValue::boolean(true), std::nullopt, std::nullopt},
      {JSONValue::number(2.5), std::nullopt, std::nullopt},
      {std::nullopt, JSONValue::string("2025-02-03"), MeasurementObservations(0, utc(2025, 2, 3))},
      {std::nullopt, JSONValue::string("2025-03-01"), MeasurementObservations(0, utc(2025, 3, 1))},
      {std::nullopt, JSONValue::string("2025-02-30"), std::nullopt},
      {std::nullopt, JSONValue::string("2025-2-03"), std::nullopt},
      {std::nullopt, JSONValue::string("2025-03-02"), std::nullopt},
      {JSONValue::integer(3), JSONValue::string("2025-03-02"),
       MeasurementObservations(3, std::nullopt)},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    testing::MeasurementStore store;
    // An empty optional leaves its key out of the store, which sets a missing value apart from a
    // stored but invalid one.
    if (c.notes) store.seed(MeasurementState::readingNotesKey, *c.notes);
    if (c.lastUse) store.seed(MeasurementState::readingLastUseKey, *c.lastUse);
    EXPECT_EQ(MeasurementState::loadReading(store, now), c.expected) << store.document();
  }
}

}  // namespace
}  // namespace klovi::app
