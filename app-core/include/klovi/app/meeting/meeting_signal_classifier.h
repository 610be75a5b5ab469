// app::MeetingSignalClassifier: the verdict on one meeting-detection
// snapshot (prompt for one application, or ignore for one named reason),
// and the two sets the prompt latches are fed from, so that the detector,
// the latches and the verdict agree on what a candidate is.
//
// Pure functions over plain values: no state, no input or output; any
// thread.
#pragma once

#include <optional>
#include <string>

#include "klovi/app/meeting/meeting_signals.h"

namespace klovi::app {

class MeetingSignalClassifier {
 public:
  MeetingSignalClassifier() = delete;

  static MeetingDetectVerdict classify(const MeetingSignalInputs& inputs);
  // The ids that would be prompt candidates now, blocking flags and latches
  // aside: none while the microphone is idle; the folded holders less the
  // known non-meetings when holders are named; else the running
  // conferencing applications.
  static AppIdSet promptCandidates(const MeetingSignalInputs& inputs);
  // Which tracked holders the latches may judge from this snapshot: none
  // (all of them) while the microphone is idle or holders are named; the
  // conferencing set otherwise.
  static std::optional<AppIdSet> observationScope(const MeetingSignalInputs& inputs);
  // Exact membership of `bundleID` in the conferencing set.
  static bool isTriggerApp(const std::optional<std::string>& bundleID);
  static AppIdSet subtractingKnownNonMeetings(const AppIdSet& ids);
  // Each id replaced by its conferencing client, when it has one.
  static AppIdSet foldedHolders(const AppIdSet& holders);
  // The conferencing application among `running` that a prompt names: the
  // frontmost one when it is a conferencing id in `running`, else the first
  // of the conferencing list in `running`; else none.
  static std::optional<std::string> attributedConferencingApp(
      const AppIdSet& running, const std::optional<std::string>& frontmost);
};

}  // namespace klovi::app
