// The rail's record button and status line as pure functions of the record
// bar's values.
#include <gtest/gtest.h>

#include "klovi/app/record_bar/rail_record_control.h"
#include "klovi/app/record_bar/rail_record_status.h"

namespace klovi::app {
namespace {

using Action = RailRecordControl::Action;
using Status = RailRecordStatus;
using Caption = RailRecordStatus::Caption;
using Group = RailRecordStatus::DetailGroup;
using State = RecordBarState;

// The expected texts are spelled out here, not read from the code under test, so a change of
// wording there fails these tests.
const std::string kStartHelp = "Start a meeting recording, the same as the menu bar's Start.";
const std::string kStopHelp = "Stop the recording that is running.";
// Expected when a destination is not ready and brings no message of its own.
const std::string kGeneric =
    "Klovi can't use this destination as set up. Choose it again under \u201cSave to\u201d in "
    "General.";

// The control is resolved from the same state and busy flag that go to the status, so the two
// cannot disagree. A test that needs a control that does not fit its state calls Status::resolve
// itself.
Status status(const State& state, bool busy = false, std::optional<Action> local = std::nullopt,
              std::optional<RecordBarDestination> destination = std::nullopt,
              std::optional<std::string> error = std::nullopt) {
  return Status::resolve(RailRecordControl::resolve(state, busy), state, busy, local, destination,
                         error);
}

// Both sides are compared as whole values, so a field added to the control's equality is checked
// here too.
TEST(RailRecordControlTest, OnlyRecordingAndBusyCount) {
  const RailRecordControl start{
      "Start recording", "record.circle", Action::start, true, kStartHelp, false};
  // A run being processed, queued, completed or failed does not hold the button back: each of
  // these states gives the same enabled start control as idle.
  for (const State& state : {State::processing("x", 1, std::nullopt), State::completed({}),
                             State::queued({}), State::failed("f"), State::idle()}) {
    EXPECT_EQ(RailRecordControl::resolve(state, false), start);
  }
  EXPECT_EQ(
      RailRecordControl::resolve(State::recording(5, std::nullopt), false),
      (RailRecordControl{"Stop recording", "stop.fill", Action::stop, true, kStopHelp, true}));
  // Busy takes away the action and the help of either state, but title and icon stay those of the
  // state, so the button does not change its look while a command runs.
  for (const State& state : {State::idle(), State::recording(5, std::nullopt)}) {
    const RailRecordControl busy = RailRecordControl::resolve(state, true);
    EXPECT_EQ(busy.action, Action::none);
    EXPECT_FALSE(busy.enabled);
    EXPECT_EQ(busy.help, "Klovi is working on a recording\u2026");
    EXPECT_EQ(busy.title, RailRecordControl::resolve(state, false).title);
    EXPECT_EQ(busy.systemImage, RailRecordControl::resolve(state, false).systemImage);
  }
}

// Parts that are zero are left out, so 3600 is "1 hour" and not "1 hour 0 minutes", and each unit
// has its own singular. 3725 is 3600 + 2 * 60 + 5. Zero still has to say something, and a negative
// time is spoken as zero.
TEST(RailRecordStatusTest, SpokenDurations) {
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {0, "0 seconds"},          {1, "1 second"},   {60, "1 minute"},
      {61, "1 minute 1 second"}, {3600, "1 hour"},  {3725, "1 hour 2 minutes 5 seconds"},
      {7200, "2 hours"},         {-5, "0 seconds"}, {7322, "2 hours 2 minutes 2 seconds"}};
  for (const auto& [seconds, text] : cases) {
    EXPECT_EQ(Status::spokenElapsed(seconds), text) << seconds;
  }
}

// The ring is smallest and faintest at 0, largest and strongest at 1.2, and back at the first
// frame at 2.4. The frames are computed from the time, hence the tolerance.
TEST(RailRecordStatusTest, RingBreathes) {
  const std::vector<std::pair<double, Status::RingFrame>> cases = {
      {0, {42, 0.35}}, {1.2, {46, 0.65}}, {2.4, {42, 0.35}}};
  for (const auto& [t, frame] : cases) {
    const auto got = Status::breath(t);
    EXPECT_NEAR(got.diameter, frame.diameter, 1e-9) << t;
    EXPECT_NEAR(got.opacity, frame.opacity, 1e-9) << t;
  }
  // The still ring is a constant, so it is compared exactly. It has the small diameter, with an
  // opacity between the two ends of the breath.
  EXPECT_EQ(Status::kStaticRing, (Status::RingFrame{42, 0.55}));
  EXPECT_EQ(rawValue(Status::Glyph::record), "record.circle");
  EXPECT_EQ(rawValue(Status::Glyph::stop), "stop.fill");
}

// The same 3725 seconds appear twice: as 1:02:05 in the caption and in words for accessibility.
// The marker passed with the state adds nothing to the details.
TEST(RailRecordStatusTest, QuietRecordingBreathesAndShowsTheClock) {
  const Status s = status(State::recording(3725, "TRANSCRIPT_PENDING_1_2"));
  EXPECT_EQ(s.glyph, Status::Glyph::stop);
  EXPECT_EQ(s.ring, Status::Ring::breathing);
  EXPECT_EQ(s.wash, Status::Wash::recording);
  EXPECT_FALSE(s.dimmed);
  EXPECT_EQ(s.accessibilityValue, "Recording, 1 hour 2 minutes 5 seconds");
  // A default caption with only the expected fields changed is compared as a whole, so a stray
  // glyph, tint or action would fail as well.
  Caption clock;
  clock.text = "1:02:05";
  clock.monospacedDigits = true;
  clock.ink = Caption::Ink::primary;
  EXPECT_EQ(s.caption, clock);
  EXPECT_TRUE(s.details.empty());
  EXPECT_EQ(s.help, kStopHelp);

  // Without an elapsed time there is no clock to show: the caption falls back to a word, and with
  // it goes the fixed digit width.
  const Status unknown = status(State::recording(std::nullopt, std::nullopt));
  EXPECT_EQ(unknown.accessibilityValue, "Recording; elapsed time unavailable");
  EXPECT_EQ(unknown.caption.text, "Recording");
  EXPECT_FALSE(unknown.caption.monospacedDigits);
}

// The button is occupied when the bar is busy or when a local start or stop is under way. The
// caption then names the command instead of showing the clock, while the spoken value still ends
// with the elapsed time if it is known.
TEST(RailRecordStatusTest, OccupiedButtonSaysWhatItWaitsFor) {
  const State rec = State::recording(61, std::nullopt);
  const Status stopping = status(rec, true, Action::stop);
  EXPECT_EQ(stopping.ring, Status::Ring::steady);
  EXPECT_TRUE(stopping.dimmed);
  EXPECT_EQ(stopping.caption.text, "Stopping\u2026");
  EXPECT_TRUE(stopping.caption.showsProgress);
  EXPECT_EQ(stopping.caption.ink, Caption::Ink::secondary);
  EXPECT_EQ(stopping.accessibilityValue, "Recording; stopping requested, 1 minute 1 second");

  // Each row holds the state, busy, the local action, the spoken value and the caption. A local
  // start occupies the button even when busy is false; busy with no local action, or with
  // Action::none, only says that something is in progress.
  const std::vector<std::tuple<State, bool, std::optional<Action>, std::string, std::string>>
      cases = {
          {rec, false, Action::start, "Recording; start command finishing, 1 minute 1 second",
           "Starting\u2026"},
          {rec, true, Action::none, "Recording; a command is in progress, 1 minute 1 second",
           "Working\u2026"},
          {State::recording(std::nullopt, std::nullopt), true, std::nullopt,
           "Recording; a command is in progress", "Working\u2026"},
          {State::idle(), false, Action::start, "Starting recording", "Starting\u2026"},
          {State::idle(), true, Action::stop, "Stopping recording", "Stopping\u2026"},
          {State::failed("x"), true, std::nullopt, "Working\u2026", "Working\u2026"},
      };
  // Every row also carries an error. The caption stays with the command, so the error is reached
  // through its warning; the log is offered, but dismissing has to wait.
  for (const auto& [state, busy, local, spoken, caption] : cases) {
    const Status s = status(state, busy, local, std::nullopt, "boom");
    EXPECT_EQ(s.accessibilityValue, spoken);
    EXPECT_EQ(s.caption.text, caption);
    EXPECT_TRUE(s.caption.warningOpensDetails);
    EXPECT_TRUE(s.dimmed);
    EXPECT_FALSE(s.offersDismiss);
    EXPECT_TRUE(s.offersOpenLog);
  }
}

// An error made only of spaces and line feeds must leave the status as if none was given: no
// details, no offers and the plain caption.
TEST(RailRecordStatusTest, BlankErrorCountsAsNone) {
  const Status s = status(State::idle(), false, std::nullopt, std::nullopt, std::string("  \n"));
  EXPECT_EQ(s.caption.text, "Start recording");
  EXPECT_EQ(s.caption.ink, Caption::Ink::secondary);
  EXPECT_TRUE(s.details.empty());
  EXPECT_FALSE(s.offersDismiss || s.offersOpenLog || s.offersOpenGeneral);
  EXPECT_EQ(s.accessibilityValue, "Not recording");
  EXPECT_EQ(s.wash, Status::Wash::neutral);
  EXPECT_EQ(s.ring, Status::Ring::none);
}

// With nothing running, the error takes over the caption, is added to the spoken value and follows
// the start help on a line of its own.
TEST(RailRecordStatusTest, ErrorAtRestNeedsAttention) {
  const std::string error = "The recorder didn't respond in time.";
  const Status s = status(State::idle(), false, std::nullopt, std::nullopt, error);
  Caption caption;
  caption.glyph = "exclamationmark.triangle.fill";
  caption.tint = Caption::Tint::orange;
  caption.text = "Needs attention";
  caption.ink = Caption::Ink::primary;
  caption.action = Caption::Action::details;
  EXPECT_EQ(s.caption, caption);
  EXPECT_TRUE(s.caption.isActionable());
  EXPECT_EQ(s.accessibilityValue, "Not recording. " + error);
  EXPECT_EQ(s.help, kStartHelp + "\n" + error);
  EXPECT_EQ(s.details,
            (std::vector<Group>{{Group::Kind::actionError, "What Klovi reported", error}}));
  EXPECT_TRUE(s.offersDismiss);
  EXPECT_TRUE(s.offersOpenLog);

  // During a recording the clock keeps the caption (5 seconds is "00:05") and the help stays
  // plain. The error shows only as a warning that opens the details, and it cannot be dismissed
  // yet.
  const Status live =
      status(State::recording(5, std::nullopt), false, std::nullopt, std::nullopt, error);
  EXPECT_EQ(live.caption.text, "00:05");
  EXPECT_TRUE(live.caption.warningOpensDetails);
  EXPECT_EQ(live.help, kStopHelp);
  EXPECT_FALSE(live.offersDismiss);
  EXPECT_TRUE(live.offersOpenLog);
}

// A destination that is not ready changes the caption and offers General. There is nothing to
// dismiss, as no action failed.
TEST(RailRecordStatusTest, DestinationGroups) {
  const Status invalid = status(State::idle(), false, std::nullopt,
                                RecordBarDestination{"Vault", false, std::nullopt});
  EXPECT_EQ(invalid.caption.text, "Check destination");
  EXPECT_EQ(invalid.caption.tint, Caption::Tint::orange);
  EXPECT_EQ(invalid.details,
            (std::vector<Group>{{Group::Kind::destination, "Destination", kGeneric}}));
  EXPECT_TRUE(invalid.offersOpenGeneral);
  EXPECT_FALSE(invalid.offersDismiss);

  // The destination's own message wins over the generic sentence, even when it has no name.
  const Status detailed = status(State::idle(), false, std::nullopt,
                                 RecordBarDestination{std::nullopt, false, "Fix it."});
  EXPECT_EQ(detailed.details.back().message, "Fix it.");

  // A ready destination with a blank name is no reason for a warning: only the details mention it.
  const Status blankName =
      status(State::idle(), false, std::nullopt, RecordBarDestination{" ", true, std::nullopt});
  EXPECT_EQ(blankName.details,
            (std::vector<Group>{{Group::Kind::destination, "Destination",
                                 "The destination is set up, but it did not report a name."}}));
  EXPECT_EQ(blankName.caption.text, "Start recording");
  EXPECT_FALSE(blankName.offersOpenGeneral);

  // With both present, the action's error comes before the destination, and a ready destination is
  // described by its name alone.
  const Status both = status(State::idle(), false, std::nullopt,
                             RecordBarDestination{"Notes", true, std::nullopt}, "err");
  ASSERT_EQ(both.details.size(), 2u);
  EXPECT_EQ(both.details[0].kind, Group::Kind::actionError);
  EXPECT_EQ(both.details[1].message, "Notes");
}

// Resolving idle gives an enabled control, so it is switched off by hand to reach the disabled
// wash.
TEST(RailRecordStatusTest, DisabledWashOnlyWhenNothingIsOccupied) {
  RailRecordControl control = RailRecordControl::resolve(State::idle(), false);
  control.enabled = false;
  EXPECT_EQ(
      Status::resolve(control, State::idle(), false, std::nullopt, std::nullopt, std::nullopt).wash,
      Status::Wash::disabled);
  // A local start counts as occupied and keeps the wash neutral although the control is disabled;
  // Action::none, below, does not count.
  EXPECT_EQ(
      Status::resolve(control, State::idle(), false, Action::start, std::nullopt, std::nullopt)
          .wash,
      Status::Wash::neutral);
  EXPECT_EQ(
      Status::resolve(control, State::idle(), false, Action::none, std::nullopt, std::nullopt).wash,
      Status::Wash::disabled);
}

}  // namespace
}  // namespace klovi::app
