// The clipboard bookkeeping of a paste: snapshot, write, restore, chained
// by the clipboard's change count so that a paste never overwrites what
// the user copied between the snapshot and the write, and the restore never
// overwrites what was copied after the write.
//
// Threads: any thread; one lock guards the two generations (write holds it
// across its clipboard write and the count read after it).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "klovi/platform/x11/x_pasteboard.h"
#include "klovi/voice/dictation/dictation_insertion_result.h"

namespace klovi::voice {

class LivePasteboard {
 public:
  // Requires: `clipboard` outlives this object and is not null.
  explicit LivePasteboard(platform::x11::Pasteboard& clipboard) : clipboard_(clipboard) {}

  // The clipboard now; nothing when it could not be read, or changed while
  // it was read.
  std::optional<PasteboardSnapshot> snapshot();
  // Puts `text` on the clipboard. False, writing nothing, when the clipboard
  // changed since the last snapshot; false when owning it failed.
  bool write(const std::string& text);
  // Puts `saved` back. False, touching nothing, when the clipboard changed
  // since the last write (or that write was refused).
  bool restore(const PasteboardSnapshot& saved);

 private:
  platform::x11::Pasteboard& clipboard_;
  std::mutex mutex_;
  std::optional<std::int64_t> snapshotGeneration_;
  // -1: the last write was refused.
  std::optional<std::int64_t> restoreGeneration_;
};

}  // namespace klovi::voice
