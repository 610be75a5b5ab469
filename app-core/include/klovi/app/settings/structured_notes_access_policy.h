// app::StructuredNotesAccessPolicy: the memory floor below which this
// computer cannot run the larger on-device model that extracting decisions
// and action items needs, and the help lines the summaries tab shows under
// its "Decisions & action items" switch.
//
// Threading: constants and pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace klovi::app {

class StructuredNotesAccessPolicy {
 public:
  StructuredNotesAccessPolicy() = delete;

  // 15 GiB: a 16 GB machine reports a little less than 16 GiB.
  static constexpr std::uint64_t kLocalFloorMinBytes = 16106127360ULL;
  static constexpr std::string_view kRequirementCopy =
      "Extraction needs the larger on-device model (a computer with 16 GB of memory or more) or "
      "another provider you've set up, such as a cloud key or Ollama.";
  static constexpr std::string_view kMachineBelowFloorCopy =
      "This computer can't run the larger on-device model, so extraction runs only when a "
      "provider you've set up (a cloud key or Ollama) writes your summaries.";

  static bool machineMeetsLocalFloor(std::uint64_t physicalMemory) {
    return physicalMemory >= kLocalFloorMinBytes;
  }

  // The requirement line, then the below-floor line when the floor is not met.
  static std::vector<std::string> floorCopy(bool machineMeetsLocalFloor);

  // The physical memory this computer reports, in bytes (pages times page
  // size); 0 when it reports none.
  static std::uint64_t physicalMemory();
};

}  // namespace klovi::app
