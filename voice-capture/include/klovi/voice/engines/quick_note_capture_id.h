// QuickNoteCaptureID, QuickNoteEngineLease, QuickNoteFinishedCapture: one
// press of the quick-note or dictation hotkey is one capture; its id lets a
// late stop, cancel or "ended" report be matched to the capture it is about,
// the lease pairs it with the speech engine reserved for it, and the
// finished capture is what a stopped capture hands on for transcription.
//
// Ids exist only in memory, in one run of the application: they have no
// text form and no constructor from a number.
//
// Threading: plain values; QuickNoteCaptureID() may be called from any
// thread. A lease's engine is shared and keeps its own rules.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace klovi::voice {

class DictationASR;

class QuickNoteCaptureID {
 public:
  // The next id of this process: the first is 1, each later one exactly one
  // more, across every thread.
  QuickNoteCaptureID();

  std::uint64_t sequence() const { return sequence_; }

  friend bool operator==(const QuickNoteCaptureID&, const QuickNoteCaptureID&) = default;
  // An older capture orders first.
  friend std::strong_ordering operator<=>(const QuickNoteCaptureID&,
                                          const QuickNoteCaptureID&) = default;

 private:
  std::uint64_t sequence_;
};

struct QuickNoteEngineLease {
  QuickNoteCaptureID capture;
  // Shared with every copy of the lease; releasing a lease does nothing to it.
  std::shared_ptr<DictationASR> asr;
};

struct QuickNoteFinishedCapture {
  QuickNoteCaptureID capture;
  std::string audioURL;  // the finalized recording's path
  // Absent when the capture was started without an engine.
  std::optional<QuickNoteEngineLease> engine;
};

}  // namespace klovi::voice

template <>
struct std::hash<klovi::voice::QuickNoteCaptureID> {
  std::size_t operator()(const klovi::voice::QuickNoteCaptureID& id) const noexcept {
    return std::hash<std::uint64_t>{}(id.sequence());
  }
};
