// How failed expectations print a summarize outcome and its failure detail.
#pragma once

#include <ostream>
#include <string>

#include "klovi/summarize/failure_detail.h"
#include "klovi/summarize/summarize_outcome.h"

namespace klovi::summarize {

// gtest finds PrintTo by argument-dependent lookup, so these overloads must stay in the namespace
// of the types they print. This one writes the kind alone, without the status.
inline void PrintTo(const FailureDetail& d, std::ostream* os) { *os << kindName(d.kind()); }

inline void PrintTo(const SummarizeOutcome& o, std::ostream* os) {
  *os << "{summary=" << (o.summary ? "\"" + *o.summary + "\"" : "none") << ", model=\"" << o.model
      << "\", class=" << (o.errorClass ? rawValue(*o.errorClass) : "none") << ", detail=";
  if (o.failureDetail) {
    PrintTo(*o.failureDetail, os);
  } else {
    *os << "none";
  }
  // A status of 0 is left out; 429 adds "(429)" right after the kind.
  if (o.failureDetail && o.failureDetail->status()) *os << "(" << o.failureDetail->status() << ")";
  *os << "}";
}

}  // namespace klovi::summarize
