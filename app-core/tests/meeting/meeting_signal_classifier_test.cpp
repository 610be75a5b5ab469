// The classifier's verdicts from a table of snapshots, the candidate and
// scope sets the latches are fed, and the reasons' words.
#include "klovi/app/meeting/meeting_signal_classifier.h"

#include <gtest/gtest.h>

namespace klovi::app {
namespace {

constexpr const char* kZoom = "us.zoom.xos";
constexpr const char* kFaceTime = "com.apple.FaceTime";
constexpr const char* kChrome = "com.google.Chrome";
using Reason = MeetingIgnoreReason;

MeetingSignalInputs live(MicAttribution attribution) {
  MeetingSignalInputs inputs;
  inputs.micIsLive = true;
  inputs.micAttribution = std::move(attribution);
  return inputs;
}

MeetingSignalInputs heldBy(AppIdSet holders) {
  return live(MicAttribution::holders(std::move(holders)));
}

MeetingSignalInputs byPresence(AppIdSet running, std::optional<std::string> frontmost = {}) {
  MeetingSignalInputs inputs = live(MicAttribution::unavailable());
  inputs.runningBundleIDs = std::move(running);
  inputs.frontmostBundleID = std::move(frontmost);
  return inputs;
}

template <typename Change>
MeetingSignalInputs with(MeetingSignalInputs inputs, Change change) {
  change(inputs);
  return inputs;
}

TEST(MeetingSignalClassifierTest, VerdictsFollowTheSnapshot) {
  const auto prompt = MeetingDetectVerdict::prompt;
  const auto ignore = MeetingDetectVerdict::ignore;
  const struct {
    const char* what;
    MeetingSignalInputs inputs;
    MeetingDetectVerdict verdict;
  } cases[] = {
      {"detection off wins over everything",
       with(heldBy({kZoom}),
            [](auto& i) {
              i.enabled = false;
              i.recordingActive = i.meetingStarting = i.kloviCaptureActive = true;
            }),
       ignore(Reason::detectionOff)},
      {"idle microphone", with(heldBy({kZoom}), [](auto& i) { i.micIsLive = false; }),
       ignore(Reason::micNotLive)},
      {"a start in progress is named before the recording",
       with(heldBy({kZoom}), [](auto& i) { i.recordingActive = i.meetingStarting = true; }),
       ignore(Reason::meetingStarting)},
      {"recording", with(heldBy({kZoom}), [](auto& i) { i.recordingActive = true; }),
       ignore(Reason::alreadyRecording)},
      {"quick note", with(heldBy({kZoom}), [](auto& i) { i.kloviCaptureActive = true; }),
       ignore(Reason::kloviCaptureActive)},
      {"a conferencing holder", heldBy({kZoom}), prompt(kZoom)},
      {"a helper is prompted for under its application", heldBy({"us.zoom.xos.helper"}),
       prompt(kZoom)},
      {"teams2 is not folded into teams", heldBy({"com.microsoft.teams2"}),
       prompt("com.microsoft.teams2")},
      {"the frontmost conferencing holder wins",
       with(heldBy({kZoom, kFaceTime}), [](auto& i) { i.frontmostBundleID = kFaceTime; }),
       prompt(kFaceTime)},
      {"else list order",
       with(heldBy({kZoom, kFaceTime}), [](auto& i) { i.frontmostBundleID = kChrome; }),
       prompt(kZoom)},
      {"a latched frontmost application is not chosen",
       with(heldBy({kZoom, kFaceTime}),
            [](auto& i) {
              i.frontmostBundleID = kFaceTime;
              i.latchedHolders = {kFaceTime};
            }),
       prompt(kZoom)},
      {"unlisted holders: the least id", heldBy({"org.example.b", "org.example.a"}),
       prompt("org.example.a")},
      {"an unnamed holder is a candidate", heldBy({MeetingAppAllowlist::unnamedHolder()}),
       prompt(MeetingAppAllowlist::unnamedHolder())},
      {"all latched",
       with(heldBy({kZoom, "us.zoom.xos.helper"}), [](auto& i) { i.latchedHolders = {kZoom}; }),
       ignore(Reason::alreadyPrompted)},
      {"dictation", heldBy({"com.apple.Siri"}), ignore(Reason::micHeldByNonMeeting)},
      {"our recorder", heldBy({"com.brenlow.klovi.recorder"}), ignore(Reason::micHeldByKlovi)},
      {"ours beside dictation", heldBy({"com.brenlow.klovi.recorder", "com.apple.Siri"}),
       ignore(Reason::micHeldByKlovi)},
      {"an empty holder set goes by presence",
       with(live(MicAttribution::holders({})), [](auto& i) { i.runningBundleIDs = {kZoom}; }),
       prompt(kZoom)},
      {"presence: a conferencing application", byPresence({kZoom, kChrome}), prompt(kZoom)},
      {"presence: frontmost first", byPresence({kZoom, kFaceTime}, kFaceTime), prompt(kFaceTime)},
      {"presence: a frontmost conferencing id that does not run", byPresence({kZoom}, kFaceTime),
       prompt(kZoom)},
      {"presence: latched", with(byPresence({kZoom}), [](auto& i) { i.latchedHolders = {kZoom}; }),
       ignore(Reason::alreadyPrompted)},
      {"presence: a browser only", byPresence({kChrome, "org.example.editor"}),
       ignore(Reason::browserOnly)},
      {"presence: a frontmost browser that is not listed as running",
       byPresence({"org.example.editor"}, "org.mozilla.firefox"), ignore(Reason::browserOnly)},
      {"presence: nothing of note", byPresence({"org.example.editor"}),
       ignore(Reason::noConferencingApp)},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(MeetingSignalClassifier::classify(c.inputs) == c.verdict) << c.what;
  }
}

TEST(MeetingSignalClassifierTest, CandidatesAndScopeFeedTheLatches) {
  const struct {
    const char* what;
    MeetingSignalInputs inputs;
    AppIdSet candidates;
    std::optional<AppIdSet> scope;
  } cases[] = {
      {"idle microphone, a call application runs",
       with(byPresence({kZoom}), [](auto& i) { i.micIsLive = false; }),
       {},
       std::nullopt},
      {"named holders folded, non-meetings dropped",
       heldBy({"us.zoom.xos.helper", "com.apple.Siri", "org.example.call"}),
       {kZoom, "org.example.call"},
       std::nullopt},
      {"presence: the running conferencing applications",
       byPresence({kZoom, kChrome}),
       {kZoom},
       MeetingAppAllowlist::conferencingSet()},
      {"an empty holder set is presence",
       live(MicAttribution::holders({})),
       {},
       MeetingAppAllowlist::conferencingSet()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MeetingSignalClassifier::promptCandidates(c.inputs), c.candidates) << c.what;
    EXPECT_EQ(MeetingSignalClassifier::observationScope(c.inputs), c.scope) << c.what;
  }
}

TEST(MeetingSignalClassifierTest, OnlyExactConferencingIdsTriggerAnEvaluation) {
  EXPECT_TRUE(MeetingSignalClassifier::isTriggerApp(std::string(kZoom)));
  EXPECT_FALSE(MeetingSignalClassifier::isTriggerApp(std::string("us.zoom.xos.helper")));
  EXPECT_FALSE(MeetingSignalClassifier::isTriggerApp(std::nullopt));
  EXPECT_FALSE(MeetingSignalClassifier::isTriggerApp(std::string(kChrome)));
}

TEST(MeetingIgnoreReasonTest, RawValuesReadBackExactly) {
  const std::pair<Reason, const char*> words[] = {
      {Reason::detectionOff, "detection-off"},
      {Reason::micNotLive, "mic-not-live"},
      {Reason::alreadyRecording, "already-recording"},
      {Reason::meetingStarting, "meeting-starting"},
      {Reason::kloviCaptureActive, "klovi-capture-active"},
      {Reason::alreadyPrompted, "already-prompted"},
      {Reason::browserOnly, "browser-only"},
      {Reason::noConferencingApp, "no-conferencing-app"},
      {Reason::micHeldByKlovi, "mic-held-by-klovi"},
      {Reason::micHeldByNonMeeting, "mic-held-by-non-meeting"},
  };
  for (const auto& [reason, word] : words) {
    EXPECT_EQ(rawValue(reason), word);
    EXPECT_EQ(meetingIgnoreReasonFrom(word), reason) << word;
  }
  for (const char* bad : {"", "Mic-Not-Live", "mic-not-live ", "micNotLive"}) {
    EXPECT_EQ(meetingIgnoreReasonFrom(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace klovi::app
