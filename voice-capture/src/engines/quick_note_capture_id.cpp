/*
 * Numbers default-constructed IDs 1, 2, 3 and so on across the process, with a mutex keeping
 * concurrent constructions distinct.
 */
#include "klovi/voice/engines/quick_note_capture_id.h"

#include <mutex>

namespace klovi::voice {
namespace {

std::mutex& counterMutex() {
  static std::mutex mu;
  return mu;
}

}  // namespace

QuickNoteCaptureID::QuickNoteCaptureID() {
  static std::uint64_t counter = 0;
  std::lock_guard lock(counterMutex());
  sequence_ = ++counter;
}

}  // namespace klovi::voice
