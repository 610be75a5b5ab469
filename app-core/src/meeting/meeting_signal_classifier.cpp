/*
 * Judges one microphone snapshot: prompt for an application, or ignore it for a stated reason.
 * classify() first rules out the states that forbid a prompt, then goes by the named holders of
 * the microphone or, when there are none, by which conferencing applications run.
 * promptCandidates() and observationScope() tell the session what is present and what it may judge
 * absent, and have to split the two cases the same way. Nothing is stored here; the latches come
 * in with the inputs.
 */
#include "klovi/app/meeting/meeting_signal_classifier.h"

#include <algorithm>
#include <array>
#include <utility>

namespace klovi::app {
namespace {

// Read in both directions, so the texts must differ from one another; a reason without a row would
// give an empty text in rawValue().
constexpr std::array<std::pair<MeetingIgnoreReason, std::string_view>, 10> kReasons = {{
    {MeetingIgnoreReason::detectionOff, "detection-off"},
    {MeetingIgnoreReason::micNotLive, "mic-not-live"},
    {MeetingIgnoreReason::alreadyRecording, "already-recording"},
    {MeetingIgnoreReason::meetingStarting, "meeting-starting"},
    {MeetingIgnoreReason::kloviCaptureActive, "klovi-capture-active"},
    {MeetingIgnoreReason::alreadyPrompted, "already-prompted"},
    {MeetingIgnoreReason::browserOnly, "browser-only"},
    {MeetingIgnoreReason::noConferencingApp, "no-conferencing-app"},
    {MeetingIgnoreReason::micHeldByKlovi, "mic-held-by-klovi"},
    {MeetingIgnoreReason::micHeldByNonMeeting, "mic-held-by-non-meeting"},
}};

// Relies on both sets being iterated in the same sorted order, as std::set_difference requires.
AppIdSet minus(const AppIdSet& ids, const AppIdSet& removed) {
  AppIdSet rest;
  std::set_difference(ids.begin(), ids.end(), removed.begin(), removed.end(),
                      std::inserter(rest, rest.end()));
  return rest;
}

bool anyIn(const AppIdSet& ids, const AppIdSet& list) {
  return std::any_of(ids.begin(), ids.end(),
                     [&](const std::string& id) { return list.contains(id); });
}

// Narrows the holders in three stages: folded into their clients, without the known non-meetings,
// without the latched ones. The stage at which nothing is left decides the reason for ignoring.
MeetingDetectVerdict classifyHolders(const MeetingSignalInputs& inputs, const AppIdSet& holders) {
  const AppIdSet folded = MeetingSignalClassifier::foldedHolders(holders);
  const AppIdSet candidates = MeetingSignalClassifier::subtractingKnownNonMeetings(folded);
  const AppIdSet open = minus(candidates, inputs.latchedHolders);
  if (auto app =
          MeetingSignalClassifier::attributedConferencingApp(open, inputs.frontmostBundleID)) {
    return MeetingDetectVerdict::prompt(*app);
  }
  // An application on no list that holds the microphone is prompted for:
  // the least id, so the choice does not depend on the order of events.
  if (!open.empty()) return MeetingDetectVerdict::prompt(*open.begin());
  // Candidates a and b, both latched, leave `open` empty and end here.
  if (!candidates.empty())
    return MeetingDetectVerdict::ignore(MeetingIgnoreReason::alreadyPrompted);
  // Searches `folded`, because Klovi's own ids were already taken out of `candidates`.
  if (anyIn(folded, MeetingAppAllowlist::klovi())) {
    return MeetingDetectVerdict::ignore(MeetingIgnoreReason::micHeldByKlovi);
  }
  return MeetingDetectVerdict::ignore(MeetingIgnoreReason::micHeldByNonMeeting);
}

// No holder is known here, so an application on no list is not prompted for: that it runs does not
// show that it uses the microphone.
MeetingDetectVerdict classifyByPresence(const MeetingSignalInputs& inputs) {
  const AppIdSet open = minus(inputs.runningBundleIDs, inputs.latchedHolders);
  if (auto app =
          MeetingSignalClassifier::attributedConferencingApp(open, inputs.frontmostBundleID)) {
    return MeetingDetectVerdict::prompt(*app);
  }
  // The same question with the latched applications left in, to tell "already prompted" from "none
  // running".
  if (MeetingSignalClassifier::attributedConferencingApp(inputs.runningBundleIDs,
                                                         inputs.frontmostBundleID)) {
    return MeetingDetectVerdict::ignore(MeetingIgnoreReason::alreadyPrompted);
  }
  const auto& browsers = MeetingAppAllowlist::browsers();
  if (anyIn(inputs.runningBundleIDs, browsers) ||
      (inputs.frontmostBundleID && browsers.contains(*inputs.frontmostBundleID))) {
    return MeetingDetectVerdict::ignore(MeetingIgnoreReason::browserOnly);
  }
  return MeetingDetectVerdict::ignore(MeetingIgnoreReason::noConferencingApp);
}

}  // namespace

std::string_view rawValue(MeetingIgnoreReason reason) {
  for (const auto& [value, text] : kReasons) {
    if (value == reason) return text;
  }
  return "";
}

std::optional<MeetingIgnoreReason> meetingIgnoreReasonFrom(std::string_view text) {
  for (const auto& [value, raw] : kReasons) {
    if (raw == text) return value;
  }
  return std::nullopt;
}

// The first match names the reason: with a recording active but the microphone silent, the answer
// is mic-not-live.
MeetingDetectVerdict MeetingSignalClassifier::classify(const MeetingSignalInputs& inputs) {
  using Reason = MeetingIgnoreReason;
  if (!inputs.enabled) return MeetingDetectVerdict::ignore(Reason::detectionOff);
  if (!inputs.micIsLive) return MeetingDetectVerdict::ignore(Reason::micNotLive);
  // A start in progress is named before the recording it becomes.
  if (inputs.meetingStarting) return MeetingDetectVerdict::ignore(Reason::meetingStarting);
  if (inputs.recordingActive) return MeetingDetectVerdict::ignore(Reason::alreadyRecording);
  if (inputs.kloviCaptureActive) return MeetingDetectVerdict::ignore(Reason::kloviCaptureActive);
  if (const AppIdSet* holders = inputs.micAttribution.namedHolders()) {
    return classifyHolders(inputs, *holders);
  }
  return classifyByPresence(inputs);
}

// Latched applications are left in on purpose: the session has to see that they are still present,
// or it would start counting their absence.
AppIdSet MeetingSignalClassifier::promptCandidates(const MeetingSignalInputs& inputs) {
  if (!inputs.micIsLive) return {};
  if (const AppIdSet* holders = inputs.micAttribution.namedHolders()) {
    return subtractingKnownNonMeetings(foldedHolders(*holders));
  }
  AppIdSet running;
  for (const auto& id : inputs.runningBundleIDs) {
    if (MeetingAppAllowlist::conferencingSet().contains(id)) running.insert(id);
  }
  return running;
}

// nullopt means the candidates are complete, so a missing application really is absent; that holds
// for named holders and for a silent microphone.
std::optional<AppIdSet> MeetingSignalClassifier::observationScope(
    const MeetingSignalInputs& inputs) {
  if (!inputs.micIsLive || inputs.micAttribution.namedHolders() != nullptr) return std::nullopt;
  // Knowing only what runs says nothing about holders that are not
  // conferencing applications.
  return MeetingAppAllowlist::conferencingSet();
}

bool MeetingSignalClassifier::isTriggerApp(const std::optional<std::string>& bundleID) {
  return bundleID && MeetingAppAllowlist::conferencingSet().contains(*bundleID);
}

// Ids on neither list pass through, which is how an unknown application can come to be prompted
// for.
AppIdSet MeetingSignalClassifier::subtractingKnownNonMeetings(const AppIdSet& ids) {
  AppIdSet rest;
  for (const auto& id : ids) {
    if (!MeetingAppAllowlist::neverAMeeting().contains(id) &&
        !MeetingAppAllowlist::klovi().contains(id)) {
      rest.insert(id);
    }
  }
  return rest;
}

// Two holders with the same client become one entry and so share one latch; an id without a client
// stays as it is.
AppIdSet MeetingSignalClassifier::foldedHolders(const AppIdSet& holders) {
  AppIdSet folded;
  for (const auto& id : holders) {
    folded.insert(MeetingAppAllowlist::conferencingClient(id).value_or(id));
  }
  return folded;
}

std::optional<std::string> MeetingSignalClassifier::attributedConferencingApp(
    const AppIdSet& running, const std::optional<std::string>& frontmost) {
  // The frontmost application must also be in the given set. Callers pass the set without latched
  // ids, so one already prompted for is not chosen again for being in front.
  if (frontmost && MeetingAppAllowlist::conferencingSet().contains(*frontmost) &&
      running.contains(*frontmost)) {
    return frontmost;
  }
  // Otherwise the order of the conferencing list decides, which keeps the choice stable between
  // rounds.
  for (const auto& id : MeetingAppAllowlist::conferencing()) {
    if (running.contains(id)) return id;
  }
  return std::nullopt;
}

}  // namespace klovi::app
