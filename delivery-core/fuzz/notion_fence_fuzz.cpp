// Loads the input as the Notion send fence (through an in-memory file
// system) and runs an operation on it. No input may crash the fence; a fence
// that loads round-trips through its own encoding, and one that does not
// load is left byte for byte as it was.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "klovi/delivery/notion/notion_send_fence.h"
#include "klovi/platform/file_util.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/platform/mem_file_system.h"
#include "klovi/platform/seeded_random.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace klovi;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  platform::ManualClock clock{std::chrono::system_clock::time_point{}};
  platform::MemFileSystem fs{clock};
  platform::SeededRandom random(1);
  if (!fs.createDirectories("/state/delivery", 0700)) std::abort();
  const std::string path = "/state/delivery/notion-pending-sends.json";
  if (!platform::writeFileAtomically(fs, path, bytes)) std::abort();
  delivery::NotionSendFence fence(path, fs, random);
  const auto loaded = fence.load();
  const auto observed = fence.noteObservation("a", "P1");
  if (loaded.has_value() != observed.has_value()) std::abort();
  if (!loaded) {
    if (platform::readFile(fs, path) != bytes) std::abort();
    return 0;
  }
  const auto again = fence.load();
  if (!again) std::abort();
  if (delivery::NotionSendFence::encode(*again) != platform::readFile(fs, path).value_or("")) {
    std::abort();
  }
  return 0;
}
