// app::MeetingInputObservation: one look at microphone use: the input
// devices that run, and the record streams of other processes with whether
// each runs input and which application it names. From it come whether the
// microphone is live and who holds it (MicAttribution).
//
// Plain values: copy them freely, use them from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "klovi/app/meeting/meeting_signals.h"

namespace klovi::app {

// One record stream as the observation saw it.
struct MicProcessRecord {
  // The application it names; read only when it runs input (none when it
  // names nothing).
  std::optional<std::string> bundleID;
  // Whether it records from a real input right now; none when that could
  // not be told.
  std::optional<bool> runningInput;

  friend bool operator==(const MicProcessRecord&, const MicProcessRecord&) = default;
};

class MeetingInputObservation {
 public:
  // `runningDevices` are sorted ascending without duplicates. `processes`:
  // none when the list of record streams could not be read.
  explicit MeetingInputObservation(std::vector<std::uint32_t> runningDevices = {},
                                   std::optional<std::vector<MicProcessRecord>> processes = {});
  // Nothing running, no process list.
  static MeetingInputObservation idle() { return MeetingInputObservation(); }

  const std::vector<std::uint32_t>& runningDevices() const { return runningDevices_; }
  const std::optional<std::vector<MicProcessRecord>>& processes() const { return processes_; }

  // Per-process facts win when complete: live when any stream runs input;
  // when none does and every one says so, not live even with a device
  // running; otherwise (no list, an empty one, a stream that could not be
  // told) live exactly when a device runs.
  bool micIsLive() const;
  // attribution(from:) over the processes (none: an empty list).
  MicAttribution attribution() const;
  // The holders of the streams that run input (a stream naming nothing is
  // the unnamed holder); unavailable when one stream could not be told, or
  // none runs input.
  static MicAttribution attribution(const std::vector<MicProcessRecord>& records);

  friend bool operator==(const MeetingInputObservation&, const MeetingInputObservation&) = default;

 private:
  std::vector<std::uint32_t> runningDevices_;
  std::optional<std::vector<MicProcessRecord>> processes_;
};

// The devices a detector watches: no zero ids, no duplicates, the 64 lowest.
std::set<std::uint32_t> boundedDeviceSet(const std::vector<std::uint32_t>& devices);

}  // namespace klovi::app
