// voice::OutputDuckRestoreVerdict: whether the ducker puts a stream's saved
// level back or leaves the stream where it is (the user moved it, or the
// ducker never changed it).
//
// Threading: a plain value; decide() is pure.
#pragma once

#include <optional>
#include <string>

namespace klovi::voice {

struct OutputDuckRestoreVerdict {
  enum class Kind { restore, leave };
  enum class Reason { none, userMoved, nothingApplied };

  Kind kind = Kind::leave;
  float level = 0;  // restore: the level to put back
  Reason reason = Reason::none;
  float current = 0;  // userMoved: the level on the stream now
  float applied = 0;  // userMoved: the level the ducker had set

  friend bool operator==(const OutputDuckRestoreVerdict&,
                         const OutputDuckRestoreVerdict&) = default;

  // No `lastApplied`: leave (nothingApplied). No `current` (unreadable), or
  // |current - lastApplied| <= tolerance: restore `original`. Otherwise
  // leave (userMoved).
  static OutputDuckRestoreVerdict decide(float original, std::optional<float> lastApplied,
                                         std::optional<float> current, float tolerance);

  // "nothing was changed", or "it moved during the capture (42%, we had set
  // 25%)"; "" for a restore.
  std::string reasonWording() const;
};

// A level as the ducker's log lines write it: the whole percentage rounded
// half away from zero and "%" (0.187 is "19%").
std::string percentOf(float level);

}  // namespace klovi::voice
