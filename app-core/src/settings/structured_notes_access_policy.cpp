/*
 * Supplies the memory requirement wording and reads the machine's physical memory in bytes.
 */
#include "klovi/app/settings/structured_notes_access_policy.h"

#include <unistd.h>

namespace klovi::app {

std::vector<std::string> StructuredNotesAccessPolicy::floorCopy(bool machineMeetsLocalFloor) {
  std::vector<std::string> lines = {std::string(kRequirementCopy)};
  if (!machineMeetsLocalFloor) lines.emplace_back(kMachineBelowFloorCopy);
  return lines;
}

std::uint64_t StructuredNotesAccessPolicy::physicalMemory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  // sysconf gives -1 on failure, so 0 means the size is unknown. Otherwise 4194304 pages of 4096
  // bytes make 17179869184.
  if (pages <= 0 || pageSize <= 0) return 0;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

}  // namespace klovi::app
