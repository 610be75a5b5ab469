/*
 * Gives each listed failure kind a fixed word, spelled like its enumerator. The switch has no
 * default, so a compiler that warns about unhandled enumerators can point out a new kind.
 */
#include "klovi/summarize/failure_detail.h"

namespace klovi::summarize {

std::string_view kindName(FailureDetail::Kind kind) {
  using Kind = FailureDetail::Kind;
  switch (kind) {
    case Kind::httpStatus:
      return "httpStatus";
    case Kind::unusableResponse:
      return "unusableResponse";
    case Kind::generationFailed:
      return "generationFailed";
    case Kind::transport:
      return "transport";
    case Kind::preflight:
      return "preflight";
    case Kind::lockContended:
      return "lockContended";
    case Kind::reasoningExhausted:
      return "reasoningExhausted";
    case Kind::reasoningWithoutAnswer:
      return "reasoningWithoutAnswer";
    case Kind::reasoningRetryTimedOut:
      return "reasoningRetryTimedOut";
  }
  // Reached only by a value outside the listed kinds.
  return "unknown";
}

}  // namespace klovi::summarize
