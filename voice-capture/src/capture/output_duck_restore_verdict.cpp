/*
 * Decides whether a lowered output gets its saved level back or stays as it is, and words the
 * reason for the log.
 */
#include "klovi/voice/capture/output_duck_restore_verdict.h"

#include <cmath>

namespace klovi::voice {

OutputDuckRestoreVerdict OutputDuckRestoreVerdict::decide(float original,
                                                          std::optional<float> lastApplied,
                                                          std::optional<float> current,
                                                          float tolerance) {
  OutputDuckRestoreVerdict verdict;
  if (!lastApplied) {
    verdict.reason = Reason::nothingApplied;
    return verdict;
  }
  // An unreadable level counts as unmoved, so the caller still attempts the restore. With a
  // tolerance of 0.01 and 0.25 last applied, a reading of 0.255 restores and 0.30 is left alone.
  if (!current || std::fabs(*current - *lastApplied) <= tolerance) {
    verdict.kind = Kind::restore;
    verdict.level = original;
    return verdict;
  }
  verdict.reason = Reason::userMoved;
  verdict.current = *current;
  verdict.applied = *lastApplied;
  return verdict;
}

std::string OutputDuckRestoreVerdict::reasonWording() const {
  switch (reason) {
    case Reason::none:
      return "";
    case Reason::nothingApplied:
      return "nothing was changed";
    case Reason::userMoved:
      return "it moved during the capture (" + percentOf(current) + ", we had set " +
             percentOf(applied) + ")";
  }
  return "";
}

std::string percentOf(float level) {
  // lround has no defined result for NaN or infinity, so both print as zero.
  if (!std::isfinite(level)) return "0%";
  return std::to_string(std::lround(static_cast<double>(level) * 100.0)) + "%";
}

}  // namespace klovi::voice
