/*
 * Turns running input devices and per-process records into two answers: whether the microphone is
 * live, and which applications hold it. The records carry more weight, and the devices decide only
 * when records are absent or leave the matter open.
 */
#include "klovi/app/meeting/meeting_input_observation.h"

#include <algorithm>

namespace klovi::app {
namespace {

constexpr std::size_t kMaxWatchedDevices = 64;

}  // namespace

MeetingInputObservation::MeetingInputObservation(
    std::vector<std::uint32_t> runningDevices,
    std::optional<std::vector<MicProcessRecord>> processes)
    : runningDevices_(std::move(runningDevices)), processes_(std::move(processes)) {
  // Reported as 3, 1, 3, the devices are kept as 1, 3, so neither order nor repeats reach the
  // readers of the list.
  std::sort(runningDevices_.begin(), runningDevices_.end());
  runningDevices_.erase(std::unique(runningDevices_.begin(), runningDevices_.end()),
                        runningDevices_.end());
}

// One record known to be running settles it. If all are known to be idle, the answer is false even
// while a device runs.
bool MeetingInputObservation::micIsLive() const {
  const bool deviceRuns = !runningDevices_.empty();
  if (!processes_ || processes_->empty()) return deviceRuns;
  bool unknown = false;
  for (const auto& record : *processes_) {
    if (record.runningInput == true) return true;
    if (!record.runningInput) unknown = true;
  }
  return unknown ? deviceRuns : false;
}

MicAttribution MeetingInputObservation::attribution() const {
  return attribution(processes_ ? *processes_ : std::vector<MicProcessRecord>{});
}

MicAttribution MeetingInputObservation::attribution(const std::vector<MicProcessRecord>& records) {
  AppIdSet holders;
  for (const auto& record : records) {
    // One stream that cannot be told makes the whole set untrustworthy.
    if (!record.runningInput) return MicAttribution::unavailable();
    if (!*record.runningInput) continue;
    // A holder without an id still counts, under one shared id, so the set does not look empty.
    holders.insert(record.bundleID && !record.bundleID->empty()
                       ? *record.bundleID
                       : MeetingAppAllowlist::unnamedHolder());
  }
  // With no holder found, the classifier is sent to the running applications instead of an empty
  // set of holders.
  if (holders.empty()) return MicAttribution::unavailable();
  return MicAttribution::holders(std::move(holders));
}

// Beyond 64 devices the largest ids are dropped, so the result does not depend on the input order.
std::set<std::uint32_t> boundedDeviceSet(const std::vector<std::uint32_t>& devices) {
  std::set<std::uint32_t> bounded;
  for (const std::uint32_t id : devices) {
    if (id != 0) bounded.insert(id);
  }
  while (bounded.size() > kMaxWatchedDevices) bounded.erase(std::prev(bounded.end()));
  return bounded;
}

}  // namespace klovi::app
