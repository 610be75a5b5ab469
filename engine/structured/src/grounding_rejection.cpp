/*
 * Turns a grounding rejection into its text, which is the enumerator's own name; a value outside
 * the enumeration, which a cast can produce, reads as notFound.
 */
#include "klovi/structured/grounding_rejection.h"

namespace klovi::structured {

std::string_view rawValue(GroundingRejection rejection) {
  switch (rejection) {
    case GroundingRejection::tooLong:
      return "tooLong";
    case GroundingRejection::tooShort:
      return "tooShort";
    case GroundingRejection::notFound:
      return "notFound";
    case GroundingRejection::boundary:
      return "boundary";
    case GroundingRejection::spansBlocks:
      return "spansBlocks";
  }
  return "notFound";
}

}  // namespace klovi::structured
