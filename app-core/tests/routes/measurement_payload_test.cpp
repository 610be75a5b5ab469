/*
 * Checks which facts MeasurementPayload::build finds due and how parameters() turns them into feed
 * items. A fact is due when the state, the observations or the setup flag supports it and its sent
 * mark is not yet set. Week and campaign only accompany facts, so a payload without facts has no
 * items at all. The last test covers the mapping between facts and their wire names.
 */
#include "klovi/app/routes/measurement_payload.h"

#include <gtest/gtest.h>

#include <chrono>

#include "klovi/app/routes/measurement_observations.h"
#include "klovi/app/routes/measurement_state.h"

namespace klovi::app {
namespace {

using namespace std::chrono;
using Item = MeasurementPayload::Item;

platform::Instant utc(int y, unsigned m, unsigned d, int h = 0) {
  return platform::Instant(sys_days(year(y) / month(m) / day(d))) + hours(h);
}

// Wednesday of 2025-W03.
const platform::Instant kNow = utc(2025, 1, 15, 10);

// All the sent marks stay false, so whatever the given week and label support is due unless a test
// sets a mark.
MeasurementState state(std::optional<std::string> week, std::optional<std::string> label = {}) {
  MeasurementState s;
  s.installWeek = std::move(week);
  s.label = std::move(label);
  return s;
}

TEST(MeasurementPayloadTest, DueFactsBecomeFeedItems) {
  struct Case {
    const char* name;
    MeasurementState state;
    std::optional<MeasurementObservations> observations;
    bool setupComplete;
    std::vector<Item> expected;
  };
  auto labelSent = state("2025-W03", "spring-launch");
  labelSent.installSent = true;
  labelSent.labelSent = true;
  auto allSent = state("2025-W03");
  allSent.installSent = true;
  allSent.setupDoneSent = true;
  allSent.firstNoteSent = true;
  allSent.fifthNoteSent = true;
  auto activeSent = allSent;
  activeSent.activeWeekSent = "2025-W03";
  // The mark holds a week and not a flag: 2025-W02 differs from the current 2025-W03, so the
  // active week is due again, whereas activeSent already has the current one.
  auto activeSentBefore = allSent;
  activeSentBefore.activeWeekSent = "2025-W02";
  // installSent stays false here on purpose: without an install week there is no install fact to
  // send, and klovi_week is left out too.
  auto noInstall = state(std::nullopt);
  noInstall.setupDoneSent = true;
  noInstall.firstNoteSent = true;
  noInstall.fifthNoteSent = true;
  // Facts are joined in a fixed order. The week "earlier" never makes an install due but is still
  // sent along, and a campaign label goes with later facts even after its own fact was sent. Five
  // notes make first_note and fifth_note due together. For activity, Monday 13 January lies in the
  // week of kNow, Sunday 12 January at 23:00 in the one before, and 11:00 on the 15th is an hour
  // too late to count.
  const Case cases[] = {
      {"first check after the walkthrough",
       state("2025-W03", "spring-launch"),
       std::nullopt,
       true,
       {{"klovi_facts", "install,label,setup_done"},
        {"klovi_week", "2025-W03"},
        {"klovi_campaign", "spring-launch"}}},
      {"earlier cohort",
       state("earlier"),
       std::nullopt,
       true,
       {{"klovi_facts", "setup_done"}, {"klovi_week", "earlier"}}},
      {"earlier cohort with a label",
       state("earlier", "x"),
       std::nullopt,
       true,
       {{"klovi_facts", "label,setup_done"}, {"klovi_week", "earlier"}, {"klovi_campaign", "x"}}},
      {"label sent, setup newly due",
       labelSent,
       std::nullopt,
       true,
       {{"klovi_facts", "setup_done"},
        {"klovi_week", "2025-W03"},
        {"klovi_campaign", "spring-launch"}}},
      {"nothing due", allSent, std::nullopt, true, {}},
      {"nothing due with a label kept and sent", labelSent, std::nullopt, false, {}},
      {"five notes at once",
       state("earlier"),
       MeasurementObservations(5, std::nullopt),
       false,
       {{"klovi_facts", "first_note,fifth_note"}, {"klovi_week", "earlier"}}},
      {"four notes", allSent, MeasurementObservations(4, std::nullopt), false, {}},
      {"only the active week",
       activeSentBefore,
       MeasurementObservations(5, utc(2025, 1, 13)),
       true,
       {{"klovi_facts", "active_week"}, {"klovi_week", "2025-W03"}}},
      {"active week without an install week",
       noInstall,
       MeasurementObservations(5, utc(2025, 1, 13)),
       true,
       {{"klovi_facts", "active_week"}}},
      {"active week already sent",
       activeSent,
       MeasurementObservations(5, utc(2025, 1, 13)),
       true,
       {}},
      {"activity last week", allSent, MeasurementObservations(5, utc(2025, 1, 12, 23)), true, {}},
      {"activity after now", allSent, MeasurementObservations(5, utc(2025, 1, 15, 11)), true, {}},
      {"no reading yet",
       state("2025-W03"),
       std::nullopt,
       false,
       {{"klovi_facts", "install"}, {"klovi_week", "2025-W03"}}},
  };
  for (const auto& c : cases) {
    // The third argument is the analytics switch, kept on here so that the cases differ only in
    // state, observations and setup.
    const auto payload =
        MeasurementPayload::build(c.state, c.observations, true, c.setupComplete, kNow);
    EXPECT_EQ(payload.parameters(), c.expected) << c.name;
  }
}

TEST(MeasurementPayloadTest, TheActiveWeekIsKeptForItsMarkAndAnalyticsOffIsEmpty) {
  const auto payload = MeasurementPayload::build(
      state("2025-W03"), MeasurementObservations(0, utc(2025, 1, 14)), true, false, kNow);
  // The active week is kept apart from the install week, though both are 2025-W03 here, because
  // markSent later stores it as the mark.
  EXPECT_EQ(payload.facts, (std::vector{MeasurementFact::install, MeasurementFact::activeWeek}));
  EXPECT_EQ(payload.activeWeek, "2025-W03");
  EXPECT_EQ(payload.campaign, std::nullopt);
  // Install, label, setup, notes and active week would all be due here, so the empty result comes
  // from the switch alone.
  EXPECT_EQ(
      MeasurementPayload::build(state("2025-W03", "x"),
                                MeasurementObservations(5, utc(2025, 1, 14)), false, true, kNow),
      MeasurementPayload::empty());
}

TEST(MeasurementFactTest, WireNamesReadBack) {
  for (const auto fact : allMeasurementFacts()) {
    // Reading back each name proves that no two facts share one, since a shared name could return
    // only one of them.
    EXPECT_EQ(measurementFact(wireName(fact)), fact) << wireName(fact);
  }
  // The spelling used in the code is not a wire name; the feed uses setup_done.
  EXPECT_EQ(measurementFact("setupDone"), std::nullopt);
  EXPECT_EQ(measurementFact(""), std::nullopt);
}

}  // namespace
}  // namespace klovi::app
